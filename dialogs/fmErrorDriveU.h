#pragma once
// The drive error dialog: the drive is not ready, choose another.

#include "platform/OnFirstUse.h"

#include <QDialog>

class TLabel;
class TButton;
class TDriveComboBox;

class TfmErrorDrive : public QDialog {
  Q_OBJECT
 public:
  explicit TfmErrorDrive(QWidget* Parent = nullptr);
  TLabel* lbNotReady;
  TLabel* lbChooseDrive;
  TDriveComboBox* dcbxDrive;
  TButton* bbOk;
  void FormShow();
  void bbOkClick();
 protected:
  void showEvent(QShowEvent* Event) override;
  void reject() override;   // no way to decline but OK; Esc does nothing
};

extern TOnFirstUse<TfmErrorDrive> fmErrorDrive;

// True on OK, with the chosen letter (lower case) in Letter.
bool AskOtherDrive(char& Letter);
