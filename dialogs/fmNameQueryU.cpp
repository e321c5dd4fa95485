/*
 * Asks for one line of text through a shared modal dialog. QueryName fills in the prompt and the
 * starting text, runs the dialog and reads the edit back if the result is 1. OK sets 1, Cancel and
 * Esc set 2, and both hide the window, which ends exec().
 */
#include "dialogs/fmNameQueryU.h"

#include "platform/Application.h"
#include "platform/Controls.h"

constinit TOnFirstUse<TfmNameQuery> fmNameQuery;
std::string LastQueryName;

TfmNameQuery::TfmNameQuery(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral("Morvale Commander"));
  SetControlFont(this, "MS Sans Serif", 11);
  setFixedSize(392, 96);

  lbQueryText = new TLabel(this);
  lbQueryText->move(8, 8);
  lbQueryText->setWordWrap(false);

  edQueryData = new TEdit(this);
  edQueryData->setGeometry(16, 32, 361, 21);
  lbQueryText->setBuddy(edQueryData);

  bbOk = new TButton("OK", this, TBitBtnKind::Ok);
  bbOk->setGeometry(224, 64, 75, 25);
  bbOk->setDefault(true);
  bbOk->OnClick = [this] { bbOkClick(); };

  bbCancel = new TButton("Отмена", this, TBitBtnKind::Cancel);
  bbCancel->setGeometry(304, 64, 75, 25);
  // An auto-default Cancel would become the default button on getting focus and take Enter away
  // from OK.
  bbCancel->setAutoDefault(false);
  bbCancel->OnClick = [this] { bbCancelClick(); };

  setTabOrder(edQueryData, bbOk);
  setTabOrder(bbOk, bbCancel);
}

void TfmNameQuery::FormShow() {
  edQueryData->setFocus(Qt::OtherFocusReason);
  // With the whole text selected, the first character typed replaces the offered text.
  edQueryData->selectAll();
}

// The modal result tells the answer apart from a cancel; either hides the window.
void TfmNameQuery::bbOkClick() {
  setResult(1);
  hide();
}

void TfmNameQuery::bbCancelClick() {
  setResult(2);
  hide();
}

void TfmNameQuery::reject() { bbCancelClick(); }

void TfmNameQuery::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  CenterOnScreen(this);
  FormShow();
}

bool QueryName(const std::string& Prompt, std::string& Text) {
  fmNameQuery->lbQueryText->SetCaption(Prompt);
  // The edit has no caption of its own, so assistive tools get the prompt as its name, renewed
  // with each query.
  SetAccessibleName(fmNameQuery->edQueryData, Prompt);
  fmNameQuery->lbQueryText->adjustSize();   // one line; a long prompt is cut at the edge
  fmNameQuery->edQueryData->SetText(Text);
  fmNameQuery->setResult(0);
  if (fmNameQuery->exec() != 1) return false;
  Text = fmNameQuery->edQueryData->Text();
  LastQueryName = Text;
  return true;
}
