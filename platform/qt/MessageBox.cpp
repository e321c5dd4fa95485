/*
 * Shows a message in an application-modal box and returns the answer as an ID constant. Hooks,
 * when set, replace the box and the beep, so no window appears.
 */
#include "platform/MessageBox.h"

#include "platform/Drives.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
TMessageBoxHook MessageBoxHook;
TBeepHook BeepHook;

QMessageBox::Icon IconOf(unsigned Flags) {
  // The icon is one value within these four bits, not a set of flags, so it is compared whole.
  switch (Flags & 0xF0) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}
}  // namespace

int ApplicationMessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
  if (MessageBoxHook) return MessageBoxHook(Text, Caption, Flags);
  QMessageBox Box(IconOf(Flags), QString::fromUtf8(Caption), QString::fromUtf8(DisplayText(Text)), QMessageBox::NoButton,
                  QApplication::activeWindow());
  Box.setWindowModality(Qt::ApplicationModal);
  // The low four bits choose the buttons; any value but MB_YESNO gets the single OK.
  if ((Flags & 0x0F) == MB_YESNO) {
    QPushButton* Yes = Box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* No = Box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    Box.setDefaultButton((Flags & MB_DEFBUTTON2) ? No : Yes);
    // Escape or closing the box counts as No, even where Yes is the default button.
    Box.setEscapeButton(No);
    Box.exec();
    return Box.clickedButton() == Yes ? IDYES : IDNO;
  }
  QPushButton* Ok = Box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  Box.setDefaultButton(Ok);
  Box.setEscapeButton(Ok);
  Box.exec();
  return IDOK;
}

void MessageBeep(unsigned Type) {
  if (BeepHook) {
    BeepHook(Type);
    return;
  }
  QApplication::beep();
}

void SetMessageBoxHook(TMessageBoxHook Hook) { MessageBoxHook = std::move(Hook); }
void SetBeepHook(TBeepHook Hook) { BeepHook = std::move(Hook); }
