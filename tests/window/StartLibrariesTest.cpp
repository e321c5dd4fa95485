// What a small start maps: GIO, and the libraries only it brings, wait for
// the first document or address opened; the folder watch needs none of them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StartLibraries, ASmallStartMapsNoGio) {
  const fs::path Folder = fs::temp_directory_path() / ("start-libs-" + std::to_string(getpid()));
  fs::create_directories(Folder);
  std::ofstream(Folder / "a.txt") << "x";
  const pid_t Program = fork();
  if (Program == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(MC_PROGRAM, MC_PROGRAM, Folder.c_str(), nullptr);
    _exit(127);
  }
  std::error_code Error;
  fs::path Cwd;
  for (int I = 0; I < 200 && Cwd != Folder; ++I) {
    std::this_thread::sleep_for(25ms);
    Cwd = fs::read_symlink("/proc/" + std::to_string(Program) + "/cwd", Error);
  }
  ASSERT_EQ(Cwd, Folder);
  // Both panels listed and watched, the window painted.
  std::this_thread::sleep_for(500ms);
  std::ifstream Maps("/proc/" + std::to_string(Program) + "/maps");
  std::string Line, Mapped;
  while (std::getline(Maps, Line))
    if (Line.find("libgio-2.0") != std::string::npos || Line.find("libgobject-2.0") != std::string::npos)
      Mapped += Line + "\n";
  EXPECT_EQ(Mapped, "");
  int Status = 0;
  EXPECT_EQ(waitpid(Program, &Status, WNOHANG), 0) << "the program ended";
  kill(Program, SIGTERM);
  waitpid(Program, nullptr, 0);
  fs::remove_all(Folder);
}
