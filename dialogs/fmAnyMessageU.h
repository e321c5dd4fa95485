#pragma once
// The progress message: a caption and one bold, centred text, shown while a
// long operation runs. With a progress to follow, the window also shows a
// bar of the bytes written, the figures, the speed and the time left, and
// the button "Отмена" (Esc too), which cancels the work. Work on many entries
// also shows the entry at work and the files done out of the total.

#include "platform/OnFirstUse.h"
#include "platform/Progress.h"

#include <QWidget>
#include <deque>
#include <string>
#include <utility>

class QTimer;
class TLabel;
class TButton;
class TProgressBar;

class TfmAnyMessage : public QWidget {
  Q_OBJECT
 public:
  explicit TfmAnyMessage(QWidget* Parent = nullptr);
  TLabel* lbInformation;
  TProgressBar* pbProgress;
  TLabel* lbEntry;   // the entry at work and the files done, for work on many
  TLabel* lbFiles;
  TLabel* lbBytes;
  TLabel* lbSpeed;
  TLabel* lbTimeLeft;
  TButton* bbCancel;

  // Follows Progress (null: the text alone). WhenWriting: the window stays
  // hidden until data is being written, so that a move that is a rename
  // shows nothing.
  void Follow(TProgressPtr Progress, bool WhenWriting);
  void Stop();
  void bbCancelClick();

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void Tick();
  void ShowNow();
  void PlaceFigures(bool EntryRow);

  TProgressPtr FProgress;
  bool FWhenWriting = false;
  bool FEntryRow = false;
  QTimer* FTimer;
  std::deque<std::pair<int64_t, int64_t>> FSamples;   // milliseconds, bytes done
};

extern TOnFirstUse<TfmAnyMessage> fmAnyMessage;

// Shows the window (application-modal: the main window takes no input while
// it is up) and returns; it is painted by the event loop that the work's wait
// keeps running, never by handling pending input here.
void ShowAnyMessage(const std::string& Caption, const std::string& Text, TProgressPtr Progress = nullptr,
                    bool WhenWriting = false);
void HideAnyMessage();
