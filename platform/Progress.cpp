/*
 * Holds one process-wide hook that may be replaced while working threads call it.
 */
#include "platform/Progress.h"

namespace {

std::mutex HookLock;
std::shared_ptr<const std::function<void(TProgress&)>> Hook;

}  // namespace

void SetProgressTestHook(std::function<void(TProgress&)> NewHook) {
  std::lock_guard<std::mutex> Lock(HookLock);
  Hook = NewHook ? std::make_shared<const std::function<void(TProgress&)>>(std::move(NewHook)) : nullptr;
}

void RunProgressTestHook(TProgress& Progress) {
  std::shared_ptr<const std::function<void(TProgress&)>> Current;
  {
    std::lock_guard<std::mutex> Lock(HookLock);
    // This copy keeps a replaced hook alive until its call ends, outside the lock.
    Current = Hook;
  }
  if (Current) (*Current)(Progress);
}
