#include "platform/Parallel.h"

#include "platform/Work.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

unsigned UsableCores() {
  cpu_set_t Set;
  unsigned Cores = sched_getaffinity(0, sizeof Set, &Set) == 0 ? static_cast<unsigned>(CPU_COUNT(&Set))
                                                                : std::thread::hardware_concurrency();
  return std::clamp(Cores, 1u, 8u);
}

// The parts run on the caller's thread and on the pool's threads that are
// free. The caller always takes parts itself and waits only for parts that
// have started, so a RunParts inside a job never waits for a helper queued
// behind it. A part that throws (out of memory, say) must not end the
// program: every started part ends, and the first part's exception goes on
// to the caller.
void RunParts(unsigned Parts, const std::function<void(unsigned)>& Work) {
  if (Parts == 0) return;
  std::vector<std::exception_ptr> Errors(Parts);
  std::atomic<unsigned> Next{0};
  auto TakeParts = [&] {
    for (unsigned Part = Next++; Part < Parts; Part = Next++) {
      try {
        Work(Part);
      } catch (...) {
        Errors[Part] = std::current_exception();
      }
    }
  };
  {
    THelpers Helpers(TakeParts);
    Helpers.Start(Parts - 1);
    TakeParts();
  }
  for (const std::exception_ptr& Error : Errors)
    if (Error) std::rethrow_exception(Error);
}

void RunTasks(size_t Count, const std::function<void(size_t)>& Task) {
  std::atomic<size_t> Next{0};
  const auto Threads = static_cast<unsigned>(std::min<size_t>(Count, UsableCores()));
  RunParts(Threads, [&](unsigned) {
    for (size_t I = Next++; I < Count; I = Next++) Task(I);
  });
}

void ReleaseFreedMemory() { malloc_trim(0); }

// Work.cpp's pool, told of forks.
void WatchForks(void (*Prepare)(), void (*Parent)(), void (*Child)()) { pthread_atfork(Prepare, Parent, Child); }
