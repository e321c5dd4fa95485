#include "panel/FolderFollower.h"

#include "platform/Drives.h"
#include "platform/Listing.h"
#include "platform/Worker.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace {

// Changes come in bursts: the first of a burst starts the clock and the
// rest ride along.
constexpr int cSettleMs = 100;
// Refreshes are spaced so that following a busy folder takes at most a
// quarter of a processor: the next starts no sooner than the process's
// time since the last one started, over the share, after that start. All
// the process did counts, as the reports, the freeing of the records
// replaced and the repaint cost as much as the refresh itself; a little
// under a quarter leaves room for the time the timer is late.
constexpr double cRefreshShare = 0.22;
// ... but no change waits for its refresh so long that it shows more than
// this late, the last refresh's own time counted in: below two seconds,
// with room for the reports' own delay.
constexpr int cShownWithinMs = 1800;
// Past this many changed names, or a quarter of the folder's entries when
// that is more, the folder is read again whole: a name costs a lookup of
// its own, and a merge copies every record anyway, so reading names stays
// the cheaper way until they are a good part of the folder.
constexpr size_t cMostNames = 2000;
// A folder the system gives no watch for is looked at this often.
constexpr int cPollMs = 2000;

// Every follower of the process, so that one refresh serves all that show
// the same folder. The window's thread alone touches it.
std::vector<TFolderFollower*>& Followers() {
  static std::vector<TFolderFollower*> All;
  return All;
}

int64_t NowNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// The file system's clock is coarse: a folder that changed just before it
// was looked at may change again with the same times.
bool ChangedJustBefore(const TFolderState& State, int64_t LookedAtNs) {
  constexpr int64_t cCoarseNs = 50 * 1000000LL;
  return std::max(State.ModifiedNs, State.ChangedNs) >= LookedAtNs - cCoarseNs;
}


}  // namespace

// One follower's part of a refresh: its sort and, once read, its records.
struct TFolderFollower::TShare {
  TFolderFollower* Follower = nullptr;   // null once it went
  uint64_t Generation = 0;
  TRefresh Refresh;
};

// A refresh on its way, made from a native path and the sorts of the moment
// and owning all it touches off the window's thread; a follower's part is
// stale once a listing of its own has started. The first share is the
// follower that started it.
struct TFolderFollower::TRead {
  std::string Native;
  std::shared_ptr<const TFileTable> From;   // merged into; null: the folder read whole
  std::vector<std::string> Names;           // native; read when From is set
  int Error = 0;
  double StartCpuMs = 0;
  std::chrono::steady_clock::time_point StartAt;
  std::vector<TShare> Shares;
};

TFolderFollower::TFolderFollower(TFollowedPanel Panel) : FPanel(std::move(Panel)) {
  FWatch.OnChange = [this](bool Gone, const std::string& Name) { Reported(Gone, Name); };
  FTimer.OnTimer = [this] { StartRefresh(); };
  FPollTimer.OnTimer = [this] { Poll(); };
  Followers().push_back(this);
}

// A refresh this follower started ends with its task, unseen: those that
// joined it follow their changes on their own.
TFolderFollower::~TFolderFollower() {
  std::erase(Followers(), this);
  if (!FRead) return;
  for (TShare& Share : FRead->Shares)
    if (Share.Follower == this) Share.Follower = nullptr;
  if (FReadTask.Running())
    for (TShare& Share : FRead->Shares)
      if (Share.Follower != nullptr) Share.Follower->Orphaned();
}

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
  FListedAtNs = NowNs();
  FWatch.WatchAhead(NativeDir, FListedFrom);
  // A listing is the user's: its cost spaces no refresh after it.
  FLastStartAt = {};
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
  if (!Shown) {
    Stop();
    return;
  }
  if (!FWatch.Watching()) FollowWithoutWatch();
  else if (FPolling) {
    FPolling = false;
    FPollTimer.Stop();
  }
  if (FWanted != TWanted::Nothing) Schedule(FNow);
}

void TFolderFollower::Stop() {
  ++FGeneration;
  FWatch.Stop();
  FWatched.clear();
  FTimer.Stop();
  FPolling = false;
  FPollTimer.Stop();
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
  if (FWanted == TWanted::Nothing) FNotedAt = std::chrono::steady_clock::now();
  if (FWanted <= TWanted::Names && !NativeName.empty() && (FNames.size() < cMostNames || FNames.size() < MostNames())) {
    FWanted = TWanted::Names;
    FNames.insert(NativeName);
    return;
  }
  FWanted = std::max(FWanted, TWanted::Whole);
  FNames.clear();
}

size_t TFolderFollower::MostNames() const {
  const std::shared_ptr<const TFileTable> Table = FPanel.Table();
  return std::max(cMostNames, Table ? Table->Records.size() / 4 : 0);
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
  // A timer set for what was noted before is as early as this note needs:
  // the oldest note sets the latest start, and the spacing only grows.
  if (!Now && FTimer.Active()) return;
  const int Wait = Now ? 0 : std::max(cSettleMs, MsToNextRefresh());
  if (FTimer.Active() && FTimer.RemainingMs() <= Wait) return;
  FTimer.Start(Wait);
}

int TFolderFollower::MsToNextRefresh() const {
  using namespace std::chrono;
  auto At = FLastStartAt + milliseconds(static_cast<long long>((ProcessCpuMs() - FLastStartCpuMs) / cRefreshShare));
  if (FLastStartAt == steady_clock::time_point()) At = steady_clock::now();
  if (FWanted != TWanted::Nothing)
    At = std::min(At, FNotedAt + milliseconds(cShownWithinMs - static_cast<long long>(FLastTookMs)));
  const auto Ms = duration_cast<milliseconds>(At - steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(Ms, 0, 3600000));
}

// ---- Refreshes ----

// Every other follower of the folder that has changes waiting joins the
// refresh: it reads the names all of them noted, or the folder whole when
// one of them needs that, and merges once into this follower's records.
// Those are a true picture of the folder for each of them, as this one has
// followed every change since it listed; a follower that shows another
// table of the folder takes them by name, and shares the table from then on.
// One that follows without a watch knows less, and shares with its like only.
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
  if (FWanted == TWanted::Names) Read->From = FPanel.Table();
  bool Whole = !Read->From;
  std::unordered_set<std::string> Names;
  if (!Whole) Names = FNames;
  Read->Shares.push_back({this, FGeneration, {}});
  for (TFolderFollower* Other : Followers()) {
    if (Other == this || Other->FPolling != FPolling || !Other->CanJoin(Read->Native)) continue;
    Read->Shares.push_back({Other, Other->FGeneration, {}});
    if (Other->FWanted != TWanted::Names) Whole = true;
    else if (!Whole) Names.insert(Other->FNames.begin(), Other->FNames.end());
  }
  if (!Whole && Names.size() >= cMostNames && Names.size() >= MostNames()) Whole = true;
  if (Whole) Read->From.reset();
  else Read->Names.assign(Names.begin(), Names.end());
  for (TShare& Share : Read->Shares) Share.Refresh.Sort = Share.Follower->FPanel.Sort();
  Read->StartCpuMs = ProcessCpuMs();
  Read->StartAt = std::chrono::steady_clock::now();
  if (!FReadTask.Run([Read] { ReadChanges(*Read); }, [this, Read] { EndRead(Read); })) {
    Schedule(false);
    return;
  }
  for (TShare& Share : Read->Shares) {
    TFolderFollower& Follower = *Share.Follower;
    Follower.FLastStartAt = Read->StartAt;
    Follower.FLastStartCpuMs = Read->StartCpuMs;
    Follower.FPhase = TPhase::Reading;
    Follower.FRead = Read;
    Follower.Forget();
  }
}

bool TFolderFollower::CanJoin(const std::string& Native) const {
  if (FPhase != TPhase::Idle || FReloads > 0 || FWanted == TWanted::Nothing || FWanted == TWanted::Reload) return false;
  std::string Shown;
  return FPanel.Folder(Shown) && Shown == Native;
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

// Off the window's thread. A whole read is the reload's parallel listing.
void TFolderFollower::ReadChanges(TRead& Read) {
  TRefresh& First = Read.Shares.front().Refresh;
  TDirListing Listing;
  if (Read.From) {
    Read.Error = ListNames(Read.Native, Read.Names, Listing);
    std::vector<std::string> Names;
    for (const std::string& Name : Read.Names) Names.push_back(NativeNameToWin(Name));
    if (Read.Error == 0) Read.Error = FilesMerge(First.Files, *Read.From, Names, std::move(Listing), First.Moved);
  } else {
    TFilesLoader Loader;
    Read.Error = ListDirectory(Read.Native, Listing, Loader.Hook());
    if (Read.Error == 0) Read.Error = Loader.Load(First.Files, std::move(Listing));
  }
  if (Read.Error != 0) return;
  First.From = Read.From;
  SortBy(First.Files, First.Sort);
  for (size_t I = 1; I < Read.Shares.size(); ++I) {
    TRefresh& Other = Read.Shares[I].Refresh;
    Other.From = Read.From;
    Other.Moved = First.Moved;
    FilesShare(Other.Files, First.Files);
    if (Other.Files.Table != First.Files.Table) {
      Read.Error = ENOMEM;
      return;
    }
    SortBy(Other.Files, Other.Sort);
  }
}

// Each follower of the refresh shows it, then each asks for its next.
void TFolderFollower::EndRead(const std::shared_ptr<TRead>& Read) {
  // A read that threw (no room for its records) holds nothing to show.
  if (Read->Error == 0) Read->Error = FReadTask.Error();
  std::vector<bool> Shown(Read->Shares.size(), false);
  // A follower may go while another shows its records (a question asked):
  // its share then names none.
  for (size_t I = 0; I < Read->Shares.size(); ++I) {
    TFolderFollower* Follower = Read->Shares[I].Follower;
    if (Follower == nullptr || Follower->FRead != Read) continue;
    Follower->FPhase = TPhase::Idle;
    Follower->FRead.reset();
    Shown[I] = Follower->Deliver(*Read, Read->Shares[I]);
  }
  const double TookMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Read->StartAt).count();
  for (size_t I = 0; I < Read->Shares.size(); ++I) {
    TFolderFollower* Follower = Read->Shares[I].Follower;
    if (Follower == nullptr) continue;
    if (Shown[I]) Follower->FLastTookMs = TookMs;
    if (Follower->FWanted != TWanted::Nothing && Follower->FPhase == TPhase::Idle) Follower->Schedule(false);
  }
}

// A folder that cannot be read any more is handled as one that is gone.
// Memory that runs out while the rows take the records ends as a reload
// that runs out of it. True when the rows show the refresh.
bool TFolderFollower::Deliver(TRead& Read, TShare& Share) {
  if (Share.Generation != FGeneration) return false;
  if (FReloads > 0) {
    GiveBack(Read);
    return false;
  }
  if (Read.Error != 0) {
    FWanted = TWanted::Reload;
    Schedule(true);
    return false;
  }
  FPhase = TPhase::Applying;
  try {
    FPanel.Apply(Share.Refresh);
  } catch (const std::bad_alloc&) {
    FPhase = TPhase::Idle;
    FPanel.Reload();
    return false;
  }
  FPhase = TPhase::Idle;
  Share.Refresh.From.reset();
  FreeOffThread(std::move(Share.Refresh.Files));
  return true;
}

// The follower whose refresh this one joined went before it ended.
void TFolderFollower::Orphaned() {
  const std::shared_ptr<TRead> Read = std::move(FRead);
  FPhase = TPhase::Idle;
  GiveBack(*Read);
  Schedule(false);
}

// A reload that began without a listing (a question asked while entering a
// folder) does not read what this refresh read: its names wait for the
// reload's end.
void TFolderFollower::GiveBack(const TRead& Read) {
  if (!Read.From) {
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

// ---- Without a watch ----

// The system gave no watch (it has none left): the folder's own times say
// when an entry was made, removed or renamed in it, and then it is read
// whole. A file only written to shows at the next such change.
void TFolderFollower::FollowWithoutWatch() {
  FPolledFrom = FListedFrom;
  FPolledAtNs = FListedAtNs;
  FPolling = true;
  if (!FPollTimer.Active()) FPollTimer.Start(cPollMs);
}


void TFolderFollower::Poll() {
  std::string Native;
  if (!FPolling || !FPanel.Folder(Native)) return;
  FPollTimer.Start(cPollMs);
  if (FReloads > 0 || FPhase != TPhase::Idle) return;   // the next look
  TFolderState Now;
  const int64_t LookedAtNs = NowNs();
  const int Error = ReadFolderState(Native, Now);
  // Watches freed meanwhile: what changed without one is read whole. The
  // watch is added while the windows wait, which no command's wait may hold.
  if (!WorkerRunning() && !ModalWindowOpen() && FWatch.Watch(Native)) {
    FPolling = false;
    FPollTimer.Stop();
    Note({});
    Schedule(true);
    return;
  }
  if (Error != 0) {
    FWanted = TWanted::Reload;
    Schedule(true);
    return;
  }
  const bool Changed = !(Now == FPolledFrom) || ChangedJustBefore(FPolledFrom, FPolledAtNs);
  FPolledFrom = Now;
  FPolledAtNs = LookedAtNs;
  if (!Changed) return;
  Note({});
  Schedule(true);
}
