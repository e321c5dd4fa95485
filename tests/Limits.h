#pragma once
// Tests at the system's limits run in a fresh process of their own, so that a
// limit set there, or a crash, stays there.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

// True in the process that RunsInChild started.
inline bool InChild() { return std::getenv("MC_TEST_CHILD") != nullptr; }

// Runs the test named Test ("Suite.Name") of this program in a new process;
// success when it passed there.
inline ::testing::AssertionResult PassesInChild(const std::string& Test) {
  pid_t Child = fork();
  if (Child == 0) {
    setenv("MC_TEST_CHILD", "1", 1);
    const std::string Filter = "--gtest_filter=" + Test;
    execl("/proc/self/exe", "child", Filter.c_str(), nullptr);
    _exit(120);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (WIFSIGNALED(Status)) return ::testing::AssertionFailure() << Test << " died of signal " << WTERMSIG(Status);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
    return ::testing::AssertionFailure() << Test << " failed, exit " << WEXITSTATUS(Status);
  return ::testing::AssertionSuccess();
}

// Limits the address space to what the process holds now plus Headroom
// bytes; RLIM_INFINITY lifts the limit again.
inline void LimitAddressSpace(rlim_t Headroom) {
  rlim_t Bytes = RLIM_INFINITY;
  if (Headroom != RLIM_INFINITY) {
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line) && Line.rfind("VmSize:", 0) != 0) {
    }
    Bytes = static_cast<rlim_t>(std::stoull(Line.substr(7))) * 1024 + Headroom;
  }
  struct rlimit Limit;
  getrlimit(RLIMIT_AS, &Limit);
  Limit.rlim_cur = Bytes;
  setrlimit(RLIMIT_AS, &Limit);
}

// Limits the size of any file this process writes; RLIM_INFINITY lifts it.
inline void LimitFileSize(rlim_t Bytes) {
  struct rlimit Limit;
  getrlimit(RLIMIT_FSIZE, &Limit);
  Limit.rlim_cur = Bytes;
  setrlimit(RLIMIT_FSIZE, &Limit);
}

// The address sanitizer reserves more address space than any such limit.
#if defined(__SANITIZE_ADDRESS__)
#define MC_SKIP_UNDER_ADDRESS_LIMIT() GTEST_SKIP() << "the address sanitizer needs an unlimited address space"
#else
#define MC_SKIP_UNDER_ADDRESS_LIMIT() static_cast<void>(0)
#endif
