// The start of the whole program, measured from outside: from the moment it
// is started to the moment it goes idle (no thread of it runs for a while)
// with both panels listed and the window painted; and the same for a bare
// window of the same size, started the same way in the same run. Peak
// resident memory is the process's own high-water mark.

#include "BenchDirs.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
  double Ms = 0;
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

double PeakMiB(pid_t Pid) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind("VmHWM:", 0) == 0) return std::stod(Line.substr(6)) / 1024.0;
  return 0;
}

// Starts Program in Dir and waits for it to go idle; then ends it.
bool Start(const char* Program, const std::string& Dir, TStart& Result) {
  const auto Begin = TClock::now();
  pid_t Pid = fork();
  if (Pid == 0) {
    if (chdir(Dir.c_str()) != 0) _exit(126);
    if (getenv("MC_BENCH_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    else setenv("QT_QPA_PLATFORM", getenv("MC_BENCH_PLATFORM"), 1);
    execl(Program, Program, static_cast<char*>(nullptr));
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
  Result.PeakMiB = PeakMiB(Pid);
  Result.Ms = std::chrono::duration<double, std::milli>(Changed - Begin).count();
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

void BM_StartInFolder(benchmark::State& State) {
  const std::string& Dir = StartDir(State.range(0));
  Floor(Dir);   // warm the inode cache for all
  std::vector<double> Serial, Parallel, Program;
  double Peak = 0;
  for (auto _ : State) {
    Serial.push_back(FloorMs(Dir));
    Parallel.push_back(ParallelFloorMs(Dir));
    TStart S;
    if (!Start(MC_PROGRAM, Dir, S)) {
      State.SkipWithError("the program ended before it went idle");
      return;
    }
    Program.push_back(S.Ms);
    Peak = std::max(Peak, S.PeakMiB);
    State.SetIterationTime(S.Ms / 1000);
  }
  State.counters["serial_floor_ms"] = Median(Serial);
  State.counters["parallel_floor_ms"] = Median(Parallel);
  State.counters["start_ms"] = Median(Program);
  State.counters["ratio_parallel"] = Median(Program) / Median(Parallel);
  State.counters["ratio_serial"] = Median(Program) / Median(Serial);
  State.counters["peak_rss_mib"] = Peak;
}
BENCHMARK(BM_StartInFolder)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(5)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_StartSmallVsBareWindow(benchmark::State& State) {
  const std::string& Dir = SmallDir();
  std::vector<double> Bare, Program;
  for (auto _ : State) {
    TStart B, S;
    if (!Start(MC_BARE_WINDOW, Dir, B) || !Start(MC_PROGRAM, Dir, S)) {
      State.SkipWithError("a process ended before it went idle");
      return;
    }
    Bare.push_back(B.Ms);
    Program.push_back(S.Ms);
    State.SetIterationTime(S.Ms / 1000);
  }
  State.counters["bare_ms"] = Median(Bare);
  State.counters["start_ms"] = Median(Program);
  State.counters["ratio"] = Median(Program) / Median(Bare);
}
BENCHMARK(BM_StartSmallVsBareWindow)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
