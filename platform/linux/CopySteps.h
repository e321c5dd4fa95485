#pragma once
// Steps of the copy engine; for platform/ only.

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

// An open file descriptor, closed when it goes.
class TFd {
 public:
  explicit TFd(int Fd = -1) : FFd(Fd) {}
  TFd(TFd&& Other) noexcept : FFd(Other.Release()) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Reset(); }
  int Get() const { return FFd; }
  int Release() {
    const int Fd = FFd;
    FFd = -1;
    return Fd;
  }
  void Reset(int Fd = -1) {
    if (FFd >= 0) close(FFd);
    FFd = Fd;
  }

 private:
  int FFd;
};

// The folder part and the name of a native path.
inline std::string NativeFolderOf(const std::string& Path) {
  const auto Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  if (Slash == 0) return "/";
  return Path.substr(0, Slash);
}

inline std::string NativeNameOf(const std::string& Path) {
  const auto Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

inline int RenameAt2(int OldDir, const char* Old, int NewDir, const char* New, unsigned Flags) {
  return static_cast<int>(syscall(SYS_renameat2, OldDir, Old, NewDir, New, Flags));
}

// File systems without RENAME_NOREPLACE answer with one of these.
inline bool RenameNoReplaceUnsupported(int Error) {
  return Error == EINVAL || Error == ENOSYS || Error == EOPNOTSUPP;
}

inline int64_t NowMs() {
  struct timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return int64_t(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}

// Data moves in chunks and a cancel is looked at between them. A chunk that
// took longer than 2 * cChunkMs (a slow disk, or one the page cache hid at
// first) makes the next one as large as takes about cChunkMs; quick chunks
// double, up to cLargest. (A larger chunk would not be faster: the calls
// cost nothing next to the data.)
class TChunkSize {
 public:
  static constexpr size_t cFirst = size_t(256) << 10;
  static constexpr size_t cSmallest = size_t(64) << 10;
  static constexpr size_t cLargest = size_t(4) << 20;
  static constexpr int64_t cChunkMs = 50;

  explicit TChunkSize(size_t First = cFirst) : FSize(First) {}
  size_t Get() const { return FSize; }
  // The next chunk's time starts now.
  void Start() { FStart = NowMs(); }
  // After a chunk: the size of the next one from how long this one took.
  void Took() {
    const int64_t Now = NowMs(), Took = Now - FStart;
    FStart = Now;
    if (Took < cChunkMs / 2) {
      FSize = std::min(FSize * 2, cLargest);
    } else if (Took > cChunkMs * 2) {
      const size_t Fits = static_cast<size_t>(static_cast<int64_t>(FSize) * cChunkMs / Took);
      FSize = std::max(Fits & ~(cSmallest - 1), cSmallest);
    }
  }

 private:
  size_t FSize;
  int64_t FStart = 0;
};
