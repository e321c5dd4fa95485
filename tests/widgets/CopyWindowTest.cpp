// Copies and moves in a worker: the window goes on painting, takes no input
// but the progress window's, and a cancel leaves everything as it was.
#include "PanelFixture.h"

#include "dialogs/fmAnyMessageU.h"
#include "platform/Progress.h"
#include "TempFiles.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Counts the paints of a window.
class TPaintCounter : public QObject {
 public:
  int Paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

// What a user sees of a panel.
struct TPanelState {
  std::string Path;
  std::vector<std::string> Rows;
  int Focused;
  bool operator==(const TPanelState&) const = default;
};

class CopyWindowTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    Shm = MakeShmFolder();
    SetDriveTable({{'C', (Base / "c").string()}, {'D', Shm.string()}});
  }
  void TearDown() override {
    SetProgressTestHook(nullptr);
    std::error_code Ignored;
    fs::remove_all(Shm, Ignored);
    PanelTest::TearDown();
  }
  static fs::path MakeShmFolder() {
    std::string Pattern = "/dev/shm/mc-copywin-XXXXXX";
    return mkdtemp(Pattern.data());
  }
  // True while a descriptor of this process refers to Path or to anything
  // under it: the work still holds its files.
  static bool Held(const fs::path& Path) {
    const std::string Prefix = fs::weakly_canonical(Path).string();
    std::error_code Ignored;
    for (const auto& Fd : fs::directory_iterator("/proc/self/fd", Ignored)) {
      const std::string Target = fs::read_symlink(Fd.path(), Ignored).string();
      if (Target.rfind(Prefix, 0) == 0 && (Target.size() == Prefix.size() || Target[Prefix.size()] == '/'))
        return true;
    }
    return false;
  }
  static TPanelState StateOf(TfrFilePanel& P) { return {P.Path(), Captions(P), P.lvFiles->ItemFocused()}; }

  // Runs Command while Act(Window) is called on the progress window once it
  // is up; the name query before it gets Destination.
  void WithProgressWindow(const std::string& Destination, const std::function<void()>& Command,
                          const std::function<void(TfmAnyMessage*)>& Act) {
    AnswerQuery(Destination);
    bool Acted = false;
    auto* Poll = new QTimer(qApp);
    QObject::connect(Poll, &QTimer::timeout, qApp, [&, Poll] {
      if (!fmAnyMessage || !fmAnyMessage->isVisible() || QApplication::activeModalWidget() != fmAnyMessage.get()) return;
      Poll->stop();
      Poll->deleteLater();
      Acted = true;
      Act(fmAnyMessage.get());
    });
    Poll->start(10);
    Command();
    EXPECT_TRUE(Acted) << "the progress window never came up";
    if (!Acted) delete Poll;
  }

  fs::path Shm;
};

struct TCommand {
  const char* Name;
  bool Move;
  const char* Destination;
};

const TCommand Commands[] = {
    {"copy", false, "C:\\work\\other\\big.bin"},
    {"move to another file system", true, "D:\\big.bin"},
};

TEST_F(CopyWindowTest, WindowPaintsDuringTheWorkAndCancelLeavesAllAsItWas) {
  const std::string Data(48 << 20, 'q');
  std::ofstream(Base / "c" / "work" / "big.bin") << Data;
  Folder("other");
  Start();
  // A slow disk: the work lasts seconds unless cancelled.
  SetProgressTestHook(SlowDisk(8 << 20));
  TPaintCounter Counter;
  Window->installEventFilter(&Counter);

  for (const TCommand& C : Commands) {
    SCOPED_TRACE(C.Name);
    Cursor(Left(), RowNamed(Left(), "big", "bin"));
    const TPanelState Before = StateOf(Left());
    Boxes.clear();
    Beeps.clear();
    int PaintsDuring = -1;
    bool BarMoved = false;
    WithProgressWindow(C.Destination, [&] { Key(Left(), C.Move ? VK_F6 : VK_F5); }, [&](TfmAnyMessage* W) {
      EXPECT_TRUE(W->bbCancel->isVisible());
      EXPECT_EQ(W->bbCancel->Caption(), "Отмена");
      // Keys and clicks meant for the main window do nothing meanwhile: a
      // Delete would otherwise ask its question inside this command.
      QTest::keyClick(Left().lvFiles, Qt::Key_Delete);
      QTest::mouseClick(Window->btDelete, Qt::LeftButton);
      const int Paints = Counter.Paints;
      Window->resize(Window->width() + 10, Window->height());
      Window->update();
      const auto BusyCursor = [] {
        return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor;
      };
      // The work goes on meanwhile, for seconds: until the window has
      // painted, the bar has moved and the busy cursor is up.
      RunEventsUntil([&] { return Counter.Paints > Paints && W->pbProgress->value() > 0 && BusyCursor(); }, 10000);
      PaintsDuring = Counter.Paints - Paints;
      BarMoved = W->pbProgress->value() > 0;
      // Work that lasts past a moment shows the busy cursor.
      EXPECT_TRUE(BusyCursor());
      QTest::mouseClick(W->bbCancel, Qt::LeftButton);
    });
    EXPECT_GT(PaintsDuring, 0) << "the main window did not repaint while the work ran";
    EXPECT_TRUE(BarMoved);
    EXPECT_FALSE(fmAnyMessage->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Boxes.empty());
    EXPECT_TRUE(Beeps.empty());
    EXPECT_EQ(StateOf(Left()), Before);
    EXPECT_TRUE(ReadText(Base / "c" / "work" / "big.bin") == Data) << "the source changed";
    EXPECT_EQ(Names(Base / "c" / "work" / "other"), std::set<std::string>{});
    EXPECT_TRUE(fs::is_empty(Shm));
  }
  Window->removeEventFilter(&Counter);
}

TEST_F(CopyWindowTest, EscCancelsAndAnUncancelledMoveShowsItsFigures) {
  std::ofstream(Base / "c" / "work" / "big.bin") << std::string(16 << 20, 'z');
  Folder("other");
  Start();
  SetProgressTestHook(SlowDisk(8 << 20));
  Cursor(Left(), RowNamed(Left(), "big", "bin"));
  WithProgressWindow("C:\\work\\other\\big.bin", [&] { Key(Left(), VK_F5); },
                     [&](TfmAnyMessage* W) { QTest::keyClick(W, Qt::Key_Escape); });
  EXPECT_TRUE(Boxes.empty());
  EXPECT_FALSE(fs::exists(Base / "c" / "work" / "other" / "big.bin"));

  // Not cancelled: figures while it runs, then the usual reload.
  std::string Figures;
  WithProgressWindow("D:\\big.bin", [&] { Key(Left(), VK_F6); }, [&](TfmAnyMessage* W) {
    QElapsedTimer Waited;
    Waited.start();
    while (Figures.empty() && Waited.elapsed() < 5000) {
      if (W->lbTimeLeft->Caption().find("осталось") == 0 && !W->lbSpeed->Caption().empty())
        Figures = W->lbBytes->Caption();
      QTest::qWait(20);
    }
  });
  EXPECT_TRUE(Boxes.empty());
  EXPECT_TRUE(fs::exists(Shm / "big.bin"));
  EXPECT_FALSE(fs::exists(Base / "c" / "work" / "big.bin"));
  EXPECT_NE(Figures.find(" из 16 384 Кбайт"), std::string::npos) << Figures;
  EXPECT_EQ(RowNamed(Left(), "big", "bin"), -1) << "the panel reloaded";
}

// A read that the system does not interrupt holds the worker for seconds
// whatever it is told; the window lets it go and the command ends at once.
TEST_F(CopyWindowTest, ASourceThatDoesNotAnswerIsCancelledWithinASecond) {
  std::ofstream(Base / "c" / "work" / "stuck.bin") << std::string(8 << 20, 's');
  Folder("other");
  Start();
  auto Released = std::make_shared<std::atomic<bool>>(false);   // the worker is in the read
  SetProgressTestHook([Released](TProgress&) {
    if (Released->exchange(true)) return;
    std::this_thread::sleep_for(std::chrono::seconds(3));
  });
  Cursor(Left(), RowNamed(Left(), "stuck", "bin"));
  const TPanelState Before = StateOf(Left());
  QElapsedTimer Took;
  WithProgressWindow("C:\\work\\other\\stuck.bin", [&] { Key(Left(), VK_F5); }, [&](TfmAnyMessage* W) {
    RunEventsUntil([&] { return Released->load(); }, 5000);
    Took.start();
    QTest::mouseClick(W->bbCancel, Qt::LeftButton);
  });
  EXPECT_LT(Took.elapsed(), 1000);
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(StateOf(Left()), Before);
  // Once the read returns, the work sees the cancel and leaves nothing.
  const fs::path Source = Base / "c" / "work" / "stuck.bin", Target = Base / "c" / "work" / "other";
  WaitUntil([&] { return !Held(Source) && !Held(Target); });
  EXPECT_EQ(Names(Base / "c" / "work" / "other"), std::set<std::string>{});
}

}  // namespace

namespace {

// The frames are on screen before the first folder is read.
TEST_F(PanelTest, PanelsAreSetUpOnceTheWindowHasBeenPainted) {
  File("a.txt", 1);
  Window = new TfmMorvaleCommander();
  Window->show();
  EXPECT_TRUE(Left().Path().empty() && Right().Path().empty()) << "set up before any paint";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window));
  // Sooner than the fallback for a window never painted.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Left().Path() == "C:\\work\\"; }, 400)) << Left().Path();
  EXPECT_EQ(Right().Path(), "C:\\work\\");
  EXPECT_NE(RowNamed(Left(), "a", "txt"), -1);
  EXPECT_TRUE(Left().Active());
}

}  // namespace
