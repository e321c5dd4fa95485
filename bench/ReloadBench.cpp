// Reload of a panel's directory against the system-call floor, the five
// sorts, and the memory that a stored entry costs.

#include "files/FileList.h"
#include "files/FileRecord.h"
#include "platform/Drives.h"
#include "platform/FileListBox.h"
#include "platform/Listing.h"

#include "BenchDirs.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>


namespace {

// The panel's reload: enter, list, make records, store them, sort by type.
void Reload(TFileListBox& Box, TFiles& Files) {
  FilesClear(Files);
  Box.ApplyFilePath("C:\\");
  Box.Update();
  FilesLoad(Files, Box.TakeListing());
  FilesSortByExt(Files, true);
}

double Seconds(std::chrono::steady_clock::duration D) { return std::chrono::duration<double>(D).count(); }

void BM_ReloadVsFloor(benchmark::State& State) {
  const std::string& Dir = BenchDir(State.range(0));
  SetDriveTable({{'C', Dir}});
  Floor(Dir);   // warm the inode cache for both
  TFileListBox Box;
  TFiles Files;
  FilesCreate(Files);
  double FloorTotal = 0, ReloadTotal = 0;
  for (auto _ : State) {
    auto T0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Floor(Dir));
    auto T1 = std::chrono::steady_clock::now();
    Reload(Box, Files);
    auto T2 = std::chrono::steady_clock::now();
    FloorTotal += Seconds(T1 - T0);
    ReloadTotal += Seconds(T2 - T1);
    State.SetIterationTime(Seconds(T2 - T1));
  }
  State.counters["floor_ms"] = FloorTotal * 1000 / State.iterations();
  State.counters["reload_ms"] = ReloadTotal * 1000 / State.iterations();
  State.counters["ratio"] = ReloadTotal / FloorTotal;
  State.counters["entries"] = Files.Count;
  FilesFree(Files);
  chdir("/");
}
BENCHMARK(BM_ReloadVsFloor)->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(5);

const char* const cSortNames[] = {"name", "ext", "size", "date", "attr"};
void (*const cSorts[])(TFiles&, bool) = {FilesSortByName, FilesSortByExt, FilesSortBySize, FilesSortByDate,
                                         FilesSortByAttr};

TFiles& Records100k() {
  static TFiles Files = [] {
    TFiles F;
    FilesCreate(F);
    SetDriveTable({{'C', BenchDir(100000)}});
    TFileListBox Box;
    Reload(Box, F);
    chdir("/");
    return F;
  }();
  return Files;
}

// A header click on a new column: its keys are made, then ordered (the
// folders' name keys stay from the reload, except for the name column).
void BM_SortFresh(benchmark::State& State) {
  TFiles& Files = Records100k();
  auto Sort = cSorts[State.range(0)];
  State.SetLabel(cSortNames[State.range(0)]);
  for (auto _ : State) {
    State.PauseTiming();
    if (State.range(0) == 0) Files.Table->Ranked = false;
    State.ResumeTiming();
    Sort(Files, true);
  }
}
BENCHMARK(BM_SortFresh)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// A second click on the same column: the kept keys are only ordered.
void BM_SortAgain(benchmark::State& State) {
  TFiles& Files = Records100k();
  auto Sort = cSorts[State.range(0)];
  State.SetLabel(cSortNames[State.range(0)]);
  bool Ascending = true;
  Sort(Files, Ascending);
  for (auto _ : State) Sort(Files, Ascending = !Ascending);
}
BENCHMARK(BM_SortAgain)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

int64_t ResidentBytes() {
  long Pages = 0, Resident = 0;
  FILE* F = std::fopen("/proc/self/statm", "r");
  if (F == nullptr) return 0;
  if (std::fscanf(F, "%ld %ld", &Pages, &Resident) != 2) Resident = 0;
  std::fclose(F);
  return int64_t{Resident} * sysconf(_SC_PAGESIZE);
}

// What the stored records of a million entries hold resident, strings and
// kept keys included, after the listing has been released.
void BM_MemoryPerEntry(benchmark::State& State) {
  const std::string& Dir = BenchDir(1000000);
  SetDriveTable({{'C', Dir}});
  for (auto _ : State) {
    State.PauseTiming();
    malloc_trim(0);
    int64_t Before = ResidentBytes();
    size_t HeapBefore = mallinfo2().uordblks + mallinfo2().hblkhd;
    State.ResumeTiming();
    TFiles Files;
    FilesCreate(Files);
    TFileListBox Box;
    Reload(Box, Files);
    State.PauseTiming();
    int64_t After = ResidentBytes();
    size_t HeapAfter = mallinfo2().uordblks + mallinfo2().hblkhd;
    State.counters["resident_bytes_per_entry"] = static_cast<double>(After - Before) / Files.Count;
    State.counters["heap_bytes_per_entry"] = static_cast<double>(HeapAfter - HeapBefore) / Files.Count;
    State.counters["entries"] = Files.Count;
    FilesFree(Files);
    chdir("/");
    State.ResumeTiming();
  }
}
BENCHMARK(BM_MemoryPerEntry)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
