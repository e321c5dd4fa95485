#pragma once
// The name query: one line of text under a prompt, OK and Cancel.

#include "platform/OnFirstUse.h"

#include <QDialog>
#include <string>

class TLabel;
class TEdit;
class TButton;

class TfmNameQuery : public QDialog {
  Q_OBJECT
 public:
  explicit TfmNameQuery(QWidget* Parent = nullptr);
  TLabel* lbQueryText;
  TEdit* edQueryData;
  TButton* bbOk;
  TButton* bbCancel;
  void FormShow();
  void bbOkClick();
  void bbCancelClick();
 protected:
  void showEvent(QShowEvent* Event) override;
  void reject() override;   // Esc: the Cancel button's result
};

extern TOnFirstUse<TfmNameQuery> fmNameQuery;
extern std::string LastQueryName;

// True on OK, with the edited text (untrimmed, possibly empty) in Text and in
// LastQueryName; otherwise both stay as they were.
bool QueryName(const std::string& Prompt, std::string& Text);
