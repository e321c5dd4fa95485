#pragma once
// The built program started on the offscreen platform, for what can be seen
// from outside it: its working directory, its mappings, that it still runs.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts the program with one argument, taken as its bytes.
inline pid_t StartOffscreen(const std::string& Argument) {
  const pid_t Program = fork();
  if (Program == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(MC_PROGRAM, MC_PROGRAM, Argument.c_str(), nullptr);
    _exit(127);
  }
  return Program;
}

// The program's working directory once it is Folder, or what it is after
// five seconds: the program stands in its active panel's folder.
inline std::filesystem::path WaitUntilIn(pid_t Program, const std::filesystem::path& Folder) {
  std::error_code Error;
  std::filesystem::path Cwd;
  for (int I = 0; I < 200 && Cwd != Folder; ++I) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    Cwd = std::filesystem::read_symlink("/proc/" + std::to_string(Program) + "/cwd", Error);
  }
  return Cwd;
}

// Checks that the program still runs, then ends it.
inline void EndRunning(pid_t Program) {
  int Status = 0;
  EXPECT_EQ(waitpid(Program, &Status, WNOHANG), 0) << "the program ended";
  kill(Program, SIGTERM);
  waitpid(Program, nullptr, 0);
}
