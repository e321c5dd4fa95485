#pragma once
// What the benchmarks set up alike: the clock, the application on the
// offscreen platform, a panel on its own as the program makes one, and a
// tool run for comparison.

#include "panel/frFilePanelU.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/FileListBox.h"
#include "platform/ImageList.h"

#include <QCoreApplication>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using TClock = std::chrono::steady_clock;

inline double MsSince(TClock::time_point Start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
}

// Makes the application once; the milliseconds its set-up took, 0 when it
// was there already. MC_BENCH_PLATFORM (xcb, with DISPLAY) puts it on a
// display instead.
inline double EnsureApplication(const char* Name) {
  if (QCoreApplication::instance()) return 0;
  const char* Platform = std::getenv("MC_BENCH_PLATFORM");
  setenv("QT_QPA_PLATFORM", Platform != nullptr && *Platform != 0 ? Platform : "offscreen", 1);
  static int Argc = 1;
  static std::string Program = Name;
  static char* Argv[] = {Program.data(), nullptr};
  const auto Start = TClock::now();
  ApplicationInitialize(Argc, Argv);
  return MsSince(Start);
}

// A panel of the program's size with the parts it is handed at set-up.
struct TBenchPanel {
  TFileListBox Box;
  TImageList Images;
  TLabel PathLabel, ItemLabel;
  TfrFilePanel Panel;

  TBenchPanel() {
    Panel.resize(443, 600);
    Panel.show();
    Panel.Init(&Box, &Images, nullptr, &PathLabel, &ItemLabel);
  }
};

// Runs a tool to its end; true when it ended well.
inline bool RunTool(std::vector<std::string> Arguments) {
  std::vector<char*> Argv;
  for (std::string& A : Arguments) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  pid_t Pid;
  if (posix_spawnp(&Pid, Argv[0], nullptr, nullptr, Argv.data(), environ) != 0) return false;
  int Status = 0;
  return waitpid(Pid, &Status, 0) == Pid && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}
