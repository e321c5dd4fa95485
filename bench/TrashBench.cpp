// Into the desktop's trash: 10 000 small files of one folder trashed as the
// panel's command does it (one TrashEntries for the set), against one
// `gio trash` of the same names and against the bare calls for the same
// work; and one folder of 100 000 entries, against one bare rename of it.
//
// Everything lives in one folder of the run in the temporary folder, with
// XDG_DATA_HOME there, so the user's own trash is never touched; it is
// removed at the end. Each measurement gets fresh entries and an empty
// trash, made untimed, and the disk synced before it.

#include "BenchSetUp.h"
#include "platform/Trash.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int cFiles = 10000;
constexpr int cFolderEntries = 100000;

fs::path RunFolder;

fs::path Trash() { return RunFolder / "data" / "Trash"; }
fs::path Source() { return RunFolder / "source"; }

// An empty trash with its two folders, as FindTrash leaves it before the
// command runs.
void EmptyTrash() {
  std::error_code Ignored;
  fs::remove_all(Trash(), Ignored);
  fs::create_directories(Trash() / "files");
  fs::create_directories(Trash() / "info");
}

// The names of the set in four shapes, two of them escaped in the info file.
std::string FileName(int I) {
  static const char* const Shapes[][2] = {{"file", ".txt"}, {"IMG_", ".JPG"}, {"Отчёт ", ".docx"}, {"data_", ""}};
  char Number[16];
  std::snprintf(Number, sizeof Number, "%05d", I);
  return std::string(Shapes[I % 4][0]) + Number + Shapes[I % 4][1];
}

bool MakeFile(const fs::path& Path, const std::string& Text) {
  const int Fd = open(Path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (Fd < 0) return false;
  const bool Written = write(Fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  return close(Fd) == 0 && Written;
}

// The set of small files, fresh, and nothing left to write back.
bool MakeFiles() {
  std::error_code Ignored;
  fs::remove_all(Source(), Ignored);
  fs::create_directories(Source());
  for (int I = 0; I < cFiles; ++I)
    if (!MakeFile(Source() / FileName(I), "small file " + std::to_string(I) + "\n")) return false;
  sync();
  return true;
}

// The folder of empty entries, made on a few threads: the machine is shared.
bool MakeBigFolder(const fs::path& Folder) {
  std::error_code Ignored;
  fs::remove_all(Source(), Ignored);
  fs::create_directories(Folder);
  constexpr int cThreads = 4;
  std::atomic<int> Failed{0};
  std::vector<std::thread> Workers;
  for (int T = 0; T < cThreads; ++T)
    Workers.emplace_back([&, T] {
      for (int I = T; I < cFolderEntries; I += cThreads)
        if (!MakeFile(Folder / ("entry" + std::to_string(I)), {})) ++Failed;
    });
  for (std::thread& W : Workers) W.join();
  sync();
  return Failed == 0;
}

int CountIn(const fs::path& Folder) {
  std::error_code Error;
  int Count = 0;
  for (fs::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error)) ++Count;
  return Error ? -1 : Count;
}

// Every entry moved, each with its info.
bool AllTrashed(int Count) {
  return CountIn(Trash() / "files") == Count && CountIn(Trash() / "info") == Count && CountIn(Source()) == 0;
}

std::string InfoText(const fs::path& Original) {
  return "[Trash Info]\nPath=" + EscapedForTrash(Original.string()) + "\nDeletionDate=2026-01-01T00:00:00\n";
}

// The floor: per entry the info file made exclusively and written, then the
// exclusive rename into files/; names and texts are ready before the clock.
struct TBareTrash {
  std::vector<std::string> Names, InfoNames, Texts;
  int From = -1, Files = -1, Info = -1;

  explicit TBareTrash(const std::vector<std::string>& Given) : Names(Given) {
    for (const std::string& Name : Names) {
      InfoNames.push_back(Name + ".trashinfo");
      Texts.push_back(InfoText(Source() / Name));
    }
    From = open(Source().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    Files = open((Trash() / "files").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    Info = open((Trash() / "info").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  ~TBareTrash() {
    for (const int Fd : {From, Files, Info})
      if (Fd >= 0) close(Fd);
  }

  bool Run() const {
    for (size_t I = 0; I < Names.size(); ++I) {
      const int Fd = openat(Info, InfoNames[I].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (Fd < 0) return false;
      const bool Written = write(Fd, Texts[I].data(), Texts[I].size()) == static_cast<ssize_t>(Texts[I].size());
      if (close(Fd) != 0 || !Written) return false;
      if (renameat2(From, Names[I].c_str(), Files, Names[I].c_str(), RENAME_NOREPLACE) != 0) return false;
    }
    return true;
  }
};

bool OursTrash(const std::vector<std::string>& Paths) {
  // Finding the trash is part of the command, as the panel runs it.
  TTrashPlace Place;
  if (Paths.empty() || !FindTrash(fs::path(Paths[0]).parent_path().string(), Place)) return false;
  TProgress Progress;
  const std::vector<TTreeOutcome> Outcomes = TrashEntries(Place, Paths, Progress);
  if (Outcomes.size() != Paths.size()) return false;
  for (const TTreeOutcome& Outcome : Outcomes)
    if (!Outcome.Done) return false;
  return true;
}

bool HaveGio() {
  const char* Path = std::getenv("PATH");
  std::string Folders = Path != nullptr ? Path : "/usr/bin:/bin";
  for (size_t Start = 0; Start <= Folders.size();) {
    const size_t End = std::min(Folders.find(':', Start), Folders.size());
    if (End > Start && access((Folders.substr(Start, End - Start) + "/gio").c_str(), X_OK) == 0) return true;
    Start = End + 1;
  }
  return false;
}

double Seconds(TClock::time_point Start) { return MsSince(Start) / 1000; }

enum TWay { wOurs, wGio, wFloor, cWayCount };

// Per iteration each way in turn, on fresh files and an empty trash, the
// order turned by one each time so that none always goes first; the
// iteration's time is ours.
void BM_TrashFiles(benchmark::State& State) {
  const bool Gio = HaveGio();
  if (!Gio) {
    std::fprintf(stderr, "TrashBench: gio not found, no comparison with `gio trash`\n");
    State.SetLabel("without gio");
  }
  std::vector<std::string> Names, Paths;
  for (int I = 0; I < cFiles; ++I) {
    Names.push_back(FileName(I));
    Paths.push_back((Source() / Names.back()).string());
  }
  std::vector<std::string> GioArguments = {"gio", "trash"};
  GioArguments.insert(GioArguments.end(), Paths.begin(), Paths.end());
  double Total[cWayCount] = {};
  int Turn = 0;
  for (auto _ : State) {
    double Taken[cWayCount] = {};
    for (int Step = 0; Step < cWayCount; ++Step) {
      const auto Way = static_cast<TWay>((Turn + Step) % cWayCount);
      if (Way == wGio && !Gio) continue;
      EmptyTrash();
      if (!MakeFiles()) return State.SkipWithError("cannot make the files");
      bool Done = false;
      if (Way == wFloor) {
        const TBareTrash Bare(Names);
        const auto Start = TClock::now();
        Done = Bare.Run();
        Taken[Way] = Seconds(Start);
      } else {
        const auto Start = TClock::now();
        Done = Way == wOurs ? OursTrash(Paths) : RunTool(GioArguments);
        Taken[Way] = Seconds(Start);
      }
      if (!Done || !AllTrashed(cFiles)) {
        static const char* const cWayNames[] = {"TrashEntries", "gio trash", "the floor"};
        return State.SkipWithError((std::string(cWayNames[Way]) + " did not trash every file").c_str());
      }
    }
    State.SetIterationTime(Taken[wOurs]);
    for (int Way = 0; Way < cWayCount; ++Way) Total[Way] += Taken[Way];
    ++Turn;
  }
  const double Runs = static_cast<double>(State.iterations());
  State.counters["ours_ms_per_10000"] = Total[wOurs] * 1000 / Runs;
  State.counters["floor_ms"] = Total[wFloor] * 1000 / Runs;
  State.counters["ratio_floor"] = Total[wOurs] / Total[wFloor];
  if (Gio) {
    State.counters["gio_ms"] = Total[wGio] * 1000 / Runs;
    State.counters["ratio_gio"] = Total[wOurs] / Total[wGio];
  }
}

// The size count for directorysizes runs on the pool after the command; its
// line is there once the cache file is, as the trash starts empty.
std::optional<double> WaitForSizeLine(TClock::time_point Returned) {
  const fs::path Sizes = Trash() / "directorysizes";
  while (!fs::exists(Sizes)) {
    if (Seconds(Returned) > 120) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return MsSince(Returned);
}

// One folder of 100 000 entries: the floor is its info file and one rename,
// then the folder goes back and the trash is emptied, then ours on the same
// folder; the size count that follows is timed on its own, untimed for the
// iteration.
void BM_TrashFolder(benchmark::State& State) {
  const fs::path Folder = Source() / "big";
  double Floor = 0, Ours = 0, Count = 0, FloorLeast = 1e9, OursLeast = 1e9;
  for (auto _ : State) {
    EmptyTrash();
    if (!MakeBigFolder(Folder)) return State.SkipWithError("cannot make the folder");
    {
      const TBareTrash Bare({"big"});
      const auto Start = TClock::now();
      const bool Done = Bare.Run();
      const double Taken = Seconds(Start);
      Floor += Taken;
      FloorLeast = std::min(FloorLeast, Taken);
      if (!Done || !AllTrashed(1)) return State.SkipWithError("the floor did not trash the folder");
    }
    std::error_code Back;
    fs::rename(Trash() / "files" / "big", Folder, Back);
    if (Back) return State.SkipWithError("cannot take the folder back from the trash");
    EmptyTrash();
    sync();
    const auto Start = TClock::now();
    const bool Done = OursTrash({Folder.string()});
    const double Taken = Seconds(Start);
    const auto Returned = TClock::now();
    const std::optional<double> Counted = WaitForSizeLine(Returned);
    if (!Done || !AllTrashed(1)) return State.SkipWithError("TrashEntries did not trash the folder");
    if (!Counted) return State.SkipWithError("no size line for the folder");
    State.SetIterationTime(Taken);
    Ours += Taken;
    OursLeast = std::min(OursLeast, Taken);
    Count += *Counted;
  }
  const double Runs = static_cast<double>(State.iterations());
  State.counters["ours_us"] = Ours * 1e6 / Runs;
  State.counters["floor_us"] = Floor * 1e6 / Runs;
  State.counters["ratio_floor"] = Ours / Floor;
  // Under a millisecond, the machine's hiccups weigh: the least of each too.
  State.counters["ours_min_us"] = OursLeast * 1e6;
  State.counters["floor_min_us"] = FloorLeast * 1e6;
  State.counters["ratio_min"] = OursLeast / FloorLeast;
  State.counters["size_count_ms"] = Count / Runs;
}

// The figures swing with the machine's other disk work: three repetitions,
// each of them reported.
BENCHMARK(BM_TrashFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_TrashFolder)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5)->Repetitions(3);

}  // namespace

int main(int Argc, char** Argv) {
  std::string Pattern = (fs::temp_directory_path() / "mc-trashbench-XXXXXX").string();
  if (mkdtemp(Pattern.data()) == nullptr) {
    std::perror("TrashBench: cannot make its folder");
    return 1;
  }
  RunFolder = Pattern;
  // Before anything asks where the trash is.
  setenv("XDG_DATA_HOME", (RunFolder / "data").c_str(), 1);
  benchmark::Initialize(&Argc, Argv);
  if (!benchmark::ReportUnrecognizedArguments(Argc, Argv)) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code Ignored;
  fs::remove_all(RunFolder, Ignored);
  return 0;
}
