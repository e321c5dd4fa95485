#pragma once
// The progress message: a caption and one bold, centred text, shown while a
// long operation runs on the same thread.

#include <QWidget>
#include <string>

class TLabel;

class TfmAnyMessage : public QWidget {
  Q_OBJECT
 public:
  explicit TfmAnyMessage(QWidget* Parent = nullptr);
  TLabel* lbInformation;
};

extern TfmAnyMessage* fmAnyMessage;

// Shows the window and paints it before returning.
void ShowAnyMessage(const std::string& Caption, const std::string& Text);
void HideAnyMessage();
