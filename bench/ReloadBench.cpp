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

// The panel's reload: enter, list while making the records, store them,
// sort by type.
void Reload(TFileListBox& Box, TFiles& Files) {
  FilesClear(Files);
  Box.ApplyFilePath("C:\\");
  TFilesLoader Loader;
  Box.ReadListing(Loader.Hook());
  Loader.Load(Files, Box.TakeListing());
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
  double FloorTotal = 0, ParallelTotal = 0, ReloadTotal = 0;
  for (auto _ : State) {
    auto T0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Floor(Dir));
    auto T1 = std::chrono::steady_clock::now();
    Reload(Box, Files);
    auto T2 = std::chrono::steady_clock::now();
    ParallelTotal += ParallelFloorMs(Dir) / 1000;
    FloorTotal += Seconds(T1 - T0);
    ReloadTotal += Seconds(T2 - T1);
    State.SetIterationTime(Seconds(T2 - T1));
  }
  State.counters["floor_ms"] = FloorTotal * 1000 / State.iterations();
  State.counters["parallel_floor_ms"] = ParallelTotal * 1000 / State.iterations();
  State.counters["reload_ms"] = ReloadTotal * 1000 / State.iterations();
  State.counters["ratio"] = ReloadTotal / FloorTotal;
  State.counters["ratio_parallel"] = ReloadTotal / ParallelTotal;
  State.counters["entries"] = Files.Count;
  FilesFree(Files);
  if (chdir("/") != 0) State.SkipWithError("cannot leave the bench folder");
}
BENCHMARK(BM_ReloadVsFloor)->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(5);

const char* const cSortNames[] = {"name", "ext", "size", "date", "attr"};
void (*const cSorts[])(TFiles&, bool) = {FilesSortByName, FilesSortByExt, FilesSortBySize, FilesSortByDate,
                                         FilesSortByAttr};

// The records of the million-entry start folder, listed once.
TFiles& Records1M() {
  static TFiles Files = [] {
    TFiles F;
    FilesCreate(F);
    SetDriveTable({{'C', StartDir(1000000)}});
    TFileListBox Box;
    Reload(Box, F);
    if (chdir("/") != 0) std::perror("chdir /");
    return F;
  }();
  return Files;
}

// A header click on a million records, by each column in turn, each
// direction: the listing's name order and ranks serve every column.
void BM_Resort1M(benchmark::State& State) {
  TFiles& Files = Records1M();
  auto Sort = cSorts[State.range(0)];
  State.SetLabel(cSortNames[State.range(0)]);
  bool Ascending = true;
  for (auto _ : State) Sort(Files, Ascending = !Ascending);
  State.counters["records"] = Files.Count;
}
BENCHMARK(BM_Resort1M)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The first sort of a table whose name order is not made yet (records
// added one by one): the keys of all records made and sorted on all cores.
void BM_RankAndSort1M(benchmark::State& State) {
  TFiles& Files = Records1M();
  for (auto _ : State) {
    State.PauseTiming();
    Files.Table->Ranked = false;
    State.ResumeTiming();
    FilesSortByName(Files, true);
  }
}
BENCHMARK(BM_RankAndSort1M)->Unit(benchmark::kMillisecond);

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
    if (chdir("/") != 0) State.SkipWithError("cannot leave the bench folder");
    State.ResumeTiming();
  }
}
BENCHMARK(BM_MemoryPerEntry)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
