#include "platform/FolderWatch.h"

#include "platform/Listing.h"
#include "platform/Work.h"
#include "platform/Worker.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace {

std::atomic<bool> Refused{false};

// A folder is quiet when nothing in it changed for this long: a change
// made from now on gets a later time than its last one, even with the
// file system's coarse clock.
constexpr int64_t cQuietNs = 50 * 1000000LL;

bool Quiet(const TFolderState& State) {
  struct timespec T;
  if (clock_gettime(CLOCK_REALTIME, &T) != 0) return false;
  const int64_t Now = int64_t(T.tv_sec) * 1000000000 + T.tv_nsec;
  return Now - State.ModifiedNs >= cQuietNs && Now - State.ChangedNs >= cQuietNs;
}

// Entries made, removed, moved in or out, renamed, written to (and closed
// after writing, which is all a file written through a mapping shows),
// touched; the folder's own removal and move. Its unmounting the kernel
// reports unasked.
constexpr uint32_t cReported = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                               IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// After a batch of reports the descriptor rests this long before it is read
// again: a busy folder wakes the window's thread a few dozen times a second,
// and the kernel folds a report repeated meanwhile into one.
constexpr int cRestMs = 20;
// Reads of one wake; what is left waits for the next, so that a folder
// that never stops changing cannot hold the window's thread.
constexpr int cMostReads = 8;

struct TReport {
  bool Gone = false;
  std::string Name;
  bool operator==(const TReport&) const = default;
};

// The kernel's watch of one folder, on a descriptor of its own, shared by
// every watch of the process on it: two panels showing the same folder
// have the kernel hand out each report once. The window's thread alone
// touches the watchers and reads the reports; the kernel's watch itself
// may be added on another.
struct TMonitor : std::enable_shared_from_this<TMonitor> {
  int Fd = -1;
  std::atomic<int> Wd{-1};          // the kernel's watch, once in place
  bool Ended = false;               // the folder is gone: nothing more is told of it
  std::string Native;
  TFolderState Made;   // the folder when the monitor was asked for
  std::vector<TFolderWatch*> Watchers;
  std::unique_ptr<QSocketNotifier> Notifier;

  TMonitor(const std::string& NativeDir, const TFolderState& State) : Native(NativeDir), Made(State) {}
  // The kernel's watch goes at once; closing the descriptor waits for the
  // kernel to let go of it (milliseconds), so that is left to the pool.
  ~TMonitor() {
    Notifier.reset();
    if (Fd < 0) return;
    if (Added()) inotify_rm_watch(Fd, Wd);
    try {
      TJob::Submit(MakeJob([Closing = Fd](TJob&) { close(Closing); }));
    } catch (const std::bad_alloc&) {
      close(Fd);   // no room for the job: the wait is the window's
    }
  }
  TMonitor(const TMonitor&) = delete;
  TMonitor& operator=(const TMonitor&) = delete;

  // Null when the system gives no descriptor (the user's inotify instances
  // or the process's descriptors used up). On the window's thread, where it
  // reports.
  static std::shared_ptr<TMonitor> Make(const std::string& NativeDir, const TFolderState& State) {
    auto Monitor = std::make_shared<TMonitor>(NativeDir, State);
    Monitor->Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Monitor->Fd < 0) return nullptr;
    Monitor->Notifier = std::make_unique<QSocketNotifier>(Monitor->Fd, QSocketNotifier::Read);
    TMonitor* Self = Monitor.get();
    QObject::connect(Monitor->Notifier.get(), &QSocketNotifier::activated, [Self] { Self->Read(); });
    return Monitor;
  }

  // On any thread: the kernel goes over the entries of the folder it holds.
  void Start() { Wd = inotify_add_watch(Fd, Native.c_str(), cReported); }
  bool Added() const { return Wd >= 0; }

  bool Has(TFolderWatch* Watch) const { return std::find(Watchers.begin(), Watchers.end(), Watch) != Watchers.end(); }

  // A report with no name is about the folder itself. Once the folder is
  // gone the watch may still follow it where it went, which is no longer
  // the folder asked for.
  void Take(const inotify_event& Event, std::vector<TReport>& Reports) {
    if (Ended) return;
    TReport Report;
    if (Event.mask & IN_Q_OVERFLOW) {
      // Reports were lost: the folder as a whole.
    } else if (Event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
      Report.Gone = true;
      Ended = true;
    } else if (Event.len > 0) {
      Report.Name.assign(Event.name, strnlen(Event.name, Event.len));
    }
    // A file made, written and closed is one report.
    if (Reports.empty() || !(Reports.back() == Report)) Reports.push_back(std::move(Report));
  }

  // A handler may stop or replace any watch, this monitor's last among them.
  void Read() {
    const std::shared_ptr<TMonitor> Self = shared_from_this();
    alignas(inotify_event) char Buffer[16384];
    std::vector<TReport> Reports;
    for (int Reads = 0; Reads < cMostReads; ++Reads) {
      const ssize_t Got = read(Fd, Buffer, sizeof Buffer);
      if (Got < 0 && errno == EINTR) continue;
      if (Got <= 0) break;
      for (ssize_t At = 0; At + ssize_t(sizeof(inotify_event)) <= Got;) {
        const auto* Event = reinterpret_cast<const inotify_event*>(Buffer + At);
        Take(*Event, Reports);
        At += ssize_t(sizeof(inotify_event) + Event->len);
      }
    }
    // Resting while the reports are handed out also keeps a handler that
    // waits with the windows painting from reading the next ones first.
    Notifier->setEnabled(false);
    for (const TReport& Report : Reports) {
      const std::vector<TFolderWatch*> Now = Watchers;
      for (TFolderWatch* Watch : Now)
        if (Has(Watch) && Watch->OnChange) Watch->OnChange(Report.Gone, Report.Name);
    }
    if (Ended) return;
    QSocketNotifier* Rested = Notifier.get();
    QTimer::singleShot(cRestMs, Rested, [Rested] { Rested->setEnabled(true); });
  }
};

// The monitors in place, for the next watch of the same folder.
std::vector<std::weak_ptr<TMonitor>>& Monitors() {
  static std::vector<std::weak_ptr<TMonitor>> All;
  return All;
}

std::shared_ptr<TMonitor> MonitorInPlace(const std::string& NativeDir, const TFolderState& State) {
  std::erase_if(Monitors(), [](const std::weak_ptr<TMonitor>& M) { return M.expired(); });
  for (const std::weak_ptr<TMonitor>& Known : Monitors()) {
    std::shared_ptr<TMonitor> M = Known.lock();
    if (M && !M->Ended && M->Native == NativeDir && M->Made.Device == State.Device && M->Made.Inode == State.Inode)
      return M;
  }
  return nullptr;
}

}  // namespace

struct TFolderWatch::TState {
  TFolderWatch* Owner = nullptr;
  std::shared_ptr<TMonitor> Shared;
  std::string Native;
  TFolderState Watched;       // the folder when its watch was asked for
  TJobPtr Starting;           // adds the watch off the caller's thread
  bool ChangedBefore = false; // a watch ahead: the folder changed before it was in place

  // Adds the watch on the pool. Ahead, the caller goes on at once and
  // Started waits for it; otherwise the watch is in place on return, the
  // windows repainting meanwhile. The job holds the state it fills.
  static void StartOffThread(const std::shared_ptr<TState>& State, bool Ahead) {
    auto Job = MakeJob([State, Ahead](TJob&) {
      State->Shared->Start();
      TFolderState Now;
      const bool Read = ReadFolderState(State->Native, Now) == 0;
      // Ahead, what changed meanwhile is owned up to; otherwise the
      // folder from here on is the one watched.
      if (Ahead) State->ChangedBefore = !Read || !(State->Watched == Now);
      else if (Read) State->Watched = Now;
    });
    State->Starting = Job;
    if (Ahead) TJob::Submit(Job);
    else RunInWorker(Job);
  }

  // A monitor once in place serves the next watch of its folder too.
  void Started() {
    if (!Starting) return;
    Starting->Wait();
    Starting.reset();
    if (Shared && Shared->Added()) Monitors().push_back(Shared);
  }

  // A folder gone is watched no more, though its monitor stays until the
  // watch moves on.
  bool Monitoring() const { return Shared && Shared->Added() && !Shared->Ended; }

  void Stop() {
    Started();
    if (Shared) {
      std::erase(Shared->Watchers, Owner);
      Shared.reset();
    }
    Native.clear();
  }
};

TFolderWatch::TFolderWatch() : FState(std::make_shared<TState>()) { FState->Owner = this; }

TFolderWatch::~TFolderWatch() { FState->Stop(); }

// The watch of the same folder stays: making one costs the system a pass
// over every entry of the folder it knows. A folder made again, or one that
// a mount now covers, is another.
bool TFolderWatch::Watch(const std::string& NativeDir) {
  TFolderState Found;
  return Begin(NativeDir, false, Found);
}

bool TFolderWatch::WatchAhead(const std::string& NativeDir, TFolderState& Found) {
  return Begin(NativeDir, true, Found);
}

bool TFolderWatch::InPlaceInTime() {
  FState->Started();
  // A watch that could not be added is none; the next Watch tries again.
  if (FState->Shared && !FState->Shared->Added()) FState->Stop();
  const bool InTime = !FState->ChangedBefore;
  FState->ChangedBefore = false;
  return InTime;
}

bool TFolderWatch::Begin(const std::string& NativeDir, bool Ahead, TFolderState& Found) {
  Found = TFolderState();
  const bool Known = !NativeDir.empty() && ReadFolderState(NativeDir, Found) == 0;
  FState->Started();
  FState->ChangedBefore = false;
  if (Known && FState->Monitoring() && FState->Native == NativeDir && FState->Watched.Device == Found.Device &&
      FState->Watched.Inode == Found.Inode)
    return true;
  FState->Stop();
  if (NativeDir.empty() || Refused) return false;
  // Another watch's monitor of the folder reports every change from now on.
  if (Known) FState->Shared = MonitorInPlace(NativeDir, Found);
  if (!FState->Shared) FState->Shared = TMonitor::Make(NativeDir, Found);
  if (!FState->Shared) return false;
  FState->Native = NativeDir;
  FState->Watched = Found;
  FState->Shared->Watchers.push_back(this);
  if (FState->Shared->Added()) return true;
  // Only a quiet folder is watched ahead: one that changes while the watch
  // is added shows it in its state, and the caller reads it again.
  Ahead = Ahead && Known && Quiet(Found);
  TState::StartOffThread(FState, Ahead);
  if (Ahead) return true;
  FState->Started();
  if (!FState->Monitoring()) {
    FState->Stop();
    return false;
  }
  Found = FState->Watched;
  return true;
}

void TFolderWatch::Stop() { FState->Stop(); }

void RefuseFolderWatches(bool Refuse) { Refused = Refuse; }

bool TFolderWatch::Watching() const {
  FState->Started();
  return FState->Monitoring();
}
