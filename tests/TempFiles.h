#pragma once
// Small helpers for tests that work on real files.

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
