// A panel's whole reload, listing to rows ready and status lines written, on
// the offscreen platform, against the system-call floor on the same folder;
// and the start of the main window to both panels listed.

#include "BenchDirs.h"
#include "BenchSetUp.h"

#include "app/Main.h"
#include "panel/frFilePanelU.h"
#include "platform/Application.h"
#include "platform/Drives.h"
#include "platform/FileListBox.h"
#include "platform/ImageList.h"
#include "platform/ListView.h"
#include "platform/Controls.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <unistd.h>

namespace {

double GInitMs = 0;

void EnsureApplication() {
  if (const double Ms = ::EnsureApplication("PanelBench"); Ms > 0) GInitMs = Ms;
}

// The application up, and the working folder and drive C: on the bench
// folder of N entries; returns that folder.
const std::string& EnterBenchDir(benchmark::State& State, int64_t N) {
  EnsureApplication();
  const std::string& Dir = BenchDir(N);
  if (chdir(Dir.c_str()) != 0) State.SkipWithError("no bench folder");
  SetDriveTable({{'C', "/"}});
  return Dir;
}

void BM_PanelReadDirectory(benchmark::State& State) {
  const std::string& Dir = EnterBenchDir(State, State.range(0));
  TBenchPanel Bench;
  TfrFilePanel& Panel = Bench.Panel;
  double Floor = 0, Reload = 0;
  for (auto _ : State) {
    Floor += FloorMs(Dir);
    auto Start = TClock::now();
    Panel.ReadDirectory();
    Panel.lvFiles->viewport()->repaint();
    Reload += MsSince(Start);
  }
  const double N = double(State.iterations());
  State.counters["floor_ms"] = Floor / N;
  State.counters["reload_ms"] = Reload / N;
  State.counters["ratio"] = Reload / Floor;
  State.counters["rows"] = Panel.lvFiles->RowCount();
  Panel.Done();
}
BENCHMARK(BM_PanelReadDirectory)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Entering a start folder (300 folders, random names) in one panel, against
// both floors of the same folder measured in the same iteration.
void BM_EnterStartFolder(benchmark::State& State) {
  EnsureApplication();
  const std::string& Dir = StartDir(State.range(0));
  SetDriveTable({{'C', "/"}});
  if (chdir(BenchRoot().c_str()) != 0) State.SkipWithError("no bench folder");
  TBenchPanel Bench;
  TfrFilePanel& Panel = Bench.Panel;
  const std::string Folder = NativeToWin(Dir);
  Floor(Dir);
  double Serial = 0, Parallel = 0, Enter = 0;
  for (auto _ : State) {
    Serial += FloorMs(Dir);
    Parallel += ParallelFloorMs(Dir);
    Panel.ChangeDirectory("C:\\");
    auto Start = TClock::now();
    Panel.ChangeDirectory(Folder);
    Panel.lvFiles->viewport()->repaint();
    const double Ms = MsSince(Start);
    Enter += Ms;
    State.SetIterationTime(Ms / 1000);
  }
  const double N = double(State.iterations());
  State.counters["serial_floor_ms"] = Serial / N;
  State.counters["parallel_floor_ms"] = Parallel / N;
  State.counters["enter_ms"] = Enter / N;
  State.counters["ratio_parallel"] = Enter / Parallel;
  State.counters["ratio_serial"] = Enter / Serial;
  State.counters["rows"] = Panel.lvFiles->RowCount();
  Panel.Done();
}
BENCHMARK(BM_EnterStartFolder)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(5)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A header click on a listing read once: the re-sort, the cursor found
// again and the rows repainted, with the cursor on the up-directory row
// (Arg 0) or on an entry in the middle (Arg 1). Each click sorts by the
// next column. The floor is the sort alone, of a copy of the same records
// by the same column, with no rows to show it.
void BM_HeaderClick(benchmark::State& State) {
  EnterBenchDir(State, State.range(0));
  TBenchPanel Bench;
  TfrFilePanel& Panel = Bench.Panel;
  Panel.ReadDirectory();
  const int Row = State.range(1) == 0 ? 0 : Panel.lvFiles->RowCount() / 2;
  Panel.lvFiles->SetItemFocused(Row);
  int Column = 0;
  double Total = 0, Floor = 0;
  for (auto _ : State) {
    TFiles Bare = Panel.Files();
    auto Start = TClock::now();
    SortBy(Bare, {static_cast<TColumn>(Column), true});
    Floor += MsSince(Start);
    Start = TClock::now();
    Panel.lvFilesColumnClick(Column);
    Panel.lvFiles->viewport()->repaint();
    Total += MsSince(Start);
    Column = (Column + 1) % colCount;
  }
  State.counters["click_ms"] = Total / double(State.iterations());
  State.counters["floor_ms"] = Floor / double(State.iterations());
  State.counters["ratio"] = Floor > 0 ? Total / Floor : 0;
  Panel.Done();
}
BENCHMARK(BM_HeaderClick)->Args({1000000, 0})->Args({1000000, 1})->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_StartToBothPanelsListed(benchmark::State& State) {
  EnterBenchDir(State, 1000);
  double Total = 0;
  for (auto _ : State) {
    auto Start = TClock::now();
    TfmMorvaleCommander Window;
    Window.show();
    Window.FormActivate();
    QCoreApplication::processEvents();
    Total += MsSince(Start);
    benchmark::DoNotOptimize(Window.frFilePanelLeft->Files().Count);
  }
  State.counters["start_ms"] = Total / double(State.iterations());
  State.counters["app_init_ms"] = GInitMs;
}
BENCHMARK(BM_StartToBothPanelsListed)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
