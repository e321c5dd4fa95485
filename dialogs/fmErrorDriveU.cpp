/*
 * Asks for another drive letter through one shared modal dialog. AskOtherDrive puts the caller's
 * letter in the drive box, runs the dialog and copies the choice back after OK.
 */
#include "dialogs/fmErrorDriveU.h"

#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/DriveBox.h"

constinit TOnFirstUse<TfmErrorDrive> fmErrorDrive;

TfmErrorDrive::TfmErrorDrive(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral("Ошибка!!!"));
  SetControlFont(this, "MS Sans Serif", 11);
  setFixedSize(296, 104);

  lbNotReady = new TLabel(this);
  lbNotReady->setGeometry(8, 8, 257, 20);
  SetControlFont(lbNotReady, "MS Sans Serif", 16);
  lbNotReady->SetCaption("Нет дискеты или диск не найден.");

  lbChooseDrive = new TLabel(this);
  lbChooseDrive->setGeometry(8, 40, 150, 16);
  SetControlFont(lbChooseDrive, "MS Sans Serif", 13);
  lbChooseDrive->SetCaption("Выберите другой диск:");

  dcbxDrive = new TDriveComboBox(this);
  dcbxDrive->setGeometry(160, 40, 130, 19);

  bbOk = new TButton("OK", this, TBitBtnKind::Ok);
  bbOk->setGeometry(216, 72, 75, 25);
  bbOk->setDefault(true);
  bbOk->OnClick = [this] {
    // Hiding the window ends exec() but sets no result, so the 1 that AskOtherDrive tests for is
    // set here.
    setResult(1);
    bbOkClick();
  };

  setTabOrder(dcbxDrive, bbOk);
}

void TfmErrorDrive::FormShow() { dcbxDrive->setFocus(Qt::OtherFocusReason); }

void TfmErrorDrive::bbOkClick() { hide(); }

void TfmErrorDrive::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  CenterOnScreen(this);
  FormShow();
}

// QDialog sends Esc and window close requests here; doing nothing keeps the dialog up until OK.
void TfmErrorDrive::reject() {}

bool AskOtherDrive(char& Letter) {
  // The dialog is reused between calls, so the drives are listed anew before the caller's letter
  // is selected.
  fmErrorDrive->dcbxDrive->RefreshDrives();
  fmErrorDrive->dcbxDrive->SetDrive(Letter);
  fmErrorDrive->setResult(0);
  if (fmErrorDrive->exec() != 1) return false;
  Letter = fmErrorDrive->dcbxDrive->Drive();
  return true;
}
