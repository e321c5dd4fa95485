#pragma once
// Time and work off the window's thread: a one-shot timer, and a task that
// runs its work as a job of the pool (Work.h) and its end on the window's
// thread. A task's work must not touch the drive table, the current
// directory or anything of the window: give it native paths and values.

#include <functional>
#include <memory>

class TJob;

class QObject;
class QTimer;

class TTimer {
 public:
  TTimer();
  ~TTimer();
  // (Re)starts the timer; OnTimer runs once, Ms from now.
  void Start(int Ms);
  void Stop();
  bool Active() const;
  int RemainingMs() const;
  std::function<void()> OnTimer;

 private:
  std::unique_ptr<QTimer> FTimer;
};

class TBackgroundTask {
 public:
  TBackgroundTask();
  ~TBackgroundTask();   // waits for work still running; its end is dropped
  TBackgroundTask(const TBackgroundTask&) = delete;
  TBackgroundTask& operator=(const TBackgroundTask&) = delete;

  // Runs Work off the window's thread, then Done on the window's thread.
  // False, and nothing runs, while earlier work has not ended. Work that
  // throws ends there: Done still runs, and Error tells why.
  bool Run(std::function<void()> Work, std::function<void()> Done);
  bool Running() const { return FRunning; }
  // Of the last work that ended: 0, or the errno it failed with (ENOMEM
  // when memory ran out).
  int Error() const { return FError; }

 private:
  std::unique_ptr<QObject> FReceiver;   // Done is delivered through it
  std::shared_ptr<TJob> FJob;
  bool FRunning = false;
  int FError = 0;
};

// Processor time of the whole process so far, in milliseconds.
double ProcessCpuMs();
