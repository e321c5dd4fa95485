#pragma once
// The folders the benchmarks list, made once and kept for later runs, and
// the floor: what any listing of them must pay.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

inline std::string BenchRoot() {
  const char* Root = std::getenv("MC_BENCH_DIR");
  return Root != nullptr && *Root != 0 ? Root : "/tmp/morvale-bench";
}

inline uint64_t Mix(uint64_t X) {
  X ^= X >> 33;
  X *= 0xff51afd7ed558ccdULL;
  X ^= X >> 33;
  return X;
}

// One entry of the generated directories: every 20th a folder, the files in
// four name shapes (Latin, upper case, Cyrillic, no extension), sparse sizes
// up to 16 GiB and times from 1970 on.
inline bool MakeEntry(const std::string& Dir, uint64_t I) {
  char Number[16];
  std::snprintf(Number, sizeof Number, "%07llu", static_cast<unsigned long long>(I));
  if (I % 20 == 0) return mkdir((Dir + "/Folder " + Number).c_str(), 0755) == 0;
  static const char* const Shapes[][2] = {{"/file", ".txt"}, {"/IMG_", ".JPG"}, {"/Отчёт ", ".docx"}, {"/data_", ""}};
  const std::string Name = Dir + Shapes[I % 4][0] + Number + Shapes[I % 4][1];
  int Fd = open(Name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (Fd < 0) return false;
  uint64_t H = Mix(I + 1);
  timespec Times[2] = {{static_cast<time_t>(H % 1800000000), 0}, {static_cast<time_t>(H % 1800000000), 0}};
  const bool Made = ftruncate(Fd, static_cast<off_t>(H % (uint64_t{1} << 34))) == 0 && futimens(Fd, Times) == 0;
  close(Fd);
  return Made;
}

// The directory of Count entries, made once and kept for later runs; it is
// marked complete only when every entry was made.
inline const std::string& BenchDir(int64_t Count) {
  static std::map<int64_t, std::string> Made;
  auto Known = Made.find(Count);
  if (Known != Made.end()) return Known->second;
  std::string Dir = BenchRoot() + "/n" + std::to_string(Count);
  std::string Stamp = Dir + ".done";
  if (!fs::exists(Stamp)) {
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
    fs::create_directories(Dir);
    unsigned Threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<int64_t> Failed{0};
    std::vector<std::thread> Workers;
    for (unsigned T = 0; T < Threads; ++T)
      Workers.emplace_back([&, T] {
        for (int64_t I = T; I < Count; I += Threads)
          if (!MakeEntry(Dir, static_cast<uint64_t>(I))) ++Failed;
      });
    for (std::thread& W : Workers) W.join();
    if (Failed != 0) {
      std::fprintf(stderr, "could not make %lld entries in %s\n", static_cast<long long>(Failed.load()), Dir.c_str());
      std::exit(1);
    }
    std::ofstream(Stamp) << Count << "\n";
  }
  return Made[Count] = Dir;
}

// readdir plus fstatat of every entry: what any listing must pay.
inline size_t Floor(const std::string& Dir) {
  DIR* D = opendir(Dir.c_str());
  if (D == nullptr) return 0;
  size_t Seen = 0;
  struct stat St;
  while (dirent* E = readdir(D))
    if (fstatat(dirfd(D), E->d_name, &St, 0) == 0) ++Seen;
  closedir(D);
  return Seen;
}

// The floor in milliseconds.
inline double FloorMs(const std::string& Dir) {
  auto Start = std::chrono::steady_clock::now();
  Floor(Dir);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}
