#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>

// Out of memory in any part reaches the caller once every part has ended.
TEST(RunParts, APartThatThrowsReachesTheCaller) {
  for (unsigned Thrower : {0u, 3u}) {
    SCOPED_TRACE(Thrower);
    std::atomic<int> Ran{0};
    EXPECT_THROW(RunParts(4,
                          [&](unsigned Part) {
                            ++Ran;
                            if (Part == Thrower) throw std::bad_alloc();
                          }),
                 std::bad_alloc);
    EXPECT_EQ(Ran, 4);
  }
}
