#include "platform/FileTree.h"

#include "platform/linux/CopySteps.h"
#include "platform/linux/Volumes.h"
#include "platform/Drives.h"
#include "platform/Parallel.h"
#include "platform/Work.h"

// The copy engine on Linux: whole trees, and single files as trees of one
// entry. Every step works relative to an open folder (openat, mkdirat,
// linkat...), so no step follows a link that sits inside a tree, and only
// the nearest folders of the path at work are held open, so that a tree of
// any depth fits the open-file limit.
//
// One thread walks a tree in order: it reads each folder, makes each folder
// at the destination before anything goes into it, and hands the entries of
// a folder that are no folders to a crew of the pool's threads, taking its
// share of them; it goes on only when all of them have ended, so every
// folder it holds open stays as it is meanwhile. Questions of order (which
// entry is done before a cancel, the order of the problems) are then those
// of one thread.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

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
// A source that gives no data is waited for in slices of this length.
constexpr int cWaitSliceMs = 100;
// With nobody to cancel, a source silent for this long fails the copy.
constexpr int64_t cSilenceLimitMs = 30000;

bool ProperName(const std::string& Name) { return !Name.empty() && Name != "." && Name != ".."; }

// A folder deeper than the thread's stack can follow fails with ELOOP
// instead of ending the program; with the usual 8 MiB that is past ten
// thousand levels.
bool StackLeft() {
  constexpr size_t cMargin = size_t(256) << 10;
  thread_local const char* Floor = [] {
    pthread_attr_t Attr;
    void* Low = nullptr;
    size_t Size = 0;
    if (pthread_getattr_np(pthread_self(), &Attr) != 0) return static_cast<const char*>(nullptr);
    pthread_attr_getstack(&Attr, &Low, &Size);
    pthread_attr_destroy(&Attr);
    return Size > 2 * cMargin ? static_cast<const char*>(Low) + cMargin : static_cast<const char*>(Low);
  }();
  const char Here = 0;
  if (Floor == nullptr || &Here > Floor) return true;
  errno = ELOOP;
  return false;
}

struct TName {
  ino_t Inode;
  unsigned char Type;
  std::string Name;
};

// Every name in the open folder, which stays open and where it was.
bool ReadNames(int Fd, std::vector<TName>& Names) {
  TDir Dir(dup(Fd));
  if (!Dir.Valid()) return false;
  Dir.Rewind();
  while (dirent* E = Dir.Next()) Names.push_back({E->d_ino, E->d_type, E->d_name});
  return errno == 0;
}

// The folders from a top-level entry's folder down to the one at work. Only
// the nearest ones stay open; one that was closed is opened again from the
// nearest open one, name by name, and must still be the same folder, so a
// path renamed meanwhile fails instead of leading elsewhere.
class TChain {
 public:
  static constexpr size_t cOpenMost = 64;

  // Takes Fd, the folder at the top.
  bool Start(int Fd) {
    FLevels.clear();
    FOpen = 0;
    return Push(Fd, {});
  }
  // Takes Fd, the folder Name inside the deepest one.
  bool Push(int Fd, std::string Name) {
    struct stat Info;
    if (Fd < 0) return false;
    if (fstat(Fd, &Info) != 0) {
      close(Fd);
      return false;
    }
    FLevels.push_back({std::move(Name), Info.st_dev, Info.st_ino, TFd(Fd)});
    ++FOpen;
    Trim();
    return true;
  }
  void Pop() {
    if (FLevels.back().Fd.Get() >= 0) --FOpen;
    FLevels.pop_back();
  }
  // The deepest folder; -1, with errno, when it cannot be opened again.
  int Top() {
    const size_t Last = FLevels.size() - 1;
    if (FLevels[Last].Fd.Get() >= 0) return FLevels[Last].Fd.Get();
    size_t Open = Last;
    while (FLevels[Open].Fd.Get() < 0) --Open;   // the top is never closed
    for (size_t K = Open + 1; K <= Last; ++K) {
      const int Fd = openat(FLevels[K - 1].Fd.Get(), FLevels[K].Name.c_str(), cDirFlags);
      if (Fd < 0) return -1;
      struct stat Info;
      if (fstat(Fd, &Info) != 0 || Info.st_dev != FLevels[K].Device || Info.st_ino != FLevels[K].Inode) {
        close(Fd);
        errno = ESTALE;
        return -1;
      }
      FLevels[K].Fd.Reset(Fd);
      ++FOpen;
      Trim();
    }
    return FLevels[Last].Fd.Get();
  }

 private:
  // Closes the shallowest open folders below the top, never the deepest.
  void Trim() {
    for (size_t K = 1; FOpen > cOpenMost && K + 1 < FLevels.size(); ++K)
      if (FLevels[K].Fd.Get() >= 0) {
        FLevels[K].Fd.Reset();
        --FOpen;
      }
  }

  struct TLevel {
    std::string Name;
    dev_t Device;
    ino_t Inode;
    TFd Fd;
  };
  std::vector<TLevel> FLevels;
  size_t FOpen = 0;
};

// The mount that the open folder lies on: its mount id where the system
// tells it, else its device; 0 when it cannot be read.
uint64_t MountOf(int Fd) {
  struct statx Info;
  if (statx(Fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &Info) != 0) return 0;
  if (Info.stx_mask & STATX_MNT_ID) return Info.stx_mnt_id;
  return (uint64_t(Info.stx_dev_major) << 32 | Info.stx_dev_minor) | uint64_t(1) << 63;
}

struct TIdentity {
  dev_t Device;
  ino_t Inode;
  bool operator==(const TIdentity& Other) const { return Device == Other.Device && Inode == Other.Inode; }
};

struct TIdentityHash {
  size_t operator()(const TIdentity& Id) const { return std::hash<uint64_t>()(Id.Inode * 31 + Id.Device); }
};

TIdentity IdentityOf(const struct stat& Info) { return {Info.st_dev, Info.st_ino}; }

// A source entry as a move read it: it is removed only while it still is so.
struct TState {
  mode_t Type;
  nlink_t Links;
  off_t Size;
  struct timespec Modified, Changed;
};

TState StateOf(const struct stat& Info) {
  return {Info.st_mode & S_IFMT, Info.st_nlink, Info.st_size, Info.st_mtim, Info.st_ctim};
}

bool SameTime(const struct timespec& A, const struct timespec& B) {
  return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

// A folder's own times change as its entries go; only what it is counts.
// Removing one name of a file with several changes its change time, so
// that is held only against a file with one name.
bool Unchanged(const TState& Was, const struct stat& Now) {
  if (Was.Type != (Now.st_mode & S_IFMT)) return false;
  if (S_ISDIR(Now.st_mode)) return true;
  return Was.Size == Now.st_size && SameTime(Was.Modified, Now.st_mtim) &&
         (Was.Links > 1 || SameTime(Was.Changed, Now.st_ctim));
}

// What each source entry of a move was when it was read; shared by the
// threads of the run.
class TRecords {
 public:
  void Add(const struct stat& Info) {
    std::lock_guard<std::mutex> Lock(FLock);
    FItems[IdentityOf(Info)] = StateOf(Info);
  }
  bool Find(const TIdentity& Id, TState& State) const {
    std::lock_guard<std::mutex> Lock(FLock);
    const auto Found = FItems.find(Id);
    if (Found == FItems.end()) return false;
    State = Found->second;
    return true;
  }

 private:
  mutable std::mutex FLock;
  std::unordered_map<TIdentity, TState, TIdentityHash> FItems;
};

// A copy of a file with more than one name, for its next names to link to.
struct TLinked {
  std::string Path;   // native, from the destination's top
  TIdentity Copy;
};

class TWork;

// The copies of files with more than one name within one top-level entry.
// The first name met copies the file; a further name met meanwhile, on
// another thread, waits for that copy and links to it.
class TLinks {
 public:
  enum TClaim { clCopy, clLink, clStop };
  // clCopy: the caller copies the file and then tells Made or Failed;
  // clLink: Known is a copy to link to; clStop: a cancel came while waiting.
  // Stale: the copy given before is gone, so the caller copies it again.
  TClaim Claim(const TIdentity& Id, bool Stale, TLinked& Known, const TWork& W);
  void Made(const TIdentity& Id, TLinked Copy) {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FItems[Id] = {false, std::move(Copy)};
    }
    FChanged.notify_all();
  }
  void Failed(const TIdentity& Id) {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FItems.erase(Id);
    }
    FChanged.notify_all();
  }
  void Clear() {
    std::lock_guard<std::mutex> Lock(FLock);
    FItems.clear();
  }

 private:
  struct TItem {
    bool Copying;
    TLinked Copy;
  };
  std::mutex FLock;
  std::condition_variable FChanged;
  std::unordered_map<TIdentity, TItem, TIdentityHash> FItems;
};

// The threads of a run share its read-only stretch: the run is in one only
// while every thread at work is, so that the window never gives a run up
// while one of its threads writes.
class TGate {
 public:
  explicit TGate(TProgress& Progress) : FProgress(Progress) {}
  TProgress& Progress() { return FProgress; }
  void BeginReadOnly() {
    std::lock_guard<std::mutex> Lock(FLock);
    if (++FReading == FWorking) FProgress.BeginReadOnly();
  }
  // False when the run was given up meanwhile.
  bool EndReadOnly() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FReading-- == FWorking ? FProgress.EndReadOnly() : !FProgress.Abandoned();
  }
  // A thread starts or stops taking steps.
  void Join() {
    std::lock_guard<std::mutex> Lock(FLock);
    if (FWorking > 0 && FReading == FWorking) FProgress.EndReadOnly();
    ++FWorking;
  }
  void Leave() {
    std::lock_guard<std::mutex> Lock(FLock);
    if (--FWorking > 0 && FReading == FWorking) FProgress.BeginReadOnly();
  }

 private:
  TProgress& FProgress;
  std::mutex FLock;
  unsigned FWorking = 1;   // the walker
  unsigned FReading = 0;
};

// Test hooks run one at a time, whichever thread of a run calls them, and
// each sees the figures as the step that called it left them.
std::mutex HookCalls;

class TCrew;

// The top-level entries of a list that a crew shares end in their order:
// each is given its name only once every entry before it has ended, so a
// cancel keeps those before it and leaves nothing of those after, as one
// thread would.
class TTurns {
 public:
  explicit TTurns(size_t Count) : FEnded(Count, 0) {}
  // Waits for the entries before Turn; false on a cancel meanwhile.
  bool Wait(size_t Turn, const TWork& W);
  void Ended(size_t Turn) {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FEnded[Turn] = 1;
      while (FFirst < FEnded.size() && FEnded[FFirst]) ++FFirst;
    }
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<char> FEnded;
  size_t FFirst = 0;   // the first entry not ended
};

// Data written so far to a file that must reach the disk: each chunk's
// write-back starts once it is written, and the chunk before it is waited
// for. So the figures go at the disk's pace, the flush at the end is short,
// and neither a full page cache nor the write-back of a file given up holds
// a cancel.
class TWriteBehind {
 public:
  void Start(int Fd) {
    FFd = Fd;
    FLast = FLastSize = 0;
  }
  void Stop() { FFd = -1; }
  void Wrote(off_t Offset, off_t Bytes) {
    if (FFd < 0) return;
    // Errors of the write-back show in the flush at the end.
    sync_file_range(FFd, Offset, Bytes, SYNC_FILE_RANGE_WRITE);
    if (FLastSize > 0)
      sync_file_range(FFd, FLast, FLastSize,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    FLast = Offset;
    FLastSize = Bytes;
  }

 private:
  int FFd = -1;
  off_t FLast = 0, FLastSize = 0;
};

// What a destination's file system was found to lack, so that a run of many
// files asks once.
struct TNaming {
  bool NoTmpFile = false;   // no unnamed temporary files
  bool NoFlags = false;     // no RENAME_NOREPLACE
  bool NoLinks = false;     // no hard links
  bool KeepsTimes = false;  // a file published by name was seen to keep its time
};

// The state of one run over a set of trees, or of one thread's share of it.
class TWork {
 public:
  explicit TWork(TProgress& P) : Progress(P) {
    struct stat Proc;
    ProcLinks = stat("/proc/self/fd", &Proc) == 0;
  }
  TProgress& Progress;
  TTreeOptions Options;
  std::vector<TTreeProblem>* Problems = nullptr;   // of the top-level entry at work
  bool KeepOwner = false;       // a move keeps owner and group where it may
  bool FinishPartial = true;    // a folder copied only in part still gets its bits
  bool CheckRemovable = false;  // a move across: a source folder its entries cannot leave is not carried
  bool Durable = false;         // a move across: data written behind, to reach the disk
  bool SyncEach = false;        // a move of one file: the file and its folder flushed, not the file system
  bool OwnCopy = false;         // removing a copy this run made, its read-only folders too
  bool ByPasses = false;        // a removal that must not fail for memory: with no room for a folder's names it goes by passes
  bool Stoppable = true;        // a cancel stops it (a take-back runs to its end)
  bool Counts = true;           // adds its files to the figures (a move's removal and a take-back do not)
  int64_t Removed = 0;          // entries a removal has removed
  uint64_t TopMount = 0;        // a delete stays on the mount of the top-level entry's folder
  bool ProcLinks = false;       // unnamed temporary files can be linked through /proc
  bool UseRange = true;         // copy_file_range works for this pair of file systems
  int Depth = 0;                // of the folder being copied; 0 at the top
  bool TopMade = false;         // the top-level folder was made at the destination
  TVolumeTraits Volume;         // of the destination at work
  TNaming Naming;               // what its file system was found to lack
  dev_t VolumeDevice = 0;       // whose device that is
  bool VolumeKnown = false;
  TChain Source, Target;        // the folders at work on either side
  std::string TargetTop;        // the destination of the top-level entry at work
  size_t SourceTopLength = 0;   // the length of its source path
  TRecords* Records = nullptr;  // a move across: what each source entry was when read; removal: what may go
  TLinks OwnLinks;
  TLinks* Links = &OwnLinks;    // of the top-level entry at work
  TCrew* Crew = nullptr;        // the threads that share a folder's entries with this one; null: none
  TGate* Gate = nullptr;        // the run's read-only stretches, once it has a crew
  bool Parallel = false;        // the top-level entry at work may be shared: no file system in user space on either side
  bool Inline = false;          // entries go one by one, whatever the crew (memory runs short)
  bool InCrew = false;          // a share of a crew: it works in the folders handed to it
  int SourceAt = -1, TargetAt = -1;   // those folders
  std::vector<size_t>* Steps = nullptr;   // in a crew: the step of each of its problems
  size_t Step = 0;
  TTurns* Turns = nullptr;      // in a crew sharing top-level entries: the order they end in
  size_t Turn = 0;

  std::string Shown;            // in a crew: the entry at work, as shown
  std::vector<char> Buffer;
  TChunkSize Chunk;             // of the next chunk of data
  TWriteBehind Behind;
  int64_t SilentSince = -1;

  size_t TopFolder = 0;         // length of the folder part of the top-level path

  // The folders at work: the deepest of each chain, or those handed to a crew.
  int SourceDir() { return SourceAt >= 0 ? SourceAt : Source.Top(); }
  int TargetDir() { return TargetAt >= 0 ? TargetAt : Target.Top(); }

  // A crew's share takes the walker's settings, and for the entries of a
  // folder (Nested) also the walker's place in its tree.
  void Follow(const TWork& W, bool Nested) {
    Options = W.Options;
    KeepOwner = W.KeepOwner, FinishPartial = W.FinishPartial, CheckRemovable = W.CheckRemovable;
    Durable = W.Durable, SyncEach = W.SyncEach, OwnCopy = W.OwnCopy, ByPasses = W.ByPasses;
    Stoppable = W.Stoppable, Counts = W.Counts;
    Records = W.Records;
    Gate = W.Gate;
    InCrew = true;
    Removed = 0;
    if (!Nested) {
      SourceAt = TargetAt = -1;
      Links = &OwnLinks;
      return;
    }
    TopMount = W.TopMount, Depth = W.Depth, TopFolder = W.TopFolder;
    TargetTop = W.TargetTop, SourceTopLength = W.SourceTopLength;
    Links = W.Links;
    SourceAt = W.SourceAt, TargetAt = W.TargetAt;
    if (!VolumeKnown || VolumeDevice != W.VolumeDevice) {
      Volume = W.Volume, Naming = W.Naming;
      VolumeDevice = W.VolumeDevice, VolumeKnown = W.VolumeKnown;
    }
  }

  bool Cancelled() const { return Stoppable && Progress.Cancelled.load(std::memory_order_relaxed); }
  // Given up by its window while it only read: it changes nothing more.
  bool Abandoned() const { return Progress.Abandoned(); }
  // A destination that filled up is a reason of its own.
  void Problem(const std::string& Path, TTreeProblem::TKind Kind, int Error = 0) {
    if (Kind == TTreeProblem::tpFailed && (Error == ENOSPC || Error == EDQUOT)) Kind = TTreeProblem::tpNoSpace;
    if (Steps != nullptr) Steps->push_back(Step);
    try {
      Problems->push_back({Path, Kind, Error});
    } catch (...) {
      if (Steps != nullptr) Steps->pop_back();
      throw;
    }
  }
  // Making Name at the destination failed with errno: taken, refused, or failed.
  void MakeFailed(const std::string& Path, const std::string& Name) {
    const int Error = errno;
    if (Error == EEXIST) Problem(Path, TTreeProblem::tpExists);
    else if (WindowsMayRefuse(Name.c_str()) &&
             (Error == EINVAL || Error == ENOENT || Error == EPERM || Error == EILSEQ || Error == EACCES))
      Problem(Path, TTreeProblem::tpBadName);
    else Problem(Path, TTreeProblem::tpFailed, Error);
  }
  // The entry at work, from the folder of its top-level entry, as shown.
  void Entry(const std::string& Path) {
    if (Options.OneEntry) return;
    std::string Text;
    for (size_t Begin = TopFolder; Begin < Path.size();) {
      size_t End = Path.find('/', Begin);
      if (End == std::string::npos) End = Path.size();
      if (!Text.empty()) Text += '\\';
      Text += NativeNameToWin(std::string_view(Path).substr(Begin, End - Begin));
      Begin = End + 1;
    }
    if (InCrew) Shown = Text;
    Progress.SetEntry(std::move(Text));
  }
  void Top(const std::string& Path) {
    const auto Slash = Path.find_last_of('/');
    TopFolder = Slash == std::string::npos ? 0 : Slash + 1;
  }
  void FileDone() {
    std::lock_guard<std::mutex> Lock(HookCalls);
    if (Counts) Progress.FilesDone.fetch_add(1, std::memory_order_relaxed);
    Hooked();
  }
  // A test's hook, with HookCalls held; in a crew it sees this share's entry.
  void Hooked() {
    if (InCrew && !Shown.empty()) Progress.SetEntry(Shown);
    RunProgressTestHook(Progress);
  }
  void DataStarts() {
    Chunk.Start();
    SilentSince = -1;
  }
  void BytesDone(int64_t Bytes) {
    Progress.BytesDone.fetch_add(Bytes, std::memory_order_relaxed);
    SilentSince = -1;
    // A test's slow disk takes its time here, as part of the chunk.
    {
      std::lock_guard<std::mutex> Lock(HookCalls);
      Hooked();
    }
    Chunk.Took();
  }
  // The source had no data: waits a slice for some. False on a cancel, or
  // when nobody can cancel and the source stays silent too long.
  bool WaitForData(int In) {
    const int64_t Now = NowMs();
    if (SilentSince < 0) SilentSince = Now;
    if (Options.Unattended && Now - SilentSince > cSilenceLimitMs) {
      errno = ETIMEDOUT;
      return false;
    }
    struct pollfd Wait = {In, POLLIN, 0};
    if (poll(&Wait, 1, cWaitSliceMs) > 0) {
      // A file that says it is ready and then has nothing again must not
      // make this spin.
      const struct timespec Pause = {0, 2000000};
      nanosleep(&Pause, nullptr);
    }
    {
      std::lock_guard<std::mutex> Lock(HookCalls);
      Hooked();
    }
    if (Cancelled()) {
      errno = ECANCELED;
      return false;
    }
    Chunk.Start();
    return true;
  }
};

bool TTurns::Wait(size_t Turn, const TWork& W) {
  std::unique_lock<std::mutex> Lock(FLock);
  while (FFirst < Turn) {
    if (W.Cancelled() || W.Abandoned()) return false;
    FChanged.wait_for(Lock, std::chrono::milliseconds(cWaitSliceMs));
  }
  return true;
}

TLinks::TClaim TLinks::Claim(const TIdentity& Id, bool Stale, TLinked& Known, const TWork& W) {
  std::unique_lock<std::mutex> Lock(FLock);
  for (;;) {
    auto Found = FItems.find(Id);
    if (Found == FItems.end()) {
      FItems.emplace(Id, TItem{true, {}});
      return clCopy;
    }
    if (!Found->second.Copying) {
      if (!Stale) {
        Known = Found->second.Copy;
        return clLink;
      }
      Found->second.Copying = true;
      return clCopy;
    }
    Stale = false;   // the copy being made now is a new one
    FChanged.wait_for(Lock, std::chrono::milliseconds(cWaitSliceMs));
    if (W.Cancelled() || W.Abandoned()) return clStop;
  }
}

// One list of steps, each of which a thread of the crew takes on its own.
using TStep = std::function<bool(TWork&, size_t)>;

// Threads of the pool that share a list of steps with the thread that walks
// the tree: the walker hands the list over, takes steps of it itself, and
// goes on once every step has ended. Each thread has a work of its own that
// follows the walker's; the problems come back in the order of the steps.
class TCrew {
 public:
  TCrew(TProgress& Progress, unsigned Threads)
      : FGate(Progress), FThreads(Threads), FMine(std::make_unique<TWork>(Progress)),
        FHelpers([this] { Help(); }, &Progress) {}
  TCrew(const TCrew&) = delete;
  TCrew& operator=(const TCrew&) = delete;
  ~TCrew() {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FStopping = true;
    }
    FWake.notify_all();
    FHelpers.Finish();
  }
  TGate& Gate() { return FGate; }

  // Runs Step(Work, I) for every I below Count; Results[I] is what step I
  // gave, false for one a cancel left out. Nested: the steps are entries of
  // the walker's folder at work; otherwise each step sets its work up.
  // An exception of a step comes out here, once every step has ended.
  // Turns: the steps are top-level entries that end in their order.
  void Run(TWork& Walker, size_t Count, bool Nested, const TStep& Step, std::vector<char>& Results,
           TTurns* Turns = nullptr) {
    Results.assign(Count, 0);
    {
      std::unique_lock<std::mutex> Lock(FLock);
      FIdle.wait(Lock, [this] { return FBusy == 0; });
      FWalker = &Walker, FStep = &Step, FResults = &Results, FCount = Count, FNested = Nested, FTurns = Turns;
      FNext = 1, FRemoved = 0, FError = nullptr;
      FFound.clear();
    }
    // The first step is the walker's alone: a cancel that comes with it
    // lets no other step begin, as with one thread.
    Share(*FMine, false, true);
    {
      std::lock_guard<std::mutex> Lock(FLock);
      ++FBatch;
    }
    // Helpers are asked for as lists need them, and kept for the run.
    const unsigned Wanted = static_cast<unsigned>(std::min<size_t>(Count, FThreads) - 1);
    if (Wanted > FAsked) {
      FHelpers.Start(Wanted - FAsked);
      FAsked = Wanted;
    }
    FWake.notify_all();
    Share(*FMine, false);
    FGate.Leave();
    {
      std::unique_lock<std::mutex> Lock(FLock);
      FIdle.wait(Lock, [this] { return FBusy == 0; });
      FCount = 0;
      FWalker = nullptr, FStep = nullptr, FResults = nullptr, FTurns = nullptr;
    }
    FGate.Join();
    if (FError) std::rethrow_exception(FError);
    std::stable_sort(FFound.begin(), FFound.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    for (auto& Found : FFound) Walker.Problems->push_back(std::move(Found.second));
    FFound.clear();
    Walker.Removed += FRemoved;
  }

 private:
  void Help() {
    std::unique_ptr<TWork> Mine;
    try {
      Mine = std::make_unique<TWork>(FGate.Progress());
    } catch (...) {
      return;   // the others take its share
    }
    std::unique_lock<std::mutex> Lock(FLock);
    for (uint64_t Seen = 0;;) {
      FWake.wait(Lock, [&] { return FStopping || FBatch != Seen; });
      if (FStopping) return;
      Seen = FBatch;
      ++FBusy;
      Lock.unlock();
      Share(*Mine, true);
      Lock.lock();
      --FBusy;
      FIdle.notify_all();
    }
  }

  // Takes steps until none is left; First: only the first one.
  void Share(TWork& Work, bool Helper, bool First = false) {
    std::vector<TTreeProblem> Problems;
    std::vector<size_t> Steps;
    std::exception_ptr Error;
    bool Started = false;
    for (size_t I = First ? 0 : FNext.fetch_add(1); I < FCount; I = First ? FCount : FNext.fetch_add(1)) {
      if (!Started) {
        Started = true;
        if (Helper) FGate.Join();
        try {
          Work.Follow(*FWalker, FNested);
        } catch (...) {
          Error = std::current_exception();
        }
      }
      Work.Problems = &Problems, Work.Steps = &Steps, Work.Step = I;
      Work.Turns = FTurns, Work.Turn = I;
      bool Done = false;
      if (!Error && !Work.Abandoned() && !Work.Cancelled()) {
        try {
          Done = (*FStep)(Work, I);
        } catch (...) {
          Error = std::current_exception();
        }
      }
      Work.Turns = nullptr;
      (*FResults)[I] = Done;
      if (FTurns != nullptr) FTurns->Ended(I);
    }
    if (!Started) return;
    if (Helper) FGate.Leave();
    Work.Problems = nullptr, Work.Steps = nullptr;
    std::lock_guard<std::mutex> Lock(FLock);
    FRemoved += Work.Removed;
    try {
      for (size_t K = 0; K < Problems.size() && K < Steps.size(); ++K) FFound.emplace_back(Steps[K], std::move(Problems[K]));
    } catch (...) {
      if (!Error) Error = std::current_exception();
    }
    if (Error && !FError) FError = Error;
  }

  TGate FGate;
  const unsigned FThreads;
  std::unique_ptr<TWork> FMine;   // the walker's own share
  std::mutex FLock;
  std::condition_variable FWake;   // a list is handed over, or the crew stops
  std::condition_variable FIdle;   // a helper left its share
  TWork* FWalker = nullptr;
  const TStep* FStep = nullptr;
  std::vector<char>* FResults = nullptr;
  size_t FCount = 0;
  bool FNested = false;
  TTurns* FTurns = nullptr;
  std::atomic<size_t> FNext{0};
  uint64_t FBatch = 0;
  unsigned FBusy = 0;
  bool FStopping = false;
  unsigned FAsked = 0;
  int64_t FRemoved = 0;
  std::exception_ptr FError;
  std::vector<std::pair<size_t, TTreeProblem>> FFound;
  THelpers FHelpers;   // last: its helpers end before the rest goes
};

// A file system in user space answers one request at a time, or nearly so:
// a second thread only makes both slower. One that cannot be told is taken
// for one.
bool InUserSpace(int Fd) {
  constexpr decltype(statfs::f_type) cFuse = 0x65735546;
  struct statfs Info;
  return Fd < 0 || fstatfs(Fd, &Info) != 0 || Info.f_type == cFuse;
}

bool InUserSpace(const std::string& Path) {
  TFd Fd(open(Path.c_str(), O_PATH | O_CLOEXEC));
  return InUserSpace(Fd.Get());
}

// Whether the folders met last are in user space, asked once for each.
class TUserSpaceFolders {
 public:
  bool Has(const std::string& Folder) {
    if (!FKnown || Folder != FLast) {
      FLast = Folder;
      FAnswer = InUserSpace(Folder);
      FKnown = true;
    }
    return FAnswer;
  }

 private:
  std::string FLast;
  bool FKnown = false, FAnswer = false;
};

// Top-level pairs of single entries (no folders), one after another, with
// no file system in user space on either side: a crew shares them. A run
// that may replace or follow a link is a single pair's, and has none.
class TLoosePairs {
 public:
  TLoosePairs(const std::vector<TTreePair>& Pairs, const TTreeOptions& Options) : FPairs(Pairs), FOptions(Options) {}
  // The end of the run of such pairs in Chosen that starts at First; First
  // when memory runs short for the question.
  size_t End(const std::vector<size_t>& Chosen, size_t First) try {
    size_t End = First;
    while (End < Chosen.size() && Loose(FPairs[Chosen[End]])) ++End;
    return End;
  } catch (const std::bad_alloc&) {
    return First;
  }

 private:
  bool Loose(const TTreePair& Pair) {
    struct stat Info;
    return !FOptions.Replace && !FOptions.FollowTopLink && lstat(Pair.Source.c_str(), &Info) == 0 &&
           !S_ISDIR(Info.st_mode) && !FSources.Has(NativeFolderOf(Pair.Source)) &&
           !FTargets.Has(NativeFolderOf(Pair.Destination));
  }
  const std::vector<TTreePair>& FPairs;
  const TTreeOptions& FOptions;
  TUserSpaceFolders FSources, FTargets;
};

void OutcomeFailed(TTreeOutcome& Outcome, const std::string& Path, int Error);

// Runs the top-level pairs Chosen[First..End) over the crew, One(Work, I)
// each, Results[J] what the J-th gave. False, with nothing of them done,
// when memory is too short to hand them over; memory that runs out in the
// crew's own work fails each pair it left untold.
bool RunPairs(TCrew& Crew, TWork& W, const std::vector<size_t>& Chosen, size_t First, size_t End,
              const std::function<bool(TWork&, size_t)>& One, const std::vector<TTreePair>& Pairs,
              std::vector<TTreeOutcome>& Outcomes, std::vector<char>& Results) {
  try {
    TTurns Turns(End - First);
    Crew.Run(
        W, End - First, false,
        [&](TWork& T, size_t J) {
          T.Steps = nullptr;
          return One(T, Chosen[First + J]);
        },
        Results, &Turns);
    // After the entry a cancel stopped, none was begun, as far as the
    // report goes: what failed of them before the cancel is not told.
    bool Stopped = false;
    for (size_t J = 0; J < Results.size() && W.Cancelled(); ++J) {
      TTreeOutcome& Outcome = Outcomes[Chosen[First + J]];
      if (Stopped) Outcome.Problems.clear();
      else Stopped = !Results[J] && Outcome.Problems.empty();
    }
  } catch (const std::bad_alloc&) {
    if (Results.size() != End - First) return false;
    for (size_t J = 0; J < Results.size(); ++J) {
      TTreeOutcome& Outcome = Outcomes[Chosen[First + J]];
      if (Results[J] || !Outcome.Problems.empty()) continue;
      try {
        OutcomeFailed(Outcome, Pairs[Chosen[First + J]].Source, ENOMEM);
      } catch (const std::bad_alloc&) {
      }
    }
  }
  return true;
}

// A crew for a run, where the process may use more than one core.
std::unique_ptr<TCrew> MakeCrew(TProgress& Progress) {
  const unsigned Cores = UsableCores();
  return Cores > 1 ? std::make_unique<TCrew>(Progress, Cores) : nullptr;
}

void UseCrew(TWork& W, TCrew* Crew) {
  W.Crew = Crew;
  W.Gate = Crew != nullptr ? &Crew->Gate() : nullptr;
}

// Whether the entries of the folder at work are shared with the crew.
bool Shares(const TWork& W, size_t Count) { return W.Crew != nullptr && W.Parallel && !W.Inline && Count >= 2; }

// The walker's folders, handed to its crew for one list of steps.
class THandOver {
 public:
  THandOver(TWork& W, int Source, int Target) : FW(W) {
    W.SourceAt = Source, W.TargetAt = Target;
    ++W.Depth;
  }
  THandOver(const THandOver&) = delete;
  THandOver& operator=(const THandOver&) = delete;
  ~THandOver() {
    FW.SourceAt = FW.TargetAt = -1;
    --FW.Depth;
  }

 private:
  TWork& FW;
};

// ---- Counting ----

struct TCount {
  int64_t Files = 0;
  int64_t Bytes = 0;
  int64_t Needed = 0;   // at the destination, in its blocks
};

// Where a count goes: the blocks of its destination and what that holds.
struct TSpace {
  int64_t Block = 1;
  TVolumeTraits Volume;
};

// What a file takes at the destination; one too large for it is refused
// and takes nothing.
int64_t Takes(const struct stat& Info, const TSpace& Space) {
  int64_t Bytes = Info.st_size;
  if (Space.Volume.LargestFile > 0 && Bytes > Space.Volume.LargestFile) return 0;
  if (Space.Volume.Holes) Bytes = std::min<int64_t>(Bytes, int64_t(Info.st_blocks) * 512);
  return (Bytes + Space.Block - 1) / Space.Block * Space.Block;
}

void CountFolder(TChain& Chain, TCount& Count, bool Sizes, const TSpace& Space) {
  const int Fd = Chain.Top();
  std::vector<TName> Names;
  if (Fd < 0 || !StackLeft() || !ReadNames(Fd, Names)) return;
  Count.Needed += Space.Block;
  for (const TName& E : Names) {
    unsigned char Type = E.Type;
    struct stat Info;
    if (Type == DT_UNKNOWN || (Sizes && Type == DT_REG)) {
      const int Dir = Chain.Top();
      if (Dir < 0 || fstatat(Dir, E.Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      Type = S_ISDIR(Info.st_mode) ? DT_DIR : S_ISREG(Info.st_mode) ? DT_REG : DT_LNK;
      if (Type == DT_REG) {
        Count.Bytes += Info.st_size;
        Count.Needed += Takes(Info, Space);
      }
    }
    if (Type != DT_DIR) {
      ++Count.Files;
      continue;
    }
    const int Dir = Chain.Top();
    if (Dir < 0 || !Chain.Push(openat(Dir, E.Name.c_str(), cDirFlags), E.Name)) continue;
    CountFolder(Chain, Count, Sizes, Space);
    Chain.Pop();
  }
}

// What one top-level entry holds.
// Without memory for a folder's names the count stays short: it only
// guides the window and the check of free space.
TCount CountOne(const std::string& Source, bool Sizes, const TSpace& Space = {}, bool Follow = false) try {
  TCount Count;
  struct stat Info;
  if ((Follow ? stat(Source.c_str(), &Info) : lstat(Source.c_str(), &Info)) != 0) return Count;
  if (!S_ISDIR(Info.st_mode)) {
    Count.Files = 1;
    if (Sizes && S_ISREG(Info.st_mode)) {
      Count.Bytes = Info.st_size;
      Count.Needed = Takes(Info, Space);
    }
    return Count;
  }
  TChain Chain;
  if (Chain.Start(open(Source.c_str(), cDirFlags))) CountFolder(Chain, Count, Sizes, Space);
  return Count;
} catch (const std::bad_alloc&) {
  return {};
}

// The totals of the work to come, counted first so that the window can
// tell how far it has got; without Sizes (a delete) no bytes at all, and
// the window goes by files.
// A single file that reports no size keeps the size unknown, so the bar is
// busy.
void SetTotals(TProgress& Progress, const std::vector<TCount>& Counts, bool OneEntry = false) {
  TCount All;
  for (const TCount& C : Counts) All.Files += C.Files, All.Bytes += C.Bytes;
  Progress.FilesTotal = Progress.FilesDone + All.Files;
  if (OneEntry && All.Bytes == 0) return;
  Progress.BytesTotal = std::max<int64_t>(Progress.BytesDone, 0) + All.Bytes;
}

// ---- Deleting ----

void DeleteAt(TWork& W, const std::string& Name, unsigned char Type, std::string& Path);

// Without memory for a folder's names, entries go as they are read, pass
// after pass until a pass removes nothing; only the last pass's problems
// stand.
bool DeleteContentsByPasses(TWork& W, std::string& Path, size_t Before) {
  const size_t Length = Path.size();
  size_t LastSeen = SIZE_MAX;
  for (;;) {
    W.Problems->resize(Before);   // the last pass's entries are tried again
    const int Fd = W.Source.Top();
    TDir Dir(Fd < 0 ? -1 : dup(Fd));
    if (!Dir.Valid()) return false;
    Dir.Rewind();
    size_t Seen = 0;
    while (dirent* E = Dir.Next()) {
      ++Seen;
      const std::string Name = E->d_name;   // the entry goes; its name must not
      Path.append("/").append(Name);
      DeleteAt(W, Name, E->d_type, Path);
      Path.resize(Length);
    }
    if (Seen == 0) return true;
    if (Seen >= LastSeen) return W.Problems->size() == Before;
    LastSeen = Seen;
  }
}

// What a crew takes of a folder's entries: those that are no folders.
bool Handed(const TName& E) { return E.Type != DT_DIR && E.Type != DT_UNKNOWN; }

// Removes the entries of the open folder Fd that are no folders over the
// crew, where it shares them; false when it does not. Out of the
// recursion's way, so that a deep tree's frames stay small.
[[gnu::noinline]] bool DeleteOverCrew(TWork& W, int Fd, const std::vector<TName>& Entries, const std::string& Path) {
  if (!Shares(W, Entries.size())) return false;
  std::vector<const TName*> Files;
  for (const TName& E : Entries)
    if (Handed(E)) Files.push_back(&E);
  if (Files.size() < 2) return false;
  std::vector<char> Results;
  THandOver Over(W, Fd, -1);
  W.Crew->Run(
      W, Files.size(), true,
      [&](TWork& T, size_t I) {
        std::string Inner = Path + "/" + Files[I]->Name;
        DeleteAt(T, Files[I]->Name, Files[I]->Type, Inner);
        return true;
      },
      Results);
  return true;
}

// Empties the deepest folder of the chain; true when every entry in it went.
bool DeleteContents(TWork& W, std::string& Path) {
  const size_t Before = W.Problems->size();
  // The whole folder is read before anything goes, and removed in inode
  // order: the file system then touches its inode table in one sweep.
  std::vector<TName> Entries;
  const int Fd = W.Source.Top();
  try {
    if (Fd < 0 || !ReadNames(Fd, Entries)) {
      W.Problem(Path, TTreeProblem::tpFailed, errno);
      return false;
    }
  } catch (const std::bad_alloc&) {
    if (!W.ByPasses) throw;
    std::vector<TName>().swap(Entries);
    const bool Was = W.Inline;
    W.Inline = true;
    const bool Gone = DeleteContentsByPasses(W, Path, Before);
    W.Inline = Was;
    return Gone;
  }
  std::sort(Entries.begin(), Entries.end(), [](const TName& A, const TName& B) { return A.Inode < B.Inode; });
  // The entries that are no folders go first, over the crew where it takes
  // them, each thread taking the next in inode order; then the folders.
  const bool OverCrew = DeleteOverCrew(W, Fd, Entries, Path);
  const size_t Length = Path.size();
  for (const TName& E : Entries) {
    if (OverCrew && Handed(E)) continue;
    if (W.Cancelled()) return false;
    Path.append("/").append(E.Name);
    DeleteAt(W, E.Name, E.Type, Path);
    Path.resize(Length);
  }
  // A folder within which a cancel stopped is not empty, and that is no problem.
  return W.Problems->size() == Before && !W.Cancelled();
}

void DeleteAt(TWork& W, const std::string& Name, unsigned char Type, std::string& Path) {
  const int Parent = W.SourceDir();
  if (Parent < 0) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return;
  }
  if (Type == DT_UNKNOWN || W.Records != nullptr) {
    struct stat Info;
    if (fstatat(Parent, Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) W.Problem(Path, TTreeProblem::tpFailed, errno);
      return;
    }
    // A move removes only what it carried, as it was when carried.
    TState Was;
    if (W.Records != nullptr && (!W.Records->Find(IdentityOf(Info), Was) || !Unchanged(Was, Info))) {
      W.Problem(Path, TTreeProblem::tpSkipped);
      return;
    }
    Type = S_ISDIR(Info.st_mode) ? DT_DIR : DT_REG;
    // A crew takes no folders: this one was a file when its folder was read.
    if (Type == DT_DIR && W.SourceAt >= 0) {
      W.Problem(Path, TTreeProblem::tpFailed, EISDIR);
      return;
    }
  }
  if (Type != DT_DIR) {
    W.Entry(Path);
    if (unlinkat(Parent, Name.c_str(), 0) != 0 && errno != ENOENT) {
      W.Problem(Path, TTreeProblem::tpFailed, errno);
      return;
    }
    ++W.Removed;
    W.FileDone();
    return;
  }
  if (!StackLeft()) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return;
  }
  const int Fd = openat(Parent, Name.c_str(), cDirFlags);
  if (Fd < 0) {
    // A folder that turned into a link or a file meanwhile is removed as what it is now.
    if (W.Records == nullptr && (errno == ENOTDIR || errno == ELOOP)) return DeleteAt(W, Name, DT_REG, Path);
    if (errno != ENOENT) W.Problem(Path, TTreeProblem::tpFailed, errno);
    return;
  }
  struct stat Before;
  // Another volume mounted inside is busy, and none of it goes; so is a
  // folder that is not the one just looked at.
  if ((W.TopMount != 0 && MountOf(Fd) != W.TopMount) || fstat(Fd, &Before) != 0) {
    close(Fd);
    W.Problem(Path, TTreeProblem::tpFailed, EBUSY);
    return;
  }
  TState Was;
  if (W.Records != nullptr && !W.Records->Find(IdentityOf(Before), Was)) {
    close(Fd);
    W.Problem(Path, TTreeProblem::tpSkipped);
    return;
  }
  // Emptying a folder needs write access to it. A move's own copy, and a
  // source folder of the user's own that the move has carried, get it for
  // the moment: the folder goes right after, or gets its bits back.
  const bool Restore = (W.OwnCopy || W.Records != nullptr) && faccessat(Fd, ".", W_OK | X_OK, AT_EACCESS) != 0 &&
                       fchmod(Fd, (Before.st_mode & 07777) | S_IRWXU) == 0;
  if (!W.Source.Push(Fd, Name)) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return;
  }
  // A folder whose contents could not all go is not worth its own report.
  bool Gone = DeleteContents(W, Path);
  if (!Gone && Restore) {
    const int Self = W.Source.Top();
    if (Self >= 0) fchmod(Self, Before.st_mode & 07777);
  }
  W.Source.Pop();
  if (!Gone) return;
  const int Again = W.Source.Top();
  if (Again >= 0 && unlinkat(Again, Name.c_str(), AT_REMOVEDIR) == 0) ++W.Removed;
  else if (Again < 0 || errno != ENOENT) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    if (Restore && Again >= 0) {
      TFd Self(openat(Again, Name.c_str(), cDirFlags));
      struct stat Now;
      if (Self.Get() >= 0 && fstat(Self.Get(), &Now) == 0 && IdentityOf(Now) == IdentityOf(Before))
        fchmod(Self.Get(), Before.st_mode & 07777);
    }
  }
}

// Removes a top-level entry; with Records (a move's sources), only what
// the move carried, as it was.
void DeleteTop(TWork& W, const std::string& Entry) {
  W.Top(Entry);
  std::string Path = Entry;
  const std::string Name = NativeNameOf(Entry);
  struct stat Info;
  if (!ProperName(Name) || lstat(Path.c_str(), &Info) != 0) {
    W.Problem(Path, TTreeProblem::tpFailed, ProperName(Name) ? errno : EINVAL);
    return;
  }
  if (!W.Source.Start(open(NativeFolderOf(Entry).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return;
  }
  W.TopMount = MountOf(W.Source.Top());
  W.Parallel = W.Crew != nullptr && !InUserSpace(W.Source.Top());
  DeleteAt(W, Name, S_ISDIR(Info.st_mode) ? DT_DIR : DT_REG, Path);
}

// ---- Giving names ----

// Link errors of file systems that have no hard links.
bool LinksUnsupported(int Error) {
  return Error == EPERM || Error == EOPNOTSUPP || Error == ENOSYS || Error == EMLINK;
}

// Renames From to To, never replacing anything: RENAME_NOREPLACE; where the
// file system lacks it, a hard link for what is not a folder; where it has
// no links either (FAT, exFAT), an exclusively made placeholder of its own
// at To, which the rename then replaces. A name taken meanwhile fails with
// EEXIST, and the placeholder never outlives a failure.
bool RenameExclusive(int FromDir, const char* From, int ToDir, const char* To, bool Folder,
                     TNaming* Learned = nullptr) {
  TNaming Once;
  TNaming& Known = Learned != nullptr ? *Learned : Once;
  if (!Known.NoFlags) {
    if (RenameAt2(FromDir, From, ToDir, To, RENAME_NOREPLACE) == 0) return true;
    if (!RenameNoReplaceUnsupported(errno)) return false;
    Known.NoFlags = true;
  }
  if (!Folder && !Known.NoLinks) {
    if (linkat(FromDir, From, ToDir, To, 0) == 0) {
      if (unlinkat(FromDir, From, 0) == 0) return true;
      const int Error = errno;
      unlinkat(ToDir, To, 0);
      errno = Error;
      return false;
    }
    if (!LinksUnsupported(errno)) return false;
    Known.NoLinks = true;
  }
  struct stat Made;
  if (Folder) {
    if (mkdirat(ToDir, To, 0700) != 0 || fstatat(ToDir, To, &Made, AT_SYMLINK_NOFOLLOW) != 0) return false;
  } else {
    TFd Placeholder(openat(ToDir, To, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    if (Placeholder.Get() < 0) return false;
    if (fstat(Placeholder.Get(), &Made) != 0) {
      unlinkat(ToDir, To, 0);
      return false;
    }
  }
  // Only over the placeholder as it was made: another's entry in its place stays.
  const auto Ours = [&] {
    struct stat Now;
    return fstatat(ToDir, To, &Now, AT_SYMLINK_NOFOLLOW) == 0 && IdentityOf(Now) == IdentityOf(Made);
  };
  if (!Ours()) {
    errno = EEXIST;
    return false;
  }
  if (renameat(FromDir, From, ToDir, To) == 0) return true;
  const int Error = errno;
  if (Ours()) unlinkat(ToDir, To, Folder ? AT_REMOVEDIR : 0);
  // Some file systems will not rename a folder over an empty one: a look
  // just before is the best there is, and a rename can then replace at most
  // an empty folder made in that moment.
  if (Folder && (Error == EPERM || Error == EINVAL || Error == ENOSYS || Error == EOPNOTSUPP)) {
    struct stat Now;
    if (fstatat(ToDir, To, &Now, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return false;
    }
    return renameat(FromDir, From, ToDir, To) == 0;
  }
  errno = Error;
  return false;
}

// The temporary file a copy is written into, in the destination folder: an
// unnamed one where the file system has them (it cannot be left behind,
// not even by a killed process), otherwise an exclusively made hidden name
// that is removed on failure.
class TTemp {
 public:
  TTemp(TWork& W, int Dir, const std::string& Name) : FDir(Dir), FNaming(W.Naming) {
    if (W.ProcLinks && !W.Naming.NoTmpFile) {
      FFd.Reset(openat(Dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
      if (FFd.Get() >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return;
      W.Naming.NoTmpFile = true;
    }
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
      FName = TempName(Name);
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

  // Names the finished file. Without Replace it fails with EEXIST when the
  // name is taken, even by an entry that appeared a moment ago.
  bool Publish(const std::string& Name, bool Replace) {
    if (FName.empty()) {
      char Self[32];
      std::snprintf(Self, sizeof Self, "/proc/self/fd/%d", FFd.Get());
      if (!Replace) return linkat(AT_FDCWD, Self, FDir, Name.c_str(), AT_SYMLINK_FOLLOW) == 0;
      // Replacing needs a name to rename from.
      for (int Attempt = 0; Attempt < 100 && FName.empty(); ++Attempt) {
        const std::string Temp = TempName(Name);
        if (linkat(AT_FDCWD, Self, FDir, Temp.c_str(), AT_SYMLINK_FOLLOW) == 0) FName = Temp;
        else if (errno != EEXIST) return false;
      }
      if (FName.empty()) return false;
    }
    // Closed first: some file systems in user space stamp a file's time
    // when it is closed, after the rename.
    FFd.Reset();
    const bool Done = Replace ? renameat(FDir, FName.c_str(), FDir, Name.c_str()) == 0
                              : RenameExclusive(FDir, FName.c_str(), FDir, Name.c_str(), false, &FNaming);
    if (Done) FName.clear();
    return Done;
  }
  // The file goes by a name of its own until it is published.
  bool Named() const { return !FName.empty(); }

 private:
  // A hidden name that no user's name and no other copy's is: the process,
  // a count and the clock; the exclusive creation settles the rest.
  static std::string TempName(const std::string& Name) {
    static std::atomic<unsigned> Counter{0};
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    char Suffix[48];
    std::snprintf(Suffix, sizeof Suffix, ".%d.%u.%lx.tmp", static_cast<int>(getpid()), Counter.fetch_add(1),
                  static_cast<unsigned long>(Now.tv_nsec));
    return "." + Name.substr(0, 180) + Suffix;
  }

  int FDir;
  TNaming& FNaming;
  TFd FFd;
  std::string FName;
};

// ---- Copying ----

enum class TData { Done, Failed, Cancelled };

// A read-only stretch of the work that ends however the scope is left.
class TReadOnly {
 public:
  explicit TReadOnly(TProgress& Progress) : FProgress(Progress) { Begin(); }
  // Of one thread of a run, which may have a crew.
  explicit TReadOnly(TWork& W) : FProgress(W.Progress), FGate(W.Gate) { Begin(); }
  TReadOnly(const TReadOnly&) = delete;
  TReadOnly& operator=(const TReadOnly&) = delete;
  ~TReadOnly() {
    if (FOpen) End();
  }
  void Begin() {
    if (FGate != nullptr) FGate->BeginReadOnly();
    else FProgress.BeginReadOnly();
    FOpen = true;
  }
  // False when the work was given up meanwhile.
  bool End() {
    FOpen = false;
    return FGate != nullptr ? FGate->EndReadOnly() : FProgress.EndReadOnly();
  }

 private:
  TProgress& FProgress;
  TGate* FGate = nullptr;
  bool FOpen = true;
};

// Bytes from the current offsets of both files, with reads and writes;
// Length < 0 to the end of the source. The source is non-blocking: where it
// has no data yet, the copy waits in slices and stays cancellable.
TData CopyByLoop(TWork& W, int In, int Out, off_t Offset, off_t Length) {
  if (W.Buffer.empty()) W.Buffer.resize(TChunkSize::cLargest);
  for (off_t Left = Length; Length < 0 || Left > 0;) {
    if (W.Cancelled()) return TData::Cancelled;
    size_t Want = std::min(W.Buffer.size(), W.Chunk.Get());
    if (Length >= 0) Want = static_cast<size_t>(std::min<off_t>(Left, static_cast<off_t>(Want)));
    const ssize_t Got = read(In, W.Buffer.data(), Want);
    if (Got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (W.WaitForData(In)) continue;
        return errno == ECANCELED ? TData::Cancelled : TData::Failed;
      }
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
    W.Behind.Wrote(Offset, Got);
    Offset += Got;
    Left -= Got;
    W.BytesDone(Got);
  }
  return TData::Done;
}

// Length bytes from the current offsets (Offset in both), in the kernel where
// it can: copy_file_range (which shares extents where the file system can),
// then sendfile where the destination takes it well, then reads and writes.
TData CopyRange(TWork& W, int In, int Out, off_t Offset, off_t Length) {
  off_t Total = 0;
  if (W.UseRange) {
    while (Total < Length) {
      if (W.Cancelled()) return TData::Cancelled;
      const ssize_t Done =
          copy_file_range(In, nullptr, Out, nullptr, static_cast<size_t>(std::min<off_t>(Length - Total, W.Chunk.Get())), 0);
      if (Done > 0) {
        W.Behind.Wrote(Offset + Total, Done);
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
  bool UseSendfile = W.Volume.Splices;
  while (Total < Length && UseSendfile) {
    if (W.Cancelled()) return TData::Cancelled;
    const ssize_t Done = sendfile(Out, In, nullptr, static_cast<size_t>(std::min<off_t>(Length - Total, W.Chunk.Get())));
    if (Done > 0) {
      W.Behind.Wrote(Offset + Total, Done);
      Total += Done;
      W.BytesDone(Done);
      continue;
    }
    if (Done == 0) return TData::Done;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && W.WaitForData(In)) continue;
    if (errno == ECANCELED) return TData::Cancelled;
    if (Total == 0 && (errno == EINVAL || errno == ENOSYS)) UseSendfile = false;
    else return TData::Failed;
  }
  if (Total >= Length) return TData::Done;
  return CopyByLoop(W, In, Out, Offset + Total, Length - Total);
}

// The data of a file of Size bytes (0: one that reports none, whose data
// is read to its end). Holes are skipped where the destination keeps them,
// and the file given its size at the end.
TData CopyData(TWork& W, int In, int Out, const struct stat& Info) {
  W.DataStarts();
  if (Info.st_size == 0) return CopyByLoop(W, In, Out, 0, -1);
  const off_t Size = Info.st_size;
  if (!W.Volume.Holes || int64_t(Info.st_blocks) * 512 >= Size) return CopyRange(W, In, Out, 0, Size);
  off_t At = 0;
  while (At < Size) {
    const off_t Data = lseek(In, At, SEEK_DATA);
    if (Data < 0 && errno == ENXIO) break;   // nothing but a hole to the end
    const off_t Hole = Data < 0 ? -1 : lseek(In, Data, SEEK_HOLE);
    if (Data < 0 || Hole < 0) {
      if (At != 0 || (errno != EINVAL && errno != EOPNOTSUPP)) return TData::Failed;
      lseek(In, 0, SEEK_SET);
      return CopyRange(W, In, Out, 0, Size);   // holes cannot be told here
    }
    const off_t End = std::min(Hole, Size);
    if (Data > At) W.BytesDone(Data - At);
    if (lseek(In, Data, SEEK_SET) < 0 || lseek(Out, Data, SEEK_SET) < 0) return TData::Failed;
    const TData Copied = CopyRange(W, In, Out, Data, End - Data);
    if (Copied != TData::Done) return Copied;
    At = End;
  }
  if (At < Size) W.BytesDone(Size - At);
  return ftruncate(Out, Size) == 0 ? TData::Done : TData::Failed;
}

// Set-user and set-group bits belong to the owner: a copy owned by someone
// else does not get them.
mode_t CopyMode(const struct stat& Source, uid_t Uid, gid_t Gid) {
  mode_t Mode = Source.st_mode & 07777;
  if (Uid != Source.st_uid) Mode &= ~S_ISUID;
  if (Gid != Source.st_gid) Mode &= ~S_ISGID;
  return Mode;
}

// The answers of a file system that cannot store an entry's bits or times
// (FAT, exFAT, many network file systems): the data and the name are what
// the user asked for, so these do not fail the copy.
bool CannotStore(int Error) { return Error == EPERM || Error == ENOSYS || Error == EOPNOTSUPP || Error == EINVAL; }

// Owner (for a move), bits and times of a finished file or folder; Known,
// when given, is what it is now.
bool CopyMetadata(TWork& W, int Fd, const struct stat& Source, const struct stat* Known = nullptr) {
  struct stat Now;
  if (Known != nullptr) Now = *Known;
  else if (fstat(Fd, &Now) != 0) return false;
  if (W.KeepOwner && (Now.st_uid != Source.st_uid || Now.st_gid != Source.st_gid) &&
      fchown(Fd, Source.st_uid, Source.st_gid) == 0) {
    Now.st_uid = Source.st_uid;
    Now.st_gid = Source.st_gid;
  }
  if (W.Volume.Modes && fchmod(Fd, CopyMode(Source, Now.st_uid, Now.st_gid)) != 0 && !CannotStore(errno)) return false;
  const struct timespec Times[2] = {Source.st_atim, Source.st_mtim};
  return futimens(Fd, Times) == 0 || CannotStore(errno);
}

bool CopyAt(TWork& W, const std::string& Name, unsigned char Type, const std::string& DstName, std::string& Path,
            bool Follow = false);

// The destination of the source entry Path, from the top of the pair.
std::string TargetOf(const TWork& W, const std::string& Path) { return W.TargetTop + Path.substr(W.SourceTopLength); }

// A further name of a file already copied in this run becomes a further name
// of its copy, where the destination has links and the copy is still there.
// An entry just made in DstDir, on disk when each entry is to be: one in
// place but not known to be on disk is taken back, so that its source stays.
bool SyncedOrTakenBack(TWork& W, int DstDir, const std::string& DstName, const std::string& Path) {
  if (!W.SyncEach || fsync(DstDir) == 0) return true;
  const int Error = errno;
  unlinkat(DstDir, DstName.c_str(), 0);
  W.Problem(Path, TTreeProblem::tpFailed, Error);
  return false;
}

bool LinkToCopy(const TLinked& Known, int DstDir, const std::string& DstName) {
  struct stat Copy;
  if (lstat(Known.Path.c_str(), &Copy) != 0 || !(IdentityOf(Copy) == Known.Copy)) return false;
  return linkat(AT_FDCWD, Known.Path.c_str(), DstDir, DstName.c_str(), 0) == 0;
}

// The first name met of a file with several copies it, and tells the
// others how that ended, whichever way the copy is left.
class TLinkClaim {
 public:
  TLinkClaim() = default;
  TLinkClaim(const TLinkClaim&) = delete;
  TLinkClaim& operator=(const TLinkClaim&) = delete;
  ~TLinkClaim() {
    if (FLinks != nullptr) FLinks->Failed(FId);
  }
  void Take(TLinks& Links, const TIdentity& Id) {
    FLinks = &Links;
    FId = Id;
  }
  void Made(TLinked Copy) {
    if (FLinks != nullptr) FLinks->Made(FId, std::move(Copy));
    FLinks = nullptr;
  }

 private:
  TLinks* FLinks = nullptr;
  TIdentity FId{};
};

bool CopyFile(TWork& W, const std::string& Name, const std::string& DstName, const std::string& Path,
              bool Follow = false) {
  const int SrcDir = W.SourceDir(), DstDir = W.TargetDir();
  if (SrcDir < 0 || DstDir < 0) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  // Until the file is published only the source is read and its own
  // temporary file written: a source that does not answer (a network file
  // system, a kernel log) may hold the open or a read, and the window may
  // give the copy up meanwhile.
  TReadOnly Stretch(W);
  TFd In(openat(SrcDir, Name.c_str(), O_RDONLY | (Follow ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat Info;
  if (In.Get() < 0 || fstat(In.Get(), &Info) != 0) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  if (W.Abandoned()) return false;
  if (!S_ISREG(Info.st_mode)) {
    W.Problem(Path, TTreeProblem::tpSkipped);
    return false;
  }
  if (W.Volume.LargestFile > 0 && Info.st_size > W.Volume.LargestFile) {
    W.Problem(Path, TTreeProblem::tpTooLarge);
    return false;
  }
  const bool Replace = W.Options.Replace && W.Depth == 0;
  // A further name of a copy is a name of the user's: made outside the
  // stretch. Waiting for the copy that another thread makes changes nothing.
  TLinkClaim Claim;
  for (bool Stale = false; !Replace && Info.st_nlink > 1;) {
    TLinked Known;
    const TLinks::TClaim Got = W.Links->Claim(IdentityOf(Info), Stale, Known, W);
    if (Got == TLinks::clStop) return false;
    if (Got == TLinks::clCopy) {
      Claim.Take(*W.Links, IdentityOf(Info));
      break;
    }
    if (!Stretch.End()) return false;
    if (LinkToCopy(Known, DstDir, DstName)) {
      if (W.Records) W.Records->Add(Info);
      W.BytesDone(Info.st_size);
      W.FileDone();
      return true;
    }
    Stretch.Begin();
    Stale = true;
  }
  TTemp Temp(W, DstDir, DstName);
  if (Temp.Fd() < 0) {
    W.MakeFailed(Path, DstName);
    return false;
  }
  if (Info.st_size > (off_t(1) << 20)) posix_fadvise(In.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  if (W.Durable) W.Behind.Start(Temp.Fd());
  const TData Data = CopyData(W, In.Get(), Temp.Fd(), Info);
  W.Behind.Stop();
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
  // A file that reports no size (as those under /proc do) is copied by
  // reading, and only its own size is held against it.
  if (After.st_size != Info.st_size || (Info.st_size != 0 && Written.st_size != Info.st_size) ||
      !SameTime(After.st_mtim, Info.st_mtim)) {
    W.Problem(Path, TTreeProblem::tpFailed, EAGAIN);
    return false;
  }
  if (!CopyMetadata(W, Temp.Fd(), Info, &Written)) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  if (W.SyncEach) {
    W.Progress.Step = TProgressStep::Flush;
    RunProgressTestHook(W.Progress);
    if (fsync(Temp.Fd()) != 0) {
      W.Problem(Path, TTreeProblem::tpFailed, errno);
      return false;
    }
  }
  // The last moment a cancel can take: after it the file is in place. A
  // copy given up changes nothing of the user's any more.
  if (W.Turns != nullptr && !W.Turns->Wait(W.Turn, W)) return false;
  if (!Stretch.End() || W.Cancelled()) return false;
  const bool Named = Temp.Named();
  if (!Temp.Publish(DstName, Replace)) {
    W.MakeFailed(Path, DstName);
    return false;
  }
  if (Named && !W.Naming.KeepsTimes) {
    // A file system that stamped the time at the close or the rename gets
    // it again, on the file as published; one that keeps it coarser (FAT
    // by two seconds) is left as it is.
    struct stat Now;
    const struct timespec Times[2] = {Info.st_atim, Info.st_mtim};
    if (fstatat(DstDir, DstName.c_str(), &Now, AT_SYMLINK_NOFOLLOW) == 0 && IdentityOf(Now) == IdentityOf(Written)) {
      if (std::abs(Now.st_mtim.tv_sec - Info.st_mtim.tv_sec) > 2)
        utimensat(DstDir, DstName.c_str(), Times, AT_SYMLINK_NOFOLLOW);
      else W.Naming.KeepsTimes = true;
    }
  }
  if (!SyncedOrTakenBack(W, DstDir, DstName, Path)) return false;
  if (W.Records) W.Records->Add(After);
  if (Info.st_nlink > 1) Claim.Made({TargetOf(W, Path), IdentityOf(Written)});
  W.FileDone();
  return true;
}

bool CopyLink(TWork& W, const std::string& Name, const std::string& DstName, const std::string& Path) {
  const int SrcDir = W.SourceDir(), DstDir = W.TargetDir();
  // Reading a link can hang on a source that does not answer, as a read can.
  TReadOnly Stretch(W);
  struct stat Info;
  if (SrcDir < 0 || DstDir < 0 || fstatat(SrcDir, Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  std::string Target(static_cast<size_t>(Info.st_size > 0 ? Info.st_size : PATH_MAX) + 1, '\0');
  const ssize_t Length = readlinkat(SrcDir, Name.c_str(), Target.data(), Target.size());
  if (Length < 0 || static_cast<size_t>(Length) >= Target.size()) {
    W.Problem(Path, TTreeProblem::tpFailed, Length < 0 ? errno : EAGAIN);
    return false;
  }
  if (W.Turns != nullptr && !W.Turns->Wait(W.Turn, W)) return false;
  if (!Stretch.End() || W.Cancelled()) return false;
  Target.resize(static_cast<size_t>(Length));
  if (symlinkat(Target.c_str(), DstDir, DstName.c_str()) != 0) {
    W.MakeFailed(Path, DstName);
    return false;
  }
  // A link's owner is kept where it can be; a link the user may not give away stays his.
  if (W.KeepOwner && fchownat(DstDir, DstName.c_str(), Info.st_uid, Info.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
  }
  const struct timespec Times[2] = {Info.st_atim, Info.st_mtim};
  utimensat(DstDir, DstName.c_str(), Times, AT_SYMLINK_NOFOLLOW);
  if (!SyncedOrTakenBack(W, DstDir, DstName, Path)) return false;
  if (W.Records) W.Records->Add(Info);
  W.FileDone();
  return true;
}

// Copies the entries of the folder at work that are no folders over the
// crew, where it shares them; false when it does not (they then go one by
// one). Whole turns false when one of them fails. Out of the recursion's
// way, so that a deep tree's frames stay small.
[[gnu::noinline]] bool CopyOverCrew(TWork& W, const std::vector<TName>& Names, const std::string& Path, bool& Whole) {
  if (!Shares(W, Names.size())) return false;
  std::vector<const TName*> Files;
  for (const TName& E : Names)
    if (Handed(E)) Files.push_back(&E);
  const int From = Files.size() >= 2 ? W.Source.Top() : -1, Into = From >= 0 ? W.Target.Top() : -1;
  if (Into < 0) return false;
  std::vector<char> Results;
  THandOver Over(W, From, Into);
  W.Crew->Run(
      W, Files.size(), true,
      [&](TWork& T, size_t I) {
        std::string Inner = Path + "/" + Files[I]->Name;
        return CopyAt(T, Files[I]->Name, Files[I]->Type, Files[I]->Name, Inner);
      },
      Results);
  for (char Done : Results) Whole = Done && Whole;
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
bool CopyFolder(TWork& W, const std::string& Name, const std::string& DstName, std::string& Path) {
  if (!StackLeft()) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  const int SrcDir = W.Source.Top();
  // Opening and reading the source folder, as reading a file, may hang.
  TReadOnly Stretch(W);
  TFd Fd(SrcDir < 0 ? -1 : openat(SrcDir, Name.c_str(), cDirFlags));
  struct stat Info;
  if (Fd.Get() < 0 || fstat(Fd.Get(), &Info) != 0) {
    W.Problem(Path, errno == ELOOP || errno == ENOTDIR ? TTreeProblem::tpSkipped : TTreeProblem::tpFailed, errno);
    return false;
  }
  if (W.CheckRemovable && !Removable(Fd.Get(), Info)) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  std::vector<TName> Names;
  if (!ReadNames(Fd.Get(), Names)) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  if (!Stretch.End() || W.Cancelled()) return false;
  const int DstDir = W.Target.Top();
  if (DstDir < 0) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  if (mkdirat(DstDir, DstName.c_str(), 0700) != 0) {
    W.MakeFailed(Path, DstName);
    return false;
  }
  if (W.Depth == 0) W.TopMade = true;
  if (!W.Target.Push(openat(DstDir, DstName.c_str(), cDirFlags), DstName)) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  if (!W.Source.Push(Fd.Release(), Name)) {
    W.Target.Pop();
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  if (W.Records) W.Records->Add(Info);
  // The entries that are no folders go first, over the crew where it takes
  // them; then the folders, one by one, each made before anything goes in.
  bool Whole = true;
  const bool OverCrew = CopyOverCrew(W, Names, Path, Whole);
  const size_t Length = Path.size();
  for (const TName& E : Names) {
    if (OverCrew && Handed(E)) continue;
    if (W.Cancelled()) {
      Whole = false;
      break;
    }
    Path.append("/").append(E.Name);
    ++W.Depth;
    Whole = CopyAt(W, E.Name, E.Type, E.Name, Path) && Whole;
    --W.Depth;
    Path.resize(Length);
  }
  if ((Whole || (W.FinishPartial && !W.Cancelled())) && !W.Abandoned()) {
    const int Copy = W.Target.Top();
    if (Copy < 0 || !CopyMetadata(W, Copy, Info)) {
      W.Problem(Path, TTreeProblem::tpFailed, errno);
      Whole = false;
    }
  }
  W.Source.Pop();
  W.Target.Pop();
  return Whole;
}

// With Follow (the single copy), a link is taken for what it names, and
// only a file is copied.
bool CopyAt(TWork& W, const std::string& Name, unsigned char Type, const std::string& DstName, std::string& Path,
            bool Follow) {
  if (Type == DT_UNKNOWN) {
    struct stat Info;
    const int Dir = W.SourceDir();
    if (Dir < 0 || fstatat(Dir, Name.c_str(), &Info, Follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      W.Problem(Path, TTreeProblem::tpFailed, errno);
      return false;
    }
    Type = S_ISDIR(Info.st_mode) ? DT_DIR : S_ISLNK(Info.st_mode) ? DT_LNK : S_ISREG(Info.st_mode) ? DT_REG : DT_FIFO;
  }
  if (Follow && Type == DT_DIR) {
    W.Problem(Path, TTreeProblem::tpFailed, EISDIR);
    return false;
  }
  W.Entry(Path);
  if (Type != DT_REG && Type != DT_LNK && Type != DT_DIR) {
    W.Problem(Path, TTreeProblem::tpSkipped);
    return false;
  }
  // A name the destination would refuse, or change without a word (FAT
  // drops a trailing dot), is refused before anything is made.
  if (W.Volume.WindowsNames && WindowsMayRefuse(DstName.c_str())) {
    W.Problem(Path, TTreeProblem::tpBadName);
    return false;
  }
  switch (Type) {
    case DT_REG: return CopyFile(W, Name, DstName, Path, Follow);
    case DT_LNK: return CopyLink(W, Name, DstName, Path);
    default: return CopyFolder(W, Name, DstName, Path);
  }
}

// Copies one top-level entry to its destination name, into the open folder
// DstDir. Only a folder can be left in part at the destination; TopMade
// then says it was made.
bool CopyTop(TWork& W, const TTreePair& Pair, int DstDir) {
  W.TopMade = false;
  W.Depth = 0;
  W.Top(Pair.Source);
  W.TargetTop = Pair.Destination;
  W.SourceTopLength = Pair.Source.size();
  W.Links->Clear();
  std::string Path = Pair.Source;
  const std::string Name = NativeNameOf(Pair.Destination), SourceName = NativeNameOf(Pair.Source);
  if (!ProperName(Name) || !ProperName(SourceName)) {
    W.Problem(Path, TTreeProblem::tpFailed, EINVAL);
    return false;
  }
  if (!W.Source.Start(open(NativeFolderOf(Pair.Source).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) ||
      !W.Target.Start(dup(DstDir))) {
    W.Problem(Path, TTreeProblem::tpFailed, errno);
    return false;
  }
  struct stat Into;
  if (fstat(DstDir, &Into) == 0 && (!W.VolumeKnown || Into.st_dev != W.VolumeDevice)) {
    W.Volume = VolumeTraitsOf(DstDir);
    W.Naming = TNaming();
    W.VolumeDevice = Into.st_dev;
    W.VolumeKnown = true;
  }
  W.Parallel = W.Crew != nullptr && !InUserSpace(W.Source.Top()) && !InUserSpace(DstDir);
  // A taken name is known before any data is carried; the exclusive steps
  // below still settle a name taken meanwhile.
  struct stat Taken;
  if (!W.Options.Replace && fstatat(DstDir, Name.c_str(), &Taken, AT_SYMLINK_NOFOLLOW) == 0) {
    W.Problem(Path, TTreeProblem::tpExists);
    return false;
  }
  return CopyAt(W, SourceName, DT_UNKNOWN, Name, Path, W.Options.FollowTopLink);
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

// Removes a copy that the run made and does not keep; it was the run's
// own, so nothing of it is worth a report. No cancel stops it: the window
// shows the step until it ends.
void TakeBack(const TWork& Run, const std::string& Copy) {
  TWork W(Run.Progress);
  if (!Run.InCrew) UseCrew(W, Run.Crew);
  W.Options = Run.Options;
  W.OwnCopy = true;
  W.ByPasses = true;
  W.Stoppable = false;
  W.Counts = false;
  std::vector<TTreeProblem> Ignored;
  W.Problems = &Ignored;
  const TProgressStep Was = Run.Progress.Step;
  Run.Progress.Step = TProgressStep::Undo;
  try {
    DeleteTop(W, Copy);
  } catch (const std::bad_alloc&) {
    // Not even room for a path: the copy stays, and its entry's report says why.
  }
  Run.Progress.Step = Was;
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

// Counts what each pair carries and refuses, before anything is written,
// every pair into a file system other than its source's whose free space the
// set would not fit. Returns the pairs that go on: none when the window
// gave the work up meanwhile, as counting a source that does not answer
// may hang.
std::vector<size_t> CountAndFit(const std::vector<TTreePair>& Pairs, const std::vector<size_t>& Chosen,
                                const TTreeOptions& Options, TProgress& Progress,
                                std::vector<TTreeOutcome>& Outcomes) {
  TReadOnly Stretch(Progress);
  struct TTarget {
    dev_t Device;
    int64_t Free;
    TSpace Space;
    int64_t Needed = 0;
  };
  std::vector<TTarget> Targets;
  std::vector<int> TargetOf(Pairs.size(), -1);
  std::vector<TCount> Counts;
  for (size_t I : Chosen) {
    struct statvfs Space;
    struct stat Folder, Source;
    const std::string Into = NativeFolderOf(Pairs[I].Destination);
    if (stat(Into.c_str(), &Folder) == 0 && lstat(Pairs[I].Source.c_str(), &Source) == 0 &&
        Folder.st_dev != Source.st_dev) {
      auto Found = std::find_if(Targets.begin(), Targets.end(), [&](const TTarget& T) { return T.Device == Folder.st_dev; });
      if (Found == Targets.end() && statvfs(Into.c_str(), &Space) == 0 && Space.f_blocks > 0) {
        // Some file systems in user space tell no space free for users.
        const uint64_t Blocks = Space.f_bavail != 0 ? Space.f_bavail : Space.f_bfree;
        TFd Fd(open(Into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        TSpace Into;
        Into.Block = std::max<int64_t>(Space.f_frsize, 1);
        if (Fd.Get() >= 0) Into.Volume = VolumeTraitsOf(Fd.Get());
        Targets.push_back({Folder.st_dev, static_cast<int64_t>(Blocks * Space.f_frsize), Into});
        Found = Targets.end() - 1;
      }
      if (Found != Targets.end()) TargetOf[I] = static_cast<int>(Found - Targets.begin());
    }
    const TTarget* Target = TargetOf[I] >= 0 ? &Targets[TargetOf[I]] : nullptr;
    Counts.push_back(CountOne(Pairs[I].Source, true, Target ? Target->Space : TSpace(), Options.FollowTopLink));
    if (TargetOf[I] >= 0) Targets[TargetOf[I]].Needed += Counts.back().Needed;
  }
  SetTotals(Progress, Counts, Options.OneEntry);
  std::vector<size_t> Going;
  if (!Stretch.End()) return Going;
  for (size_t I : Chosen) {
    if (TargetOf[I] >= 0 && Targets[TargetOf[I]].Needed > Targets[TargetOf[I]].Free) {
      Outcomes[I].Problems.push_back({Pairs[I].Source, TTreeProblem::tpNoSpace, ENOSPC});
      continue;
    }
    Going.push_back(I);
  }
  return Going;
}

std::vector<size_t> AllOf(size_t Count) {
  std::vector<size_t> All(Count);
  for (size_t I = 0; I < Count; ++I) All[I] = I;
  return All;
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
std::vector<TTreeOutcome> CopyTrees(const std::vector<TTreePair>& Pairs, TProgress& Progress,
                                    const TTreeOptions& Options) try {
  std::vector<TTreeOutcome> Outcomes(Pairs.size());
  if (!NoneIntoItself(Pairs, Outcomes)) return Outcomes;
  const std::vector<size_t> Going = CountAndFit(Pairs, AllOf(Pairs.size()), Options, Progress, Outcomes);
  Progress.Step = TProgressStep::Copy;
  TWork W(Progress);
  W.Options = Options;
  const std::unique_ptr<TCrew> Crew = MakeCrew(Progress);
  UseCrew(W, Crew.get());
  const auto Copy = [&](TWork& T, size_t I) {
    T.Problems = &Outcomes[I].Problems;
    T.TopMade = false;
    try {
      TFd DstDir(open(NativeFolderOf(Pairs[I].Destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (DstDir.Get() < 0) {
        T.Problem(Pairs[I].Source, TTreeProblem::tpFailed, errno);
        return false;
      }
      Outcomes[I].Done = CopyTop(T, Pairs[I], DstDir.Get());
    } catch (const std::bad_alloc&) {
      OutOfMemory(T, Pairs[I].Source);
    }
    // A failure keeps the part of a folder it could carry; a cancel leaves
    // nothing of the entry it stopped.
    if (!Outcomes[I].Done && T.Cancelled()) {
      if (T.TopMade) TakeBack(T, Pairs[I].Destination);
      Outcomes[I].Problems.clear();
    }
    return Outcomes[I].Done;
  };
  TLoosePairs Loose(Pairs, Options);
  for (size_t K = 0; K < Going.size();) {
    if (W.Cancelled()) break;
    const size_t End = Crew ? Loose.End(Going, K) : K;
    std::vector<char> Results;
    if (End - K < 2 || !RunPairs(*Crew, W, Going, K, End, Copy, Pairs, Outcomes, Results)) {
      Copy(W, Going[K++]);
      continue;
    }
    K = End;
  }
  return Outcomes;
} catch (const std::bad_alloc&) {
  return {};
}

std::vector<TTreeOutcome> MoveTrees(const std::vector<TTreePair>& Pairs, TProgress& Progress,
                                    const TTreeOptions& Options) try {
  std::vector<TTreeOutcome> Outcomes(Pairs.size());
  if (!NoneIntoItself(Pairs, Outcomes)) return Outcomes;
  TRecords Records;
  TWork W(Progress);
  W.Options = Options;
  W.KeepOwner = true;
  W.FinishPartial = false;
  W.CheckRemovable = true;
  W.Durable = true;
  W.Records = &Records;

  // Within a file system each entry is one rename; the rest is carried.
  std::vector<size_t> Across;
  for (size_t I = 0; I < Pairs.size(); ++I) {
    W.Problems = &Outcomes[I].Problems;
    const char* From = Pairs[I].Source.c_str();
    const char* To = Pairs[I].Destination.c_str();
    struct stat Info;
    if (lstat(From, &Info) != 0) {
      W.Problem(Pairs[I].Source, TTreeProblem::tpFailed, errno);
      continue;
    }
    // Where a renamed folder would lose its contents, it is carried as to
    // another file system.
    const bool Renames = !S_ISDIR(Info.st_mode) || RenamesKeepFolders(Pairs[I].Source);
    if (Renames && RenameExclusive(AT_FDCWD, From, AT_FDCWD, To, S_ISDIR(Info.st_mode))) {
      Outcomes[I].Done = true;
      continue;
    }
    if (!Renames) errno = EXDEV;
    if (errno == EXDEV && (Options.FoldersAcross || !S_ISDIR(Info.st_mode))) Across.push_back(I);
    else if (errno == EEXIST || errno == ENOTEMPTY) W.Problem(Pairs[I].Source, TTreeProblem::tpExists);
    else W.Problem(Pairs[I].Source, TTreeProblem::tpFailed, errno);
  }
  if (Across.empty()) return Outcomes;

  Across = CountAndFit(Pairs, Across, Options, Progress, Outcomes);
  Progress.Step = TProgressStep::Copy;
  // One file alone is flushed by itself; a set, by one flush of the file system.
  struct stat Top;
  W.SyncEach = Across.size() == 1 && lstat(Pairs[Across[0]].Source.c_str(), &Top) == 0 && !S_ISDIR(Top.st_mode);

  // Room for what a finished copy records is made first: a copy that is in
  // place must never go unrecorded.
  std::vector<size_t> Copied;
  std::vector<TFd> Flush;
  std::vector<dev_t> Devices;
  Copied.reserve(Across.size());
  Flush.reserve(Across.size());
  Devices.reserve(Across.size());
  const std::unique_ptr<TCrew> Crew = MakeCrew(Progress);
  UseCrew(W, Crew.get());
  std::mutex FlushLock;
  const auto Carry = [&](TWork& T, size_t I) {
    T.Problems = &Outcomes[I].Problems;
    // An entry that could not leave its folder is not carried at all.
    if (faccessat(AT_FDCWD, NativeFolderOf(Pairs[I].Source).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      T.Problem(Pairs[I].Source, TTreeProblem::tpFailed, errno);
      return false;
    }
    TFd DstDir(open(NativeFolderOf(Pairs[I].Destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (DstDir.Get() < 0) {
      T.Problem(Pairs[I].Source, TTreeProblem::tpFailed, errno);
      return false;
    }
    T.TopMade = false;
    try {
      if (CopyTop(T, Pairs[I], DstDir.Get())) {
        struct stat Info;
        std::lock_guard<std::mutex> Lock(FlushLock);
        if (!T.SyncEach && fstat(DstDir.Get(), &Info) == 0 &&
            std::find(Devices.begin(), Devices.end(), Info.st_dev) == Devices.end()) {
          Devices.push_back(Info.st_dev);
          Flush.emplace_back(DstDir.Release());
        }
        return true;
      }
    } catch (const std::bad_alloc&) {
      OutOfMemory(T, Pairs[I].Source);
    }
    // The source stays whole, so its partial copy is taken back.
    if (T.TopMade) TakeBack(T, Pairs[I].Destination);
    if (T.Cancelled()) Outcomes[I].Problems.clear();
    return false;
  };
  TLoosePairs Loose(Pairs, Options);
  for (size_t K = 0; K < Across.size();) {
    if (W.Cancelled()) break;
    const size_t End = Crew && !W.SyncEach ? Loose.End(Across, K) : K;
    std::vector<char> Results;
    if (End - K < 2 || !RunPairs(*Crew, W, Across, K, End, Carry, Pairs, Outcomes, Results)) {
      if (Carry(W, Across[K])) Copied.push_back(Across[K]);
      ++K;
      continue;
    }
    for (size_t J = 0; J < Results.size(); ++J)
      if (Results[J]) Copied.push_back(Across[K + J]);
    K = End;
  }
  // A cancel while copying still moves what was copied before it.
  const bool CancelledInCopy = W.Cancelled();
  if (CancelledInCopy && !Copied.empty()) Progress.Finishing = true;
  // Everything carried is on disk before any source goes; a run given up
  // removes none, so it flushes nothing either.
  if (W.Abandoned()) Flush.clear();
  bool Flushed = true;
  if (!Flush.empty()) {
    Progress.Step = TProgressStep::Flush;
    RunProgressTestHook(Progress);   // a test's slow flush
  }
  for (const TFd& Fd : Flush)
    if (syncfs(Fd.Get()) != 0) Flushed = false;
  const int FlushError = errno;
  if (!Flushed) {
    for (size_t I : Copied) {
      TakeBack(W, Pairs[I].Destination);
      OutcomeFailed(Outcomes[I], Pairs[I].Source, FlushError);
    }
    return Outcomes;
  }
  // A cancel that came with the flush, or comes with the removal, puts back
  // every source not yet begun; one of a window that gave the work up
  // does too, so that no source goes behind it. After a cancel while
  // copying, the removal of what was copied is no longer stopped.
  TWork Remove(Progress);
  UseCrew(Remove, Crew.get());
  Remove.Stoppable = !CancelledInCopy;
  Remove.Counts = false;
  // Nor does memory that runs out stop it: a folder's names then go by
  // passes, so the move ends whole.
  Remove.ByPasses = true;
  Remove.Records = &Records;
  Remove.Options = Options;
  // A file alone is gone with one call: its window shows no step for it.
  if (!W.SyncEach) Progress.Step = TProgressStep::Remove;
  for (size_t I : Copied) {
    if (Remove.Cancelled() || W.Abandoned()) {
      TakeBack(W, Pairs[I].Destination);
      continue;
    }
    Remove.Problems = &Outcomes[I].Problems;
    Remove.Removed = 0;
    try {
      DeleteTop(Remove, Pairs[I].Source);
    } catch (const std::bad_alloc&) {
      OutOfMemory(Remove, Pairs[I].Source);
    }
    struct stat Left;
    if (Remove.Cancelled() && lstat(Pairs[I].Source.c_str(), &Left) == 0) {
      // Stopped inside this entry: with nothing of the source gone, it
      // stays as it was; otherwise its whole copy stays beside what is left.
      if (Remove.Removed == 0) {
        TakeBack(W, Pairs[I].Destination);
        Outcomes[I].Problems.clear();
      } else {
        Outcomes[I].Problems.push_back({Pairs[I].Source, TTreeProblem::tpPartlyMoved});
      }
      continue;
    }
    Outcomes[I].Done = Outcomes[I].Problems.empty();
  }
  return Outcomes;
} catch (const std::bad_alloc&) {
  return {};
}

std::vector<TTreeOutcome> DeleteTrees(const std::vector<std::string>& Entries, TProgress& Progress) try {
  std::vector<TTreeOutcome> Outcomes(Entries.size());
  std::vector<TCount> Counts;
  TReadOnly Counting(Progress);
  for (const std::string& Entry : Entries) Counts.push_back(CountOne(Entry, false));
  if (!Counting.End()) return Outcomes;
  SetTotals(Progress, Counts);
  Progress.Step = TProgressStep::Copy;
  TWork W(Progress);
  const std::unique_ptr<TCrew> Crew = MakeCrew(Progress);
  UseCrew(W, Crew.get());
  TUserSpaceFolders Folders;
  const auto Loose = [&](size_t I) {
    struct stat Info;
    return lstat(Entries[I].c_str(), &Info) == 0 && !S_ISDIR(Info.st_mode) && !Folders.Has(NativeFolderOf(Entries[I]));
  };
  for (size_t I = 0; I < Entries.size() && !W.Cancelled();) {
    // Entries that are no folders, one after another, go over the crew.
    size_t End = I;
    while (Crew && End < Entries.size() && Loose(End)) ++End;
    if (End - I >= 2) {
      std::vector<char> Results;
      Crew->Run(
          W, End - I, false,
          [&](TWork& T, size_t K) {
            T.Problems = &Outcomes[I + K].Problems, T.Steps = nullptr;
            try {
              DeleteTop(T, Entries[I + K]);
            } catch (const std::bad_alloc&) {
              OutOfMemory(T, Entries[I + K]);
            }
            return Outcomes[I + K].Problems.empty();
          },
          Results);
      for (size_t K = 0; K < Results.size(); ++K) Outcomes[I + K].Done = Results[K];
      I = End;
      continue;
    }
    W.Problems = &Outcomes[I].Problems;
    try {
      DeleteTop(W, Entries[I]);
    } catch (const std::bad_alloc&) {
      OutOfMemory(W, Entries[I]);
    }
    Outcomes[I].Done = Outcomes[I].Problems.empty() && !W.Cancelled();
    ++I;
  }
  return Outcomes;
} catch (const std::bad_alloc&) {
  return {};
}
