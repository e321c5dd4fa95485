/*
 * Shows one message window, either as plain text or with the progress, speed and remaining time of
 * work described by a shared progress object. ShowAnyMessage sets the texts and hands the progress
 * to Follow, which resets the form and starts a timer; Tick then reads the progress object and
 * rewrites the figures until Stop drops it. The form only reads that object, apart from passing on
 * a cancel. Whether a progress is held decides the window's height, which controls show and what
 * Escape does.
 */
#include "dialogs/fmAnyMessageU.h"

#include "files/FileTexts.h"
#include "platform/Application.h"
#include "platform/Controls.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>

constinit TOnFirstUse<TfmAnyMessage> fmAnyMessage;

namespace {

// Ends where the message label does: top 8 plus height 51.
constexpr int cTextHeight = 59;
constexpr int cProgressHeight = 140;
constexpr int cEntryRow = 20;   // the row of the entry at work, when there is one
constexpr int cTickMs = 250;
constexpr int64_t cSpeedWindowMs = 3000;   // the speed is that of the last seconds

// Started once and never restarted, so sample times can be subtracted from each other at any
// point.
QElapsedTimer& Clock() {
  static QElapsedTimer C;
  if (!C.isValid()) C.start();
  return C;
}

// "0:07", "12:30", "1:05:00".
std::string DurationText(int64_t Seconds) {
  // 3900 seconds give 1 hour, 65 % 60 = 5 minutes and 0 seconds: "1:05:00".
  const int64_t Hours = Seconds / 3600, Minutes = Seconds / 60 % 60, Rest = Seconds % 60;
  char Text[32];
  if (Hours > 0)
    std::snprintf(Text, sizeof Text, "%lld:%02lld:%02lld", static_cast<long long>(Hours),
                  static_cast<long long>(Minutes), static_cast<long long>(Rest));
  else
    std::snprintf(Text, sizeof Text, "%lld:%02lld", static_cast<long long>(Minutes), static_cast<long long>(Rest));
  return Text;
}

// What a step that shows no figures says, after a cancel too: the window
// stays up until the work ends, so it tells what the work does meanwhile.
std::string StepText(TProgressStep Step, bool Cancelled, bool Finishing) {
  // Tested before the step, so it also replaces the figures while the step is still Copy or Idle.
  // Undo keeps its own text.
  if (Cancelled && Finishing && Step != TProgressStep::Undo) return "Отмена: завершается перемещение скопированного...";
  switch (Step) {
    case TProgressStep::Flush: return Cancelled ? "Отмена после записи на диск..." : "Запись на диск...";
    case TProgressStep::Remove: return Cancelled ? "Отмена: удаление исходных файлов останавливается..."
                                                 : "Удаление исходных файлов...";
    case TProgressStep::Undo: return Cancelled ? "Отмена: удаляются сделанные копии..." : "Удаляются сделанные копии...";
    case TProgressStep::Idle:
    case TProgressStep::Copy: break;
  }
  // Empty tells Tick to show the figures instead.
  return {};
}

}  // namespace

TfmAnyMessage::TfmAnyMessage(QWidget* Parent)
    : QWidget(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral("Morvale Commander"));
  SetControlFont(this, "MS Sans Serif", 11);
  setWindowModality(Qt::ApplicationModal);
  setFixedSize(480, cTextHeight);

  lbInformation = new TLabel(this);
  lbInformation->setGeometry(0, 8, 480, 51);
  SetControlFont(lbInformation, "MS Sans Serif", 13, true);
  lbInformation->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lbInformation->setWordWrap(true);

  lbEntry = new TLabel(this);
  lbEntry->setGeometry(16, 62, 238, 16);
  // Room for "файлов: 1 000 000 из 1 000 000".
  lbFiles = new TLabel(this);
  lbFiles->setGeometry(256, 62, 208, 16);
  lbFiles->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  pbProgress = new TProgressBar(this);
  lbBytes = new TLabel(this);
  lbSpeed = new TLabel(this);
  lbSpeed->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  lbTimeLeft = new TLabel(this);
  lbTimeLeft->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  bbCancel = new TButton("Отмена", this, TBitBtnKind::Cancel);
  bbCancel->OnClick = [this] { bbCancelClick(); };
  // No progress is held yet, so this places the controls without changing the window's height.
  PlaceFigures(false);
  for (QWidget* W : {static_cast<QWidget*>(pbProgress), static_cast<QWidget*>(lbBytes),
                     static_cast<QWidget*>(lbSpeed), static_cast<QWidget*>(lbTimeLeft),
                     static_cast<QWidget*>(bbCancel), static_cast<QWidget*>(lbEntry), static_cast<QWidget*>(lbFiles)})
    W->hide();

  FTimer = new QTimer(this);
  FTimer->setInterval(cTickMs);
  connect(FTimer, &QTimer::timeout, this, [this] { Tick(); });
}

// The figures sit below the entry row when there is one.
void TfmAnyMessage::PlaceFigures(bool EntryRow) {
  FEntryRow = EntryRow;
  const int Down = EntryRow ? cEntryRow : 0;
  pbProgress->setGeometry(16, 62 + Down, 448, 18);
  // Keeps the width Tick last chose, so a step text is not cut when the entry row appears under
  // it.
  lbBytes->setGeometry(16, 84 + Down, lbBytes->width() > 200 ? 448 : 200, 16);
  lbSpeed->setGeometry(216, 84 + Down, 120, 16);
  lbTimeLeft->setGeometry(336, 84 + Down, 128, 16);
  bbCancel->setGeometry(202, 106 + Down, 75, 25);
  lbEntry->setVisible(EntryRow);
  lbFiles->setVisible(EntryRow);
  if (FProgress) setFixedSize(480, cProgressHeight + Down);
}

void TfmAnyMessage::Follow(TProgressPtr Progress, bool WhenWriting) {
  FProgress = std::move(Progress);
  FWhenWriting = FProgress && WhenWriting;
  // Samples of earlier work would distort the new speed, as the counts start over.
  FSamples.clear();
  const bool Shown = FProgress != nullptr;
  for (QWidget* W : {static_cast<QWidget*>(pbProgress), static_cast<QWidget*>(lbBytes),
                     static_cast<QWidget*>(lbSpeed), static_cast<QWidget*>(lbTimeLeft),
                     static_cast<QWidget*>(bbCancel)})
    W->setVisible(Shown);
  setFixedSize(480, Shown ? cProgressHeight : cTextHeight);
  // Also hides the entry row left by earlier work; Tick brings it back once an entry is named.
  PlaceFigures(false);
  bbCancel->setEnabled(true);
  pbProgress->SetPosition(0, 1);
  for (TLabel* L : {lbBytes, lbSpeed, lbTimeLeft, lbEntry, lbFiles}) L->SetCaption("");
  if (FProgress) {
    // Fills in the figures at once, so the window does not come up blank for the first 250 ms.
    Tick();
    FTimer->start();
  } else {
    FTimer->stop();
  }
  // With WhenWriting the window stays hidden here, and Tick shows it at the first step other than
  // Idle. Plain text is shown at once.
  if (!FWhenWriting) ShowNow();
}

void TfmAnyMessage::Stop() {
  FTimer->stop();
  FProgress.reset();
  FWhenWriting = false;
  hide();
}

void TfmAnyMessage::ShowNow() {
  // Centred only when coming up, so a window already on screen keeps its place.
  if (!isVisible()) {
    CenterOnScreen(this);
    show();
  }
  raise();
  activateWindow();
  // isVisible is true only once the window itself is shown, hence after show().
  if (bbCancel->isVisible()) bbCancel->setFocus();
}

void TfmAnyMessage::bbCancelClick() {
  if (!FProgress) return;
  // Only asks the work to stop: the progress stays held and the timer runs on, so Tick can report
  // how the cancel goes. The button is enabled again by the next Follow.
  FProgress->Cancel();
  bbCancel->setEnabled(false);
}

void TfmAnyMessage::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape && FProgress) {
    bbCancelClick();
    return;
  }
  QWidget::keyPressEvent(Event);
}

void TfmAnyMessage::Tick() {
  if (!FProgress) return;
  // Read once, so that the decision to show and the text below go by the same step.
  const TProgressStep Step = FProgress->Step;
  if (FWhenWriting && Step != TProgressStep::Idle) {
    FWhenWriting = false;
    ShowNow();
  }
  // Work that names its entries counts its files: the entry row comes up.
  const std::string Entry = FProgress->Entry();
  if (!Entry.empty() && !FEntryRow) PlaceFigures(true);
  const int64_t FilesDone = FProgress->FilesDone, FilesTotal = FProgress->FilesTotal;
  if (FEntryRow) {
    lbEntry->SetCaption(Entry);
    lbFiles->SetCaption("файлов: " + NumToText(FilesDone, 1, true) + " из " + NumToText(FilesTotal, 1, true));
  }
  // Work without bytes (a delete) goes by its files.
  const bool ByFiles = FEntryRow && FProgress->BytesTotal == 0;
  const int64_t Done = ByFiles ? FilesDone : int64_t(FProgress->BytesDone);
  const int64_t Total = ByFiles ? FilesTotal : int64_t(FProgress->BytesTotal);
  // A step's text takes the whole row, the figures beside it being empty.
  const std::string Text = StepText(Step, FProgress->Cancelled, FProgress->Finishing);
  // 448 spans the full row. Back at 200 the label ends at 216, where the speed begins.
  lbBytes->resize(Text.empty() ? 200 : 448, lbBytes->height());
  if (!Text.empty()) {
    pbProgress->SetPosition(0, -1);
    lbBytes->SetCaption(Text);
    lbSpeed->SetCaption("");
    lbTimeLeft->SetCaption("");
    return;
  }
  // A negative total means it is not known: the caption then gives only the amount done, and no
  // time left is shown.
  pbProgress->SetPosition(Done, Total);
  if (ByFiles) lbBytes->SetCaption("");   // what a first look before the count showed
  else lbBytes->SetCaption(Total >= 0 ? SizeToText(Done) + " из " + SizeToText(Total) : SizeToText(Done));

  const int64_t Now = Clock().elapsed();
  // At least two samples are kept, however old, so after a long gap between ticks the speed is
  // still measured against an earlier one.
  FSamples.emplace_back(Now, Done);
  while (FSamples.size() > 2 && Now - FSamples.front().first > cSpeedWindowMs) FSamples.pop_front();
  // With ticks every 250 ms the first speed comes at about the third tick; this also keeps zero
  // out of the division below.
  const int64_t Span = Now - FSamples.front().first;
  if (Span < 500) return;   // too early to say
  // Multiplied before dividing, or small counts would vanish: 40 files in 2000 ms give 40 * 1000 /
  // 2000 = 20 a second, while 40 / 2000 is already 0.
  const int64_t Speed = (Done - FSamples.front().second) * 1000 / Span;
  if (!ByFiles) lbSpeed->SetCaption(SizeToText(Speed) + "/с");
  // Rounded up, so unfinished work does not show 0:00: 1000 left at 300 a second gives 1299 / 300
  // = 4 seconds.
  if (Total >= 0 && Speed > 0) lbTimeLeft->SetCaption("осталось " + DurationText((Total - Done + Speed - 1) / Speed));
  else lbTimeLeft->SetCaption("");
}

void ShowAnyMessage(const std::string& Caption, const std::string& Text, TProgressPtr Progress, bool WhenWriting) {
  // Title and text go in before Follow, which may show the window straight away.
  fmAnyMessage->setWindowTitle(QString::fromUtf8(Caption));
  fmAnyMessage->lbInformation->SetCaption(Text);
  fmAnyMessage->Follow(std::move(Progress), WhenWriting);
}

void HideAnyMessage() {
  if (fmAnyMessage) fmAnyMessage->Stop();
}
