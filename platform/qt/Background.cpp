#include "platform/Background.h"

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
  if (FThread.joinable()) FThread.join();
  FReceiver.reset();
}

bool TBackgroundTask::Run(std::function<void()> Work, std::function<void()> Done) {
  if (FRunning) return false;
  if (FThread.joinable()) FThread.join();
  FRunning = true;
  QObject* Receiver = FReceiver.get();
  auto Finish = [this, Done = std::move(Done)] {
    if (FThread.joinable()) FThread.join();
    FRunning = false;
    if (Done) Done();
  };
  try {
    FThread = std::thread([Receiver, Work = std::move(Work), Finish = std::move(Finish)]() mutable {
      Work();
      QMetaObject::invokeMethod(Receiver, std::move(Finish), Qt::QueuedConnection);
    });
  } catch (...) {
    FRunning = false;   // no thread to be had: nothing ran
    return false;
  }
  return true;
}

double ProcessCpuMs() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
