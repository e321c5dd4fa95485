// The pool's jobs: an exception becomes the caller's error, a job given up
// after a cancel goes on alone, and the process's end waits for every job.
#include "platform/Work.h"

#include "Limits.h"
#include "platform/Parallel.h"
#include "platform/Worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct TThrowCase {
  const char* Name;
  void (*Throw)();
  int Error;
};

const TThrowCase cThrows[] = {
    {"bad_alloc", [] { throw std::bad_alloc(); }, ENOMEM},
    {"system_error", [] { throw std::system_error(EACCES, std::generic_category()); }, EACCES},
    {"other", [] { throw std::runtime_error("?"); }, EIO},
};

// Each front end gives the caller the job's error, and the program goes on.
TEST(Work, AnExceptionInAJobReachesTheCallerAsAnError) {
  for (const TThrowCase& C : cThrows) {
    SCOPED_TRACE(C.Name);
    auto Job = MakeJob([Throw = C.Throw](TJob&) { Throw(); });
    TJob::Submit(Job);
    Job->Wait();
    EXPECT_EQ(Job->Error(), C.Error);
    EXPECT_TRUE(Job->Exception());
    EXPECT_EQ(RunInWorker([Throw = C.Throw] { Throw(); }), C.Error);
    EXPECT_EQ(RunInWorker(MakeJob([Throw = C.Throw](TJob&) { Throw(); }, std::make_shared<TProgress>())), C.Error);
  }
  EXPECT_EQ(RunInWorker([] {}), 0);
}

// Memory that really runs out: each front end reports ENOMEM, and the
// pool's threads, made before, still serve.
TEST(Work, OutOfMemoryInAJobIsENOMEM) {
  MC_SKIP_UNDER_ADDRESS_LIMIT();
  if (!InChild()) {
    EXPECT_TRUE(PassesInChild("Work.OutOfMemoryInAJobIsENOMEM"));
    return;
  }
  RunParts(UsableCores(), [](unsigned) {});   // the threads exist before the limit
  const auto Huge = [] {
    std::vector<char> Block(size_t{1} << 32);
    Block[0] = 1;
  };
  LimitAddressSpace(16 << 20);
  auto Job = MakeJob([Huge](TJob&) { Huge(); });
  TJob::Submit(Job);
  Job->Wait();
  const int JobError = Job->Error();
  const int WorkerError = RunInWorker(Huge);
  bool PartsThrew = false;
  try {
    RunParts(4, [Huge](unsigned Part) {
      if (Part == 2) Huge();
    });
  } catch (const std::bad_alloc&) {
    PartsThrew = true;
  }
  LimitAddressSpace(RLIM_INFINITY);
  EXPECT_EQ(JobError, ENOMEM);
  EXPECT_EQ(WorkerError, ENOMEM);
  EXPECT_TRUE(PartsThrew);
}

// A job given up in a read-only stretch goes on with what it owns; once it
// leaves the stretch it learns it was given up, and when it ends its state
// and outcome go with it.
TEST(Work, AJobGivenUpRunsOnAloneAndItsOutcomeIsDropped) {
  auto Progress = std::make_shared<TProgress>();
  auto Release = std::make_shared<std::atomic<bool>>(false);
  auto Learned = std::make_shared<std::atomic<int>>(0);
  auto Job = MakeJob<std::vector<int>>(
      [Release, Learned](TJobOf<std::vector<int>>& Self) {
        Self.Progress()->BeginReadOnly();
        while (!*Release) std::this_thread::sleep_for(1ms);
        *Learned = Self.Progress()->EndReadOnly() ? 1 : 2;
        Self.Outcome.assign(1000, 7);
      },
      Progress);
  TJob::Submit(Job);
  std::weak_ptr<TJob> Watch = Job;
  Progress->Cancel();
  while (!Progress->TryAbandon()) std::this_thread::sleep_for(1ms);
  Job.reset();   // the caller goes on without it
  EXPECT_FALSE(Watch.expired());
  *Release = true;
  for (int I = 0; I < 2000 && !Watch.expired(); ++I) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(Watch.expired()) << "the job's state outlived its end";
  EXPECT_EQ(*Learned, 2);
  EXPECT_TRUE(Progress->Abandoned());
  EXPECT_FALSE(Progress->TryAbandon()) << "given up once";
}

// A job that leaves its read-only stretch first can no longer be given up.
TEST(Work, AJobOutOfItsReadOnlyStretchIsNotGivenUp) {
  TProgress Progress;
  EXPECT_FALSE(Progress.TryAbandon());
  Progress.BeginReadOnly();
  EXPECT_TRUE(Progress.EndReadOnly());
  EXPECT_FALSE(Progress.TryAbandon());
  EXPECT_FALSE(Progress.Abandoned());
}

// Parts inside jobs, more jobs than the pool has threads: the callers do
// their parts themselves, so none waits for a helper queued behind it.
TEST(Work, PartsInsideManyJobsNeverWaitForEachOther) {
  std::atomic<int> Parts{0};
  std::vector<std::shared_ptr<TJobOf<TNoOutcome>>> Jobs;
  for (int I = 0; I < 100; ++I) {
    Jobs.push_back(MakeJob([&Parts](TJob&) {
      RunParts(8, [&Parts](unsigned) {
        std::this_thread::sleep_for(1ms);
        ++Parts;
      });
    }));
    TJob::Submit(Jobs.back());
  }
  for (const auto& Job : Jobs) Job->Wait();
  EXPECT_EQ(Parts, 800);
  const unsigned Threads = PoolThreads();
  RunParts(8, [](unsigned) {});
  EXPECT_EQ(PoolThreads(), Threads) << "threads are kept, not made again";
}

std::string ExitMark(pid_t Parent) { return "/tmp/mc-work-exit-" + std::to_string(Parent); }

// The child's job is still running when the child's main returns.
TEST(Work, NoJobOutlivesThePoolAtExit) {
  if (InChild()) {
    TJob::Submit(MakeJob([Mark = ExitMark(getppid())](TJob&) {
      std::this_thread::sleep_for(300ms);
      std::ofstream(Mark) << "ended";
    }));
    return;
  }
  const std::string cMark = ExitMark(getpid());
  std::remove(cMark.c_str());
  EXPECT_TRUE(PassesInChild("Work.NoJobOutlivesThePoolAtExit"));
  std::ifstream Mark(cMark);
  std::string Text;
  Mark >> Text;
  EXPECT_EQ(Text, "ended") << "the process ended before its job";
  std::remove(cMark.c_str());
}

}  // namespace
