/*
 * Wraps Qt widgets behind UTF-8 std::string texts and plain callbacks. Text is turned into a
 * QString on the way in and read back from the widget, except that TPanel stores and paints its
 * caption itself. Input travels the other way: mouse handlers, a signal connection and the command
 * box's event filter call OnClick, OnKeyDown or OnEnter, and only when the owner has set them.
 * Fonts, colours and button icons go through small helpers that turn the callers' values into Qt
 * objects.
 */
#include "platform/Controls.h"

#include "platform/ImageList.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Red sits in the low byte: 0xFF8000 gives red 0, green 128, blue 255. Bits above the low 24 are
// ignored.
QColor ColorOf(uint32_t C) { return QColor(int(C & 0xFF), int((C >> 8) & 0xFF), int((C >> 16) & 0xFF)); }

QString InstalledFamily(const std::string& Family) {
  if (Family == "Courier New") return QStringLiteral("Liberation Mono");
  if (Family == "MS Sans Serif") return QStringLiteral("Liberation Sans");
  return QString::fromUtf8(Family);
}

QIcon DrawnButtonPicture(TBitBtnKind Kind) {
  QPixmap P(16, 16);
  P.fill(Qt::transparent);
  QPainter Painter(&P);
  Painter.setRenderHint(QPainter::Antialiasing);
  switch (Kind) {
    case TBitBtnKind::Ok: {
      Painter.setPen(QPen(QColor(0, 140, 0), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      QPainterPath Path;
      Path.moveTo(2.5, 8.5);
      Path.lineTo(6.5, 12.5);
      Path.lineTo(13.5, 3.5);
      Painter.drawPath(Path);
      break;
    }
    case TBitBtnKind::Cancel:
      Painter.setPen(QPen(QColor(200, 0, 0), 2.4, Qt::SolidLine, Qt::RoundCap));
      Painter.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
      Painter.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
      break;
    case TBitBtnKind::Refresh: {
      Painter.setPen(QPen(QColor(20, 90, 170), 2));
      // Angles count sixteenths of a degree, anticlockwise from three o'clock: the arc starts at
      // the top and runs 270 degrees, leaving the upper right quarter open for the arrowhead.
      Painter.drawArc(QRectF(2.5, 2.5, 11, 11), 90 * 16, 270 * 16);
      Painter.setPen(Qt::NoPen);
      Painter.setBrush(QColor(20, 90, 170));
      Painter.drawPolygon(QPolygonF{{8, 0.5}, {12, 3}, {8, 5.5}});
      break;
    }
    case TBitBtnKind::Custom:
      break;
  }
  // The painter is still alive here, so it must let go of the pixmap before the icon takes it.
  Painter.end();
  return QIcon(P);
}

// The drawn picture is an argument, so it is painted at each call for these kinds, whether or not
// ThemeIcon ends up using it.
QIcon ButtonPicture(TBitBtnKind Kind) {
  switch (Kind) {
    case TBitBtnKind::Ok: return ThemeIcon({"dialog-ok", "dialog-apply"}, DrawnButtonPicture(Kind));
    case TBitBtnKind::Cancel: return ThemeIcon({"dialog-cancel", "process-stop"}, DrawnButtonPicture(Kind));
    case TBitBtnKind::Refresh: return ThemeIcon({"view-refresh"}, DrawnButtonPicture(Kind));
    case TBitBtnKind::Custom: return QIcon();
  }
  return QIcon();
}

}  // namespace

void SetControlFont(QWidget* Control, const std::string& Family, int PixelSize, bool Bold) {
  if (!Control) return;
  QFont F(InstalledFamily(Family));
  F.setFamilies({QString::fromUtf8(Family), InstalledFamily(Family)});
  F.setPixelSize(PixelSize);
  F.setBold(Bold);
  Control->setFont(F);
}

void SetHint(QWidget* Control, const std::string& HintText) {
  if (Control) Control->setToolTip(QString::fromUtf8(HintText));
}

std::string Hint(const QWidget* Control) { return Control ? Control->toolTip().toStdString() : std::string(); }

// Plain text keeps a caption such as "<b>" literal; by default Qt would guess that it is markup.
TLabel::TLabel(QWidget* Parent) : QLabel(Parent) { setTextFormat(Qt::PlainText); }

void TLabel::SetCaption(const std::string& CaptionText) { setText(QString::fromUtf8(CaptionText)); }
std::string TLabel::Caption() const { return text().toStdString(); }

void TLabel::SetColor(uint32_t Color) {
  QPalette P = palette();
  P.setColor(QPalette::Window, ColorOf(Color));
  setPalette(P);
  // A label does not fill its background by default, so the palette colour alone would not show.
  setAutoFillBackground(true);
}

void TLabel::SetFontColor(uint32_t Color) {
  QPalette P = palette();
  P.setColor(QPalette::WindowText, ColorOf(Color));
  setPalette(P);
}

void TLabel::mousePressEvent(QMouseEvent* Event) {
  QLabel::mousePressEvent(Event);
  // Fires on the press, not on the release as a button's click does.
  if (Event->button() == Qt::LeftButton && OnClick) OnClick();
}

TPanel::TPanel(QWidget* Parent) : QFrame(Parent) {
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
}

void TPanel::SetCaption(const std::string& CaptionText) {
  FCaption = QString::fromUtf8(CaptionText);
  // QFrame knows nothing of FCaption, so without this request the old text would stay on screen.
  update();
}

std::string TPanel::Caption() const { return FCaption.toStdString(); }

void TPanel::mousePressEvent(QMouseEvent* Event) {
  QFrame::mousePressEvent(Event);
  if (Event->button() == Qt::LeftButton && OnClick) OnClick();
}

void TPanel::paintEvent(QPaintEvent* Event) {
  QFrame::paintEvent(Event);
  if (FCaption.isEmpty()) return;
  QPainter Painter(this);
  Painter.setPen(palette().color(QPalette::WindowText));
  Painter.drawText(contentsRect().adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   FCaption);
}

TButton::TButton(const std::string& CaptionText, QWidget* Parent, TBitBtnKind Kind)
    : QPushButton(QString::fromUtf8(CaptionText), Parent) {
  if (Kind != TBitBtnKind::Custom) {
    setIcon(ButtonPicture(Kind));
    setIconSize(QSize(16, 16));
  }
  // OnClick is looked up at each click, so the owner may set or replace it after construction.
  connect(this, &QPushButton::clicked, this, [this] {
    if (OnClick) OnClick();
  });
}

std::string TButton::Caption() const { return text().toStdString(); }

TEdit::TEdit(QWidget* Parent) : QLineEdit(Parent) {}

void TEdit::SetText(const std::string& Text) { setText(QString::fromUtf8(Text)); }
std::string TEdit::Text() const { return text().toStdString(); }

TCommandBox::TCommandBox(QWidget* Parent) : QComboBox(Parent) {
  setEditable(true);
  // The history is the owner's: Enter adds nothing by itself, and nothing
  // completes or reorders the typed line.
  setInsertPolicy(QComboBox::NoInsert);
  // Must follow setEditable(true), which creates the line edit and its completer; before that
  // there is nothing to remove.
  setCompleter(nullptr);
  setDuplicatesEnabled(true);
  // The box filters its own events, and so sees a key before QComboBox handles it.
  installEventFilter(this);
}

void TCommandBox::SetText(const std::string& Text) { setEditText(QString::fromUtf8(Text)); }
std::string TCommandBox::Text() const { return currentText().toStdString(); }
int TCommandBox::HistoryCount() const { return count(); }

std::string TCommandBox::HistoryItem(int Index) const {
  if (Index < 0 || Index >= count()) return {};
  return itemText(Index).toStdString();
}

void TCommandBox::AddHistory(const std::string& Line) {
  // Adding the first item would make it the current one and replace the line.
  const QString Typed = currentText();
  // The box's own signals stay silent while the text changes and is put back, so listeners do not
  // take it for typing.
  const QSignalBlocker Block(this);
  addItem(QString::fromUtf8(Line));
  setEditText(Typed);
}

// The line edit's focus proxy is the box, so the application delivers the
// keys to the box, which passes them on to the line edit directly.
bool TCommandBox::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched != this) return QComboBox::eventFilter(Watched, Event);
  if (Event->type() == QEvent::KeyPress) {
    auto* Key = static_cast<QKeyEvent*>(Event);
    // The owner gets Code by reference and sets it to 0 to consume the key. Original tells that
    // apart from a key with no code, which skips OnKeyDown and must still reach the box. Changing
    // Code to another non-zero value does not alter the event passed on.
    const uint16_t Original = VirtualKeyOf(*Key);
    uint16_t Code = Original;
    if (Code != 0 && OnKeyDown) OnKeyDown(Code, ShiftStateOf(*Key));
    if (Original != 0 && Code == 0) return true;   // the owner took the key
  } else if (Event->type() == QEvent::FocusIn) {
    // Reactivating the window or closing a popup gives the focus back without the user moving
    // there, so neither counts as entering.
    const auto Reason = static_cast<QFocusEvent*>(Event)->reason();
    if (Reason != Qt::ActiveWindowFocusReason && Reason != Qt::PopupFocusReason && OnEnter) OnEnter();
  }
  return QComboBox::eventFilter(Watched, Event);
}

TMemo::TMemo(QWidget* Parent) : QPlainTextEdit(Parent) { setReadOnly(true); }

void TMemo::SetText(const std::string& Text) { setPlainText(QString::fromUtf8(Text)); }
