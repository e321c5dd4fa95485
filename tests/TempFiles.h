#pragma once
// Small helpers for tests that work on real files.

#include "platform/Drives.h"
#include "platform/Progress.h"
#include "Waiting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

inline void WriteText(const fs::path& Path, const std::string& Text) { std::ofstream(Path, std::ios::binary) << Text; }

inline std::string ReadText(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

inline std::set<std::string> Names(const fs::path& Folder) {
  std::set<std::string> Result;
  for (const auto& Entry : fs::directory_iterator(Folder)) Result.insert(Entry.path().filename().string());
  return Result;
}

// Native names that a Windows-side text could confuse: a trailing dot, the
// stand-ins of "\" and ":" beside the real characters and a look-alike, the
// escape that keeps them apart, bytes that are not UTF-8, words a command
// line splits, a name a program would read as an option and one that
// differs only in case.
inline const std::vector<std::string> cHostileNames = {
    "notes", "notes.", "two..", "two.", "...", "...txt", ".bashrc", ".config.json",
    "a\\b", "a\xEF\x81\x9C" "b", "a\xEF\xBC\xBC" "b", "a:b", "a\xEF\x80\xBA" "b", "a\xEF\x80\xA5" "b",
    "a\xEF\x80\xA5\xEF\x81\x9C" "b", "\xEF\x80\xA5", "bad\xFF\xFE", "bad\xFE\xFF", "two words", "#hash", "-dash", "NOTES",
};

// A new folder of its own under Parent.
inline fs::path MakeTempFolder(const fs::path& Parent) {
  std::string Pattern = (Parent / "mc-test-XXXXXX").string();
  return mkdtemp(Pattern.data());
}

// C: is a folder in the temporary folder, D: one on /dev/shm, another file
// system.
class TTwoFileSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    FC = MakeTempFolder(fs::temp_directory_path());
    FD = MakeTempFolder("/dev/shm");
    SetDriveTable({{'C', FC.string()}, {'D', FD.string()}});
  }
  void TearDown() override {
    std::error_code Ignored;
    fs::remove_all(FC, Ignored);
    fs::remove_all(FD, Ignored);
  }
  bool OtherFileSystem() const {
    struct stat A, B;
    return stat(FC.c_str(), &A) == 0 && stat(FD.c_str(), &B) == 0 && A.st_dev != B.st_dev;
  }
  fs::path FC, FD;
};

// A progress test hook that makes the disk write BytesPerSecond: each chunk
// is held as long as such a disk takes to write it.
inline std::function<void(TProgress&)> SlowDisk(int64_t BytesPerSecond) {
  struct TState {
    std::mutex Lock;
    const TProgress* Progress = nullptr;
    int64_t Written = 0;
  };
  auto State = std::make_shared<TState>();
  return [State, BytesPerSecond](TProgress& P) {
    int64_t Chunk;
    {
      std::lock_guard<std::mutex> Guard(State->Lock);
      if (State->Progress != &P || P.BytesDone < State->Written) State->Progress = &P, State->Written = 0;
      Chunk = P.BytesDone - State->Written;
      State->Written = P.BytesDone;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(Chunk * 1000000 / BytesPerSecond));
  };
}
