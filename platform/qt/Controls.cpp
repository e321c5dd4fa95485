#include "platform/Controls.h"

#include "platform/Drives.h"
#include "platform/ImageList.h"
#include "platform/qt/ComboBoxAccessible.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>

#include <unicode/utf8.h>

namespace {

// Names are bytes. In a text the user edits, every byte that is not UTF-8
// travels as a lone surrogate U+DC80 + byte and comes back as that byte, so
// accepting or editing a proposal keeps the parts the user did not touch.
QString EditableText(const std::string& Text) {
  QString Out;
  Out.reserve(static_cast<qsizetype>(Text.size()));
  const auto Length = static_cast<int32_t>(Text.size());
  for (int32_t I = 0; I < Length;) {
    const int32_t Start = I;
    UChar32 C;
    U8_NEXT(Text.data(), I, Length, C);
    if (C < 0) {
      I = Start + 1;
      Out += QChar(static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(Text[Start])));
    } else {
      Out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&C), 1);
    }
  }
  return Out;
}

std::string EditedBytes(const QString& Text) {
  std::string Out;
  Out.reserve(static_cast<size_t>(Text.size()));
  for (qsizetype I = 0; I < Text.size(); ++I) {
    char32_t C = Text[I].unicode();
    if (QChar::isHighSurrogate(C) && I + 1 < Text.size() && Text[I + 1].isLowSurrogate()) {
      C = QChar::surrogateToUcs4(static_cast<char16_t>(C), Text[++I].unicode());
    } else if (C >= 0xDC80 && C <= 0xDCFF) {
      Out += static_cast<char>(C - 0xDC00);
      continue;
    } else if (QChar::isSurrogate(C)) {
      C = 0xFFFD;
    }
    char Buffer[4];
    int32_t Used = 0;
    U8_APPEND_UNSAFE(Buffer, Used, C);
    Out.append(Buffer, static_cast<size_t>(Used));
  }
  return Out;
}
// The bar moves in steps this fine; sizes past the int range still fit.
constexpr int cSteps = 1000;

QColor ColorOf(uint32_t C) { return QColor(int(C & 0xFF), int((C >> 8) & 0xFF), int((C >> 16) & 0xFF)); }

}  // namespace

// The family itself where it is installed, else its metric-compatible
// stand-in. One family, not a list: every family a font names is matched
// and given fallbacks on its first use, a missing one too.
QString InstalledFamily(const std::string& Family) {
  const QString Name = QString::fromUtf8(Family);
  QString Stand;
  if (Family == "Courier New") Stand = QStringLiteral("Liberation Mono");
  else if (Family == "MS Sans Serif") Stand = QStringLiteral("Liberation Sans");
  else return Name;
  static std::map<std::string, bool> Installed;
  auto Known = Installed.find(Family);
  if (Known == Installed.end()) Known = Installed.emplace(Family, QFontDatabase::hasFamily(Name)).first;
  return Known->second ? Name : Stand;
}

namespace {

// Relative luminance of a colour of the sRGB screen.
double Luminance(const QColor& C) {
  auto Linear = [](double V) { return V <= 0.04045 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4); };
  return 0.2126 * Linear(C.redF()) + 0.7152 * Linear(C.greenF()) + 0.0722 * Linear(C.blueF());
}

}  // namespace

double ContrastRatio(const QColor& A, const QColor& B) {
  const double La = Luminance(A), Lb = Luminance(B);
  return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
}

// Away from Against means towards whichever of black and white contrasts
// more with it; the lightness moves in small steps, so the colour changes
// no more than it must.
QColor Contrasting(const QColor& Colour, const QColor& Against, double Ratio) {
  if (ContrastRatio(Colour, Against) >= Ratio) return Colour;
  const bool Darker = ContrastRatio(Qt::black, Against) > ContrastRatio(Qt::white, Against);
  float Hue, Saturation, Lightness, Alpha;
  Colour.getHslF(&Hue, &Saturation, &Lightness, &Alpha);
  QColor Out = Colour;
  for (int Step = 0; Step < 100 && ContrastRatio(Out, Against) < Ratio; ++Step) {
    Lightness = std::clamp(Lightness + (Darker ? -0.01f : 0.01f), 0.0f, 1.0f);
    Out = QColor::fromHslF(Hue, Saturation, Lightness, Alpha);
  }
  return Out;
}

namespace {

// The picture in the button's text colour: a theme's picture of its own
// colours can vanish on a dark button.
QIcon RefreshPicture(const QColor& Colour) {
  return DrawnIcon([Colour](QPainter& Painter) {
    Painter.setPen(QPen(Colour, 2));
    Painter.drawArc(QRectF(2.5, 2.5, 11, 11), 90 * 16, 270 * 16);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(Colour);
    Painter.drawPolygon(QPolygonF{{8, 0.5}, {12, 3}, {8, 5.5}});
  });
}

void DrawButtonPicture(QPainter& Painter, TBitBtnKind Kind) {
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
    case TBitBtnKind::Refresh:
    case TBitBtnKind::Custom:
      break;
  }
}

QIcon DrawnButtonPicture(TBitBtnKind Kind) {
  return DrawnIcon([Kind](QPainter& Painter) { DrawButtonPicture(Painter, Kind); });
}

QIcon ButtonPicture(TBitBtnKind Kind, const QPalette& Palette) {
  switch (Kind) {
    case TBitBtnKind::Ok: return ThemeIcon({"dialog-ok", "dialog-apply"}, DrawnButtonPicture(Kind));
    case TBitBtnKind::Cancel: return ThemeIcon({"dialog-cancel", "process-stop"}, DrawnButtonPicture(Kind));
    case TBitBtnKind::Refresh: return RefreshPicture(Palette.color(QPalette::ButtonText));
    case TBitBtnKind::Custom: return QIcon();
  }
  return QIcon();
}

// A control hidden on purpose only holds a value for the window: a screen
// reader does not meet it among the panel's children.
bool HiddenOnPurpose(const QWidget* Widget) {
  return Widget->isHidden() && Widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

class TPanelAccessible : public QAccessibleWidget {
 public:
  explicit TPanelAccessible(TPanel* Panel) : QAccessibleWidget(Panel, QAccessible::Pane) {}
  int childCount() const override { return int(Children().size()); }
  QAccessibleInterface* child(int Index) const override {
    const QWidgetList Shown = Children();
    return Index >= 0 && Index < Shown.size() ? QAccessible::queryAccessibleInterface(Shown[Index]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* Child) const override {
    return Child ? int(Children().indexOf(qobject_cast<QWidget*>(Child->object()))) : -1;
  }
  // A panel that shows a caption is a line of text; one without, a container.
  QAccessible::Role role() const override {
    return static_cast<const TPanel*>(widget())->Caption().empty() ? QAccessible::Pane : QAccessible::StaticText;
  }
  QString text(QAccessible::Text Kind) const override {
    if (Kind == QAccessible::Name && widget()->accessibleName().isEmpty())
      return QString::fromUtf8(static_cast<const TPanel*>(widget())->Caption());
    return QAccessibleWidget::text(Kind);
  }

 private:
  QWidgetList Children() const {
    QWidgetList Shown;
    for (QObject* Object : widget()->children()) {
      auto* Child = qobject_cast<QWidget*>(Object);
      if (Child && !Child->isWindow() && !HiddenOnPurpose(Child)) Shown.append(Child);
    }
    return Shown;
  }
};

QAccessibleInterface* PanelAccessibleFactory(const QString& ClassName, QObject* Object) {
  (void)ClassName;
  auto* Panel = qobject_cast<TPanel*>(Object);
  return Panel ? new TPanelAccessible(Panel) : nullptr;
}

void AnnounceNameChange(QObject* Control) {
  QAccessibleEvent Event(Control, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&Event);
}

}  // namespace

void SetAccessibleName(QWidget* Control, const std::string& Name) {
  const QString Text = QString::fromUtf8(Name);
  if (Control && Control->accessibleName() != Text) Control->setAccessibleName(Text);
}

void SetAccessibleDescription(QWidget* Control, const std::string& Description) {
  const QString Text = QString::fromUtf8(Description);
  if (Control && Control->accessibleDescription() != Text) Control->setAccessibleDescription(Text);
}

void SetControlFont(QWidget* Control, const std::string& Family, int PixelSize, bool Bold) {
  if (!Control) return;
  QFont F(InstalledFamily(Family));
  F.setPixelSize(PixelSize);
  F.setBold(Bold);
  Control->setFont(F);
}

void SetHint(QWidget* Control, const std::string& HintText) {
  if (Control) Control->setToolTip(QString::fromUtf8(DisplayText(HintText)));
}

std::string Hint(const QWidget* Control) { return Control ? Control->toolTip().toStdString() : std::string(); }

TLabel::TLabel(QWidget* Parent) : QLabel(Parent) { setTextFormat(Qt::PlainText); }

// The caption keeps the Windows-side text; the label shows its real
// characters. A label hidden on purpose only holds its caption until it is
// shown: its text would tell a screen reader of changes nobody sees.
void TLabel::SetCaption(const std::string& CaptionText) {
  FCaption = CaptionText;
  FTextPending = HiddenOnPurpose(this);
  if (!FTextPending) setText(QString::fromUtf8(DisplayText(CaptionText)));
}

void TLabel::showEvent(QShowEvent* Event) {
  if (FTextPending) setText(QString::fromUtf8(DisplayText(FCaption)));
  FTextPending = false;
  QLabel::showEvent(Event);
}

std::string TLabel::Caption() const { return FCaption; }

void TLabel::SetColor(uint32_t Color) {
  FColor = ColorOf(Color);
  setAutoFillBackground(true);
  ShowColors();
}

void TLabel::SetFontColor(uint32_t Color) {
  FFontColor = ColorOf(Color);
  ShowColors();
}

void TLabel::SetLinkColor() {
  const QColor Back = FColor.isValid() ? FColor : palette().color(QPalette::Window);
  FFontColor = Contrasting(palette().color(QPalette::Link), Back);
  ShowColors();
}

// A design's grey strip with white text is short of readable: the strip
// darkens as far as the text needs, and the look stays the design's.
void TLabel::ShowColors() {
  QPalette P = palette();
  if (FFontColor.isValid()) P.setColor(QPalette::WindowText, FFontColor);
  if (FColor.isValid())
    P.setColor(QPalette::Window, FFontColor.isValid() ? Contrasting(FColor, FFontColor) : FColor);
  setPalette(P);
}

void TLabel::mousePressEvent(QMouseEvent* Event) {
  QLabel::mousePressEvent(Event);
  if (Event->button() == Qt::LeftButton && OnClick) OnClick();
}

void TLabel::keyPressEvent(QKeyEvent* Event) {
  const int Key = Event->key();
  if (OnClick && (Key == Qt::Key_Return || Key == Qt::Key_Enter || Key == Qt::Key_Space)) {
    OnClick();
    return;
  }
  QLabel::keyPressEvent(Event);
}

void TLabel::paintEvent(QPaintEvent* Event) {
  QLabel::paintEvent(Event);
  if (!hasFocus()) return;
  QPainter Painter(this);
  QStyleOptionFocusRect Frame;
  Frame.initFrom(this);
  Frame.rect = contentsRect();
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &Frame, &Painter, this);
}

TPanel::TPanel(QWidget* Parent) : QFrame(Parent) {
  static const bool Installed = (QAccessible::installFactory(PanelAccessibleFactory), true);
  (void)Installed;
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
}

void TPanel::SetCaption(const std::string& CaptionText) {
  const QString Caption = QString::fromUtf8(CaptionText);
  if (Caption == FCaption) return;
  FCaption = Caption;
  update();
  if (accessibleName().isEmpty()) AnnounceNameChange(this);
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
    : QPushButton(QString::fromUtf8(CaptionText), Parent), FKind(Kind) {
  if (Kind != TBitBtnKind::Custom) {
    setIcon(ButtonPicture(Kind, palette()));
    setIconSize(QSize(16, 16));
  }
  connect(this, &QPushButton::clicked, this, [this] {
    if (OnClick) OnClick();
  });
}

std::string TButton::Caption() const { return text().toStdString(); }

void TButton::changeEvent(QEvent* Event) {
  QPushButton::changeEvent(Event);
  if (Event->type() == QEvent::PaletteChange && FKind == TBitBtnKind::Refresh)
    setIcon(ButtonPicture(FKind, palette()));
}

TEdit::TEdit(QWidget* Parent) : QLineEdit(Parent) {}

void TEdit::SetText(const std::string& Text) { setText(EditableText(Text)); }
std::string TEdit::Text() const { return EditedBytes(text()); }

TCommandBox::TCommandBox(QWidget* Parent) : QComboBox(Parent) {
  static const bool Installed = (QAccessible::installFactory(ComboBoxAccessibleFactory<TCommandBox>), true);
  (void)Installed;
  setEditable(true);
  // The history is the owner's: Enter adds nothing by itself, and nothing
  // completes or reorders the typed line.
  setInsertPolicy(QComboBox::NoInsert);
  setCompleter(nullptr);
  setDuplicatesEnabled(true);
  installEventFilter(this);
  lineEdit()->installEventFilter(this);
}

void TCommandBox::SetText(const std::string& Text) { setEditText(EditableText(Text)); }
std::string TCommandBox::Text() const { return EditedBytes(currentText()); }
int TCommandBox::HistoryCount() const { return count(); }

std::string TCommandBox::HistoryItem(int Index) const {
  if (Index < 0 || Index >= count()) return {};
  return EditedBytes(itemText(Index));
}

void TCommandBox::AddHistory(const std::string& Line) {
  // Adding the first item would make it the current one and replace the line.
  const QString Typed = currentText();
  const QSignalBlocker Block(this);
  addItem(EditableText(Line));
  setEditText(Typed);
}

// Coming in selects the whole line (OnEnter); the cursor goes back where it
// stood before the text is put there.
void TCommandBox::TypeText(const std::string& Text) {
  QLineEdit* Edit = lineEdit();
  const int At = Edit->cursorPosition();
  setFocus(Qt::ShortcutFocusReason);
  Edit->deselect();
  Edit->setCursorPosition(At);
  Edit->insert(EditableText(Text));
}

// The line edit's focus proxy is the box, so the application delivers the
// keys to the box, which passes them on to the line edit directly.
// The press that brings the focus in would clear what OnEnter selected and
// place the cursor: the line edit does not get it.
bool TCommandBox::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == lineEdit() && Event->type() == QEvent::MouseButtonPress && FFocusedByPress) {
    FFocusedByPress = false;
    if (static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) return true;
  }
  if (Watched != this) return QComboBox::eventFilter(Watched, Event);
  if (Event->type() == QEvent::KeyPress) {
    auto* Key = static_cast<QKeyEvent*>(Event);
    const uint16_t Original = VirtualKeyOf(*Key);
    uint16_t Code = Original;
    if (Code != 0 && OnKeyDown) OnKeyDown(Code, ShiftStateOf(*Key));
    if (Original != 0 && Code == 0) return true;   // the owner took the key
  } else if (Event->type() == QEvent::FocusIn) {
    const auto Reason = static_cast<QFocusEvent*>(Event)->reason();
    if (Reason != Qt::ActiveWindowFocusReason && Reason != Qt::PopupFocusReason && OnEnter) OnEnter();
    // The application gives the focus just before it delivers the press that
    // caused it; a press that never reaches the line edit (the arrow) leaves
    // nothing behind.
    if (Reason == Qt::MouseFocusReason) {
      FFocusedByPress = true;
      QTimer::singleShot(0, this, [this] { FFocusedByPress = false; });
    }
  }
  return QComboBox::eventFilter(Watched, Event);
}

TMemo::TMemo(QWidget* Parent) : QPlainTextEdit(Parent) { setReadOnly(true); }

void TMemo::SetText(const std::string& Text) { setPlainText(QString::fromUtf8(DisplayText(Text))); }

TProgressBar::TProgressBar(QWidget* Parent) : QProgressBar(Parent) {
  setRange(0, cSteps);
  setValue(0);
  setTextVisible(true);
}

void TProgressBar::SetPosition(int64_t Done, int64_t Total) {
  if (Total < 0) {
    setRange(0, 0);
    return;
  }
  setRange(0, cSteps);
  const int64_t Clamped = std::clamp<int64_t>(Done, 0, Total);
  setValue(Total == 0 ? cSteps : static_cast<int>(Clamped * cSteps / Total));
}
