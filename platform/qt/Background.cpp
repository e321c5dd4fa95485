#include "platform/Background.h"

#include "platform/Work.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <ctime>

TTimer::TTimer() : FTimer(std::make_unique<QTimer>()) {
  FTimer->setSingleShot(true);
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] {
    if (OnTimer) OnTimer();
  });
}

TTimer::~TTimer() = default;

void TTimer::Start(int Ms) { FTimer->start(Ms < 0 ? 0 : Ms); }
void TTimer::Stop() { FTimer->stop(); }
bool TTimer::Active() const { return FTimer->isActive(); }
int TTimer::RemainingMs() const { return FTimer->remainingTime(); }

TBackgroundTask::TBackgroundTask() : FReceiver(std::make_unique<QObject>()) {}

TBackgroundTask::~TBackgroundTask() {
  // The work ends first; an end it posted goes with the receiver, undelivered.
  if (FJob) FJob->Wait();
  FReceiver.reset();
}

bool TBackgroundTask::Run(std::function<void()> Work, std::function<void()> Done) {
  if (FRunning) return false;
  if (FJob) FJob->Wait();
  QObject* Receiver = FReceiver.get();
  std::shared_ptr<TJob> Job;
  try {
    Job = MakeJob([Work = std::move(Work)](TJob&) { Work(); });
  } catch (...) {
    return false;   // no room for the job: nothing ran
  }
  FRunning = true;
  FJob = Job;
  auto Finish = [this, Job, Done = std::move(Done)] {
    Job->Wait();
    FRunning = false;
    FError = Job->Error();
    if (Done) Done();
  };
  // The end is posted before the job counts as ended, so the receiver is
  // still there: the destructor waits for the job first.
  TJob::Submit(Job, [Receiver, Finish = std::move(Finish)]() mutable {
    QMetaObject::invokeMethod(Receiver, std::move(Finish), Qt::QueuedConnection);
  });
  return true;
}

double ProcessCpuMs() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
