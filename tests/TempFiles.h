#pragma once
// Small helpers for tests that work on real files.

#include "platform/Drives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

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
