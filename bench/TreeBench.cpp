// Copy, move and delete of whole trees, against the system's own tools doing
// the same work: `cp -a` for the copies, `mv` for the moves (from /dev/shm
// into the temporary folder, so across file systems), `rm -r` for the delete.
//
// Two trees in the temporary folder, made once and reused by later runs:
// 10 000 files of 4 KiB in 100 folders, and 1 GiB in 100 files. Onto the
// volumes users plug in (tmpfs, exFAT, NTFS, each from an image mounted for
// the run), smaller trees: 2 000 files of 4 KiB in 20 folders, and 256 MiB
// in 16 files.

#include "BenchSetUp.h"
#include "BenchVolumes.h"
#include "platform/FileTree.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

extern char** environ;

namespace {

fs::path Folder() { return fs::temp_directory_path() / "mc-treebench"; }
fs::path Copy() { return Folder() / "copy"; }

// Data that neither compresses nor has holes.
void Fill(std::vector<char>& Block, uint64_t& State) {
  for (size_t I = 0; I + 8 <= Block.size(); I += 8) {
    State ^= State << 13, State ^= State >> 7, State ^= State << 17;
    std::memcpy(Block.data() + I, &State, 8);
  }
}

// Folders x Files files of Size bytes each; marked complete by a stamp.
fs::path Tree(const char* Name, int Folders, int Files, size_t Size) {
  const fs::path Root = Folder() / Name;
  const fs::path Stamp = Folder() / (std::string(Name) + ".done");
  if (fs::exists(Stamp)) return Root;
  std::error_code Ignored;
  fs::remove_all(Root, Ignored);
  uint64_t State = 0x9e3779b97f4a7c15ull;
  std::vector<char> Block(std::min<size_t>(Size, 1 << 20));
  for (int F = 0; F < Folders; ++F) {
    const fs::path Sub = Root / ("folder" + std::to_string(F));
    fs::create_directories(Sub);
    for (int I = 0; I < Files; ++I) {
      std::ofstream Out(Sub / ("file" + std::to_string(I) + ".bin"), std::ios::binary);
      for (size_t Written = 0; Written < Size; Written += Block.size()) {
        Fill(Block, State);
        Out.write(Block.data(), static_cast<std::streamsize>(std::min(Block.size(), Size - Written)));
      }
      if (!Out) return {};
    }
  }
  std::ofstream(Stamp) << "done\n";
  return Root;
}

fs::path SmallTree() { return Tree("small", 100, 100, 4096); }
// 1 GiB in 100 files, less the 24 bytes that 100 does not divide.
fs::path LargeTree() { return Tree("large100", 10, 10, (size_t(1) << 30) / 100); }
fs::path SmallVolumeTree() { return Tree("volume-small", 20, 100, 4096); }
fs::path LargeVolumeTree() { return Tree("volume-large", 4, 4, size_t(16) << 20); }

// Between runs: no copy left and nothing still being written back, so that
// each run pays for its own work only.
void Settle(const fs::path& Target = Copy()) {
  std::error_code Ignored;
  fs::remove_all(Target, Ignored);
  sync();
}

template <class TWork>
void MeasureCopy(benchmark::State& State, const fs::path& Source, const fs::path& Target, TWork Work) {
  if (Source.empty()) return State.SkipWithError("cannot write the tree");
  for (auto _ : State) {
    State.PauseTiming();
    Settle(Target);
    State.ResumeTiming();
    if (!Work(Source, Target)) return State.SkipWithError("the copy failed");
  }
  Settle(Target);
}

bool CopyTree(const fs::path& Source, const fs::path& Target) {
  TProgress Progress;
  return CopyTrees({{Source.string(), Target.string()}}, Progress)[0].Done;
}

bool CpA(const fs::path& Source, const fs::path& Target) {
  return RunTool({"cp", "-a", Source.string(), Target.string()});
}

// A move's source is a fresh copy in /dev/shm, made untimed; the moved tree
// is removed and everything synced before the next run.
template <class TWork>
void MeasureMove(benchmark::State& State, const fs::path& Tree, TWork Work) {
  if (Tree.empty()) return State.SkipWithError("cannot write the tree");
  const fs::path Source = fs::path("/dev/shm") / "mc-treebench-move";
  for (auto _ : State) {
    State.PauseTiming();
    Settle(Copy());
    Settle(Source);
    if (!CpA(Tree, Source)) return State.SkipWithError("cannot copy the tree to /dev/shm");
    State.ResumeTiming();
    if (!Work(Source, Copy())) return State.SkipWithError("the move failed");
  }
  Settle(Source);
  Settle(Copy());
}

bool MoveTree(const fs::path& Source, const fs::path& Target) {
  TProgress Progress;
  return MoveTrees({{Source.string(), Target.string()}}, Progress)[0].Done;
}

bool Mv(const fs::path& Source, const fs::path& Target) { return RunTool({"mv", Source.string(), Target.string()}); }

void BM_CopyTreeSmall(benchmark::State& State) { MeasureCopy(State, SmallTree(), Copy(), CopyTree); }
void BM_CpASmall(benchmark::State& State) { MeasureCopy(State, SmallTree(), Copy(), CpA); }
void BM_CopyTreeLarge(benchmark::State& State) { MeasureCopy(State, LargeTree(), Copy(), CopyTree); }
void BM_CpALarge(benchmark::State& State) { MeasureCopy(State, LargeTree(), Copy(), CpA); }
void BM_MoveTreeSmall(benchmark::State& State) { MeasureMove(State, SmallTree(), MoveTree); }
void BM_MvSmall(benchmark::State& State) { MeasureMove(State, SmallTree(), Mv); }
void BM_MoveTreeLarge(benchmark::State& State) { MeasureMove(State, LargeTree(), MoveTree); }
void BM_MvLarge(benchmark::State& State) { MeasureMove(State, LargeTree(), Mv); }

// Onto a volume of the benchmark's kind.
template <class TWork>
void MeasureCopyOnto(benchmark::State& State, const fs::path& Source, TWork Work) {
  if (TVolume* Volume = BenchVolume(State)) MeasureCopy(State, Source, Volume->Root() / "copy", Work);
}

void BM_CopyTreeSmallOnto(benchmark::State& State) { MeasureCopyOnto(State, SmallVolumeTree(), CopyTree); }
void BM_CpASmallOnto(benchmark::State& State) { MeasureCopyOnto(State, SmallVolumeTree(), CpA); }
void BM_CopyTreeLargeOnto(benchmark::State& State) { MeasureCopyOnto(State, LargeVolumeTree(), CopyTree); }
void BM_CpALargeOnto(benchmark::State& State) { MeasureCopyOnto(State, LargeVolumeTree(), CpA); }

// The tree to delete is a fresh copy, made untimed.
template <class TWork>
void MeasureDelete(benchmark::State& State, const fs::path& Source, const fs::path& Target, TWork Work) {
  if (Source.empty()) return State.SkipWithError("cannot write the tree");
  for (auto _ : State) {
    State.PauseTiming();
    Settle(Target);
    if (!CpA(Source, Target)) return State.SkipWithError("cannot copy the tree");
    sync();
    State.ResumeTiming();
    if (!Work(Target)) return State.SkipWithError("the delete failed");
  }
  Settle(Target);
}

bool DeleteTree(const fs::path& Target) {
  TProgress Progress;
  return DeleteTrees({Target.string()}, Progress)[0].Done;
}

bool RmR(const fs::path& Target) { return RunTool({"rm", "-r", Target.string()}); }

void BM_DeleteTreeSmall(benchmark::State& State) { MeasureDelete(State, SmallTree(), Copy(), DeleteTree); }
void BM_RmRSmall(benchmark::State& State) { MeasureDelete(State, SmallTree(), Copy(), RmR); }

void BM_DeleteTreeSmallOn(benchmark::State& State) {
  if (TVolume* Volume = BenchVolume(State)) MeasureDelete(State, SmallVolumeTree(), Volume->Root() / "copy", DeleteTree);
}
void BM_RmRSmallOn(benchmark::State& State) {
  if (TVolume* Volume = BenchVolume(State)) MeasureDelete(State, SmallVolumeTree(), Volume->Root() / "copy", RmR);
}

// The figures swing with the machine's other disk work: medians of three
// runs each, the pairs side by side.
#define MC_TREE_BENCH(Name, Runs) \
  BENCHMARK(Name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Runs)->Repetitions(3)->ReportAggregatesOnly(true)
MC_TREE_BENCH(BM_CopyTreeSmall, 3);
MC_TREE_BENCH(BM_CpASmall, 3);
MC_TREE_BENCH(BM_CopyTreeLarge, 2);
MC_TREE_BENCH(BM_CpALarge, 2);
MC_TREE_BENCH(BM_MoveTreeSmall, 3);
MC_TREE_BENCH(BM_MvSmall, 3);
MC_TREE_BENCH(BM_MoveTreeLarge, 2);
MC_TREE_BENCH(BM_MvLarge, 2);
MC_TREE_BENCH(BM_DeleteTreeSmall, 3);
MC_TREE_BENCH(BM_RmRSmall, 3);
MC_TREE_BENCH(BM_CopyTreeSmallOnto, 3)->Apply(EveryBenchVolume);
MC_TREE_BENCH(BM_CpASmallOnto, 3)->Apply(EveryBenchVolume);
MC_TREE_BENCH(BM_CopyTreeLargeOnto, 2)->Apply(EveryBenchVolume);
MC_TREE_BENCH(BM_CpALargeOnto, 2)->Apply(EveryBenchVolume);
MC_TREE_BENCH(BM_DeleteTreeSmallOn, 3)->Apply(EveryBenchVolume);
MC_TREE_BENCH(BM_RmRSmallOn, 3)->Apply(EveryBenchVolume);

}  // namespace

BENCHMARK_MAIN();
