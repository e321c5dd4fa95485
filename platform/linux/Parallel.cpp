#include "platform/Parallel.h"

#include <malloc.h>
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

// A part that throws (out of memory, say) must not end the program: every
// thread is joined and the first part's exception goes on to the caller.
void RunParts(unsigned Parts, const std::function<void(unsigned)>& Work) {
  std::vector<std::exception_ptr> Errors(Parts);
  auto Guarded = [&](unsigned Part) {
    try {
      Work(Part);
    } catch (...) {
      Errors[Part] = std::current_exception();
    }
  };
  std::vector<std::thread> Threads;
  Threads.reserve(Parts);
  for (unsigned Part = 1; Part < Parts; ++Part) {
    try {
      Threads.emplace_back(Guarded, Part);
    } catch (...) {
      // No thread to be had: do the part here.
      Guarded(Part);
    }
  }
  Guarded(0);
  for (std::thread& T : Threads) T.join();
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
