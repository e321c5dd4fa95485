#pragma once
// The plain controls of the windows, wrapped so that the logic passes its
// UTF-8 texts and gets its notifications without touching the toolkit.
// Colours are $00BBGGRR as the system writes them.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include "platform/Keys.h"

#include <functional>
#include <string>

// Font of a control: family as the designs name it ("Courier New",
// "MS Sans Serif"; the layer maps them to installed metric-compatible
// fonts), height in pixels.
void SetControlFont(QWidget* Control, const std::string& Family, int PixelSize, bool Bold = false);
// The family a design names, or the installed one that stands in for it.
QString InstalledFamily(const std::string& Family);
void SetHint(QWidget* Control, const std::string& Hint);   // tooltip
// The contrast of two colours as accessibility guidelines count it: 1 for
// the same luminance, 21 for black on white; 4.5 is readable text.
double ContrastRatio(const QColor& A, const QColor& B);
// Text colours aim this high: the guidelines' 4.5, and a margin for thin
// anti-aliased glyphs, whose pixels never quite reach their colour.
constexpr double cReadableText = 6.0;
// Colour, its hue kept, made lighter or darker away from Against until the
// two reach Ratio (as far as black or white can go).
QColor Contrasting(const QColor& Colour, const QColor& Against, double Ratio = cReadableText);
std::string Hint(const QWidget* Control);
// What a screen reader says for a control: its name, and a description read
// after it. Setting a different text announces the change.
void SetAccessibleName(QWidget* Control, const std::string& Name);
void SetAccessibleDescription(QWidget* Control, const std::string& Description);

// A label hidden on purpose holds its caption for the window; a screen
// reader neither meets it in a panel nor hears of its changes.
class TLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLabel(QWidget* Parent = nullptr);
  void SetCaption(const std::string& Caption);
  std::string Caption() const;
  // With both set, the background is shaded as far as the text needs to
  // stay readable on it.
  void SetColor(uint32_t Color);        // background
  void SetFontColor(uint32_t Color);
  // The palette's link colour, made readable on the label's background.
  void SetLinkColor();
  std::function<void()> OnClick;
 protected:
  void mousePressEvent(QMouseEvent* Event) override;
  // A label that takes the focus (a link) is clicked with Enter or Space too,
  // and shows where the focus is.
  void keyPressEvent(QKeyEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
 private:
  void ShowColors();
  std::string FCaption;
  QColor FColor, FFontColor;   // invalid: the palette's
  bool FTextPending = false;   // hidden on purpose: the caption is not shown yet
};

// A panel paints its caption itself; a screen reader reads it as a line of
// text whose name is the caption (or the accessible name, when one is set),
// and hears of every change.
class TPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TPanel(QWidget* Parent = nullptr);
  // A panel with a caption shows it left-aligned, vertically centred.
  void SetCaption(const std::string& Caption);
  std::string Caption() const;
  std::function<void()> OnClick;
 protected:
  void mousePressEvent(QMouseEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;
 private:
  QString FCaption;
};

enum class TBitBtnKind { Custom, Ok, Cancel, Refresh };

class TButton : public QPushButton {
  Q_OBJECT
 public:
  explicit TButton(const std::string& Caption, QWidget* Parent = nullptr,
                   TBitBtnKind Kind = TBitBtnKind::Custom);
  std::string Caption() const;
  std::function<void()> OnClick;
 protected:
  void changeEvent(QEvent* Event) override;
 private:
  TBitBtnKind FKind;
};

class TEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TEdit(QWidget* Parent = nullptr);
  void SetText(const std::string& Text);
  std::string Text() const;
};

// The command line: an editable combo box with an unsorted history.
class TCommandBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TCommandBox(QWidget* Parent = nullptr);
  void SetText(const std::string& Text);
  std::string Text() const;
  int HistoryCount() const;
  std::string HistoryItem(int Index) const;
  void AddHistory(const std::string& Line);
  // Takes the focus and inserts Text at the line's cursor: what was typed
  // elsewhere goes on the line, and nothing of the line is replaced.
  void TypeText(const std::string& Text);
  std::function<void(uint16_t& Key, TShiftState Shift)> OnKeyDown;
  std::function<void()> OnEnter;       // focus moved in
 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
 private:
  bool FFocusedByPress = false;   // the press being delivered brought the focus in
};

class TMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TMemo(QWidget* Parent = nullptr);
  void SetText(const std::string& Text);
};

// A bar of how much of some work is done; a busy bar while the whole is not
// known.
class TProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  explicit TProgressBar(QWidget* Parent = nullptr);
  // Total below 0: busy, no percentage.
  void SetPosition(int64_t Done, int64_t Total);
  bool Busy() const { return maximum() == 0; }
};
