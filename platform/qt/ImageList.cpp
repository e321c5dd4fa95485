/*
 * Supplies small pictures from the desktop's icon theme, or drawn with QPainter where the theme
 * has none. TImageList::Icon finds an index in the table from Pictures, tries that row's names
 * through FromTheme, then falls back to its drawing through DrawnIcon, and keeps the result.
 * ThemeIcon offers the same choice to callers that bring their own fallback icon. The drawing
 * functions work on a 16 by 16 grid, which the pixmap's device pixel ratio scales up. Pixmaps need
 * a QGuiApplication, so one must exist before a picture is made.
 */
#include "platform/ImageList.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <functional>
#include <iterator>

namespace {

// Without a desktop session the toolkit knows no theme, or only the bare
// base theme; the full one that the start command installs is used then.
void ChooseIconTheme() {
  // The theme is settled once per process; a name set later is not looked at again here.
  static bool Done = false;
  if (Done) return;
  Done = true;
  const QString Name = QIcon::themeName();
  if (Name.isEmpty() || Name == QLatin1String("hicolor")) QIcon::setThemeName(QStringLiteral("Adwaita"));
}

using TDraw = std::function<void(QPainter&)>;

// A picture is made for plain screens and for the most scaled one.
std::vector<qreal> PixelRatios() {
  // A ratio of 2 gives {1.0, 2.0}; a ratio of 1 gives a single entry, so no picture is made twice.
  const qreal Top = ScreenPixelRatio();
  if (Top > 1.0) return {1.0, Top};
  return {1.0};
}

// A sheet of paper with a folded corner; Band colours a strip across it.
void Page(QPainter& P, QColor Band = QColor()) {
  // Half coordinates let a pen one unit wide fill exactly one pixel at ratio 1; on whole ones it
  // would straddle two and blur.
  QPainterPath Sheet;
  Sheet.moveTo(3.5, 1.5);
  Sheet.lineTo(10.5, 1.5);
  Sheet.lineTo(13.5, 4.5);
  Sheet.lineTo(13.5, 14.5);
  Sheet.lineTo(3.5, 14.5);
  Sheet.closeSubpath();
  P.setPen(QPen(QColor(110, 110, 110), 1));
  P.setBrush(Qt::white);
  P.drawPath(Sheet);
  P.drawLine(QPointF(10.5, 1.5), QPointF(10.5, 4.5));
  P.drawLine(QPointF(10.5, 4.5), QPointF(13.5, 4.5));
  // A default QColor is invalid, which is how callers ask for a page without a strip.
  if (Band.isValid()) P.fillRect(QRectF(4, 10, 9, 4), Band);
}

void TextLines(QPainter& P, QColor Colour, int Lines = 4) {
  P.setPen(QPen(Colour, 1));
  // Four lines stand at heights 5.5, 7.5, 9.5 and 11.5, the first one shorter.
  for (int I = 0; I < Lines; ++I) P.drawLine(QPointF(5, 5.5 + 2 * I), QPointF(I == 0 ? 9 : 12, 5.5 + 2 * I));
}

void Letter(QPainter& P, const QString& Text, QColor Colour, QRectF Box = QRectF(3, 7, 11, 8)) {
  QFont F(QStringLiteral("Liberation Sans"));
  // A size in pixels follows the grid; a size in points would vary with the screen's DPI.
  F.setPixelSize(7);
  F.setBold(true);
  P.setFont(F);
  P.setPen(Colour);
  P.drawText(Box, Qt::AlignCenter, Text);
}

void CheckMark(QPainter& P) {
  QPen Pen(QColor(200, 0, 0), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  P.setPen(Pen);
  P.setBrush(Qt::NoBrush);
  QPainterPath Path;
  Path.moveTo(2.5, 8.5);
  Path.lineTo(6.5, 12.5);
  Path.lineTo(13.5, 3.5);
  P.drawPath(Path);
}

void Folder(QPainter& P) {
  P.setPen(QPen(QColor(150, 110, 20), 1));
  P.setBrush(QColor(240, 200, 80));
  QPainterPath Path;
  Path.moveTo(1.5, 3.5);
  Path.lineTo(6.5, 3.5);
  Path.lineTo(8, 5);
  Path.lineTo(14.5, 5);
  Path.lineTo(14.5, 13.5);
  Path.lineTo(1.5, 13.5);
  Path.closeSubpath();
  P.drawPath(Path);
  P.drawLine(QPointF(1.5, 6.5), QPointF(14.5, 6.5));
}

void UpArrow(QPainter& P) {
  P.setPen(QPen(QColor(30, 80, 170), 1));
  P.setBrush(QColor(70, 130, 220));
  QPolygonF Arrow{{8, 1.5}, {14, 8}, {10.5, 8}, {10.5, 14.5}, {5.5, 14.5}, {5.5, 8}, {2, 8}};
  P.drawPolygon(Arrow);
}

void ProgramWindow(QPainter& P, QColor Title) {
  P.setPen(QPen(QColor(60, 60, 60), 1));
  P.setBrush(Qt::white);
  P.drawRect(QRectF(1.5, 2.5, 13, 11));
  P.fillRect(QRectF(2, 3, 12, 3), Title);
}

void Archive(QPainter& P, QColor Box, const QString& Text) {
  P.setPen(QPen(Box.darker(160), 1));
  P.setBrush(Box);
  P.drawRect(QRectF(2.5, 3.5, 11, 10));
  P.setPen(QPen(Box.darker(200), 2));
  P.drawLine(QPointF(8, 3.5), QPointF(8, 13.5));
  Letter(P, Text, Qt::white, QRectF(2, 6, 12, 7));
}

// X moves the whole note sideways: -2 puts the stem at 8 and the head's centre at 6.5.
void Note(QPainter& P, QColor Colour, double X = 0) {
  P.setPen(QPen(Colour, 1.5));
  P.drawLine(QPointF(X + 10, 3), QPointF(X + 10, 11));
  P.drawLine(QPointF(X + 10, 3), QPointF(X + 13, 5));
  P.setPen(Qt::NoPen);
  P.setBrush(Colour);
  P.drawEllipse(QPointF(X + 8.5, 11.5), 2, 1.6);
}

void Film(QPainter& P) {
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(40, 40, 40));
  P.drawRect(QRectF(1, 3, 14, 10));
  P.setBrush(Qt::white);
  for (int I = 0; I < 4; ++I) {
    // The holes start at 2, 5.3, 8.6 and 11.9; the last ends at 13.5, inside the strip's right
    // edge at 15.
    P.drawRect(QRectF(2 + 3.3 * I, 3.7, 1.6, 1.3));
    P.drawRect(QRectF(2 + 3.3 * I, 11, 1.6, 1.3));
  }
  P.setBrush(QColor(90, 150, 220));
  P.drawRect(QRectF(3, 6, 10, 4));
}

void Landscape(QPainter& P, QColor Sky) {
  P.setPen(QPen(QColor(80, 80, 80), 1));
  P.setBrush(Sky);
  P.drawRect(QRectF(1.5, 2.5, 13, 11));
  // Without a pen the hills and the sun get no outline, and the hills stay within the frame
  // already drawn.
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(60, 150, 60));
  P.drawPolygon(QPolygonF{{2, 13}, {6, 7}, {9, 11}, {11, 9}, {14, 13}});
  P.setBrush(QColor(250, 210, 40));
  P.drawEllipse(QPointF(11.5, 5.5), 1.6, 1.6);
}

void Gears(QPainter& P) {
  P.setPen(QPen(QColor(70, 70, 120), 1));
  P.setBrush(QColor(120, 140, 200));
  P.drawRect(QRectF(1.5, 1.5, 6, 6));
  P.setBrush(QColor(200, 120, 120));
  P.drawRect(QRectF(8.5, 1.5, 6, 6));
  P.setBrush(QColor(120, 190, 120));
  P.drawRect(QRectF(1.5, 8.5, 6, 6));
  P.setBrush(QColor(200, 190, 110));
  P.drawRect(QRectF(8.5, 8.5, 6, 6));
}

void Neutral(QPainter& P) {
  P.setPen(QPen(QColor(150, 150, 150), 1, Qt::DotLine));
  P.setBrush(QColor(235, 235, 235));
  P.drawRect(QRectF(3.5, 2.5, 9, 11));
}

// One row of the table: the index, the theme names in order of preference, and the drawing used
// when none of them yields a picture. Names only refers to an array that lives as long as the row
// it was written in, so a copy of a row must not outlive the table.
struct TPicture {
  int Index;
  std::initializer_list<const char*> Names;
  TDraw Draw;
};

}  // namespace

namespace {

// The theme's picture under the first of the names it has; null if none.
QIcon FromTheme(std::initializer_list<const char*> Names) {
  // Must come first, since the look-ups below ask whichever theme is set.
  ChooseIconTheme();
  for (const char* Name : Names) {
    const QString N = QString::fromLatin1(Name);
    if (!QIcon::hasThemeIcon(N)) continue;
    // Taken once at each ratio: a theme's look-up on every paint is slow.
    const QIcon Theme = QIcon::fromTheme(N);
    QIcon Icon;
    for (const qreal Ratio : PixelRatios()) {
      const QPixmap P = Theme.pixmap(QSize(16, 16), Ratio);
      if (!P.isNull()) Icon.addPixmap(P);
    }
    // A name the theme has but gives no pixels for leaves Icon null, and the next name is tried.
    if (!Icon.isNull()) return Icon;
  }
  return QIcon();
}

// The mark is always drawn: a theme's check marks are thin monochrome
// symbols that vanish next to the file pictures.
struct TPictures {
  // Borrowed pointers into the static table in Pictures; End is one past the last row.
  const TPicture* Begin;
  const TPicture* End;
};

TPictures Pictures() {
  // Static, so the pointers handed out stay valid. A row with an empty name list is always drawn,
  // because FromTheme then has nothing to try. If two rows had the same index, the first would
  // win.
  static const TPicture Table[] = {
      {9, {}, CheckMark},
      {10, {"go-up"}, UpArrow},
      {11, {"folder", "inode-directory"}, Folder},
      {14, {"application-x-executable"}, [](QPainter& P) { ProgramWindow(P, QColor(0, 0, 128)); }},
      {17, {"application-x-ms-dos-executable"},
       [](QPainter& P) {
         ProgramWindow(P, QColor(90, 90, 90));
         P.fillRect(QRectF(2, 6, 12, 7), Qt::black);
         Letter(P, QStringLiteral("C:"), QColor(200, 200, 200), QRectF(2, 6, 12, 7));
       }},
      {19, {"application-x-generic", "unknown"}, [](QPainter& P) { Page(P); }},
      {20, {"text-x-generic"}, [](QPainter& P) { Page(P); TextLines(P, QColor(90, 90, 90)); }},
      {21, {"text-html"}, [](QPainter& P) {
         Page(P);
         P.setPen(QPen(QColor(30, 100, 200), 1.2));
         P.setBrush(QColor(140, 190, 240));
         P.drawEllipse(QPointF(8.5, 9.5), 4, 4);
         P.drawLine(QPointF(4.5, 9.5), QPointF(12.5, 9.5));
       }},
      {22, {"x-office-document"}, [](QPainter& P) { Page(P, QColor(40, 80, 180)); TextLines(P, QColor(40, 80, 180), 2); }},
      {23, {"x-office-spreadsheet"}, [](QPainter& P) {
         Page(P);
         P.setPen(QPen(QColor(30, 130, 50), 1));
         // Gives rules at heights 6, 8, 10 and 12.
         for (int Y = 6; Y <= 13; Y += 2) P.drawLine(QPointF(5, Y), QPointF(12, Y));
         P.drawLine(QPointF(8.5, 6), QPointF(8.5, 13));
       }},
      {26, {"application-x-rar", "package-x-generic"}, [](QPainter& P) { Archive(P, QColor(150, 60, 150), QStringLiteral("R")); }},
      {27, {"application-zip", "package-x-generic"}, [](QPainter& P) { Archive(P, QColor(170, 120, 50), QStringLiteral("Z")); }},
      {28, {"text-x-script"}, [](QPainter& P) { Page(P); Letter(P, QStringLiteral("{ }"), QColor(160, 40, 40)); }},
      {30, {"audio-x-generic"}, [](QPainter& P) { Note(P, QColor(120, 40, 160), -2); }},
      {31, {"audio-x-mpegurl"}, [](QPainter& P) {
         Page(P);
         TextLines(P, QColor(120, 120, 120), 3);
         Note(P, QColor(120, 40, 160), 0);
       }},
      {32, {"video-x-generic"}, Film},
      {33, {"image-x-generic"}, [](QPainter& P) { Landscape(P, QColor(170, 210, 250)); }},
      {34, {"image-bmp", "image-x-bmp"}, [](QPainter& P) {
         Landscape(P, QColor(250, 250, 250));
         P.fillRect(QRectF(2, 3, 3, 3), Qt::red);
         P.fillRect(QRectF(5, 3, 3, 3), Qt::green);
         P.fillRect(QRectF(8, 3, 3, 3), Qt::blue);
       }},
      {35, {"text-x-generic-template"}, Gears},
  };
  return {std::begin(Table), std::end(Table)};
}

}  // namespace

// The application reports the highest ratio among its screens; without an application the answer
// is 1.
qreal ScreenPixelRatio() { return qApp ? std::max<qreal>(1.0, qApp->devicePixelRatio()) : 1.0; }

QIcon DrawnIcon(const std::function<void(QPainter&)>& Draw, int Size) {
  QIcon Icon;
  for (const qreal Ratio : PixelRatios()) {
    // At ratio 1.5 a size of 16 gives 24 real pixels, while the device pixel ratio set next keeps
    // the painter's coordinates at 16.
    QPixmap P(QSize(Size, Size) * Ratio);
    P.setDevicePixelRatio(Ratio);
    // A new pixmap's contents are undefined, so it is cleared before drawing.
    P.fill(Qt::transparent);
    QPainter Painter(&P);
    Painter.setRenderHint(QPainter::Antialiasing);
    Draw(Painter);
    // The painter must let go of the pixmap before the icon takes it.
    Painter.end();
    Icon.addPixmap(P);
  }
  return Icon;
}

// Drawn is built by the caller before the call, so its cost is paid even when the theme has a
// picture.
QIcon ThemeIcon(std::initializer_list<const char*> Names, const QIcon& Drawn) {
  const QIcon Icon = FromTheme(Names);
  return Icon.isNull() ? Drawn : Icon;
}

TImageList::TImageList() : FIcons(cCount), FMade(cCount, false) {}

// Each picture is looked up or drawn when it is first shown: a start shows
// only a few of them.
QIcon TImageList::Icon(int Index) const {
  // An index out of range gives a null icon and touches no slot.
  if (Index < 0 || Index >= cCount) return QIcon();
  if (!FMade[Index]) {
    // Although const, this fills FIcons and FMade, and without a lock, so calls belong on one
    // thread.
    FMade[Index] = true;
    const TPictures Table = Pictures();
    const TPicture* Picture =
        std::find_if(Table.Begin, Table.End, [Index](const TPicture& P) { return P.Index == Index; });
    if (Picture == Table.End) {
      // An index that falls in a gap of the table, such as 12, gets the dotted placeholder.
      FIcons[Index] = DrawnIcon(Neutral);
    } else {
      const QIcon Theme = FromTheme(Picture->Names);
      // Unlike in ThemeIcon, the drawing runs only when the theme gave nothing.
      FIcons[Index] = Theme.isNull() ? DrawnIcon(Picture->Draw) : Theme;
    }
  }
  return FIcons[Index];
}
