// Reload of a panel's directory against the system-call floor, the five
// sorts, and the memory that a stored entry costs.

#include "files/FileList.h"
#include "files/FileRecord.h"
#include "platform/Drives.h"
#include "platform/FileListBox.h"
#include "platform/Listing.h"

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

namespace fs = std::filesystem;

namespace {

std::string BenchRoot() {
  const char* Root = std::getenv("MC_BENCH_DIR");
  return Root != nullptr && *Root != 0 ? Root : "/tmp/morvale-bench";
}

uint64_t Mix(uint64_t X) {
  X ^= X >> 33;
  X *= 0xff51afd7ed558ccdULL;
  X ^= X >> 33;
  return X;
}

// One entry of the generated directories: every 20th a folder, the files in
// four name shapes (Latin, upper case, Cyrillic, no extension), sparse sizes
// up to 16 GiB and times from 1970 on.
void MakeEntry(const std::string& Dir, uint64_t I) {
  char Name[96];
  if (I % 20 == 0) {
    std::snprintf(Name, sizeof Name, "%s/Folder %07llu", Dir.c_str(), static_cast<unsigned long long>(I));
    mkdir(Name, 0755);
    return;
  }
  switch (I % 4) {
    case 0: std::snprintf(Name, sizeof Name, "%s/file%07llu.txt", Dir.c_str(), static_cast<unsigned long long>(I)); break;
    case 1: std::snprintf(Name, sizeof Name, "%s/IMG_%07llu.JPG", Dir.c_str(), static_cast<unsigned long long>(I)); break;
    case 2: std::snprintf(Name, sizeof Name, "%s/Отчёт %07llu.docx", Dir.c_str(), static_cast<unsigned long long>(I)); break;
    default: std::snprintf(Name, sizeof Name, "%s/data_%07llu", Dir.c_str(), static_cast<unsigned long long>(I)); break;
  }
  int Fd = open(Name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (Fd < 0) return;
  uint64_t H = Mix(I + 1);
  if (ftruncate(Fd, static_cast<off_t>(H % (uint64_t{1} << 34))) != 0) {
    close(Fd);
    return;
  }
  timespec Times[2] = {{static_cast<time_t>(H % 1800000000), 0}, {static_cast<time_t>(H % 1800000000), 0}};
  futimens(Fd, Times);
  close(Fd);
}

// The directory of Count entries, made once and kept for later runs.
const std::string& BenchDir(int64_t Count) {
  static std::map<int64_t, std::string> Made;
  auto Known = Made.find(Count);
  if (Known != Made.end()) return Known->second;
  std::string Dir = BenchRoot() + "/n" + std::to_string(Count);
  std::string Stamp = Dir + ".done";
  if (!fs::exists(Stamp)) {
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
    fs::create_directories(Dir);
    unsigned Threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> Workers;
    for (unsigned T = 0; T < Threads; ++T)
      Workers.emplace_back([&, T] {
        for (int64_t I = T; I < Count; I += Threads) MakeEntry(Dir, static_cast<uint64_t>(I));
      });
    for (std::thread& W : Workers) W.join();
    std::ofstream(Stamp) << Count << "\n";
  }
  return Made[Count] = Dir;
}

// readdir plus fstatat of every entry: what any listing must pay.
size_t Floor(const std::string& Dir) {
  DIR* D = opendir(Dir.c_str());
  if (D == nullptr) return 0;
  size_t Seen = 0;
  struct stat St;
  while (dirent* E = readdir(D))
    if (fstatat(dirfd(D), E->d_name, &St, 0) == 0) ++Seen;
  closedir(D);
  return Seen;
}

// The panel's reload: enter, list, make records, store them, sort by type.
void Reload(TFileListBox& Box, TFiles& Files) {
  FilesClear(Files);
  Box.ApplyFilePath("C:\\");
  Box.Update();
  FilesReserve(Files, Box.Items().size());
  for (const TDirEntry& Entry : Box.Items()) {
    TFileRecord Record = ReadFileRecord(Entry);
    if (IsFolder(Record) && (Record.Name == "." || Record.Name == ".." || Record.Name.empty())) continue;
    FilesAdd(Files, Record);
  }
  Box.Release();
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
    if (State.range(0) == 0) Files.NameKeys.Column = -1;
    Files.ColumnKeys.Column = -1;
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
