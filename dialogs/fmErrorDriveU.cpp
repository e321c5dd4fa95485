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

  Label1 = new TLabel(this);
  Label1->setGeometry(8, 8, 257, 20);
  SetControlFont(Label1, "MS Sans Serif", 16);
  Label1->SetCaption("Нет дискеты или диск не найден.");

  Label2 = new TLabel(this);
  Label2->setGeometry(8, 40, 150, 16);
  SetControlFont(Label2, "MS Sans Serif", 13);
  Label2->SetCaption("Выберите другой диск:");

  dcbxDrive = new TDriveComboBox(this);
  dcbxDrive->setGeometry(160, 40, 130, 19);

  bbOk = new TButton("OK", this, TBitBtnKind::Ok);
  bbOk->setGeometry(216, 72, 75, 25);
  bbOk->setDefault(true);
  bbOk->OnClick = [this] {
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

void TfmErrorDrive::reject() {}

bool AskOtherDrive(char& Letter) {
  fmErrorDrive->dcbxDrive->RefreshDrives();
  fmErrorDrive->dcbxDrive->SetDrive(Letter);
  fmErrorDrive->setResult(0);
  if (fmErrorDrive->exec() != 1) return false;
  Letter = fmErrorDrive->dcbxDrive->Drive();
  return true;
}
