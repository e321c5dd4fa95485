#pragma once
// Waiting in a test for an event: a deadline loop on its condition, so that
// a test takes as long as the event does, also on a busy machine.

#include <chrono>
#include <functional>
#include <thread>

// Checks Done every few milliseconds until it holds or Limit has passed;
// returns what the last check saw.
inline bool WaitUntil(const std::function<bool()>& Done,
                      std::chrono::milliseconds Limit = std::chrono::seconds(10)) {
  const auto End = std::chrono::steady_clock::now() + Limit;
  for (;;) {
    if (Done()) return true;
    if (std::chrono::steady_clock::now() >= End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
