#pragma once
// Work off the caller's thread: owned jobs on one pool of threads kept for
// the process's life.
//
// A job is owned state, never a lambda over a stack frame: a shared pointer
// holding its work, its progress (with the cancel flag), its outcome and the
// exception it ended with. The work is a callable taken by value into the
// job and called with the job itself, so what it needs it reaches through
// the job or through what it captured by value; a job that a cancel may
// leave running (see RunInWorker) then owns everything it touches.
//
// Failure contract: nothing here throws out of a job. An exception that
// leaves a job's work is caught on the pool's thread and kept; Error() gives
// it as an errno: ENOMEM for std::bad_alloc, the error's own value for a
// std::system_error of the system's or the generic category, EIO for any
// other.
//
// The pool makes threads on demand, up to a bound, and keeps them; it runs
// every job still queued or running at exit and joins its threads then, so
// no job outlives it. The one exception is a job given up while it only
// reads (TProgress::TryAbandon): its thread is let go, as it writes nothing
// more. When no thread is to be had, a job runs where it is submitted.

#include "platform/Progress.h"

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class TJob;
using TJobPtr = std::shared_ptr<TJob>;

class TJob {
 public:
  virtual ~TJob();
  TJob(const TJob&) = delete;
  TJob& operator=(const TJob&) = delete;

  // Null when nobody follows the job and nothing can cancel it.
  const TProgressPtr& Progress() const { return FProgress; }
  bool Cancelled() const { return FProgress && FProgress->Cancelled; }
  bool Ended() const;
  // Blocks until the job has ended (whatever it is told).
  void Wait() const;
  // 0, or the errno of the exception the work ended with; valid once ended.
  int Error() const;
  std::exception_ptr Exception() const;

  // Runs the job on the pool; WhenEnded (may be empty) then runs on the
  // pool's thread once the work has ended and released what it held, and
  // before Wait returns. With no thread to be had, both run here.
  static void Submit(const TJobPtr& Job, std::function<void()> WhenEnded = {});

 protected:
  explicit TJob(TProgressPtr Progress);
  virtual void Work() = 0;
  // Drops the work and what it captured.
  virtual void ReleaseWork() = 0;

 private:
  void Run(const std::function<void()>& WhenEnded) noexcept;

  TProgressPtr FProgress;
  struct TEnd;
  std::unique_ptr<TEnd> FEnd;
};

// A job with an outcome of type TOutcome that its work fills in.
template <class TOutcome>
class TJobOf final : public TJob {
 public:
  using TWork = std::function<void(TJobOf&)>;
  TJobOf(TWork Work, TProgressPtr Progress) : TJob(std::move(Progress)), FWork(std::move(Work)) {}
  TOutcome Outcome{};

 protected:
  void Work() override { FWork(*this); }
  void ReleaseWork() override { FWork = nullptr; }

 private:
  TWork FWork;
};

struct TNoOutcome {};

// Makes a job of Work (called with the job) and Progress. Work is copied or
// moved into the job: pass it what it needs by value, never by reference.
template <class TOutcome = TNoOutcome, class TWorkFn>
std::shared_ptr<TJobOf<TOutcome>> MakeJob(TWorkFn&& Work, TProgressPtr Progress = nullptr) {
  using TStored = std::decay_t<TWorkFn>;
  static_assert(!std::is_pointer_v<TStored> || std::is_function_v<std::remove_pointer_t<TStored>>,
                "a job owns its work: pass a callable, not a pointer to one");
  static_assert(std::is_invocable_v<TStored&, TJobOf<TOutcome>&>, "a job's work takes the job itself");
  return std::make_shared<TJobOf<TOutcome>>(typename TJobOf<TOutcome>::TWork(std::forward<TWorkFn>(Work)),
                                            std::move(Progress));
}

// The errno an exception stands for, as a job's Error() gives it.
int ErrorOfException(const std::exception_ptr& Error);

// Helpers for work that the caller does itself, with help from threads of
// the pool that are free: Help runs on up to Count of them. Finish (and the
// destructor) returns once every helper that started has ended, and no
// helper starts after it; so Help may use the caller's frame, and a caller
// that is itself a job never waits for a helper that is queued behind it.
// Help must not throw. Helpers of a job's work that may read a source that
// does not answer follow its progress: given up with it (TryAbandon), they
// are let go at exit as the job is.
class THelpers {
 public:
  explicit THelpers(std::function<void()> Help, const TProgress* Follows = nullptr);
  ~THelpers();
  THelpers(const THelpers&) = delete;
  THelpers& operator=(const THelpers&) = delete;
  // Asks for Count more helpers; fewer start when no threads are to be had.
  void Start(unsigned Count);
  void Finish();

 private:
  struct TState;
  std::shared_ptr<TState> FState;
};

// The threads the pool has made so far; they are kept.
unsigned PoolThreads();
