// Copy and cross-file-system move of a 1 GiB file, with progress, against
// the system's own tools doing the same work: `cp`, and `cp` + `sync FILE` +
// `rm`.
//
// C: is a folder in the temporary folder, D: one on /dev/shm. The 1 GiB
// source is written once into the temporary folder and reused by later runs.
// Onto the volumes users plug in (E:, a tmpfs, exFAT or NTFS volume mounted
// from an image for the run) the same work is done with a 256 MiB file.

#include "BenchSetUp.h"
#include "BenchVolumes.h"
#include "files/FileOps.h"
#include "platform/Drives.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr uintmax_t cSize = uintmax_t(1) << 30;
constexpr uintmax_t cVolumeSize = uintmax_t(256) << 20;

fs::path DiskFolder() { return fs::temp_directory_path() / "mc-copybench"; }
fs::path ShmFolder() { return "/dev/shm/mc-copybench"; }
fs::path Source() { return DiskFolder() / "source-1g"; }
fs::path VolumeSource() { return DiskFolder() / "source-256m"; }

// Data that neither compresses nor has holes, so that no copy can skip it.
bool PrepareSource(const fs::path& Path = Source(), uintmax_t Size = cSize) {
  fs::create_directories(DiskFolder());
  fs::create_directories(ShmFolder());
  std::error_code Error;
  if (fs::file_size(Path, Error) == Size) return true;
  std::vector<uint64_t> Block((1 << 20) / sizeof(uint64_t));
  uint64_t State = 0x9e3779b97f4a7c15ull;
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  for (uintmax_t Written = 0; Written < Size; Written += Block.size() * sizeof(uint64_t)) {
    for (uint64_t& Word : Block) {
      State ^= State << 13, State ^= State >> 7, State ^= State << 17;
      Word = State;
    }
    Out.write(reinterpret_cast<const char*>(Block.data()), static_cast<std::streamsize>(Block.size() * sizeof(uint64_t)));
  }
  return static_cast<bool>(Out);
}

void Install() { SetDriveTable({{'C', DiskFolder().string()}, {'D', ShmFolder().string()}}); }

// Between runs: no copy left, and nothing of the last one still being
// written back, so that each run pays for its own writing only.
void Settle(const fs::path& Leftover) {
  std::error_code Ignored;
  fs::remove(Leftover, Ignored);
  sync();
}

// Each iteration times Work alone: before it the last result is removed and
// the disk settled, and Prepare (untimed) sets up what Work needs.
template <class TPrepare, class TWork>
void Measure(benchmark::State& State, const fs::path& Result, TPrepare Prepare, TWork Work) {
  if (!PrepareSource()) return State.SkipWithError("cannot write the source");
  Install();
  for (auto _ : State) {
    State.PauseTiming();
    Settle(Result);
    Prepare();
    State.ResumeTiming();
    if (!Work()) return State.SkipWithError("the work failed");
  }
  Settle(Result);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(cSize));
}

void Nothing() {}
fs::path Copy() { return DiskFolder() / "copy"; }
fs::path Moving() { return ShmFolder() / "moving"; }
fs::path Moved() { return DiskFolder() / "moved"; }
// The file to move starts on /dev/shm and moves onto the disk, so that the
// flush before the source goes is real work.
void PlaceMoving() { fs::copy_file(Source(), Moving(), fs::copy_options::overwrite_existing); }

// Both run as the panel runs them: with progress figures after every chunk
// and a cancel that is checked between chunks.
void BM_CopyOneFile(benchmark::State& State) {
  Measure(State, Copy(), Nothing, [] {
    return CopyOneFile("C:\\source-1g", "C:\\copy", true, std::make_shared<TProgress>()) == foOk;
  });
}

void BM_Cp(benchmark::State& State) {
  Measure(State, Copy(), Nothing, [] { return RunTool({"cp", Source().string(), Copy().string()}); });
}

void BM_MoveOneFileAcross(benchmark::State& State) {
  Measure(State, Moved(), PlaceMoving, [] {
    return MoveOneFile("D:\\moving", "C:\\moved", std::make_shared<TProgress>()) == foOk;
  });
}

void BM_CpSyncRm(benchmark::State& State) {
  Measure(State, Moved(), PlaceMoving, [] {
    return RunTool({"cp", Moving().string(), Moved().string()}) && RunTool({"sync", Moved().string()}) &&
           RunTool({"rm", Moving().string()});
  });
}

// The figures swing with the machine's other disk work: medians of three
// runs each, the pairs side by side.
#define MC_COPY_BENCH(Name, Runs) \
  BENCHMARK(Name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Runs)->Repetitions(3)->ReportAggregatesOnly(true)
MC_COPY_BENCH(BM_CopyOneFile, 4);
MC_COPY_BENCH(BM_Cp, 4);
MC_COPY_BENCH(BM_MoveOneFileAcross, 3);
MC_COPY_BENCH(BM_CpSyncRm, 3);

// Onto a volume of the benchmark's kind, mounted as E:.
template <class TPrepare, class TWork>
void MeasureOnto(benchmark::State& State, const char* Result, TPrepare Prepare, TWork Work) {
  TVolume* Volume = BenchVolume(State);
  if (Volume == nullptr) return;
  if (!PrepareSource(VolumeSource(), cVolumeSize)) return State.SkipWithError("cannot write the source");
  SetDriveTable({{'C', DiskFolder().string()}, {'D', ShmFolder().string()}, {'E', Volume->Root().string()}});
  const fs::path Target = Volume->Root() / Result;
  for (auto _ : State) {
    State.PauseTiming();
    Settle(Target);
    Prepare();
    State.ResumeTiming();
    if (!Work(Target)) return State.SkipWithError("the work failed");
  }
  Settle(Target);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(cVolumeSize));
}

fs::path VolumeMoving() { return ShmFolder() / "moving-256m"; }
void PlaceVolumeMoving() { fs::copy_file(VolumeSource(), VolumeMoving(), fs::copy_options::overwrite_existing); }

void BM_CopyOneFileOnto(benchmark::State& State) {
  MeasureOnto(State, "copy", Nothing, [](const fs::path&) {
    return CopyOneFile("C:\\source-256m", "E:\\copy", true, std::make_shared<TProgress>()) == foOk;
  });
}

void BM_CpOnto(benchmark::State& State) {
  MeasureOnto(State, "copy", Nothing,
              [](const fs::path& Target) { return RunTool({"cp", VolumeSource().string(), Target.string()}); });
}

void BM_MoveOneFileOnto(benchmark::State& State) {
  MeasureOnto(State, "moved", PlaceVolumeMoving, [](const fs::path&) {
    return MoveOneFile("D:\\moving-256m", "E:\\moved", std::make_shared<TProgress>()) == foOk;
  });
}

void BM_CpSyncRmOnto(benchmark::State& State) {
  MeasureOnto(State, "moved", PlaceVolumeMoving, [](const fs::path& Target) {
    return RunTool({"cp", VolumeMoving().string(), Target.string()}) && RunTool({"sync", Target.string()}) &&
           RunTool({"rm", VolumeMoving().string()});
  });
}

MC_COPY_BENCH(BM_CopyOneFileOnto, 3)->Apply(EveryBenchVolume);
MC_COPY_BENCH(BM_CpOnto, 3)->Apply(EveryBenchVolume);
MC_COPY_BENCH(BM_MoveOneFileOnto, 3)->Apply(EveryBenchVolume);
MC_COPY_BENCH(BM_CpSyncRmOnto, 3)->Apply(EveryBenchVolume);

}  // namespace

// A window application, as in the program: the work then runs in a worker
// while this thread waits in an event loop.
int main(int Argc, char** Argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication App(Argc, Argv);
  benchmark::Initialize(&Argc, Argv);
  if (benchmark::ReportUnrecognizedArguments(Argc, Argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
