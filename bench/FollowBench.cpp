// Both panels following a folder of a million entries while another process
// makes and removes files in it, against the same panels showing a quiet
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
#include <sys/mman.h>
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

// Processor time of the process's threads of one name, in milliseconds.
// GLib's "gmain" reads the system's reports for GIO's monitors; the folder
// watch reads them on the window's thread, so none should run.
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

constexpr int cChurnSeconds = 10;
constexpr int cChurnKept = 50;   // files a churn step removes were made this many steps before

std::vector<std::string> ChurnNames(const std::string& Dir, int PerSecond) {
  std::vector<std::string> Names;
  for (int I = 0; I < PerSecond * cChurnSeconds; ++I) Names.push_back(Dir + "/churn-" + std::to_string(I) + ".tmp");
  return Names;
}

int64_t MonotonicNs() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return int64_t(T.tv_sec) * 1000000000 + T.tv_nsec;
}

// Every tenth of a second the churn also makes a mark, a file that stays
// until the end, so that how far a panel has seen can be told at any rate.
constexpr int cMarksPerSecond = 10;
constexpr int cMarks = cMarksPerSecond * cChurnSeconds;

std::string MarkName(const std::string& Dir, int Mark) { return Dir + "/mark-" + std::to_string(Mark) + ".tmp"; }

// The other process: each step makes one file and removes the one made
// cChurnKept steps before, PerSecond steps a second, and makes the marks,
// noting in MadeNs (shared with the parent) when each was made; at the end
// the rest go, so the folder is as it was. Only system calls after the
// fork: the parent has threads.
pid_t StartChurn(const std::vector<std::string>& Names, const std::vector<std::string>& Marks, int PerSecond,
                 int64_t* MadeNs) {
  const pid_t Pid = fork();
  if (Pid != 0) return Pid;
  timespec Next{};
  clock_gettime(CLOCK_MONOTONIC, &Next);
  const long StepNs = 1000000000L / PerSecond;
  for (size_t I = 0; I < Names.size(); ++I) {
    const int Fd = open(Names[I].c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (Fd >= 0) close(Fd);
    if (I >= cChurnKept) unlink(Names[I - cChurnKept].c_str());
    if (const size_t Mark = I / (PerSecond / cMarksPerSecond); I % (PerSecond / cMarksPerSecond) == 0 && Mark < Marks.size()) {
      const int Made = open(Marks[Mark].c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (Made >= 0) close(Made);
      MadeNs[Mark] = MonotonicNs();
    }
    Next.tv_nsec += StepNs;
    if (Next.tv_nsec >= 1000000000L) {
      Next.tv_nsec -= 1000000000L;
      ++Next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Next, nullptr);
  }
  for (size_t I = Names.size() - cChurnKept; I < Names.size(); ++I) unlink(Names[I].c_str());
  for (const std::string& Mark : Marks) unlink(Mark.c_str());
  _exit(0);
}

// How long the churn's changes stayed unseen by a panel: each time the
// panel holds new records, the newest mark among them says that every
// change up to it is seen; the oldest mark not seen before waited from when
// it was made until then. The look costs the window's thread a pass over
// the million records; that time is kept apart, to be taken off the share.
struct TStaleness {
  const TFileTable* Seen = nullptr;
  int64_t Newest = -1;
  double WorstMs = 0;
  double LookCpuMs = 0;

  void Look(const TfrFilePanel& Panel, const int64_t* MadeNs, int64_t Steps) {
    const TFileTable* Table = Panel.Files().Table.get();
    if (Table == Seen) return;
    Seen = Table;
    const double Cpu0 = ThreadCpuMsNow();
    const int64_t NowNs = MonotonicNs();
    int64_t Newest = -1;
    for (const TFileRecordView& Record : Table->Records) {
      if (Record.Name.size() <= 5 || Record.Name[0] != 'm' || Record.Name.compare(0, 5, "mark-") != 0) continue;
      Newest = std::max<int64_t>(Newest, std::atoll(std::string(Record.Name.substr(5)).c_str()));
    }
    if (Newest > this->Newest) {
      Unseen(NowNs, MadeNs, std::min(this->Newest + 1, Steps - 1));
      this->Newest = Newest;
    }
    LookCpuMs += ThreadCpuMsNow() - Cpu0;
  }
  // At the churn's end: a mark made and still not seen.
  void End(const int64_t* MadeNs, int64_t Steps) {
    if (Newest + 1 < Steps) Unseen(MonotonicNs(), MadeNs, Newest + 1);
  }
  void Unseen(int64_t NowNs, const int64_t* MadeNs, int64_t Step) {
    if (MadeNs[Step] != 0 && NowNs > MadeNs[Step]) WorstMs = std::max(WorstMs, (NowNs - MadeNs[Step]) / 1e6);
  }
};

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

// Arg 0 1: both panels show the busy folder and follow it. Arg 0 0, the
// floor: the same window and churn, the panels showing a quiet folder.
// Arg 1: the churn's steps a second.
void BM_FollowBusyFolder(benchmark::State& State) {
  EnsureApplication("FollowBench");
  const bool Follows = State.range(0) != 0;
  const int PerSecond = static_cast<int>(State.range(1));
  const std::string& Busy = BenchDir(1000000);
  const std::string Quiet = BenchRoot() + "/quiet";
  fs::create_directories(Quiet);
  const std::vector<std::string> Names = ChurnNames(Busy, PerSecond);
  std::vector<std::string> Marks;
  for (int Mark = 0; Mark < cMarks; ++Mark) Marks.push_back(MarkName(Busy, Mark));
  // A run that was cut short.
  for (const std::string& Name : ChurnNames(Busy, 10000)) unlink(Name.c_str());
  for (const std::string& Mark : Marks) unlink(Mark.c_str());
  if (chdir(BenchRoot().c_str()) != 0) State.SkipWithError("no bench folder");
  SetDriveTable({{'C', "/"}});
  Floor(Busy);
  const size_t MadeBytes = cMarks * sizeof(int64_t);
  auto* MadeNs = static_cast<int64_t*>(mmap(nullptr, MadeBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (MadeNs == MAP_FAILED) {
    State.SkipWithError("no shared memory");
    return;
  }

  TBenchPanel Bench, Partner;
  TfrFilePanel& Panel = Bench.Panel;
  for (TfrFilePanel* P : {&Partner.Panel, &Panel}) {
    P->ChangeDirectory(NativeToWin(Follows ? Busy : Quiet));
    P->lvFiles->SetItemFocused(10);
  }
  Panel.lvFiles->setFocus();
  int Updates = 0;
  // An update resets the rows, or, keeping their count, tells of the rows shown.
  QObject::connect(Panel.lvFiles->model(), &QAbstractItemModel::modelReset, [&Updates] { ++Updates; });
  QObject::connect(Panel.lvFiles->model(), &QAbstractItemModel::dataChanged,
                   [&Updates](const QModelIndex& First, const QModelIndex& Last) {
                     if (Last.row() > First.row()) ++Updates;
                   });
  RunEventsFor(200);
  Updates = 0;

  double Share = 0, WindowShare = 0, WatchShare = 0, CaughtUp = 0, MaxEvent = 0, MaxKey = 0, P99 = 0, Stale = 0;
  int Keys = 0;
  for (auto _ : State) {
    std::fill(MadeNs, MadeNs + cMarks, 0);
    TStaleness Seen[2];
    QTimer Looks;
    QObject::connect(&Looks, &QTimer::timeout, [&] {
      Seen[0].Look(Panel, MadeNs, cMarks);
      Seen[1].Look(Partner.Panel, MadeNs, cMarks);
    });
    TWaits Waits;
    Waits.Start(Panel.lvFiles);
    const double Cpu0 = ProcessCpuMsNow(), Window0 = ThreadCpuMsNow(), Watch0 = ThreadsCpuMs("gmain");
    const auto Start = TClock::now();
    const pid_t Churn = StartChurn(Names, Marks, PerSecond, MadeNs);
    if (Follows) Looks.start(20);
    RunEventsFor(cChurnSeconds * 1000);
    Looks.stop();
    const double Wall = MsSince(Start);
    const double Looking = Seen[0].LookCpuMs + Seen[1].LookCpuMs;
    Share = (ProcessCpuMsNow() - Cpu0 - Looking) / Wall;
    WindowShare = (ThreadCpuMsNow() - Window0 - Looking) / Wall;
    WatchShare = (ThreadsCpuMs("gmain") - Watch0) / Wall;
    Waits.Stop();
    MaxEvent = Waits.MaxEventMs;
    MaxKey = Waits.MaxKeyMs;
    Keys = Waits.Keys;
    P99 = Waits.Percentile(0.99);
    int Status = 0;
    while (waitpid(Churn, &Status, 0) < 0 && errno == EINTR) {
    }
    if (Follows) {
      Seen[0].End(MadeNs, cMarks);
      Seen[1].End(MadeNs, cMarks);
    }
    Stale = std::max(Seen[0].WorstMs, Seen[1].WorstMs);
    State.SetIterationTime(Wall / 1000);
    // The churn is over and the folder as it was: how long the panels take to show it.
    const auto End = TClock::now();
    const int32_t Expected = Follows ? 1000000 : 0;
    auto Shown = [&] { return Panel.Files().Count == Expected && Partner.Panel.Files().Count == Expected; };
    while (!Shown() && MsSince(End) < 60000) RunEventsFor(10);
    CaughtUp = Shown() ? MsSince(End) : -1;
  }
  munmap(MadeNs, MadeBytes);
  State.counters["core_share"] = Share;
  State.counters["window_thread_share"] = WindowShare;
  State.counters["watch_thread_share"] = WatchShare;
  State.counters["longest_unseen_ms"] = Stale;
  State.counters["max_event_wait_ms"] = MaxEvent;
  State.counters["p99_event_wait_ms"] = P99;
  State.counters["max_key_wait_ms"] = MaxKey;
  State.counters["keys"] = Keys;
  State.counters["updates"] = Updates;
  State.counters["caught_up_ms"] = CaughtUp;
  State.counters["reread_floor_ms"] = FloorMs(Busy);
  Partner.Panel.Done();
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
BENCHMARK(BM_FollowBusyFolder)
    ->Args({0, 100})
    ->Args({1, 100})
    ->Args({0, 10000})
    ->Args({1, 10000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
