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
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <cstdlib>
#include <fstream>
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

// A panel of the program's size that has read the bench folder of N entries,
// kept for the benchmarks that follow (a million takes a second to read).
TfrFilePanel& ListedPanel(benchmark::State& State, int64_t N) {
  static std::map<int64_t, std::unique_ptr<TBenchPanel>> Panels;
  EnterBenchDir(State, N);
  std::unique_ptr<TBenchPanel>& Bench = Panels[N];
  if (!Bench) {
    Bench = std::make_unique<TBenchPanel>();
    Bench->Panel.ReadDirectory();
  }
  return Bench->Panel;
}

// Until nothing is left to do: the posted layout, repaints and a screen
// reader's events, as the event loop would handle them before it waits.
void UntilIdle() {
  for (int I = 0; I < 4; ++I) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

void SendKey(QWidget* To, int Key) {
  QKeyEvent Press(QEvent::KeyPress, Key, Qt::NoModifier);
  QKeyEvent Release(QEvent::KeyRelease, Key, Qt::NoModifier);
  QCoreApplication::sendEvent(To, &Press);
  QCoreApplication::sendEvent(To, &Release);
}

// A left click in the middle of a header section, as the mouse gives it.
void ClickHeader(TListView* List, int Column) {
  QHeaderView* Header = List->header();
  const QPointF At(Header->sectionViewportPosition(Column) + Header->sectionSize(Column) / 2,
                   Header->height() / 2);
  QMouseEvent Press(QEvent::MouseButtonPress, At, Header->viewport()->mapToGlobal(At), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent Release(QEvent::MouseButtonRelease, At, Header->viewport()->mapToGlobal(At), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Header->viewport(), &Press);
  QCoreApplication::sendEvent(Header->viewport(), &Release);
}

// A header click on a listing of N entries read once, from the mouse's
// release on the header to the event loop idle (the re-sort, the cursor
// found again, the relayout and the repaint), by one column (Arg 1: 0 name,
// 1 type, 2 size, 3 date, 4 attributes), each direction in turn, with the
// cursor (Arg 2) on the up-directory row (0), the first entry (1), the last
// entry (2) or a marked entry in the middle (3). The floor is the sort
// alone, of a copy of the same records by the same order, with no rows.
void BM_HeaderClick(benchmark::State& State) {
  TfrFilePanel& Panel = ListedPanel(State, State.range(0));
  TListView* List = Panel.lvFiles;
  const int Column = static_cast<int>(State.range(1));
  const int64_t Cursor = State.range(2);
  double Total = 0, Floor = 0, Worst = 0;
  int Ascending = 0;
  for (auto _ : State) {
    State.PauseTiming();
    const int Row = Cursor == 0 ? 0 : Cursor == 1 ? 1 : Cursor == 2 ? List->RowCount() - 1 : List->RowCount() / 2;
    if (Cursor == 3 && !List->Row(Row).Checked) Panel.ToggleMark(Row);
    List->SetItemFocused(Row);
    List->SetSelected(Row);
    List->MakeVisible(Row);
    UntilIdle();
    const bool Up = Panel.SortColumn() == Column ? !Panel.SortAscending() : true;
    Ascending += Up;
    TFiles Bare = Panel.Files();
    auto Start = TClock::now();
    SortBy(Bare, {static_cast<TColumn>(Column), Up});
    Floor += MsSince(Start);
    State.ResumeTiming();
    Start = TClock::now();
    ClickHeader(List, Column);
    UntilIdle();
    const double Ms = MsSince(Start);
    Total += Ms;
    Worst = std::max(Worst, Ms);
    if (Panel.SortColumn() != Column) State.SkipWithError("the click did not sort");
  }
  const double N = double(State.iterations());
  State.counters["click_ms"] = Total / N;
  State.counters["worst_ms"] = Worst;
  State.counters["floor_ms"] = Floor / N;
  State.counters["ratio"] = Floor > 0 ? Total / Floor : 0;
  State.counters["ascending"] = Ascending;
}
BENCHMARK(BM_HeaderClick)
    ->ArgsProduct({{1000000}, {0, 1, 2, 3, 4}, {0, 1, 2, 3}})
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

// A cursor key on a listing of N entries (Arg 1: 0 Up, 1 Down, 2 Page Up,
// 3 Page Down, 4 Home, 5 End), from the key to the event loop idle with the
// rows repainted; the cursor starts in the middle each time. The floor is
// the same key on a folder of 1 000 entries in the same iteration.
void BM_KeyToRepaint(benchmark::State& State) {
  static const int Keys[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
  const int Key = Keys[State.range(1)];
  TfrFilePanel& Small = ListedPanel(State, 1000);
  TfrFilePanel& Panel = ListedPanel(State, State.range(0));
  double Total = 0, Floor = 0, Worst = 0;
  int Step = 0, Focused = 0;
  auto Press = [&](TfrFilePanel& P) {
    TListView* List = P.lvFiles;
    if (!List->hasFocus()) {
      List->window()->activateWindow();
      List->SetFocus();
      UntilIdle();
    }
    Focused += List->hasFocus();
    const int Row = List->RowCount() / 2 + Step % 7;
    List->SetItemFocused(Row);
    List->SetSelected(Row);
    List->MakeVisible(Row);
    UntilIdle();
    const auto Start = TClock::now();
    SendKey(List, Key);
    UntilIdle();
    const double Ms = MsSince(Start);
    if (List->ItemFocused() == Row) State.SkipWithError("the key did not move the cursor");
    return Ms;
  };
  for (auto _ : State) {
    State.PauseTiming();
    Floor += Press(Small);
    State.ResumeTiming();
    const double Ms = Press(Panel);
    Total += Ms;
    Worst = std::max(Worst, Ms);
    ++Step;
  }
  const double N = double(State.iterations());
  State.counters["key_ms"] = Total / N;
  State.counters["focused"] = Focused / (2 * N);
  State.counters["worst_ms"] = Worst;
  State.counters["floor_ms"] = Floor / N;
  State.counters["ratio"] = Floor > 0 ? Total / Floor : 0;
}
BENCHMARK(BM_KeyToRepaint)
    ->ArgsProduct({{1000, 1000000}, {0, 1, 2, 3, 4, 5}})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// The heap in use, large blocks too, and the resident set, in bytes.
size_t HeapBytes() {
  const struct mallinfo2 Info = mallinfo2();
  return Info.uordblks + Info.hblkhd;
}

int64_t ResidentBytes() {
  std::ifstream Statm("/proc/self/statm");
  int64_t Size = 0, Resident = 0;
  Statm >> Size >> Resident;
  return Resident * sysconf(_SC_PAGESIZE);
}

// What the list view costs for the rows of a listing, on the window's
// thread after the listing is done: a new list of the panel's size and
// columns is told of N rows and paints those in view. Counted are the time
// and what the view keeps for them (heap and resident set, against the
// list before its rows). The floor is the same on a list of 1 000 rows in
// the same iteration: the paint of a screenful, which any count costs.
void BM_ListViewRows(benchmark::State& State) {
  EnsureApplication();
  const int Count = static_cast<int>(State.range(0));
  struct TList {
    QWidget Window;
    TListView* List = new TListView(&Window);
    explicit TList(const TImageList& Images) {
      const int Widths[] = {150, 40, 80, 100, 50};
      for (int C = 0; C < 5; ++C) List->AddColumn("Столбец", Widths[C], 32);
      List->SetImages(&Images);
      List->OnGetRow = [](int Row, TListRow& Out) {
        Out.Caption = "entry" + std::to_string(Row);
        Out.SubItems[0] = "txt";
        Out.SubItems[1] = std::to_string(Row);
        Out.ImageIndex = 19;
      };
      List->resize(443, 600);
      Window.resize(443, 600);
      Window.show();
      UntilIdle();
    }
  };
  static TImageList Images;
  auto Rows = [](TList& L, int N) {
    const auto Start = TClock::now();
    L.List->SetRowCount(N);
    L.List->SetItemFocused(0);
    L.List->SetSelected(0);
    L.List->viewport()->repaint();
    UntilIdle();
    return MsSince(Start);
  };
  double Total = 0, Floor = 0, Heap = 0, Resident = 0;
  for (auto _ : State) {
    State.PauseTiming();
    {
      TList Small(Images);
      Floor += Rows(Small, 1000);
    }
    malloc_trim(0);
    auto L = std::make_unique<TList>(Images);
    const size_t HeapBefore = HeapBytes();
    const int64_t ResidentBefore = ResidentBytes();
    State.ResumeTiming();
    Total += Rows(*L, Count);
    State.PauseTiming();
    Heap += double(HeapBytes()) - double(HeapBefore);
    Resident += double(ResidentBytes() - ResidentBefore);
    if (L->List->RowCount() != Count) State.SkipWithError("the rows were refused");
    L.reset();
    State.ResumeTiming();
  }
  const double N = double(State.iterations());
  State.counters["rows_ms"] = Total / N;
  State.counters["floor_ms"] = Floor / N;
  State.counters["ratio"] = Floor > 0 ? Total / Floor : 0;
  State.counters["heap_bytes_per_row"] = Heap / N / Count;
  State.counters["resident_mb"] = Resident / N / (1 << 20);
}
BENCHMARK(BM_ListViewRows)->Arg(1000000)->Iterations(5)->Unit(benchmark::kMillisecond);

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
