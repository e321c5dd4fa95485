// Copy and delete of whole trees, against the system's own tools doing the
// same work: `cp -a` for the copies, `rm -r` for the delete.
//
// Two trees in the temporary folder, made once and reused by later runs:
// 10 000 files of 4 KiB in 100 folders, and 1 GiB in 64 files.

#include "BenchSetUp.h"
#include "platform/FileTree.h"

#include <benchmark/benchmark.h>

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
        Out.write(Block.data(), static_cast<std::streamsize>(Block.size()));
      }
      if (!Out) return {};
    }
  }
  std::ofstream(Stamp) << "done\n";
  return Root;
}

fs::path SmallTree() { return Tree("small", 100, 100, 4096); }
fs::path LargeTree() { return Tree("large", 8, 8, size_t(16) << 20); }

// Between runs: no copy left and nothing still being written back, so that
// each run pays for its own work only.
void Settle() {
  std::error_code Ignored;
  fs::remove_all(Copy(), Ignored);
  sync();
}

template <class TWork>
void MeasureCopy(benchmark::State& State, const fs::path& Source, TWork Work) {
  if (Source.empty()) return State.SkipWithError("cannot write the tree");
  for (auto _ : State) {
    State.PauseTiming();
    Settle();
    State.ResumeTiming();
    if (!Work(Source)) return State.SkipWithError("the copy failed");
  }
  Settle();
}

bool CopyTree(const fs::path& Source) {
  TProgress Progress;
  return CopyTrees({{Source.string(), Copy().string()}}, Progress)[0].Done;
}

bool CpA(const fs::path& Source) { return RunTool({"cp", "-a", Source.string(), Copy().string()}); }

void BM_CopyTreeSmall(benchmark::State& State) { MeasureCopy(State, SmallTree(), CopyTree); }
void BM_CpASmall(benchmark::State& State) { MeasureCopy(State, SmallTree(), CpA); }
void BM_CopyTreeLarge(benchmark::State& State) { MeasureCopy(State, LargeTree(), CopyTree); }
void BM_CpALarge(benchmark::State& State) { MeasureCopy(State, LargeTree(), CpA); }

// The tree to delete is a fresh copy, made untimed.
template <class TWork>
void MeasureDelete(benchmark::State& State, TWork Work) {
  const fs::path Source = SmallTree();
  if (Source.empty()) return State.SkipWithError("cannot write the tree");
  for (auto _ : State) {
    State.PauseTiming();
    Settle();
    if (!CpA(Source)) return State.SkipWithError("cannot copy the tree");
    sync();
    State.ResumeTiming();
    if (!Work()) return State.SkipWithError("the delete failed");
  }
  Settle();
}

void BM_DeleteTreeSmall(benchmark::State& State) {
  MeasureDelete(State, [] {
    TProgress Progress;
    return DeleteTrees({Copy().string()}, Progress)[0].Done;
  });
}

void BM_RmRSmall(benchmark::State& State) {
  MeasureDelete(State, [] { return RunTool({"rm", "-r", Copy().string()}); });
}

// The figures swing with the machine's other disk work: medians of three
// runs each, the pairs side by side.
#define MC_TREE_BENCH(Name, Runs) \
  BENCHMARK(Name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Runs)->Repetitions(3)->ReportAggregatesOnly(true)
MC_TREE_BENCH(BM_CopyTreeSmall, 3);
MC_TREE_BENCH(BM_CpASmall, 3);
MC_TREE_BENCH(BM_CopyTreeLarge, 2);
MC_TREE_BENCH(BM_CpALarge, 2);
MC_TREE_BENCH(BM_DeleteTreeSmall, 3);
MC_TREE_BENCH(BM_RmRSmall, 3);

}  // namespace

BENCHMARK_MAIN();
