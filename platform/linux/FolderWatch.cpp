#include "platform/FolderWatch.h"

#include "platform/Listing.h"
#include "platform/Work.h"
#include "platform/Worker.h"

// GIO before Qt: Qt's "signals" keyword would break GIO's headers.
#include <gio/gio.h>

#include <QAbstractEventDispatcher>
#include <QFileSystemWatcher>
#include <QTimer>

#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

// Qt normally runs GLib's main context on the window's thread, where the
// monitors report. Where it does not (QT_NO_GLIB), that context is looked at
// on a timer instead.
namespace {

bool QtRunsGlib() {
  QAbstractEventDispatcher* Dispatcher = QAbstractEventDispatcher::instance();
  return Dispatcher != nullptr && Dispatcher->inherits("QEventDispatcherGlib");
}

constexpr int cPollMs = 100;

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

// GIO's monitor of the root folder adds no kernel watch at all (it drops
// the trailing slash and looks for a folder named ""), so the root is
// watched through Qt's watcher instead. That one says only that the folder
// changed, and not when a file is written to; the root is small enough to
// be read again for each report.
bool IsRoot(const std::string& NativeDir) {
  return !NativeDir.empty() && NativeDir.find_first_not_of('/') == std::string::npos;
}

// False when the user's watches are used up. The monitor of a folder is
// made all the same then, and waits in silence for a watch to come free; a
// watch of our own, taken and given back at once, tells. It watches the
// root folder, not the one asked for: the kernel goes over the entries it
// holds of a folder each time a watch of it comes or goes, and the root
// holds few.
bool WatchesLeft() {
  static const int Probe = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (Probe < 0) return true;   // nothing to tell by
  const int Watch = inotify_add_watch(Probe, "/", IN_ONLYDIR | IN_DELETE_SELF);
  if (Watch < 0) return errno != ENOSPC;
  inotify_rm_watch(Probe, Watch);
  // The watch's removal is reported; nobody reads those reports.
  char Reports[4096];
  while (read(Probe, Reports, sizeof Reports) > 0) {
  }
  return true;
}

// The system's monitor of one folder, shared by every watch of the process
// on it: two panels showing the same folder have the system read and hand
// out each report once. The window's thread alone touches the watchers; the
// monitor itself may be made on another.
struct TMonitor : std::enable_shared_from_this<TMonitor> {
  GFile* Folder = nullptr;
  GFileMonitor* Monitor = nullptr;
  std::string Native;
  TFolderState Made;   // the folder when the monitor was asked for
  std::vector<TFolderWatch*> Watchers;

  TMonitor(const std::string& NativeDir, const TFolderState& State)
      : Folder(g_file_new_for_path(NativeDir.c_str())), Native(NativeDir), Made(State) {}
  ~TMonitor() {
    if (Monitor != nullptr) {
      g_signal_handlers_disconnect_by_data(Monitor, this);
      g_file_monitor_cancel(Monitor);
      g_object_unref(Monitor);
    }
    g_object_unref(Folder);
  }
  TMonitor(const TMonitor&) = delete;
  TMonitor& operator=(const TMonitor&) = delete;

  bool Has(TFolderWatch* Watch) const { return std::find(Watchers.begin(), Watchers.end(), Watch) != Watchers.end(); }

  // The name File has in the folder; empty when it is not an entry of it.
  std::string EntryName(GFile* File) const {
    if (File == nullptr) return {};
    char* Relative = g_file_get_relative_path(Folder, File);
    std::string Name = Relative != nullptr && std::strchr(Relative, '/') == nullptr ? Relative : "";
    g_free(Relative);
    return Name;
  }

  // A handler may stop or replace any watch, this monitor's last among them.
  static void Changed(GFileMonitor*, GFile* File, GFile* Other, GFileMonitorEvent Event, gpointer Data) {
    if (Event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT) return;
    const std::shared_ptr<TMonitor> Self = static_cast<TMonitor*>(Data)->shared_from_this();
    const std::string Name = Self->EntryName(File);
    const bool Gone = Event == G_FILE_MONITOR_EVENT_UNMOUNTED ||
                      (Name.empty() && (Event == G_FILE_MONITOR_EVENT_DELETED || Event == G_FILE_MONITOR_EVENT_MOVED_OUT ||
                                        Event == G_FILE_MONITOR_EVENT_RENAMED || Event == G_FILE_MONITOR_EVENT_MOVED));
    // Only a rename within the folder names its other side here; a move in
    // or out names what it left or reached elsewhere.
    const std::string Renamed = Event == G_FILE_MONITOR_EVENT_RENAMED ? Self->EntryName(Other) : std::string();
    const std::vector<TFolderWatch*> Watchers = Self->Watchers;
    for (TFolderWatch* Watch : Watchers) {
      if (!Self->Has(Watch) || !Watch->OnChange) continue;
      Watch->OnChange(Gone, Gone ? std::string() : Name);
      if (!Renamed.empty() && !Gone && Self->Has(Watch)) Watch->OnChange(false, Renamed);
    }
  }

  // A monitor made on any thread reports in the global main context, which
  // the window's thread runs.
  void Start() {
    GError* Error = nullptr;
    GFileMonitor* Made = g_file_monitor_directory(Folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, &Error);
    if (Made == nullptr) {
      if (Error != nullptr) g_error_free(Error);
      return;
    }
    if (!WatchesLeft()) {
      g_file_monitor_cancel(Made);
      g_object_unref(Made);
      return;
    }
    g_signal_connect(Made, "changed", G_CALLBACK(TMonitor::Changed), this);
    Monitor = Made;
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
    if (M && M->Native == NativeDir && M->Made.Device == State.Device && M->Made.Inode == State.Inode) return M;
  }
  return nullptr;
}

}  // namespace

struct TFolderWatch::TState {
  TFolderWatch* Owner = nullptr;
  std::shared_ptr<TMonitor> Shared;
  std::string Native;
  TFolderState Watched;       // the folder when its watch was asked for
  std::unique_ptr<QTimer> Poll;
  TJobPtr Starting;           // adds the watch off the caller's thread
  bool ChangedBefore = false; // a watch ahead: the folder changed before it was in place
  // Made once and kept, so that a handler that stops or replaces the watch
  // never deletes the watcher inside its own report.
  std::unique_ptr<QFileSystemWatcher> QtWatch;

  bool QtWatching() const { return QtWatch && !QtWatch->directories().isEmpty(); }

  // Qt drops the watch of a folder that was removed or unmounted before it
  // reports it.
  bool StartQt(const std::string& NativeDir) {
    if (!QtWatch) {
      QtWatch = std::make_unique<QFileSystemWatcher>();
      QObject::connect(QtWatch.get(), &QFileSystemWatcher::directoryChanged, [this] {
        if (Owner->OnChange) Owner->OnChange(!QtWatching(), std::string());
      });
    }
    return QtWatch->addPath(QString::fromStdString(NativeDir));
  }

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
    if (Shared && Shared->Monitor != nullptr) Monitors().push_back(Shared);
  }

  bool Monitoring() const { return Shared && Shared->Monitor != nullptr; }

  void Stop() {
    Started();
    if (Shared) {
      std::erase(Shared->Watchers, Owner);
      Shared.reset();
    }
    if (QtWatching()) QtWatch->removePaths(QtWatch->directories());
    Native.clear();
    if (Poll) Poll->stop();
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
  if (FState->Shared && FState->Shared->Monitor == nullptr) FState->Stop();
  const bool InTime = !FState->ChangedBefore;
  FState->ChangedBefore = false;
  return InTime;
}

bool TFolderWatch::Begin(const std::string& NativeDir, bool Ahead, TFolderState& Found) {
  Found = TFolderState();
  const bool Known = !NativeDir.empty() && ReadFolderState(NativeDir, Found) == 0;
  FState->Started();
  FState->ChangedBefore = false;
  if (Known && (FState->Monitoring() || FState->QtWatching()) && FState->Native == NativeDir &&
      FState->Watched.Device == Found.Device && FState->Watched.Inode == Found.Inode)
    return true;
  FState->Stop();
  if (NativeDir.empty() || Refused) return false;
  FState->Native = NativeDir;
  FState->Watched = Found;
  if (IsRoot(NativeDir)) {
    if (FState->StartQt(NativeDir)) return true;
    FState->Native.clear();
    return false;
  }
  // Another watch's monitor of the folder reports every change from now on.
  if (Known) FState->Shared = MonitorInPlace(NativeDir, Found);
  if (FState->Shared) {
    FState->Shared->Watchers.push_back(this);
  } else {
    FState->Shared = std::make_shared<TMonitor>(NativeDir, Found);
    FState->Shared->Watchers.push_back(this);
    // Only a quiet folder is watched ahead: one that changes while the watch
    // is added shows it in its state, and the caller reads it again.
    Ahead = Ahead && Known && Quiet(Found);
    TState::StartOffThread(FState, Ahead);
    if (!Ahead) FState->Started();
    if (!Ahead && !FState->Monitoring()) {
      FState->Stop();
      return false;
    }
    if (!Ahead) Found = FState->Watched;
  }
  if (!QtRunsGlib()) {
    if (!FState->Poll) {
      FState->Poll = std::make_unique<QTimer>();
      QObject::connect(FState->Poll.get(), &QTimer::timeout, [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
      });
    }
    FState->Poll->start(cPollMs);
  }
  return true;
}

void TFolderWatch::Stop() { FState->Stop(); }

void RefuseFolderWatches(bool Refuse) { Refused = Refuse; }

bool TFolderWatch::Watching() const {
  FState->Started();
  return FState->Monitoring() || FState->QtWatching();
}
