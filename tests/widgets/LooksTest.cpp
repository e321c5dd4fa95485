// How the windows look: the signs that stand in for a name's "\" and ":" in
// an edit box, the colours of the panels in a light and a dark palette, and
// pictures on a scaled screen.
#include "TestApp.h"

#include "platform/Controls.h"
#include "platform/Drives.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
