// Copy and cross-file-system move of a 1 GiB file, against the system's own
// tools doing the same work: `cp`, and `cp` + `sync FILE` + `rm`.
//
// C: is a folder in the temporary folder, D: one on /dev/shm. The 1 GiB
// source is written once into the temporary folder and reused by later runs.

#include "files/FileOps.h"
#include "platform/Drives.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr uintmax_t cSize = uintmax_t(1) << 30;

fs::path DiskFolder() { return fs::temp_directory_path() / "mc-copybench"; }
fs::path ShmFolder() { return "/dev/shm/mc-copybench"; }
fs::path Source() { return DiskFolder() / "source-1g"; }

// Data that neither compresses nor has holes, so that no copy can skip it.
bool PrepareSource() {
  fs::create_directories(DiskFolder());
  fs::create_directories(ShmFolder());
  std::error_code Error;
  if (fs::file_size(Source(), Error) == cSize) return true;
  std::vector<uint64_t> Block((1 << 20) / sizeof(uint64_t));
  uint64_t State = 0x9e3779b97f4a7c15ull;
  std::ofstream Out(Source(), std::ios::binary | std::ios::trunc);
  for (uintmax_t Written = 0; Written < cSize; Written += Block.size() * sizeof(uint64_t)) {
    for (uint64_t& Word : Block) {
      State ^= State << 13, State ^= State >> 7, State ^= State << 17;
      Word = State;
    }
    Out.write(reinterpret_cast<const char*>(Block.data()), static_cast<std::streamsize>(Block.size() * sizeof(uint64_t)));
  }
  return static_cast<bool>(Out);
}

void Install() { SetDriveTable({{'C', DiskFolder().string()}, {'D', ShmFolder().string()}}); }

bool Run(std::vector<std::string> Arguments) {
  std::vector<char*> Argv;
  for (std::string& A : Arguments) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  pid_t Pid;
  if (posix_spawnp(&Pid, Argv[0], nullptr, nullptr, Argv.data(), environ) != 0) return false;
  int Status = 0;
  return waitpid(Pid, &Status, 0) == Pid && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// Between runs: no copy left, and nothing of the last one still being
// written back, so that each run pays for its own writing only.
void Settle(const fs::path& Leftover) {
  std::error_code Ignored;
  fs::remove(Leftover, Ignored);
  sync();
}

void BM_CopyOneFile(benchmark::State& State) {
  if (!PrepareSource()) return State.SkipWithError("cannot write the source");
  Install();
  const fs::path Copy = DiskFolder() / "copy";
  for (auto _ : State) {
    State.PauseTiming();
    Settle(Copy);
    State.ResumeTiming();
    if (CopyOneFile("C:\\source-1g", "C:\\copy", true) != foOk) return State.SkipWithError("copy failed");
  }
  Settle(Copy);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(cSize));
}

void BM_Cp(benchmark::State& State) {
  if (!PrepareSource()) return State.SkipWithError("cannot write the source");
  const fs::path Copy = DiskFolder() / "copy";
  for (auto _ : State) {
    State.PauseTiming();
    Settle(Copy);
    State.ResumeTiming();
    if (!Run({"cp", Source().string(), Copy.string()})) return State.SkipWithError("cp failed");
  }
  Settle(Copy);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(cSize));
}

// The file starts on /dev/shm and moves onto the disk, so that the flush
// before the source goes is real work.
void BM_MoveOneFileAcross(benchmark::State& State) {
  if (!PrepareSource()) return State.SkipWithError("cannot write the source");
  Install();
  const fs::path Moving = ShmFolder() / "moving";
  const fs::path Moved = DiskFolder() / "moved";
  for (auto _ : State) {
    State.PauseTiming();
    Settle(Moved);
    fs::copy_file(Source(), Moving, fs::copy_options::overwrite_existing);
    State.ResumeTiming();
    if (MoveOneFile("D:\\moving", "C:\\moved") != foOk) return State.SkipWithError("move failed");
  }
  Settle(Moved);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(cSize));
}

void BM_CpSyncRm(benchmark::State& State) {
  if (!PrepareSource()) return State.SkipWithError("cannot write the source");
  const fs::path Moving = ShmFolder() / "moving";
  const fs::path Moved = DiskFolder() / "moved";
  for (auto _ : State) {
    State.PauseTiming();
    Settle(Moved);
    fs::copy_file(Source(), Moving, fs::copy_options::overwrite_existing);
    State.ResumeTiming();
    if (!Run({"cp", Moving.string(), Moved.string()}) || !Run({"sync", Moved.string()}) ||
        !Run({"rm", Moving.string()}))
      return State.SkipWithError("cp, sync or rm failed");
  }
  Settle(Moved);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(cSize));
}

// The figures swing with the machine's other disk work: medians of three
// runs each, the pairs side by side.
#define MC_COPY_BENCH(Name, Runs) \
  BENCHMARK(Name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Runs)->Repetitions(3)->ReportAggregatesOnly(true)
MC_COPY_BENCH(BM_CopyOneFile, 4);
MC_COPY_BENCH(BM_Cp, 4);
MC_COPY_BENCH(BM_MoveOneFileAcross, 3);
MC_COPY_BENCH(BM_CpSyncRm, 3);

}  // namespace

BENCHMARK_MAIN();
