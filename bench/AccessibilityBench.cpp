// What a screen reader asks of a panel of 100 000 entries when the cursor
// moves: the row count and the focused row's cells with their states, through
// Qt's accessibility interfaces on the offscreen platform. The floor is the
// panel producing that one row's texts for painting.

#include "BenchDirs.h"
#include "BenchSetUp.h"

#include "panel/frFilePanelU.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Drives.h"
#include "platform/FileListBox.h"
#include "platform/ImageList.h"
#include "platform/ListView.h"

#include <QAccessible>
#include <QApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <unistd.h>

namespace {

double UsSince(TClock::time_point Start) {
  return std::chrono::duration<double, std::micro>(TClock::now() - Start).count();
}

void BM_ScreenReaderFocusedRow(benchmark::State& State) {
  EnsureApplication("AccessibilityBench");
  const std::string& Dir = BenchDir(State.range(0));
  if (chdir(Dir.c_str()) != 0) State.SkipWithError("no bench folder");
  SetDriveTable({{'C', "/"}});
  TBenchPanel Bench;
  TfrFilePanel& Panel = Bench.Panel;
  const int Rows = Panel.lvFiles->RowCount();
  double Floor = 0, Asked = 0;
  uint64_t Step = 0;
  for (auto _ : State) {
    const int Row = int(Mix(++Step) % uint64_t(Rows));
    Panel.lvFiles->SetItemFocused(Row);
    auto Start = TClock::now();
    benchmark::DoNotOptimize(Panel.lvFiles->Row(Row).Caption.size());
    Floor += UsSince(Start);
    Start = TClock::now();
    QAccessibleInterface* List = QAccessible::queryAccessibleInterface(Panel.lvFiles);
    int Count = List->tableInterface()->rowCount();
    QAccessibleInterface* Cell = List->focusChild();
    QAccessibleTableCellInterface* Place = Cell->tableCellInterface();
    QString Texts = Cell->text(QAccessible::Name);
    // The list's children are the header row, then five cells per row.
    for (int C = 1; C < 5; ++C) Texts += List->child((Place->rowIndex() + 1) * 5 + C)->text(QAccessible::Name);
    benchmark::DoNotOptimize(Count + Texts.size() + int(Cell->state().checked));
    Asked += UsSince(Start);
    if (Place->rowIndex() != Row) State.SkipWithError("the focused row is another one");
  }
  const double N = double(State.iterations());
  State.counters["floor_us"] = Floor / N;
  State.counters["asked_us"] = Asked / N;
  State.counters["ratio"] = Asked / Floor;
  State.counters["rows"] = Rows;
  Panel.Done();
}
BENCHMARK(BM_ScreenReaderFocusedRow)->Arg(100000)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
