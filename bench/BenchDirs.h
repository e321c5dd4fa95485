#pragma once
// The folders the benchmarks list, made once and kept for later runs, and
// the floor: what any listing of them must pay.

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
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

// A directory made once by Make(Dir, Thread, Threads, Failed) on every
// core and kept for later runs; it is marked complete only when no entry
// failed.
template <class TMake>
inline const std::string& MadeOnce(const std::string& Name, int64_t Count, TMake Make) {
  static std::map<std::string, std::string> Made;
  const std::string Key = Name + std::to_string(Count);
  auto Known = Made.find(Key);
  if (Known != Made.end()) return Known->second;
  std::string Dir = BenchRoot() + "/" + Key;
  std::string Stamp = Dir + ".done";
  if (!fs::exists(Stamp)) {
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
    fs::create_directories(Dir);
    const unsigned Threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<int64_t> Failed{0};
    std::vector<std::thread> Workers;
    for (unsigned T = 0; T < Threads; ++T) Workers.emplace_back([&, T] { Make(Dir, T, Threads, Failed); });
    for (std::thread& W : Workers) W.join();
    if (Failed != 0) {
      std::fprintf(stderr, "could not make %lld entries in %s\n", static_cast<long long>(Failed.load()), Dir.c_str());
      std::exit(1);
    }
    std::ofstream(Stamp) << Count << "\n";
  }
  return Made[Key] = Dir;
}

// The directory of Count entries.
inline const std::string& BenchDir(int64_t Count) {
  return MadeOnce("n", Count, [Count](const std::string& Dir, unsigned T, unsigned Threads, std::atomic<int64_t>& Failed) {
    for (int64_t I = T; I < Count; I += Threads)
      if (!MakeEntry(Dir, static_cast<uint64_t>(I))) ++Failed;
  });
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

// The start folders: 300 folders and Count empty files with random names of
// 8 to 20 letters and mixed extensions.
inline const std::string& StartDir(int64_t Count) {
  static const char* const Exts[] = {".txt", ".jpg", ".PNG", ".cpp", ".h", ".tar.gz", ".docx", ".pdf", "", ".mp3",
                                     ".log", ".json", ".Zip", ".md", ".c", ".xlsx"};
  return MadeOnce("start", Count, [Count](const std::string& Dir, unsigned T, unsigned Threads,
                                          std::atomic<int64_t>& Failed) {
    std::mt19937_64 Random(T * 7919 + 1);
    auto Name = [&] {
      std::string N(8 + Random() % 13, 'a');
      for (char& C : N) C = static_cast<char>((Random() % 2 ? 'a' : 'A') + Random() % 26);
      return N;
    };
    for (int64_t I = T; I < Count + 300; I += Threads) {
      // Random names can meet: a taken one is drawn again.
      for (int Try = 0; Try < 8; ++Try) {
        if (I < 300) {
          if (mkdir((Dir + "/" + Name()).c_str(), 0755) == 0) break;
        } else {
          int Fd = open((Dir + "/" + Name() + Exts[Random() % std::size(Exts)]).c_str(),
                        O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
          if (Fd >= 0) {
            close(Fd);
            break;
          }
        }
        if (Try == 7) ++Failed;
      }
    }
  });
}

// The cores this process may run on.
inline unsigned AffinityCores() {
  cpu_set_t Set;
  return sched_getaffinity(0, sizeof Set, &Set) == 0 ? std::max(1, CPU_COUNT(&Set)) : 1u;
}

// The machine's limit: one getdents64 pass over the directory, then
// fstatat of the names split over every core the process may use.
inline size_t ParallelFloor(const std::string& Dir) {
  int Fd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return 0;
  std::vector<char> Names;
  std::vector<size_t> Starts;
  std::unique_ptr<char[]> Block(new char[1 << 20]);
  for (;;) {
    long Got = syscall(SYS_getdents64, Fd, Block.get(), 1 << 20);
    if (Got <= 0) break;
    for (long At = 0; At < Got;) {
      auto* D = reinterpret_cast<dirent64*>(Block.get() + At);
      Starts.push_back(Names.size());
      Names.insert(Names.end(), D->d_name, D->d_name + std::strlen(D->d_name) + 1);
      At += D->d_reclen;
    }
  }
  const unsigned Threads = AffinityCores();
  std::atomic<size_t> Seen{0};
  std::vector<std::thread> Workers;
  const size_t Part = (Starts.size() + Threads - 1) / Threads;
  for (unsigned T = 0; T < Threads; ++T)
    Workers.emplace_back([&, T] {
      struct stat St;
      size_t Mine = 0;
      for (size_t I = T * Part; I < std::min(Starts.size(), (T + 1) * Part); ++I)
        if (fstatat(Fd, Names.data() + Starts[I], &St, 0) == 0) ++Mine;
      Seen += Mine;
    });
  for (std::thread& W : Workers) W.join();
  close(Fd);
  return Seen;
}

inline double ParallelFloorMs(const std::string& Dir) {
  auto Start = std::chrono::steady_clock::now();
  ParallelFloor(Dir);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}
