// The start of the whole program, measured from outside: from the moment it
// is started to its last paint (the probe loaded into it tells when a window
// was last put on screen) and to the moment it goes idle (no thread of it
// runs for a while) with both panels listed and the window painted; and the
// same for a bare window of the same size, started the same way in the same
// run. Resident memory is read at idle, beside the process's high-water mark.

#include "BenchDirs.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

namespace {

using TClock = std::chrono::steady_clock;

// This long without any thread of the process running is idle.
constexpr auto cIdle = std::chrono::milliseconds(300);

struct TStart {
  double Ms = 0;          // to idle
  double PaintMs = 0;     // to the last paint
  double RssMiB = 0;      // resident at idle
  double PeakMiB = 0;
};

// Nanoseconds that every thread of the process has run so far.
uint64_t RunTime(pid_t Pid) {
  uint64_t Total = 0;
  std::error_code Error;
  for (const auto& Task : fs::directory_iterator("/proc/" + std::to_string(Pid) + "/task", Error)) {
    std::ifstream In(Task.path() / "schedstat");
    uint64_t Ns = 0;
    if (In >> Ns) Total += Ns;
  }
  return Total;
}

// A figure of /proc/PID/status in MiB, such as "VmHWM:".
double StatusMiB(pid_t Pid, const char* Key) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind(Key, 0) == 0) return std::stod(Line.substr(std::strlen(Key))) / 1024.0;
  return 0;
}

// The file the paint probe writes the time of each paint into.
const std::string& PaintFile() {
  static const std::string Path = [] {
    const char* Tmp = getenv("TMPDIR");
    return std::string(Tmp != nullptr && *Tmp != 0 ? Tmp : "/tmp") + "/mc-startbench-paint-" + std::to_string(getpid());
  }();
  return Path;
}

// The time the probe wrote last, zero if nothing was painted.
TClock::time_point LastPaint() {
  uint64_t Ns = 0;
  const int Fd = open(PaintFile().c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd >= 0) {
    if (pread(Fd, &Ns, sizeof Ns, 0) != sizeof Ns) Ns = 0;
    close(Fd);
  }
  return TClock::time_point(std::chrono::nanoseconds(Ns));
}

// Starts Program (with one argument, or none) in Dir and waits for it to go
// idle; then ends it.
bool Start(const char* Program, const std::string& Dir, TStart& Result, const char* Argument = nullptr) {
  std::ofstream(PaintFile(), std::ios::trunc).write("\0\0\0\0\0\0\0\0", 8);
  const auto Begin = TClock::now();
  pid_t Pid = fork();
  if (Pid == 0) {
    if (chdir(Dir.c_str()) != 0) _exit(126);
    if (getenv("MC_BENCH_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    else setenv("QT_QPA_PLATFORM", getenv("MC_BENCH_PLATFORM"), 1);
    setenv("LD_PRELOAD", MC_PAINT_PROBE, 1);
    setenv("MC_PAINT_PROBE", PaintFile().c_str(), 1);
    // The toolkit's notes on the terminal would cost both sides alike and hide the figures.
    const int Null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (Null >= 0) dup2(Null, STDERR_FILENO);
    execl(Program, Program, Argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (Pid < 0) return false;
  uint64_t Last = 0;
  auto Changed = TClock::now();
  bool Alive = true;
  for (;;) {
    int Status = 0;
    if (waitpid(Pid, &Status, WNOHANG) == Pid) {
      Alive = false;
      break;
    }
    const uint64_t Now = RunTime(Pid);
    const auto T = TClock::now();
    if (Now != Last) {
      Last = Now;
      Changed = T;
    } else if (T - Changed > cIdle) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (!Alive) return false;
  Result.RssMiB = StatusMiB(Pid, "VmRSS:");
  Result.PeakMiB = StatusMiB(Pid, "VmHWM:");
  Result.Ms = std::chrono::duration<double, std::milli>(Changed - Begin).count();
  Result.PaintMs = std::max(0.0, std::chrono::duration<double, std::milli>(LastPaint() - Begin).count());
  kill(Pid, SIGKILL);
  waitpid(Pid, nullptr, 0);
  return true;
}

// The middle one of the samples: a run on a loaded machine swings widely.
double Median(std::vector<double> Samples) {
  if (Samples.empty()) return 0;
  std::sort(Samples.begin(), Samples.end());
  const size_t N = Samples.size();
  return N % 2 ? Samples[N / 2] : (Samples[N / 2 - 1] + Samples[N / 2]) / 2;
}

double Min(const std::vector<double>& Samples) {
  return Samples.empty() ? 0 : *std::min_element(Samples.begin(), Samples.end());
}

// The samples of one side of a comparison, each figure apart.
struct TSide {
  std::vector<double> Idle, Paint, Rss, Peak;
  void Add(const TStart& S) {
    Idle.push_back(S.Ms);
    Paint.push_back(S.PaintMs);
    Rss.push_back(S.RssMiB);
    Peak.push_back(S.PeakMiB);
  }
};

// Median and min of each figure of Side as Name_..., and the ratios of
// those of Ours over those of Base as Name_..._ratio.
void Report(benchmark::State& State, const std::string& Name, const TSide& Side) {
  State.counters[Name + "_paint_ms"] = Median(Side.Paint);
  State.counters[Name + "_paint_min_ms"] = Min(Side.Paint);
  State.counters[Name + "_idle_ms"] = Median(Side.Idle);
  State.counters[Name + "_idle_min_ms"] = Min(Side.Idle);
  State.counters[Name + "_rss_mib"] = Median(Side.Rss);
  State.counters[Name + "_hwm_mib"] = Median(Side.Peak);
}

void ReportRatios(benchmark::State& State, const std::string& Name, const TSide& Ours, const TSide& Base) {
  State.counters[Name + "_paint_ratio"] = Median(Ours.Paint) / Median(Base.Paint);
  State.counters[Name + "_paint_min_ratio"] = Min(Ours.Paint) / Min(Base.Paint);
  State.counters[Name + "_idle_ratio"] = Median(Ours.Idle) / Median(Base.Idle);
  State.counters[Name + "_idle_min_ratio"] = Min(Ours.Idle) / Min(Base.Idle);
  State.counters[Name + "_rss_ratio"] = Median(Ours.Rss) / Median(Base.Rss);
  State.counters[Name + "_hwm_ratio"] = Median(Ours.Peak) / Median(Base.Peak);
}

// A folder of 5 entries: two folders and three files.
const std::string& SmallDir() {
  static const std::string Dir = [] {
    std::string D = BenchRoot() + "/small5";
    fs::create_directories(D + "/docs");
    fs::create_directories(D + "/src");
    for (const char* Name : {"readme.txt", "photo.jpg", "notes"}) std::ofstream(D + "/" + Name);
    return D;
  }();
  return Dir;
}

// Drops the page, inode and name caches, so that the next reading goes to
// the disk (root only); false when they could not be dropped.
bool DropCaches() {
  sync();
  std::ofstream Out("/proc/sys/vm/drop_caches");
  return static_cast<bool>(Out << "3\n" << std::flush);
}

// Cold: the caches are dropped before each floor and each start.
void StartInFolder(benchmark::State& State, bool Cold) {
  const std::string& Dir = StartDir(State.range(0));
  Floor(Dir);   // warm the inode cache for all
  if (Cold && !DropCaches()) {
    State.SkipWithError("the caches cannot be dropped (root only)");
    return;
  }
  std::vector<double> Serial, Parallel, Program, Paint;
  double Peak = 0;
  for (auto _ : State) {
    if (Cold) DropCaches();
    Serial.push_back(FloorMs(Dir));
    if (Cold) DropCaches();
    Parallel.push_back(ParallelFloorMs(Dir));
    if (Cold) DropCaches();
    TStart S;
    if (!Start(MC_PROGRAM, Dir, S)) {
      State.SkipWithError("the program ended before it went idle");
      return;
    }
    Program.push_back(S.Ms);
    Paint.push_back(S.PaintMs);
    Peak = std::max(Peak, S.PeakMiB);
    State.SetIterationTime(S.Ms / 1000);
  }
  State.counters["start_min_ms"] = Min(Program);
  State.counters["paint_ms"] = Median(Paint);
  State.counters["ratio_parallel_min"] = Min(Program) / Min(Parallel);
  State.counters["serial_floor_ms"] = Median(Serial);
  State.counters["parallel_floor_ms"] = Median(Parallel);
  State.counters["start_ms"] = Median(Program);
  State.counters["ratio_parallel"] = Median(Program) / Median(Parallel);
  State.counters["ratio_serial"] = Median(Program) / Median(Serial);
  State.counters["peak_rss_mib"] = Peak;
}
void BM_StartInFolder(benchmark::State& State) { StartInFolder(State, false); }
BENCHMARK(BM_StartInFolder)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(5)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_StartInFolderCold(benchmark::State& State) { StartInFolder(State, true); }
BENCHMARK(BM_StartInFolderCold)->Arg(1000000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arg 0: against the bare window with one label; 1: against its menu bar and
// two tree views. MC_BENCH_BEFORE names another build of the program, started
// in turn with the two, so that a change is measured in the same run.
void BM_StartSmallVsBareWindow(benchmark::State& State) {
  const std::string& Dir = SmallDir();
  const char* BareArgument = State.range(0) == 1 ? "trees" : nullptr;
  const char* Before = getenv("MC_BENCH_BEFORE");
  if (Before != nullptr && *Before == 0) Before = nullptr;
  TSide Bare, Program, Earlier;
  for (auto _ : State) {
    TStart B, S, E;
    if (!Start(MC_BARE_WINDOW, Dir, B, BareArgument) || !Start(MC_PROGRAM, Dir, S) ||
        (Before != nullptr && !Start(Before, Dir, E))) {
      State.SkipWithError("a process ended before it went idle");
      return;
    }
    Bare.Add(B);
    Program.Add(S);
    if (Before != nullptr) Earlier.Add(E);
    State.SetIterationTime(S.PaintMs / 1000);
  }
  Report(State, "bare", Bare);
  Report(State, "start", Program);
  ReportRatios(State, "start", Program, Bare);
  if (Before != nullptr) {
    Report(State, "before", Earlier);
    ReportRatios(State, "before", Earlier, Bare);
  }
}
BENCHMARK(BM_StartSmallVsBareWindow)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
