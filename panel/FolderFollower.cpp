#include "panel/FolderFollower.h"

#include "platform/Drives.h"
#include "platform/Listing.h"
#include "platform/Worker.h"

#include <algorithm>
#include <new>

namespace {

// Changes come in bursts: the first of a burst starts the clock and the
// rest ride along, so a change shows within about half a second.
constexpr int cSettleMs = 100;
// Refreshes are spaced so that following a busy folder takes at most a
// quarter of a processor: a refresh that cost C starts the next no sooner
// than C / share after its own start. The share is a fifth, leaving room
// for what the refresh's cost does not count: the reports themselves and
// freeing the records it replaced.
constexpr double cRefreshShare = 0.2;
// Past this many changed names the folder is read again whole.
constexpr size_t cMostNames = 2000;

}  // namespace

// A refresh on its way, made from a native path and the sort of the moment
// and owning all it touches off the window's thread; stale once a listing
// has started.
struct TFolderFollower::TRead {
  uint64_t Generation = 0;
  std::string Native;
  std::vector<std::string> Names;   // native; read when Refresh.From is set
  int Error = 0;
  double StartCpuMs = 0;
  std::chrono::steady_clock::time_point StartAt;
  TRefresh Refresh;
};

TFolderFollower::TFolderFollower(TFollowedPanel Panel) : FPanel(std::move(Panel)) {
  FWatch.OnChange = [this](bool Gone, const std::string& Name) { Reported(Gone, Name); };
  FTimer.OnTimer = [this] { StartRefresh(); };
}

TFolderFollower::~TFolderFollower() = default;

// ---- Reloads ----

void TFolderFollower::ReloadStarts() {
  ++FReloads;
  FTimer.Stop();
}

// Reports that came before the watch was in place, or about the folder
// before, are the listing's to show: it reads the folder after them.
void TFolderFollower::ListingStarts(const std::string& NativeDir) {
  ++FGeneration;
  FWatched = NativeDir;
  FReadElsewhere = false;
  FWatch.WatchAhead(NativeDir, FListedFrom);
  Forget();
}

// What was reported during the reload is followed now. A folder that
// changed before its watch was in place, and a folder shown again after a
// reload gave up the one it went to, whose changes meanwhile nobody
// watched, are read whole.
void TFolderFollower::ReloadEnded() {
  if (FReloads > 1) {
    --FReloads;
    return;
  }
  if (!FWatch.InPlaceInTime()) Note({});
  if (FReadElsewhere && !(FReadFrom == FListedFrom)) Note({});
  FReadElsewhere = false;
  std::string Native;
  const bool Shown = FPanel.Folder(Native);
  if (Shown && Native != FWatched) {
    FWatched = Native;
    FWatch.Watch(Native);
    Note({});
  }
  --FReloads;
  if (!Shown) Stop();
  else if (FWanted != TWanted::Nothing) Schedule(FNow);
}

void TFolderFollower::Stop() {
  ++FGeneration;
  FWatch.Stop();
  FWatched.clear();
  FTimer.Stop();
  Forget();
}

bool TFolderFollower::Settled() const {
  return FWanted == TWanted::Nothing && FPhase == TPhase::Idle && FReloads == 0;
}

// ---- Notes ----

void TFolderFollower::Reported(bool FolderGone, const std::string& NativeName) {
  if (FolderGone) FWanted = TWanted::Reload;
  else Note(NativeName);
  Schedule(FolderGone);
}

void TFolderFollower::FollowCommand(const std::string& NativeName) {
  Note(NativeName);
  Schedule(true);
}

// An empty name, or too many, and the folder is read whole.
void TFolderFollower::Note(const std::string& NativeName) {
  if (FWanted <= TWanted::Names && !NativeName.empty() && FNames.size() < cMostNames) {
    FWanted = TWanted::Names;
    FNames.insert(NativeName);
    return;
  }
  FWanted = std::max(FWanted, TWanted::Whole);
  FNames.clear();
}

void TFolderFollower::Forget() {
  FWanted = TWanted::Nothing;
  FNames.clear();
  FNow = false;
}

// Now: a command's change or a folder that is gone, shown at once. Any
// other waits for the burst to settle and for the spacing of refreshes.
// During a reload nothing is started: its end follows what was noted.
void TFolderFollower::Schedule(bool Now) {
  if (Now) FNow = true;
  if (FReloads > 0) return;
  const int Wait = Now ? 0 : std::max(cSettleMs, MsToNextRefresh());
  if (FTimer.Active() && FTimer.RemainingMs() <= Wait) return;
  FTimer.Start(Wait);
}

int TFolderFollower::MsToNextRefresh() const {
  using namespace std::chrono;
  const auto Ms = duration_cast<milliseconds>(FNextAt - steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(Ms, 0, 3600000));
}

// ---- Refreshes ----

void TFolderFollower::StartRefresh() {
  if (FWanted == TWanted::Nothing || FReloads > 0 || FPhase != TPhase::Idle) return;   // their end asks again
  // A timer set before the last refresh ended knew nothing of its cost.
  if (!FNow && MsToNextRefresh() > 0) {
    FTimer.Start(MsToNextRefresh());
    return;
  }
  auto Read = std::make_shared<TRead>();
  // A drive whose volume left is gone too, though a change inside the
  // detached volume still reaches the watch and its empty mount point reads.
  if (FWanted == TWanted::Reload || !FPanel.Folder(Read->Native)) {
    ReloadGone();
    return;
  }
  Read->Generation = FGeneration;
  Read->Refresh.Sort = FPanel.Sort();
  if (FWanted == TWanted::Names) Read->Refresh.From = FPanel.Table();
  if (Read->Refresh.From) Read->Names.assign(FNames.begin(), FNames.end());
  Read->StartCpuMs = ProcessCpuMs();
  Read->StartAt = std::chrono::steady_clock::now();
  if (!FReadTask.Run([Read] { ReadChanges(*Read); }, [this, Read] { EndRead(*Read); })) {
    Schedule(false);
    return;
  }
  FPhase = TPhase::Reading;
  Forget();
}

// A folder that is gone is the reload's to handle, as any folder that can
// no longer be entered; the watch goes first, so that it is handled once.
void TFolderFollower::ReloadGone() {
  // A command's work is on its way, or a question is open (the other
  // panel's drive question among them): no reload may start inside it.
  if (WorkerRunning() || ModalWindowOpen()) {
    FWanted = TWanted::Reload;
    Schedule(false);
    return;
  }
  Stop();
  FPanel.Reload();
}

// Off the window's thread.
void TFolderFollower::ReadChanges(TRead& Read) {
  TRefresh& Refresh = Read.Refresh;
  TDirListing Listing;
  if (Refresh.From) {
    Read.Error = ListNames(Read.Native, Read.Names, Listing);
    std::vector<std::string> Names;
    for (const std::string& Name : Read.Names) Names.push_back(NativeNameToWin(Name));
    if (Read.Error == 0) Read.Error = FilesMerge(Refresh.Files, *Refresh.From, Names, std::move(Listing), Refresh.Moved);
  } else {
    Read.Error = ListDirectory(Read.Native, Listing);
    if (Read.Error == 0) Read.Error = FilesLoad(Refresh.Files, std::move(Listing));
  }
  if (Read.Error == 0) SortBy(Refresh.Files, Refresh.Sort);
}

// A folder that cannot be read any more is handled as one that is gone.
// Memory that runs out while the rows take the records ends as a reload
// that runs out of it.
void TFolderFollower::EndRead(TRead& Read) {
  FPhase = TPhase::Idle;
  // A read that threw (no room for its records) holds nothing to show.
  if (Read.Error == 0) Read.Error = FReadTask.Error();
  if (Read.Generation != FGeneration) {
    if (FWanted != TWanted::Nothing) Schedule(false);
    return;
  }
  if (FReloads > 0) {
    GiveBack(Read);
    return;
  }
  if (Read.Error != 0) {
    FWanted = TWanted::Reload;
    Schedule(true);
    return;
  }
  FPhase = TPhase::Applying;
  try {
    FPanel.Apply(Read.Refresh);
  } catch (const std::bad_alloc&) {
    FPhase = TPhase::Idle;
    FPanel.Reload();
    return;
  }
  FPhase = TPhase::Idle;
  Read.Refresh.From.reset();
  FreeOffThread(std::move(Read.Refresh.Files));
  const double CostMs = std::max(0.0, ProcessCpuMs() - Read.StartCpuMs);
  FNextAt = Read.StartAt + std::chrono::milliseconds(static_cast<long long>(CostMs / cRefreshShare));
  if (FWanted != TWanted::Nothing) Schedule(false);
}

// A reload that began without a listing (a question asked while entering a
// folder) does not read what this refresh read: its names wait for the
// reload's end.
void TFolderFollower::GiveBack(const TRead& Read) {
  if (!Read.Refresh.From) {
    Note({});
    return;
  }
  for (const std::string& Name : Read.Names) Note(Name);
}

// A million records take a while to free.
void TFolderFollower::FreeOffThread(TFiles&& Old) {
  auto Records = std::make_shared<TFiles>(std::move(Old));
  if (!FFreeTask.Run([Records]() mutable { Records.reset(); }, {})) Records.reset();
}
