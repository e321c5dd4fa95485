// A panel following a folder of a million entries while another process
// makes and removes files in it, against the same window showing a quiet
// folder under the same churn; and what a watch costs a start and a reload.

#include "BenchDirs.h"
#include "BenchSetUp.h"

#include "panel/frFilePanelU.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Drives.h"
#include "platform/FileListBox.h"
#include "platform/FolderWatch.h"
#include "platform/ImageList.h"
#include "platform/ListView.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <deque>
#include <mutex>
#include <sstream>

namespace {

double ProcessCpuMsNow() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  auto Ms = [](const timeval& T) { return T.tv_sec * 1000.0 + T.tv_usec / 1000.0; };
  return Ms(Usage.ru_utime) + Ms(Usage.ru_stime);
}

double ThreadCpuMsNow() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return T.tv_sec * 1000.0 + T.tv_nsec / 1e6;
}

// Processor time of the process's threads of one name (GLib's "gmain",
// where the system's reports are read), in milliseconds.
double ThreadsCpuMs(const std::string& Name) {
  double Ms = 0;
  const double Tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& Task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream Comm(Task.path() / "comm");
    std::string Got;
    std::getline(Comm, Got);
    if (Got != Name) continue;
    std::ifstream Stat(Task.path() / "stat");
    std::string Line;
    std::getline(Stat, Line);
    const size_t Close = Line.rfind(')');
    if (Close == std::string::npos) continue;
    std::istringstream Fields(Line.substr(Close + 2));
    std::string Field;
    unsigned long long User = 0, System = 0;
    for (int I = 3; I <= 15 && Fields >> Field; ++I) {
      if (I == 14) User = std::stoull(Field);
      if (I == 15) System = std::stoull(Field);
    }
    Ms += static_cast<double>(User + System) * Tick;
  }
  return Ms;
}

constexpr int cChurnPerSecond = 100;
constexpr int cChurnSeconds = 10;
constexpr int cChurnKept = 50;   // files a churn step removes were made this many steps before

std::vector<std::string> ChurnNames(const std::string& Dir) {
  std::vector<std::string> Names;
  for (int I = 0; I < cChurnPerSecond * cChurnSeconds; ++I) Names.push_back(Dir + "/churn-" + std::to_string(I) + ".tmp");
  return Names;
}

// The other process: each step makes one file and removes the one made
// cChurnKept steps before, cChurnPerSecond steps a second; at the end the
// rest go, so the folder is as it was. Only system calls after the fork:
// the parent has threads.
pid_t StartChurn(const std::vector<std::string>& Names) {
  const pid_t Pid = fork();
  if (Pid != 0) return Pid;
  timespec Next{};
  clock_gettime(CLOCK_MONOTONIC, &Next);
  const long StepNs = 1000000000L / cChurnPerSecond;
  for (size_t I = 0; I < Names.size(); ++I) {
    const int Fd = open(Names[I].c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (Fd >= 0) close(Fd);
    if (I >= cChurnKept) unlink(Names[I - cChurnKept].c_str());
    Next.tv_nsec += StepNs;
    if (Next.tv_nsec >= 1000000000L) {
      Next.tv_nsec -= 1000000000L;
      ++Next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Next, nullptr);
  }
  for (size_t I = Names.size() - cChurnKept; I < Names.size(); ++I) unlink(Names[I].c_str());
  _exit(0);
}

// How long the window's thread let posted work wait: a probe event every
// 2 ms, and every 50 ms a key (Down, then Up) posted to the list, each
// stamped when posted and measured when the window's thread takes it.
const QEvent::Type cProbeType = static_cast<QEvent::Type>(QEvent::User + 71);

struct TProbeEvent : QEvent {
  TClock::time_point Posted = TClock::now();
  TProbeEvent() : QEvent(cProbeType) {}
};

class TWaits : public QObject {
 public:
  double MaxEventMs = 0, MaxKeyMs = 0;
  int Events = 0, Keys = 0;
  std::vector<double> EventWaits;

  void Start(QWidget* Target) {
    FTarget = Target;
    Target->installEventFilter(this);
    FStop = false;
    FThread = std::thread([this] { Post(); });
  }
  void Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    QCoreApplication::sendPostedEvents(this);
    QCoreApplication::sendPostedEvents(FTarget);
    FTarget->removeEventFilter(this);
  }
  double Percentile(double P) {
    if (EventWaits.empty()) return 0;
    std::sort(EventWaits.begin(), EventWaits.end());
    return EventWaits[std::min(EventWaits.size() - 1, static_cast<size_t>(P * EventWaits.size()))];
  }

 protected:
  bool event(QEvent* E) override {
    if (E->type() != cProbeType) return QObject::event(E);
    const double Ms = std::chrono::duration<double, std::milli>(TClock::now() - static_cast<TProbeEvent*>(E)->Posted).count();
    MaxEventMs = std::max(MaxEventMs, Ms);
    EventWaits.push_back(Ms);
    ++Events;
    return true;
  }
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (Watched == FTarget && E->type() == QEvent::KeyPress) {
      TClock::time_point Posted;
      {
        std::lock_guard<std::mutex> Lock(FMutex);
        if (FKeysPosted.empty()) return false;
        Posted = FKeysPosted.front();
        FKeysPosted.pop_front();
      }
      MaxKeyMs = std::max(MaxKeyMs, std::chrono::duration<double, std::milli>(TClock::now() - Posted).count());
      ++Keys;
    }
    return false;
  }

 private:
  void Post() {
    for (int Tick = 0; !FStop; ++Tick) {
      QCoreApplication::postEvent(this, new TProbeEvent);
      if (Tick % 25 == 0) {
        const int Key = (Tick / 25) % 2 == 0 ? Qt::Key_Down : Qt::Key_Up;
        {
          std::lock_guard<std::mutex> Lock(FMutex);
          FKeysPosted.push_back(TClock::now());
        }
        QCoreApplication::postEvent(FTarget, new QKeyEvent(QEvent::KeyPress, Key, Qt::NoModifier));
        QCoreApplication::postEvent(FTarget, new QKeyEvent(QEvent::KeyRelease, Key, Qt::NoModifier));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  QWidget* FTarget = nullptr;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::mutex FMutex;
  std::deque<TClock::time_point> FKeysPosted;
};

void RunEventsFor(int Ms) {
  QEventLoop Loop;
  QTimer::singleShot(Ms, &Loop, &QEventLoop::quit);
  Loop.exec();
}

// Arg 1: the panel shows the busy folder and follows it. Arg 0, the floor:
// the same window and churn, the panel showing a quiet folder.
void BM_FollowBusyFolder(benchmark::State& State) {
  EnsureApplication("FollowBench");
  const bool Follows = State.range(0) != 0;
  const std::string& Busy = BenchDir(1000000);
  const std::string Quiet = BenchRoot() + "/quiet";
  fs::create_directories(Quiet);
  const std::vector<std::string> Names = ChurnNames(Busy);
  for (const std::string& Name : Names) unlink(Name.c_str());   // a run that was cut short
  if (chdir(BenchRoot().c_str()) != 0) State.SkipWithError("no bench folder");
  SetDriveTable({{'C', "/"}});
  Floor(Busy);

  TBenchPanel Bench;
  TfrFilePanel& Panel = Bench.Panel;
  Panel.ChangeDirectory(NativeToWin(Follows ? Busy : Quiet));
  Panel.lvFiles->setFocus();
  Panel.lvFiles->SetItemFocused(10);
  int Updates = 0;
  // An update resets the rows, or, keeping their count, tells of the rows shown.
  QObject::connect(Panel.lvFiles->model(), &QAbstractItemModel::modelReset, [&Updates] { ++Updates; });
  QObject::connect(Panel.lvFiles->model(), &QAbstractItemModel::dataChanged,
                   [&Updates](const QModelIndex& First, const QModelIndex& Last) {
                     if (Last.row() > First.row()) ++Updates;
                   });
  RunEventsFor(200);
  Updates = 0;

  double Share = 0, WindowShare = 0, WatchShare = 0, CaughtUp = 0, MaxEvent = 0, MaxKey = 0, P99 = 0;
  int Keys = 0;
  for (auto _ : State) {
    TWaits Waits;
    Waits.Start(Panel.lvFiles);
    const double Cpu0 = ProcessCpuMsNow(), Window0 = ThreadCpuMsNow(), Watch0 = ThreadsCpuMs("gmain");
    const auto Start = TClock::now();
    const pid_t Churn = StartChurn(Names);
    RunEventsFor(cChurnSeconds * 1000);
    const double Wall = MsSince(Start);
    Share = (ProcessCpuMsNow() - Cpu0) / Wall;
    WindowShare = (ThreadCpuMsNow() - Window0) / Wall;
    WatchShare = (ThreadsCpuMs("gmain") - Watch0) / Wall;
    Waits.Stop();
    MaxEvent = Waits.MaxEventMs;
    MaxKey = Waits.MaxKeyMs;
    Keys = Waits.Keys;
    P99 = Waits.Percentile(0.99);
    int Status = 0;
    while (waitpid(Churn, &Status, 0) < 0 && errno == EINTR) {
    }
    State.SetIterationTime(Wall / 1000);
    // The churn is over and the folder as it was: how long the panel takes to show it.
    const auto End = TClock::now();
    const int32_t Expected = Follows ? 1000000 : 0;
    while (Panel.Files().Count != Expected && MsSince(End) < 60000) RunEventsFor(10);
    CaughtUp = Panel.Files().Count == Expected ? MsSince(End) : -1;
  }
  State.counters["core_share"] = Share;
  State.counters["window_thread_share"] = WindowShare;
  State.counters["watch_thread_share"] = WatchShare;
  State.counters["max_event_wait_ms"] = MaxEvent;
  State.counters["p99_event_wait_ms"] = P99;
  State.counters["max_key_wait_ms"] = MaxKey;
  State.counters["keys"] = Keys;
  State.counters["updates"] = Updates;
  State.counters["caught_up_ms"] = CaughtUp;
  State.counters["reread_floor_ms"] = FloorMs(Busy);
  Panel.Done();
}

// Watches of a folder of N entries, all of them known to the system (just
// listed): the first of the process (the system's monitor set up, what a
// start pays), a new watch of it (what entering it costs before the read;
// the watch is added on a thread of its own while the windows repaint, and
// Watch returns once it is in place), the watch of the folder shown kept on
// a reload, and its removal, against the reload's floor.
void BM_WatchCost(benchmark::State& State) {
  EnsureApplication("FollowBench");
  const std::string& Dir = BenchDir(State.range(0));
  Floor(Dir);
  static double First = -1;
  if (First < 0) {
    TFolderWatch Watch;
    const auto Start = TClock::now();
    Watch.Watch(Dir);
    First = MsSince(Start);
  }
  double New = 0, Added = 0, Kept = 0, Stop = 0;
  for (auto _ : State) {
    TFolderWatch Watch;
    auto Start = TClock::now();
    Watch.Watch(Dir);
    const double Made = MsSince(Start);
    Start = TClock::now();
    benchmark::DoNotOptimize(Watch.Watching());
    Added += MsSince(Start);
    Start = TClock::now();
    Watch.Watch(Dir);
    Kept += MsSince(Start);
    Start = TClock::now();
    Watch.Stop();
    const double Stopped = MsSince(Start);
    New += Made;
    Stop += Stopped;
    State.SetIterationTime((Made + Stopped) / 1000);
  }
  const double N = double(State.iterations());
  const double ReloadFloor = FloorMs(Dir);
  State.counters["first_watch_ms"] = First;
  State.counters["new_watch_ms"] = New / N;
  State.counters["added_later_ms"] = Added / N;
  State.counters["kept_watch_ms"] = Kept / N;
  State.counters["stop_ms"] = Stop / N;
  State.counters["reload_floor_ms"] = ReloadFloor;
  State.counters["new_per_floor"] = New / N / ReloadFloor;
  State.counters["kept_per_floor"] = Kept / N / ReloadFloor;
}
// First, so that its first watch is the process's first.
BENCHMARK(BM_WatchCost)->Arg(1000)->Arg(1000000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FollowBusyFolder)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
