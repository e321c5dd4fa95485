// What a small start maps: GIO, and the libraries only it brings, wait for
// the first document or address opened; the folder watch needs none of them.
#include "Offscreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StartLibraries, ASmallStartMapsNoGio) {
  const fs::path Folder = fs::temp_directory_path() / ("start-libs-" + std::to_string(getpid()));
  fs::create_directories(Folder);
  std::ofstream(Folder / "a.txt") << "x";
  const pid_t Program = StartOffscreen(Folder.string());
  EXPECT_EQ(WaitUntilIn(Program, Folder), Folder);
  // Both panels listed and watched, the window painted.
  std::this_thread::sleep_for(500ms);
  std::ifstream Maps("/proc/" + std::to_string(Program) + "/maps");
  std::string Line, Mapped;
  while (std::getline(Maps, Line))
    if (Line.find("libgio-2.0") != std::string::npos || Line.find("libgobject-2.0") != std::string::npos)
      Mapped += Line + "\n";
  EXPECT_EQ(Mapped, "");
  EndRunning(Program);
  fs::remove_all(Folder);
}
