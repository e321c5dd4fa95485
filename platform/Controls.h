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
  void SetColor(uint32_t Color);        // background
  void SetFontColor(uint32_t Color);
  std::function<void()> OnClick;
 protected:
  void mousePressEvent(QMouseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
 private:
  std::string FCaption;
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
