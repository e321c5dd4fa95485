#include "platform/FileTree.h"

#include "platform/linux/CopySteps.h"
#include "platform/Drives.h"

// The tree engine on Linux. Every step works relative to an open folder
// (openat, mkdirat, linkat...), so a tree of any depth costs no path lookups
// from the root, and no step follows a link that sits inside a tree.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <new>
#include <set>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

class TDir {
 public:
  // Takes the descriptor of an open folder.
  explicit TDir(int Fd) : FDir(Fd >= 0 ? fdopendir(Fd) : nullptr) {
    if (Fd >= 0 && FDir == nullptr) close(Fd);
  }
  TDir(const TDir&) = delete;
  TDir& operator=(const TDir&) = delete;
  ~TDir() {
    if (FDir != nullptr) closedir(FDir);
  }
  bool Valid() const { return FDir != nullptr; }
  int Fd() const { return dirfd(FDir); }
  // The next entry other than "." and ".."; null at the end or on an error
  // (errno then set).
  dirent* Next() {
    for (;;) {
      errno = 0;
      dirent* Entry = readdir(FDir);
      if (Entry == nullptr) return nullptr;
      const char* N = Entry->d_name;
      if (N[0] == '.' && (N[1] == 0 || (N[1] == '.' && N[2] == 0))) continue;
      return Entry;
    }
  }
  void Rewind() { rewinddir(FDir); }

 private:
  DIR* FDir;
};

constexpr int cDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool ProperName(const std::string& Name) { return !Name.empty() && Name != "." && Name != ".."; }

// The mount that Name in Dir (or Dir itself, for "") lies on, links
// followed: its mount id where the system tells it, else its device; 0 when
// it cannot be read.
uint64_t MountOf(int Dir, const char* Name) {
  struct statx Info;
  if (statx(Dir, Name, Name[0] == 0 ? AT_EMPTY_PATH : 0, STATX_MNT_ID, &Info) != 0) return 0;
  if (Info.stx_mask & STATX_MNT_ID) return Info.stx_mnt_id;
  return (uint64_t(Info.stx_dev_major) << 32 | Info.stx_dev_minor) | uint64_t(1) << 63;
}

// The state of one run over a set of trees.
struct TWork {
  explicit TWork(TProgress& P) : Progress(P) {
    struct stat Proc;
    ProcLinks = stat("/proc/self/fd", &Proc) == 0;
  }
  TProgress& Progress;
  std::vector<TTreeProblem>* Problems = nullptr;   // of the top-level entry at work
  bool KeepOwner = false;       // a move keeps owner and group where it may
  bool FinishPartial = true;    // a folder copied only in part still gets its bits
  bool CheckRemovable = false;  // a move across: a source folder its entries cannot leave is not carried
  bool OwnCopy = false;         // removing a copy this run made, its read-only folders too
  bool Unstoppable = false;     // a removal that must end whole: with no memory for a folder's names it goes by passes
  uint64_t TopMount = 0;        // a delete stays on the mount of the top-level entry's folder
  bool ProcLinks = false;       // unnamed temporary files can be linked through /proc
  bool UseRange = true;         // copy_file_range works for this pair of file systems
  int Depth = 0;                // of the folder being copied; 0 at the top
  bool TopMade = false;         // the top-level folder was made at the destination
  std::vector<char> Buffer;
  unsigned TempCounter = 0;
  TChunkSize Chunk;             // of the next chunk of data

  size_t TopFolder = 0;         // length of the folder part of the top-level path

  bool Cancelled() const { return Progress.Cancelled.load(std::memory_order_relaxed); }
  // Given up by its window while it only read: it changes nothing more.
  bool Abandoned() const { return Progress.Abandoned(); }
  void Problem(const std::string& Path, TTreeProblem::TKind Kind, int Error = 0) {
    Problems->push_back({Path, Kind, Error});
  }
  // The entry at work, from the folder of its top-level entry, as shown.
  void Entry(const std::string& Path) {
    std::string Shown;
    for (size_t Begin = TopFolder; Begin < Path.size();) {
      size_t End = Path.find('/', Begin);
      if (End == std::string::npos) End = Path.size();
      if (!Shown.empty()) Shown += '\\';
      Shown += NativeNameToWin(std::string_view(Path).substr(Begin, End - Begin));
      Begin = End + 1;
    }
    Progress.SetEntry(std::move(Shown));
  }
  void Top(const std::string& Path) {
    const auto Slash = Path.find_last_of('/');
    TopFolder = Slash == std::string::npos ? 0 : Slash + 1;
  }
  void FileDone() {
    Progress.FilesDone.fetch_add(1, std::memory_order_relaxed);
    RunProgressTestHook(Progress);
  }
  void DataStarts() { Chunk.Start(); }
  void BytesDone(int64_t Bytes) {
    Progress.BytesDone.fetch_add(Bytes, std::memory_order_relaxed);
    // A test's slow disk takes its time here, as part of the chunk.
    RunProgressTestHook(Progress);
    Chunk.Took();
  }
};

// ---- Counting ----

struct TCount {
  int64_t Files = 0;
  int64_t Bytes = 0;
};

void CountFolder(int Fd, TCount& Count, bool Sizes) {
  TDir Dir(Fd);
  if (!Dir.Valid()) return;
  while (dirent* E = Dir.Next()) {
    unsigned char Type = E->d_type;
    struct stat Info;
    if (Type == DT_UNKNOWN || (Sizes && Type == DT_REG)) {
      if (fstatat(Dir.Fd(), E->d_name, &Info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      Type = S_ISDIR(Info.st_mode) ? DT_DIR : S_ISREG(Info.st_mode) ? DT_REG : DT_LNK;
      if (Type == DT_REG) Count.Bytes += Info.st_size;
    }
    if (Type == DT_DIR) CountFolder(openat(Dir.Fd(), E->d_name, cDirFlags), Count, Sizes);
    else ++Count.Files;
  }
}

// The totals of the work to come, counted first so that the window can
// tell how far it has got; without Sizes (a delete) no bytes at all, and
// the window goes by files.
void CountAll(const std::vector<std::string>& Sources, TProgress& Progress, bool Sizes) {
  TCount Count;
  for (const std::string& Source : Sources) {
    struct stat Info;
    if (lstat(Source.c_str(), &Info) != 0) continue;
    if (S_ISDIR(Info.st_mode)) {
      CountFolder(open(Source.c_str(), cDirFlags), Count, Sizes);
      continue;
    }
    ++Count.Files;
    if (Sizes && S_ISREG(Info.st_mode)) Count.Bytes += Info.st_size;
  }
  Progress.FilesTotal = Progress.FilesDone + Count.Files;
  Progress.BytesTotal = std::max<int64_t>(Progress.BytesDone, 0) + Count.Bytes;
}

// ---- Deleting ----

// Twin, when not -1, is the folder at a move's destination that mirrors
// Parent: an entry is then removed only when its copy there is the same
// kind, and for a file the same size and time, so that nothing that came
// into the source after it was carried is lost.
void DeleteAt(TWork& W, int Parent, const char* Name, unsigned char Type, std::string& Path, int Twin,
              const char* TwinName);

// Without memory for a folder's names, entries go as they are read, pass
// after pass until a pass removes nothing; only the last pass's problems
// stand.
bool DeleteContentsByPasses(TWork& W, TDir& Dir, std::string& Path, int Twin, size_t Before) {
  const size_t Length = Path.size();
  size_t LastSeen = SIZE_MAX;
  for (;;) {
    W.Problems->resize(Before);   // the last pass's entries are tried again
    Dir.Rewind();
    size_t Seen = 0;
    while (dirent* E = Dir.Next()) {
      ++Seen;
      const std::string Name = E->d_name;   // the entry goes; its name must not
      Path.append("/").append(Name);
      DeleteAt(W, Dir.Fd(), Name.c_str(), E->d_type, Path, Twin, Name.c_str());
      Path.resize(Length);
    }
    if (Seen == 0) return true;
    if (Seen >= LastSeen) return W.Problems->size() == Before;
    LastSeen = Seen;
  }
}

// Empties the folder; true when every entry in it went.
bool DeleteContents(TWork& W, int Fd, std::string& Path, int Twin) {
  TDir Dir(Fd);
  TFd TwinDir(Twin);
  if (!Dir.Valid()) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  const size_t Before = W.Problems->size();
  // The whole folder is read before anything goes, and removed in inode
  // order: the file system then touches its inode table in one sweep.
  struct TName {
    ino_t Inode;
    unsigned char Type;
    std::string Name;
  };
  std::vector<TName> Entries;
  try {
    while (dirent* E = Dir.Next()) Entries.push_back({E->d_ino, E->d_type, E->d_name});
  } catch (const std::bad_alloc&) {
    if (!W.Unstoppable) throw;
    std::vector<TName>().swap(Entries);
    return DeleteContentsByPasses(W, Dir, Path, TwinDir.Get(), Before);
  }
  if (errno != 0) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  std::sort(Entries.begin(), Entries.end(), [](const TName& A, const TName& B) { return A.Inode < B.Inode; });
  const size_t Length = Path.size();
  for (const TName& E : Entries) {
    if (W.Cancelled()) return false;
    Path.append("/").append(E.Name);
    DeleteAt(W, Dir.Fd(), E.Name.c_str(), E.Type, Path, TwinDir.Get(), E.Name.c_str());
    Path.resize(Length);
  }
  return W.Problems->size() == Before;
}

bool SameCopy(const struct stat& Mine, const struct stat& Copy) {
  if ((Mine.st_mode & S_IFMT) != (Copy.st_mode & S_IFMT)) return false;
  return !S_ISREG(Mine.st_mode) || (Mine.st_size == Copy.st_size && Mine.st_mtim.tv_sec == Copy.st_mtim.tv_sec &&
                                    Mine.st_mtim.tv_nsec == Copy.st_mtim.tv_nsec);
}

void DeleteAt(TWork& W, int Parent, const char* Name, unsigned char Type, std::string& Path, int Twin,
              const char* TwinName) {
  if (Type == DT_UNKNOWN || Twin >= 0) {
    struct stat Info, Copy;
    if (fstatat(Parent, Name, &Info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) W.Problem(Path, TTreeProblem::tpFailed, errno);
      return;
    }
    if (Twin >= 0 && (fstatat(Twin, TwinName, &Copy, AT_SYMLINK_NOFOLLOW) != 0 || !SameCopy(Info, Copy))) {
      W.Problem(Path, TTreeProblem::tpSkipped);
      return;
    }
    Type = S_ISDIR(Info.st_mode) ? DT_DIR : DT_REG;
  }
  if (Type != DT_DIR) {
    W.Entry(Path);
    if (unlinkat(Parent, Name, 0) != 0 && errno != ENOENT) W.Problem(Path, TTreeProblem::tpFailed, errno);
    else W.FileDone();
    return;
  }
  const int Fd = openat(Parent, Name, cDirFlags);
  if (Fd < 0) {
    // A folder that turned into a link or a file meanwhile is removed as what it is now.
    if (Twin < 0 && (errno == ENOTDIR || errno == ELOOP)) return DeleteAt(W, Parent, Name, DT_REG, Path, -1, nullptr);
    if (errno != ENOENT) W.Problem(Path, TTreeProblem::tpFailed, errno);
    return;
  }
  // Another volume mounted inside is busy, and none of it goes.
  if (W.TopMount != 0 && MountOf(Fd, "") != W.TopMount) {
    close(Fd);
    W.Problem(Path, TTreeProblem::tpFailed, EBUSY);
    return;
  }
  const int TwinFd = Twin >= 0 ? openat(Twin, TwinName, cDirFlags) : -1;
  if (Twin >= 0 && TwinFd < 0) {
    close(Fd);
    W.Problem(Path, TTreeProblem::tpSkipped);
    return;
  }
  // Emptying a folder needs write access to it. A move's own copy, and a
  // source folder of the user's own that the move has carried, get it for
  // the moment: the folder goes right after, or gets its bits back.
  struct stat Before;
  TFd Restore;
  if ((W.OwnCopy || Twin >= 0) && faccessat(Fd, ".", W_OK | X_OK, AT_EACCESS) != 0 && fstat(Fd, &Before) == 0 &&
      fchmod(Fd, (Before.st_mode & 07777) | S_IRWXU) == 0)
    Restore.Reset(dup(Fd));
  // A folder whose contents could not all go is not worth its own report.
  bool Gone = DeleteContents(W, Fd, Path, TwinFd);
  if (Gone && unlinkat(Parent, Name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    Gone = false;
  }
  if (!Gone && Restore.Get() >= 0) fchmod(Restore.Get(), Before.st_mode & 07777);
}

// Removes a top-level entry; with Copy (a move's destination), only what
// is there as it is here.
void DeleteTop(TWork& W, const std::string& Entry, const std::string& Copy = {}) {
  W.Top(Entry);
  std::string Path = Entry;
  struct stat Info;
  if (lstat(Path.c_str(), &Info) != 0) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return;
  }
  TFd Twin(Copy.empty() ? -1 : open(NativeFolderOf(Copy).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!Copy.empty() && Twin.Get() < 0) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return;
  }
  const std::string TwinName = Copy.empty() ? std::string() : NativeNameOf(Copy);
  W.TopMount = MountOf(AT_FDCWD, NativeFolderOf(Entry).c_str());
  // Path grows and shrinks below; the name must not move with it.
  DeleteAt(W, AT_FDCWD, Entry.c_str(), S_ISDIR(Info.st_mode) ? DT_DIR : DT_REG, Path, Twin.Get(), TwinName.c_str());
}

// ---- Copying ----

// The temporary file a copy is written into, in the destination folder: an
// unnamed one where the file system has them (it cannot be left behind,
// not even by a killed process), otherwise an exclusively created hidden
// name that is removed on failure.
class TTemp {
 public:
  TTemp(TWork& W, int Dir, const std::string& Name) : FDir(Dir) {
    if (W.ProcLinks) {
      FFd.Reset(openat(Dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
      if (FFd.Get() >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return;
    }
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
      char Suffix[48];
      std::snprintf(Suffix, sizeof Suffix, ".%d.%u.tmp", static_cast<int>(getpid()), W.TempCounter++);
      FName = "." + Name.substr(0, 180) + Suffix;
      FFd.Reset(openat(Dir, FName.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
      if (FFd.Get() >= 0) return;
      FName.clear();
      if (errno != EEXIST) return;
    }
  }
  TTemp(const TTemp&) = delete;
  TTemp& operator=(const TTemp&) = delete;
  ~TTemp() {
    const int Error = errno;
    if (!FName.empty()) unlinkat(FDir, FName.c_str(), 0);
    errno = Error;
  }
  int Fd() const { return FFd.Get(); }

  // Names the finished file; fails with EEXIST when the name is taken, even
  // by an entry that appeared a moment ago.
  bool Publish(const std::string& Name) {
    if (FName.empty()) {
      char Self[32];
      std::snprintf(Self, sizeof Self, "/proc/self/fd/%d", FFd.Get());
      return linkat(AT_FDCWD, Self, FDir, Name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    if (RenameAt2(FDir, FName.c_str(), FDir, Name.c_str(), RENAME_NOREPLACE) != 0) {
      if (!RenameNoReplaceUnsupported(errno)) return false;
      if (linkat(FDir, FName.c_str(), FDir, Name.c_str(), 0) != 0) return false;
      unlinkat(FDir, FName.c_str(), 0);
    }
    FName.clear();
    return true;
  }

 private:
  int FDir;
  TFd FFd;
  std::string FName;
};

enum class TData { Done, Failed, Cancelled };

TData CopyByLoop(TWork& W, int In, int Out) {
  if (W.Buffer.empty()) W.Buffer.resize(TChunkSize::cLargest);
  for (;;) {
    if (W.Cancelled()) return TData::Cancelled;
    // A source that may never answer (a kernel log): while the read waits,
    // the window may give the copy up; it then writes nothing more.
    W.Progress.BeginReadOnly();
    const ssize_t Got = read(In, W.Buffer.data(), std::min(W.Buffer.size(), W.Chunk.Get()));
    const int ReadError = errno;
    if (!W.Progress.EndReadOnly()) return TData::Cancelled;
    errno = ReadError;
    if (Got < 0) {
      if (errno == EINTR) continue;
      return TData::Failed;
    }
    if (Got == 0) return TData::Done;
    for (ssize_t Put = 0; Put < Got;) {
      const ssize_t Done = write(Out, W.Buffer.data() + Put, static_cast<size_t>(Got - Put));
      if (Done < 0) {
        if (errno == EINTR) continue;
        return TData::Failed;
      }
      Put += Done;
    }
    W.BytesDone(Got);
  }
}

// The data in the kernel where it can: copy_file_range (which shares extents
// where the file system can), then sendfile, then reads and writes. The
// size is known, so a file copied whole needs no call that finds its end.
TData CopyData(TWork& W, int In, int Out, off_t Size) {
  W.DataStarts();
  if (Size == 0) return CopyByLoop(W, In, Out);   // files that report no size may still hold data
  off_t Total = 0;
  if (W.UseRange) {
    while (Total < Size) {
      if (W.Cancelled()) return TData::Cancelled;
      const ssize_t Done = copy_file_range(In, nullptr, Out, nullptr, W.Chunk.Get(), 0);
      if (Done > 0) {
        Total += Done;
        W.BytesDone(Done);
        continue;
      }
      if (Done == 0) return TData::Done;   // shrank: the check after the copy tells
      if (errno == EINTR) continue;
      if (Total == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        W.UseRange = false;
        break;
      }
      return TData::Failed;
    }
    if (W.UseRange) return TData::Done;
  }
  while (Total < Size) {
    if (W.Cancelled()) return TData::Cancelled;
    const ssize_t Done = sendfile(Out, In, nullptr, W.Chunk.Get());
    if (Done > 0) {
      Total += Done;
      W.BytesDone(Done);
      continue;
    }
    if (Done == 0) return TData::Done;
    if (errno == EINTR) continue;
    if (Total == 0 && (errno == EINVAL || errno == ENOSYS)) return CopyByLoop(W, In, Out);
    return TData::Failed;
  }
  return TData::Done;
}

// Set-user and set-group bits belong to the owner: a copy owned by someone
// else does not get them.
mode_t CopyMode(const struct stat& Source, uid_t Uid, gid_t Gid) {
  mode_t Mode = Source.st_mode & 07777;
  if (Uid != Source.st_uid) Mode &= ~S_ISUID;
  if (Gid != Source.st_gid) Mode &= ~S_ISGID;
  return Mode;
}

// Owner (for a move), bits and times of a finished file or folder.
bool CopyMetadata(TWork& W, int Fd, const struct stat& Source) {
  struct stat Now;
  if (fstat(Fd, &Now) != 0) return false;
  if (W.KeepOwner && (Now.st_uid != Source.st_uid || Now.st_gid != Source.st_gid) &&
      fchown(Fd, Source.st_uid, Source.st_gid) == 0) {
    Now.st_uid = Source.st_uid;
    Now.st_gid = Source.st_gid;
  }
  if (fchmod(Fd, CopyMode(Source, Now.st_uid, Now.st_gid)) != 0) return false;
  const struct timespec Times[2] = {Source.st_atim, Source.st_mtim};
  return futimens(Fd, Times) == 0;
}

bool CopyAt(TWork& W, int SrcDir, const char* Name, unsigned char Type, int DstDir, const std::string& DstName,
            std::string& Path);

bool CopyFile(TWork& W, int SrcDir, const char* Name, int DstDir, const std::string& DstName, const std::string& Path) {
  TFd In(openat(SrcDir, Name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat Info;
  if (In.Get() < 0 || fstat(In.Get(), &Info) != 0) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  if (!S_ISREG(Info.st_mode)) {
    W.Problem(Path, TTreeProblem::tpSkipped);
    return false;
  }
  fcntl(In.Get(), F_SETFL, O_RDONLY);
  TTemp Temp(W, DstDir, DstName);
  if (Temp.Fd() < 0) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  if (Info.st_size > (off_t(1) << 20)) posix_fadvise(In.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const TData Data = CopyData(W, In.Get(), Temp.Fd(), Info.st_size);
  if (Data == TData::Cancelled) return false;
  if (Data == TData::Failed) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  // A file that changed under the copy would give a copy of no single moment.
  struct stat After, Written;
  if (fstat(In.Get(), &After) != 0 || fstat(Temp.Fd(), &Written) != 0) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  if (After.st_size != Info.st_size || (Info.st_size != 0 && Written.st_size != Info.st_size) ||
      After.st_mtim.tv_sec != Info.st_mtim.tv_sec || After.st_mtim.tv_nsec != Info.st_mtim.tv_nsec) {
    W.Problem(Path, TTreeProblem::tpFailed, EAGAIN);
    return false;
  }
  if (!CopyMetadata(W, Temp.Fd(), Info)) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  if (!Temp.Publish(DstName)) {
    if (errno == EEXIST) W.Problem(Path, TTreeProblem::tpExists);
    else W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  W.FileDone();
  return true;
}

bool CopyLink(TWork& W, int SrcDir, const char* Name, int DstDir, const std::string& DstName, const std::string& Path) {
  struct stat Info;
  if (fstatat(SrcDir, Name, &Info, AT_SYMLINK_NOFOLLOW) != 0) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  std::string Target(static_cast<size_t>(Info.st_size > 0 ? Info.st_size : PATH_MAX) + 1, '\0');
  const ssize_t Length = readlinkat(SrcDir, Name, Target.data(), Target.size());
  if (Length < 0 || static_cast<size_t>(Length) >= Target.size()) {
    W.Problem(Path, TTreeProblem::tpFailed, Length < 0 ? errno : EAGAIN);
    return false;
  }
  Target.resize(static_cast<size_t>(Length));
  if (symlinkat(Target.c_str(), DstDir, DstName.c_str()) != 0) {
    W.Problem(Path, errno == EEXIST ? TTreeProblem::tpExists : TTreeProblem::tpFailed, errno);
    return false;
  }
  if (W.KeepOwner) fchownat(DstDir, DstName.c_str(), Info.st_uid, Info.st_gid, AT_SYMLINK_NOFOLLOW);
  const struct timespec Times[2] = {Info.st_atim, Info.st_mtim};
  utimensat(DstDir, DstName.c_str(), Times, AT_SYMLINK_NOFOLLOW);
  W.FileDone();
  return true;
}

// A folder whose entries can be removed once carried: one the user may
// write to, or one of the user's own, which the move makes writable then.
bool Removable(int Fd, const struct stat& Info) {
  if (faccessat(Fd, ".", W_OK | X_OK, AT_EACCESS) == 0) return true;
  return errno == EACCES && Info.st_uid == geteuid();
}

// The folder is made new, never merged into one that is there; its bits and
// times follow its contents.
bool CopyFolder(TWork& W, int SrcDir, const char* Name, int DstDir, const std::string& DstName, std::string& Path) {
  TDir Source(openat(SrcDir, Name, cDirFlags));
  struct stat Info;
  if (!Source.Valid() || fstat(Source.Fd(), &Info) != 0) {
    W.Problem(Path, errno == ELOOP || errno == ENOTDIR ? TTreeProblem::tpSkipped : TTreeProblem::tpFailed, errno);
    return false;
  }
  if (W.CheckRemovable && !Removable(Source.Fd(), Info)) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  if (mkdirat(DstDir, DstName.c_str(), 0700) != 0) {
    W.Problem(Path, errno == EEXIST ? TTreeProblem::tpExists : TTreeProblem::tpFailed, errno);
    return false;
  }
  if (W.Depth == 0) W.TopMade = true;
  TFd Copy(openat(DstDir, DstName.c_str(), cDirFlags));
  if (Copy.Get() < 0) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  bool Whole = true;
  const size_t Length = Path.size();
  while (dirent* E = Source.Next()) {
    if (W.Cancelled()) {
      Whole = false;
      break;
    }
    Path.append("/").append(E->d_name);
    ++W.Depth;
    Whole = CopyAt(W, Source.Fd(), E->d_name, E->d_type, Copy.Get(), E->d_name, Path) && Whole;
    --W.Depth;
    Path.resize(Length);
  }
  if (Whole && errno != 0) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    Whole = false;
  }
  if ((Whole || W.FinishPartial) && !W.Abandoned() && !CopyMetadata(W, Copy.Get(), Info)) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    Whole = false;
  }
  return Whole;
}

bool CopyAt(TWork& W, int SrcDir, const char* Name, unsigned char Type, int DstDir, const std::string& DstName,
            std::string& Path) {
  if (Type == DT_UNKNOWN) {
    struct stat Info;
    if (fstatat(SrcDir, Name, &Info, AT_SYMLINK_NOFOLLOW) != 0) {
      W.Problem(Path, TTreeProblem::tpFailed, errno);
      return false;
    }
    Type = S_ISDIR(Info.st_mode) ? DT_DIR : S_ISLNK(Info.st_mode) ? DT_LNK : S_ISREG(Info.st_mode) ? DT_REG : DT_FIFO;
  }
  W.Entry(Path);
  switch (Type) {
    case DT_REG: return CopyFile(W, SrcDir, Name, DstDir, DstName, Path);
    case DT_LNK: return CopyLink(W, SrcDir, Name, DstDir, DstName, Path);
    case DT_DIR: return CopyFolder(W, SrcDir, Name, DstDir, DstName, Path);
    default: W.Problem(Path, TTreeProblem::tpSkipped); return false;
  }
}

// Copies one top-level entry to its destination name. Only a folder can be
// left in part at the destination; TopMade then says it was made.
bool CopyTop(TWork& W, const TTreePair& Pair, int DstDir) {
  W.TopMade = false;
  W.Depth = 0;
  W.Top(Pair.Source);
  std::string Path = Pair.Source;
  const std::string Name = NativeNameOf(Pair.Destination);
  if (!ProperName(Name)) {
    W.Problem(Path, TTreeProblem::tpFailed, EINVAL);
    return false;
  }
  // A taken name is known before any data is carried; the exclusive steps
  // below still settle a name taken meanwhile.
  struct stat Taken;
  if (fstatat(DstDir, Name.c_str(), &Taken, AT_SYMLINK_NOFOLLOW) == 0) {
    W.Problem(Path, TTreeProblem::tpExists);
    return false;
  }
  return CopyAt(W, AT_FDCWD, Pair.Source.c_str(), DT_UNKNOWN, DstDir, Name, Path);
}

// Where RENAME_NOREPLACE is missing: a hard link is the exclusive step for
// a file; a folder cannot be linked, and a check just before is the best there is.
bool RenameWithoutReplace(const char* From, const char* To) {
  struct stat Info, Existing;
  if (lstat(From, &Info) != 0) return false;
  if (S_ISDIR(Info.st_mode)) {
    if (lstat(To, &Existing) == 0) {
      errno = EEXIST;
      return false;
    }
    return rename(From, To) == 0;
  }
  if (link(From, To) != 0) return false;
  if (unlink(From) == 0) return true;
  const int Error = errno;
  unlink(To);
  errno = Error;
  return false;
}

bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// Refuses the whole set when any folder would go into itself.
bool NoneIntoItself(const std::vector<TTreePair>& Pairs, std::vector<TTreeOutcome>& Outcomes) {
  bool None = true;
  for (size_t I = 0; I < Pairs.size(); ++I)
    if (IsInsideTree(Pairs[I].Source, NativeFolderOf(Pairs[I].Destination))) {
      Outcomes[I].Problems.push_back({Pairs[I].Source, TTreeProblem::tpIntoItself, EINVAL});
      None = false;
    }
  return None;
}

// Removes a copy that a move made and does not keep; it was the move's own,
// so nothing of it is worth a report.
void TakeBack(const std::string& Copy) {
  TProgress Quiet;
  TWork W(Quiet);
  W.OwnCopy = true;
  W.Unstoppable = true;
  std::vector<TTreeProblem> Ignored;
  W.Problems = &Ignored;
  try {
    DeleteTop(W, Copy);
  } catch (const std::bad_alloc&) {
    // Not even room for a path: the copy stays, and its entry's report says why.
  }
}

void OutcomeFailed(TTreeOutcome& Outcome, const std::string& Path, int Error) {
  Outcome.Problems.push_back({Path, TTreeProblem::tpFailed, Error});
}

// Memory ran out in the entry's work: its problem says so. Unwinding freed
// what the work held, so there is room for this one record as a rule.
void OutOfMemory(TWork& W, const std::string& Path) {
  try {
    W.Problem(Path, TTreeProblem::tpFailed, ENOMEM);
  } catch (const std::bad_alloc&) {
  }
}

std::vector<std::string> SourcesOf(const std::vector<TTreePair>& Pairs) {
  std::vector<std::string> Sources;
  for (const TTreePair& Pair : Pairs) Sources.push_back(Pair.Source);
  return Sources;
}

}  // namespace

bool IsInsideTree(const std::string& Source, const std::string& Folder) {
  struct stat Tree;
  if (lstat(Source.c_str(), &Tree) != 0 || !S_ISDIR(Tree.st_mode)) return false;
  char* Real = realpath(Folder.c_str(), nullptr);
  if (Real == nullptr) return false;
  std::string Path = Real;
  free(Real);
  for (;;) {
    struct stat Info;
    if (stat(Path.c_str(), &Info) == 0 && SameFile(Info, Tree)) return true;
    if (Path == "/" || Path.empty()) return false;
    Path = NativeFolderOf(Path);
  }
}

bool IsFolderWithContents(const std::string& Path) {
  TDir Dir(open(Path.c_str(), cDirFlags));
  return Dir.Valid() && Dir.Next() != nullptr;
}

// Memory that runs out fails the entry at work (ENOMEM) and the routine
// goes on; with no room even for the outcomes, there are none.
std::vector<TTreeOutcome> CopyTrees(const std::vector<TTreePair>& Pairs, TProgress& Progress) try {
  std::vector<TTreeOutcome> Outcomes(Pairs.size());
  if (!NoneIntoItself(Pairs, Outcomes)) return Outcomes;
  CountAll(SourcesOf(Pairs), Progress, true);
  Progress.Step = TProgressStep::Copy;
  TWork W(Progress);
  for (size_t I = 0; I < Pairs.size() && !W.Cancelled(); ++I) {
    W.Problems = &Outcomes[I].Problems;
    try {
      TFd DstDir(open(NativeFolderOf(Pairs[I].Destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (DstDir.Get() < 0) {
        W.Problem(Pairs[I].Source, TTreeProblem::tpFailed, errno);
        continue;
      }
      Outcomes[I].Done = CopyTop(W, Pairs[I], DstDir.Get());
    } catch (const std::bad_alloc&) {
      OutOfMemory(W, Pairs[I].Source);
    }
  }
  return Outcomes;
} catch (const std::bad_alloc&) {
  return {};
}

std::vector<TTreeOutcome> MoveTrees(const std::vector<TTreePair>& Pairs, TProgress& Progress) try {
  std::vector<TTreeOutcome> Outcomes(Pairs.size());
  if (!NoneIntoItself(Pairs, Outcomes)) return Outcomes;
  TWork W(Progress);
  W.KeepOwner = true;
  W.FinishPartial = false;
  W.CheckRemovable = true;

  // Within a file system each entry is one rename; the rest is carried.
  std::vector<size_t> Across;
  for (size_t I = 0; I < Pairs.size(); ++I) {
    W.Problems = &Outcomes[I].Problems;
    const char* From = Pairs[I].Source.c_str();
    const char* To = Pairs[I].Destination.c_str();
    if (RenameAt2(AT_FDCWD, From, AT_FDCWD, To, RENAME_NOREPLACE) == 0) {
      Outcomes[I].Done = true;
      continue;
    }
    if (RenameNoReplaceUnsupported(errno) && RenameWithoutReplace(From, To)) {
      Outcomes[I].Done = true;
      continue;
    }
    if (errno == EXDEV) Across.push_back(I);
    else if (errno == EEXIST || errno == ENOTEMPTY) W.Problem(Pairs[I].Source, TTreeProblem::tpExists);
    else W.Problem(Pairs[I].Source, TTreeProblem::tpFailed, errno);
  }
  if (Across.empty()) return Outcomes;

  std::vector<std::string> Carried;
  for (size_t I : Across) Carried.push_back(Pairs[I].Source);
  CountAll(Carried, Progress, true);
  Progress.Step = TProgressStep::Copy;

  // Room for what a finished copy records is made first: a copy that is in
  // place must never go unrecorded.
  std::vector<size_t> Copied;
  std::vector<TFd> Flush;
  std::vector<dev_t> Devices;
  Copied.reserve(Across.size());
  Flush.reserve(Across.size());
  Devices.reserve(Across.size());
  for (size_t I : Across) {
    if (W.Cancelled()) break;
    W.Problems = &Outcomes[I].Problems;
    // An entry that could not leave its folder is not carried at all.
    if (faccessat(AT_FDCWD, NativeFolderOf(Pairs[I].Source).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      W.Problem(Pairs[I].Source, TTreeProblem::tpFailed, errno);
      continue;
    }
    TFd DstDir(open(NativeFolderOf(Pairs[I].Destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (DstDir.Get() < 0) {
      W.Problem(Pairs[I].Source, TTreeProblem::tpFailed, errno);
      continue;
    }
    W.TopMade = false;
    try {
      if (CopyTop(W, Pairs[I], DstDir.Get())) {
        Copied.push_back(I);
        struct stat Info;
        if (fstat(DstDir.Get(), &Info) == 0 && std::find(Devices.begin(), Devices.end(), Info.st_dev) == Devices.end()) {
          Devices.push_back(Info.st_dev);
          Flush.emplace_back(DstDir.Release());
        }
        continue;
      }
    } catch (const std::bad_alloc&) {
      OutOfMemory(W, Pairs[I].Source);
    }
    // The source stays whole, so its partial copy is taken back.
    if (W.TopMade) TakeBack(Pairs[I].Destination);
  }
  // Everything carried is on disk before any source goes.
  const bool CancelledInCopy = W.Cancelled();
  bool Flushed = true;
  if (!Flush.empty()) {
    Progress.Step = TProgressStep::Flush;
    RunProgressTestHook(Progress);   // a test's slow flush
  }
  for (const TFd& Fd : Flush)
    if (syncfs(Fd.Get()) != 0) Flushed = false;
  const int FlushError = errno;
  // The last moment a cancel can take: every source is still whole. A
  // cancel during the copying kept what was complete; one that came during
  // the flush takes every copy back.
  const bool Cancelled = !CancelledInCopy && W.Cancelled();
  for (size_t I : Copied) {
    W.Problems = &Outcomes[I].Problems;
    if (!Flushed || Cancelled) {
      TakeBack(Pairs[I].Destination);
      if (!Flushed) OutcomeFailed(Outcomes[I], Pairs[I].Source, FlushError);
      continue;
    }
    // No cancel from here on: a source half removed would be the worst end.
    // Nor does memory that runs out stop it: a folder's names then go by
    // passes, so the move ends whole.
    TProgress Quiet;
    TWork Remove(Quiet);
    Remove.Unstoppable = true;
    Remove.Problems = &Outcomes[I].Problems;
    try {
      DeleteTop(Remove, Pairs[I].Source, Pairs[I].Destination);
    } catch (const std::bad_alloc&) {
      OutOfMemory(Remove, Pairs[I].Source);
    }
    Outcomes[I].Done = Outcomes[I].Problems.empty();
  }
  return Outcomes;
} catch (const std::bad_alloc&) {
  return {};
}

std::vector<TTreeOutcome> DeleteTrees(const std::vector<std::string>& Entries, TProgress& Progress) try {
  std::vector<TTreeOutcome> Outcomes(Entries.size());
  CountAll(Entries, Progress, false);
  Progress.Step = TProgressStep::Copy;
  TWork W(Progress);
  for (size_t I = 0; I < Entries.size() && !W.Cancelled(); ++I) {
    W.Problems = &Outcomes[I].Problems;
    try {
      DeleteTop(W, Entries[I]);
    } catch (const std::bad_alloc&) {
      OutOfMemory(W, Entries[I]);
    }
    Outcomes[I].Done = Outcomes[I].Problems.empty() && !W.Cancelled();
  }
  return Outcomes;
} catch (const std::bad_alloc&) {
  return {};
}
