/*
 * Picks a thread count and runs numbered parts of a job, the calling thread taking part 0 itself.
 */
#include "platform/Parallel.h"

#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

unsigned UsableCores() {
  cpu_set_t Set;
  unsigned Cores = sched_getaffinity(0, sizeof Set, &Set) == 0 ? static_cast<unsigned>(CPU_COUNT(&Set))
                                                                : std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1.
  return std::clamp(Cores, 1u, 8u);
}

void RunParts(unsigned Parts, const std::function<void(unsigned)>& Work) {
  std::vector<std::thread> Threads;
  Threads.reserve(Parts);
  for (unsigned Part = 1; Part < Parts; ++Part) {
    try {
      Threads.emplace_back(Work, Part);
    } catch (...) {
      // No thread to be had: do the part here.
      Work(Part);
    }
  }
  Work(0);
  // Work is held by reference outside, so nothing may outlast this call.
  for (std::thread& T : Threads) T.join();
}
