#include "platform/Work.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

// The system's part (platform/linux/Parallel.cpp) calls these around a
// fork: the child has none of the pool's threads, so it starts a pool of its
// own.
void WatchForks(void (*Prepare)(), void (*Parent)(), void (*Child)());

namespace {

class TPool;
TPool& Pool();

// Past this many threads the pool makes no more; work that finds none free
// then runs where it is submitted. Helpers nest (a sort inside a listing
// inside a job), so the bound stays well above the cores.
constexpr unsigned cMaxThreads = 64;

struct TTask {
  TJobPtr Job;   // null for a helper
  std::function<void()> Run;   // never throws
  std::function<bool()> GivenUp;   // a helper's: whether the job it helps was given up
};

struct TWorker {
  std::thread Thread;
  TJobPtr Current;
  std::function<bool()> CurrentGivenUp;
  bool Exited = false;
};

// Shared with the threads, so that a thread let go at exit still has it.
struct TPoolState {
  std::mutex Lock;
  std::condition_variable Ready;     // a task is queued, or the pool stops
  std::condition_variable Changed;   // a task or a thread ended
  std::deque<TTask> Queue;
  std::list<TWorker> Workers;        // a list: a worker stays in place
  unsigned Idle = 0;
  bool Stopping = false;
};

// A helper is given up with the job it helps.
bool GivenUp(const TWorker& W) {
  if (W.CurrentGivenUp && W.CurrentGivenUp()) return true;
  return W.Current && W.Current->Progress() && W.Current->Progress()->Abandoned();
}

void Serve(std::shared_ptr<TPoolState> State, TWorker* Me) {
  std::unique_lock<std::mutex> Lock(State->Lock);
  for (;;) {
    ++State->Idle;
    State->Ready.wait(Lock, [&] { return State->Stopping || !State->Queue.empty(); });
    --State->Idle;
    if (State->Queue.empty()) break;
    TTask Task = std::move(State->Queue.front());
    State->Queue.pop_front();
    Me->Current = Task.Job;
    Me->CurrentGivenUp = std::move(Task.GivenUp);
    Lock.unlock();
    Task.Run();
    Task = TTask();
    Lock.lock();
    Me->Current = nullptr;
    Me->CurrentGivenUp = nullptr;
    State->Changed.notify_all();
  }
  Me->Exited = true;
  State->Changed.notify_all();
}

class TPool {
 public:
  TPool() {
    WatchForks([] { Pool().FState->Lock.lock(); }, [] { Pool().FState->Lock.unlock(); },
               [] {
                 // The old state is the parent's threads' (its lock is held):
                 // it is kept as it is, never destroyed.
                 [[maybe_unused]] static std::shared_ptr<TPoolState>* volatile Parents = nullptr;   // kept reachable
                 Parents = new std::shared_ptr<TPoolState>(std::move(Pool().FState));
                 Pool().FState = std::make_shared<TPoolState>();
               });
  }

  // Queues the task for a free thread, making one when none is free; false,
  // and the task left as it was, when there is none to be had.
  bool Post(TTask& Task) {
    std::lock_guard<std::mutex> Lock(FState->Lock);
    if (FState->Stopping) return false;
    try {
      if (FState->Idle <= FState->Queue.size()) {
        if (FState->Workers.size() >= cMaxThreads) return false;
        FState->Workers.emplace_back();
        try {
          TWorker* Worker = &FState->Workers.back();
          Worker->Thread = std::thread(Serve, FState, Worker);
        } catch (...) {
          FState->Workers.pop_back();
          return false;
        }
      }
      FState->Queue.push_back(std::move(Task));
    } catch (...) {
      return false;
    }
    FState->Ready.notify_one();
    return true;
  }

  unsigned Threads() {
    std::lock_guard<std::mutex> Lock(FState->Lock);
    return static_cast<unsigned>(FState->Workers.size());
  }

  // Every task queued or running ends first; only a thread on a job given
  // up while it only reads is let go.
  ~TPool() {
    std::unique_lock<std::mutex> Lock(FState->Lock);
    FState->Stopping = true;
    FState->Ready.notify_all();
    FState->Changed.wait(Lock, [this] {
      for (const TWorker& W : FState->Workers)
        if (!W.Exited && !GivenUp(W)) return false;
      return true;
    });
    std::deque<TTask> Left = std::move(FState->Queue);
    std::list<TWorker> Workers = std::move(FState->Workers);
    Lock.unlock();
    for (TTask& Task : Left) Task.Run();
    for (TWorker& W : Workers) {
      if (!W.Thread.joinable()) continue;
      if (W.Exited) W.Thread.join();
      else W.Thread.detach();
    }
  }

 private:
  std::shared_ptr<TPoolState> FState = std::make_shared<TPoolState>();
  friend TPool& Pool();
};

TPool& Pool() {
  static TPool ThePool;
  return ThePool;
}

}  // namespace

struct TJob::TEnd {
  mutable std::mutex Lock;
  mutable std::condition_variable Done;
  bool Ended = false;
  int Error = 0;
  std::exception_ptr Exception;
};

TJob::TJob(TProgressPtr Progress) : FProgress(std::move(Progress)), FEnd(std::make_unique<TEnd>()) {}

TJob::~TJob() = default;

bool TJob::Ended() const {
  std::lock_guard<std::mutex> Lock(FEnd->Lock);
  return FEnd->Ended;
}

void TJob::Wait() const {
  std::unique_lock<std::mutex> Lock(FEnd->Lock);
  FEnd->Done.wait(Lock, [this] { return FEnd->Ended; });
}

int TJob::Error() const {
  std::lock_guard<std::mutex> Lock(FEnd->Lock);
  return FEnd->Error;
}

std::exception_ptr TJob::Exception() const {
  std::lock_guard<std::mutex> Lock(FEnd->Lock);
  return FEnd->Exception;
}

void TJob::Run(const std::function<void()>& WhenEnded) noexcept {
  std::exception_ptr Exception;
  try {
    Work();
  } catch (...) {
    Exception = std::current_exception();
  }
  // What the work held goes before anyone is told of its end.
  try {
    ReleaseWork();
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> Lock(FEnd->Lock);
    FEnd->Exception = Exception;
    FEnd->Error = Exception ? ErrorOfException(Exception) : 0;
  }
  if (WhenEnded) {
    try {
      WhenEnded();
    } catch (...) {
    }
  }
  {
    std::lock_guard<std::mutex> Lock(FEnd->Lock);
    FEnd->Ended = true;
  }
  FEnd->Done.notify_all();
}

void TJob::Submit(const TJobPtr& Job, std::function<void()> WhenEnded) {
  try {
    TTask Task{Job, [Job, WhenEnded] { Job->Run(WhenEnded); }, {}};
    if (Pool().Post(Task)) return;
  } catch (...) {
    // No room even for the task: the job runs here.
  }
  Job->Run(WhenEnded);
}

int ErrorOfException(const std::exception_ptr& Error) {
  if (!Error) return 0;
  try {
    std::rethrow_exception(Error);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  } catch (const std::system_error& E) {
    const bool Errno = E.code().category() == std::generic_category() || E.code().category() == std::system_category();
    return Errno && E.code().value() != 0 ? E.code().value() : EIO;
  } catch (...) {
    return EIO;
  }
}

struct THelpers::TState {
  std::mutex Lock;
  std::condition_variable Idle;
  std::function<void()> Help;
  const TProgress* Follows = nullptr;
  unsigned Active = 0;
  bool Closed = false;
};

THelpers::THelpers(std::function<void()> Help, const TProgress* Follows) : FState(std::make_shared<TState>()) {
  FState->Help = std::move(Help);
  FState->Follows = Follows;
}

THelpers::~THelpers() { Finish(); }

void THelpers::Start(unsigned Count) {
  for (unsigned I = 0; I < Count; ++I) {
    try {
      TTask Task{nullptr, [State = FState] {
                   {
                     std::lock_guard<std::mutex> Lock(State->Lock);
                     if (State->Closed) return;
                     ++State->Active;
                   }
                   try {
                     State->Help();
                   } catch (...) {
                   }
                   {
                     std::lock_guard<std::mutex> Lock(State->Lock);
                     --State->Active;
                   }
                   State->Idle.notify_all();
                 },
                 // Only while it helps: the job then waits for it, so its progress is there.
                 [State = FState] {
                   std::lock_guard<std::mutex> Lock(State->Lock);
                   return State->Active > 0 && State->Follows != nullptr && State->Follows->Abandoned();
                 }};
      if (!Pool().Post(Task)) return;
    } catch (...) {
      return;   // fewer helpers: the caller does the rest
    }
  }
}

void THelpers::Finish() {
  std::unique_lock<std::mutex> Lock(FState->Lock);
  FState->Closed = true;
  FState->Idle.wait(Lock, [this] { return FState->Active == 0; });
}

unsigned PoolThreads() { return Pool().Threads(); }
