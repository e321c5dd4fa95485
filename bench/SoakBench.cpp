// Resident memory over many commands: a small folder copied with F5 into the
// other panel and the copy deleted there with F8, answered as a user answers,
// cycle after cycle in the real main window (offscreen, or on a display with
// MC_BENCH_PLATFORM=xcb); against the same copy and delete through the
// engine alone, on the pool, without a panel.
//
// For a hunt with a heap profiler: MC_SOAK_CYCLES sets the number of cycles,
// and MC_SOAK_KEEP=1 ends the process right after the panel's cycles without
// freeing anything, so that two runs of different lengths differ by what the
// cycles kept.

#include "BenchSetUp.h"

#include "app/Main.h"
#include "dialogs/fmNameQueryU.h"
#include "files/TreeOps.h"
#include "panel/frFilePanelU.h"
#include "platform/Drives.h"
#include "platform/ListView.h"
#include "platform/Worker.h"

#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QKeyEvent>
#include <QPushButton>
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int cSettleCycles = 200;

int Cycles() {
  const char* Given = std::getenv("MC_SOAK_CYCLES");
  return Given != nullptr ? std::max(cSettleCycles + 1, std::atoi(Given)) : 2000;
}

int64_t ResidentBytes() {
  long Size = 0, Resident = 0;
  if (FILE* F = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(F, "%ld %ld", &Size, &Resident) != 2) Resident = 0;
    std::fclose(F);
  }
  return int64_t(Resident) * sysconf(_SC_PAGESIZE);
}

int64_t HeapBytes() { return int64_t(mallinfo2().uordblks); }

// Two drives in a folder of the run's own; C: holds the small folder to copy.
// F8 moves into the trash: the run's own there too, never the user's.
struct TSoakDrives {
  fs::path Base;
  std::optional<std::string> OldDataHome;
  TSoakDrives() {
    std::string Pattern = (fs::temp_directory_path() / "mc-soak-XXXXXX").string();
    if (mkdtemp(Pattern.data()) == nullptr) return;
    Base = Pattern;
    if (const char* Old = std::getenv("XDG_DATA_HOME")) OldDataHome = Old;
    setenv("XDG_DATA_HOME", (Base / "data").c_str(), 1);
    fs::create_directories(Base / "c" / "small" / "inner");
    fs::create_directories(Base / "d");
    for (int I = 0; I < 8; ++I)
      std::ofstream(Base / "c" / "small" / ("file" + std::to_string(I) + ".txt")) << std::string(1024, 'x');
    std::ofstream(Base / "c" / "small" / "inner" / "deep.bin") << std::string(4096, 'y');
    SetDriveTable({{'C', (Base / "c").string()}, {'D', (Base / "d").string()}});
  }
  ~TSoakDrives() {
    if (Base.empty()) return;
    if (OldDataHome) setenv("XDG_DATA_HOME", OldDataHome->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    std::error_code Ignored;
    fs::remove_all(Base, Ignored);
  }
};

// A key pressed and let go over the widget, as the list receives it.
void KeyClick(QWidget* Widget, Qt::Key Key) {
  QKeyEvent Press(QEvent::KeyPress, Key, Qt::NoModifier);
  QApplication::sendEvent(Widget, &Press);
  QKeyEvent Release(QEvent::KeyRelease, Key, Qt::NoModifier);
  QApplication::sendEvent(Widget, &Release);
}

// Answers the name query with Enter and each question with a click on
// "Да", as soon as the window is shown; the progress window is left alone.
class TAnswerer : public QObject {
 public:
  TAnswerer() { qApp->installEventFilter(this); }
  ~TAnswerer() override { qApp->removeEventFilter(this); }
  int Answered = 0;

 protected:
  bool eventFilter(QObject* Target, QEvent* Event) override {
    if (Event->type() != QEvent::Show) return false;
    if (auto* Query = qobject_cast<TfmNameQuery*>(Target)) {
      QMetaObject::invokeMethod(
          Query, [this, Query] { ++Answered, KeyClick(FocusOf(Query), Qt::Key_Return); }, Qt::QueuedConnection);
    } else if (auto* Box = qobject_cast<QMessageBox*>(Target)) {
      QMetaObject::invokeMethod(
          Box,
          [this, Box] {
            for (QAbstractButton* B : Box->buttons())
              if (B->text() == QStringLiteral("Да")) ++Answered, B->click();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  static QWidget* FocusOf(QWidget* Window) {
    QWidget* F = Window->focusWidget();
    return F ? F : Window;
  }
};

int RowNamed(TfrFilePanel& P, const std::string& Caption) {
  for (int R = 0; R < P.lvFiles->RowCount(); ++R)
    if (P.lvFiles->Row(R).Caption == Caption) return R;
  return -1;
}

// F5 on the folder in the left panel, Enter; F8 on the copy in the right, Да
// (into the trash, one question).
bool PanelCycle(TfmMorvaleCommander& Window, const TSoakDrives& Drives) {
  TfrFilePanel& Left = *Window.frFilePanelLeft;
  TfrFilePanel& Right = *Window.frFilePanelRight;
  Left.Activate();
  const int Source = RowNamed(Left, "[small]");
  if (Source < 0) return false;
  Left.lvFiles->SetItemFocused(Source);
  KeyClick(Left.lvFiles, Qt::Key_F5);
  if (!fs::exists(Drives.Base / "d" / "small" / "inner" / "deep.bin")) return false;
  Right.Activate();
  // The other panel follows the copy as soon as its read of the name is back.
  int Copy = -1;
  for (const auto Until = TClock::now() + std::chrono::seconds(5); Copy < 0 && TClock::now() < Until;
       Copy = RowNamed(Right, "[small]"))
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  if (Copy < 0) return false;
  Right.lvFiles->SetItemFocused(Copy);
  KeyClick(Right.lvFiles, Qt::Key_F8);
  QApplication::processEvents();
  return !fs::exists(Drives.Base / "d" / "small");
}

// The same copy and delete as the panel runs them, on the pool with a
// progress, and nothing else.
bool EngineCycle(const TSoakDrives& Drives) {
  const std::string Source = (Drives.Base / "c" / "small").string();
  const std::string Copy = (Drives.Base / "d" / "small").string();
  for (int Step = 0; Step < 2; ++Step) {
    auto Job = MakeJob<std::vector<TTreeOutcome>>(
        [Step, Source, Copy](TJobOf<std::vector<TTreeOutcome>>& Self) {
          Self.Outcome = Step == 0 ? CopyEntries({{Source, Copy}}, *Self.Progress())
                                   : DeleteEntries({Copy}, *Self.Progress());
        },
        std::make_shared<TProgress>());
    if (RunInWorker(Job) != 0 || Job->Outcome.size() != 1 || !Job->Outcome[0].Done) return false;
  }
  return !fs::exists(Copy);
}

template <class TCycle>
void Soak(benchmark::State& State, TCycle Cycle) {
  const int Count = Cycles();
  int64_t Settled = 0, End = 0, HeapSettled = 0, HeapEnd = 0;
  for (auto _ : State) {
    for (int I = 1; I <= Count; ++I) {
      if (!Cycle()) {
        State.SkipWithError(("cycle " + std::to_string(I) + " did not copy and delete").c_str());
        return;
      }
      if (I == cSettleCycles) Settled = ResidentBytes(), HeapSettled = HeapBytes();
    }
    End = ResidentBytes();
    HeapEnd = HeapBytes();
  }
  State.counters["rss_200_mib"] = double(Settled) / (1 << 20);
  State.counters["rss_end_mib"] = double(End) / (1 << 20);
  State.counters["cycles"] = Count;
  State.counters["growth_per_cycle_bytes"] = double(End - Settled) / (Count - cSettleCycles);
  State.counters["heap_growth_per_cycle_bytes"] = double(HeapEnd - HeapSettled) / (Count - cSettleCycles);
}

void BM_SoakEngineCopyDelete(benchmark::State& State) {
  EnsureApplication("SoakBench");
  TSoakDrives Drives;
  Soak(State, [&] { return EngineCycle(Drives); });
}
BENCHMARK(BM_SoakEngineCopyDelete)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SoakPanelCopyDelete(benchmark::State& State) {
  EnsureApplication("SoakBench");
  TSoakDrives Drives;
  auto* Window = new TfmMorvaleCommander();
  Window->show();
  Window->FormActivate();
  QApplication::processEvents();
  Window->frFilePanelLeft->ChangeDirectory("C:\\");
  Window->frFilePanelRight->ChangeDirectory("D:\\");
  TAnswerer Answerer;
  Soak(State, [&] { return PanelCycle(*Window, Drives); });
  State.counters["answers_per_cycle"] = double(Answerer.Answered) / Cycles();
  // On a display with a screen reader's bus, its bridge holds objects too.
  State.counters["accessible"] = QAccessible::isActive();
  if (std::getenv("MC_SOAK_KEEP")) _exit(0);
  delete Window;
}
BENCHMARK(BM_SoakPanelCopyDelete)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
