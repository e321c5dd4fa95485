// How the windows look: the signs that stand in for a name's "\" and ":" in
// an edit box, the colours of the panels in a light and a dark palette, and
// pictures on a scaled screen.
#include "PanelFixture.h"

#include "app/About.h"
#include "app/Main.h"
#include "platform/ImageList.h"
#include "platform/ListView.h"
#include "platform/Controls.h"
#include "platform/Drives.h"

#include <QHash>
#include <QImage>
#include <QPalette>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The edit box drawn alone, without a frame, its text large and black on white.
QImage EditImage(const QString& Text) {
  TEdit Edit;
  Edit.setFrame(false);
  QFont Font(InstalledFamily("MS Sans Serif"));
  Font.setPixelSize(40);
  Edit.setFont(Font);
  QPalette P = Edit.palette();
  P.setColor(QPalette::Base, Qt::white);
  P.setColor(QPalette::Text, Qt::black);
  Edit.setPalette(P);
  Edit.resize(120, 60);
  Edit.setText(Text);
  Edit.setCursorPosition(0);
  Edit.deselect();
  Edit.clearFocus();
  return Edit.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The dark pixels of a picture, as a set of points.
std::vector<QPoint> Ink(const QImage& Image) {
  std::vector<QPoint> Out;
  for (int Y = 0; Y < Image.height(); ++Y)
    for (int X = 0; X < Image.width(); ++X)
      if (qGray(Image.pixel(X, Y)) < 100) Out.emplace_back(X, Y);
  return Out;
}

// How many runs of inked rows, from top to bottom: 2 for a colon.
int InkedRowRuns(const std::vector<QPoint>& Points) {
  std::vector<int> Rows;
  for (const QPoint& P : Points) Rows.push_back(P.y());
  std::sort(Rows.begin(), Rows.end());
  Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
  int Runs = Rows.empty() ? 0 : 1;
  for (size_t I = 1; I < Rows.size(); ++I)
    if (Rows[I] != Rows[I - 1] + 1) ++Runs;
  return Runs;
}

// The edit box holds a name's "\" and ":" as their stand-ins, and gives the
// name back whole; each stand-in is drawn as its sign: not blank, not the
// box drawn for a character no font has, a stroke falling left to right and
// two dots one above the other.
TEST(NameSigns, TheEditBoxDrawsTheStandInsAsSigns) {
  TestApp();
  const std::string Win = NativeNameToWin("a\\b:c");
  TEdit Edit;
  Edit.SetText(Win);
  EXPECT_TRUE(Edit.text().contains(QChar(0xF05C)));
  EXPECT_TRUE(Edit.text().contains(QChar(0xF03A)));
  EXPECT_EQ(Edit.Text(), Win);
  EXPECT_EQ(WinNameToNative(Edit.Text()), "a\\b:c");

  const QImage NoFont = EditImage(QString(QChar(0xF0FF)));   // a private-use character no font has
  ASSERT_FALSE(Ink(NoFont).empty()) << "the box of a missing character is drawn";
  struct TCase {
    const char* Name;
    char16_t StandIn;
  } Cases[] = {{"backslash", 0xF05C}, {"colon", 0xF03A}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const QImage Image = EditImage(QString(QChar(C.StandIn)));
    const std::vector<QPoint> Points = Ink(Image);
    ASSERT_GE(Points.size(), 20u) << "nothing drawn";
    EXPECT_TRUE(Image != NoFont) << "drawn as a missing character";
    QRect Box;
    for (const QPoint& P : Points) Box |= QRect(P, QSize(1, 1));
    if (C.StandIn == 0xF05C) {
      // Top-left and bottom-right quarters of the sign hold its ink.
      int Falling = 0, Rising = 0;
      for (const QPoint& P : Points) {
        const bool Left = P.x() < Box.center().x(), Top = P.y() < Box.center().y();
        (Left == Top ? Falling : Rising) += 1;
      }
      EXPECT_GT(Falling, 4 * Rising);
      EXPECT_GT(Box.height(), Box.width());
      EXPECT_EQ(InkedRowRuns(Points), 1);
    } else {
      EXPECT_EQ(InkedRowRuns(Points), 2);
      EXPECT_GT(Box.height(), 2 * Box.width());
    }
  }
}

// The contrast of two colours as accessibility guidelines count it.
double Contrast(QColor A, QColor B) {
  auto Luminance = [](QColor C) {
    auto Linear = [](double V) { return V <= 0.04045 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4); };
    return 0.2126 * Linear(C.redF()) + 0.7152 * Linear(C.greenF()) + 0.0722 * Linear(C.blueF());
  };
  const double La = Luminance(A), Lb = Luminance(B);
  return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
}

// The colour most pixels of a picture have: its background.
QColor Background(const QImage& Image) {
  QHash<QRgb, int> Counts;
  for (int Y = 0; Y < Image.height(); ++Y)
    for (int X = 0; X < Image.width(); ++X) ++Counts[Image.pixel(X, Y)];
  QRgb Most = 0;
  int Count = -1;
  for (auto It = Counts.cbegin(); It != Counts.cend(); ++It)
    if (It.value() > Count) Most = It.key(), Count = It.value();
  return QColor(Most);
}

// The strongest ink on a picture's background, and how many pixels reach At.
struct TInk {
  double Strongest = 1;
  int Reaching = 0;
};
TInk InkOn(const QImage& Image, QColor Back, double At) {
  TInk Out;
  for (int Y = 0; Y < Image.height(); ++Y)
    for (int X = 0; X < Image.width(); ++X) {
      const double C = Contrast(QColor(Image.pixel(X, Y)), Back);
      Out.Strongest = std::max(Out.Strongest, C);
      if (C >= At) ++Out.Reaching;
    }
  return Out;
}

QImage Grab(QWidget* W, QRect Area = QRect()) {
  return W->grab(Area.isNull() ? QRect(QPoint(), W->size()) : Area).toImage().convertToFormat(QImage::Format_RGB32);
}

// A dark palette of the kind desktops offer: light text on dark greys, the
// inactive highlight close to the base, a blue highlight and link that white
// text and a dark window do not read well on.
QPalette DarkPalette() {
  QPalette P;
  const QColor Window(45, 45, 48), Base(61, 61, 61), Button(66, 66, 69), Text(230, 230, 230), Blue(42, 130, 218);
  for (QPalette::ColorGroup G : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    P.setColor(G, QPalette::Window, Window);
    P.setColor(G, QPalette::Base, Base);
    P.setColor(G, QPalette::AlternateBase, Window);
    P.setColor(G, QPalette::Button, Button);
    for (QPalette::ColorRole R : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      P.setColor(G, R, G == QPalette::Disabled ? QColor(127, 127, 127) : Text);
    P.setColor(G, QPalette::Highlight, G == QPalette::Inactive ? QColor(53, 53, 55) : Blue);
    P.setColor(G, QPalette::HighlightedText, Qt::white);
    P.setColor(G, QPalette::Link, Blue);
  }
  return P;
}

class Colours : public PanelTest {
 protected:
  void TearDown() override {
    PanelTest::TearDown();
    fmAbout.reset();
    QApplication::setPalette(QApplication::style()->standardPalette());
  }
};

// In a light and a dark palette: every text on the panel, the path strips
// and the about box's links reads at 4.5:1 at least; the inactive panel's
// cursor row stands apart from its other rows; the mark, on any row, and
// the refresh picture stand out at 3:1.
TEST_F(Colours, TextsMarksAndCursorRowsReadInALightAndADarkPalette) {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  File("a.txt", 1);
  File("b.txt", 2);
  File("c.txt", 3);
  struct TCase {
    const char* Name;
    QPalette Palette;
  } Cases[] = {{"light", QApplication::style()->standardPalette()}, {"dark", DarkPalette()}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    QApplication::setPalette(C.Palette);
    fmAbout.reset();
    delete Window;
    Window = nullptr;
    Start();
    Window->resize(700, 400);
    const int A = RowNamed(Left(), "a", "txt"), B = RowNamed(Left(), "b", "txt");
    ASSERT_GE(A, 0);
    // b marked; the left panel active, its cursor on a; the right one's on b.
    Cursor(Left(), B);
    Key(Left(), VK_INSERT);
    ASSERT_TRUE(Left().lvFiles->Row(B).Checked);
    Cursor(Left(), A);
    Cursor(Right(), B);
    ASSERT_TRUE(Left().Active());
    QApplication::processEvents();

    auto Row = [](TfrFilePanel& P, int R) {
      const QRect Cell = P.lvFiles->visualRect(P.lvFiles->model()->index(R, 0));
      return Grab(P.lvFiles->viewport(), QRect(0, Cell.top(), P.lvFiles->viewport()->width(), Cell.height()));
    };
    // The texts stand right of the two pictures; the mark in the first 20 pixels.
    auto Texts = [](const QImage& Image) { return Image.copy(40, 0, Image.width() - 40, Image.height()); };
    auto Mark = [](const QImage& Image) { return Image.copy(0, 0, 20, Image.height()); };
    auto Report = [&C](const char* What, double Figure) { std::printf("%s palette, %s: %.2f\n", C.Name, What, Figure); };

    const QImage Normal = Row(Left(), RowNamed(Left(), "c", "txt"));
    struct TText {
      const char* What;
      QImage Image;
    } TextCases[] = {
        {"a row's text", Texts(Normal)},
        {"the active cursor row's text", Texts(Row(Left(), A))},
        {"the inactive cursor row's text", Texts(Row(Right(), B))},
        {"a marked row's text", Texts(Row(Left(), B))},
        {"the active path strip", Grab(Left().lbCurrentPath)},
        {"the inactive path strip", Grab(Right().lbCurrentPath)},
        {"the about box's site link", Grab(fmAbout->lbSite)},
        {"the about box's mail link", Grab(fmAbout->lbemail)},
    };
    for (const TText& T : TextCases) {
      SCOPED_TRACE(T.What);
      const double Figure = InkOn(T.Image, Background(T.Image), 4.5).Strongest;
      Report(T.What, Figure);
      EXPECT_GE(Figure, 4.5);
    }

    const double Apart = Contrast(Background(Row(Right(), B)), Background(Row(Right(), A)));
    Report("the inactive cursor row against the other rows", Apart);
    EXPECT_GE(Apart, 1.3);

    const QImage Marked = Row(Left(), B);
    Cursor(Left(), B);
    QApplication::processEvents();
    const QImage MarkedCursor = Row(Left(), B);
    const QImage Refresh = Grab(Left().bbRefresh);
    struct TPicture {
      const char* What;
      QImage Image;
      QColor Back;
    } PictureCases[] = {
        {"the mark on its row", Mark(Marked), Background(Marked)},
        {"the mark on the cursor row", Mark(MarkedCursor), Background(MarkedCursor)},
        {"the refresh picture", Refresh.copy(Refresh.rect().adjusted(4, 4, -4, -4)), Background(Refresh)},
    };
    for (const TPicture& P : PictureCases) {
      SCOPED_TRACE(P.What);
      const TInk Ink = InkOn(P.Image, P.Back, 3.0);
      Report(P.What, Ink.Strongest);
      EXPECT_GE(Ink.Reaching, 12) << "strongest " << Ink.Strongest;
    }
  }
}

// The test runs again in a program of its own on a screen scaled twice; true
// when it did, its result being the child's.
bool RanOnAScaledScreen() {
  if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2")) return false;
  const ::testing::TestInfo* Test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string Filter = std::string("--gtest_filter=") + Test->test_suite_name() + "." + Test->name();
  const pid_t Child = fork();
  if (Child == 0) {
    setenv("QT_SCALE_FACTOR", "2", 1);
    execl("/proc/self/exe", "widgets_tests", Filter.c_str(), nullptr);
    _exit(4);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "on the scaled screen: " << Status;
  return true;
}

// On a screen scaled twice every picture has twice the pixels, not a
// 16-pixel picture blown up: the row pictures, the list's pictures beside
// a row, the buttons' and the program's icon.
TEST(ScaledScreen, PicturesHaveThePixelsOfTheScreen) {
  if (RanOnAScaledScreen()) return;
  TestApp();
  ASSERT_EQ(ScreenPixelRatio(), 2.0);
  auto DeviceSize = [](const QPixmap& P) { return P.size(); };
  TImageList Images;
  for (int I : {9, 10, 11, 19, 20, 35}) {
    SCOPED_TRACE(I);
    EXPECT_EQ(DeviceSize(Images.Icon(I).pixmap(QSize(16, 16), 2.0)), QSize(32, 32));
  }
  TListView List;
  List.SetImages(&Images);
  List.AddColumn("Имя", 100, 10);
  List.OnGetRow = [](int, TListRow& Row) {
    Row.Caption = "a";
    Row.ImageIndex = 20;
    Row.StateIndex = 9;
  };
  List.SetRowCount(1);
  const QPixmap Row = List.model()->data(List.model()->index(0, 0), Qt::DecorationRole).value<QPixmap>();
  EXPECT_EQ(DeviceSize(Row), QSize(64, 32));
  EXPECT_EQ(Row.devicePixelRatio(), 2.0);
  TButton Refresh("", nullptr, TBitBtnKind::Refresh);
  EXPECT_EQ(DeviceSize(Refresh.icon().pixmap(QSize(16, 16), 2.0)), QSize(32, 32));
  EXPECT_EQ(DeviceSize(ProgramIcon().pixmap(QSize(64, 64), 2.0)), QSize(128, 128));
}

}  // namespace
