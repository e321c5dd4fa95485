#include "dialogs/fmAnyMessageU.h"

#include "platform/Application.h"
#include "platform/Controls.h"

TfmAnyMessage* fmAnyMessage = nullptr;

TfmAnyMessage::TfmAnyMessage(QWidget* Parent)
    : QWidget(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral("Morvale Commander"));
  SetControlFont(this, "MS Sans Serif", 11);
  setFixedSize(480, 59);

  lbInformation = new TLabel(this);
  lbInformation->setGeometry(0, 8, 480, 51);
  SetControlFont(lbInformation, "MS Sans Serif", 13, true);
  lbInformation->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lbInformation->setWordWrap(true);
}

void ShowAnyMessage(const std::string& Caption, const std::string& Text) {
  if (!fmAnyMessage) fmAnyMessage = new TfmAnyMessage();
  fmAnyMessage->setWindowTitle(QString::fromUtf8(Caption));
  fmAnyMessage->lbInformation->SetCaption(Text);
  if (!fmAnyMessage->isVisible()) {
    CenterOnScreen(fmAnyMessage);
    fmAnyMessage->show();
  }
  fmAnyMessage->raise();
  ProcessMessages();
}

void HideAnyMessage() {
  if (fmAnyMessage && fmAnyMessage->isVisible()) fmAnyMessage->hide();
}
