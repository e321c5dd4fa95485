#include "platform/Listing.h"

#include "platform/Drives.h"
#include "platform/Parallel.h"
#include "platform/Work.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>

namespace {

struct TLinuxDirent64 {
  uint64_t Ino;
  int64_t Off;
  unsigned short RecLen;
  unsigned char Type;
  char Name[];
};

// One read of the directory takes this many bytes of entries (about 1500
// names): small enough that the workers start early and share the work.
constexpr size_t cReadBlock = 64 * 1024;
// Below this many names threads cost more than they save.
constexpr size_t cThreadedListing = 4096;

// The names of one read, waiting for their metadata, then their entries.
struct TRun {
  std::vector<char> Names;       // zero-terminated, end to end
  std::vector<uint32_t> Starts;  // offset of each name in Names
  std::vector<uint8_t> Types;    // d_type of each name
  std::vector<TDirEntry> Entries;
  std::unique_ptr<char[]> Texts;
};

uint32_t CommonAttr(const struct stat& St, const char* Name) {
  uint32_t Attr = 0;
  if ((St.st_mode & S_IWUSR) == 0) Attr |= faReadOnly;
  if (Name[0] == '.') Attr |= faHidden;
  return Attr;
}

// The entry of one name, from the inode it leads to; a link that leads
// nowhere is a file of its own, so that it can still be seen and removed.
void ReadEntry(int DirFd, const char* Name, uint8_t Type, TDirEntry& Entry) {
  struct stat St;
  if (fstatat(DirFd, Name, &St, 0) == 0) {
    bool Folder = S_ISDIR(St.st_mode);
    Entry.Kind = Folder ? TEntryKind::Folder : TEntryKind::File;
    Entry.MetaValid = true;
    Entry.Attr = CommonAttr(St, Name);
    if (Folder) {
      Entry.Attr |= faDirectory;
    } else {
      Entry.Attr |= S_ISREG(St.st_mode) ? faArchive : faSysFile;
      Entry.Size = St.st_size;
    }
    Entry.MTime = St.st_mtim.tv_sec;
    return;
  }
  int Error = errno;
  if (fstatat(DirFd, Name, &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(St.st_mode)) {
    Entry.Kind = TEntryKind::File;
    Entry.MetaValid = true;
    Entry.Attr = faArchive | (Name[0] == '.' ? faHidden : 0);
    Entry.MTime = St.st_mtim.tv_sec;
  } else {
    Entry.Kind = Type == DT_DIR ? TEntryKind::Folder : TEntryKind::File;
    Entry.MetaError = Error;
  }
}

// The entries of one run: metadata, and the Windows texts in one block; the
// native names are dropped once read.
void ReadRun(int DirFd, TRun& Run) {
  const size_t Count = Run.Starts.size();
  Run.Entries.resize(Count);
  std::string Out;
  Out.reserve(Run.Names.size() + 2 * Count + 64);
  std::vector<size_t> Ends(Count);
  for (size_t I = 0; I < Count; ++I) {
    TDirEntry& Entry = Run.Entries[I];
    const char* Name = Run.Names.data() + Run.Starts[I];
    ReadEntry(DirFd, Name, Run.Types[I], Entry);
    const bool Folder = Entry.Kind == TEntryKind::Folder;
    if (Folder) Out += '[';
    Out += NativeNameToWin(Name);
    if (Folder) Out += ']';
    Ends[I] = Out.size();
  }
  Run.Texts.reset(new char[Out.size() + 1]);
  std::memcpy(Run.Texts.get(), Out.data(), Out.size());
  for (size_t I = 0; I < Count; ++I) {
    const size_t Start = I == 0 ? 0 : Ends[I - 1];
    Run.Entries[I].Text = std::string_view(Run.Texts.get() + Start, Ends[I] - Start);
  }
  std::vector<char>().swap(Run.Names);
  std::vector<uint32_t>().swap(Run.Starts);
  std::vector<uint8_t>().swap(Run.Types);
}

// Runs waiting for a worker, as the directory is read.
class TRunQueue {
 public:
  void Push(size_t Index) {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FWaiting.push_back(Index);
    }
    FReady.notify_one();
  }
  void Close() {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FClosed = true;
    }
    FReady.notify_all();
  }
  // False once the queue is closed and empty.
  bool Pop(size_t& Index) {
    std::unique_lock<std::mutex> Lock(FMutex);
    FReady.wait(Lock, [this] { return FClosed || !FWaiting.empty(); });
    if (FWaiting.empty()) return false;
    Index = FWaiting.front();
    FWaiting.pop_front();
    return true;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FReady;
  std::deque<size_t> FWaiting;
  bool FClosed = false;
};

class TLister {
 public:
  TLister(int DirFd, const TListingHook& Hook) : FDirFd(DirFd), FHook(Hook), FHelpers([this] { Work(); }) {}
  ~TLister() { Abandon(); }

  int List(TDirListing& Listing) {
    std::unique_ptr<char[]> Block(new char[cReadBlock]);
    for (;;) {
      long Got = syscall(SYS_getdents64, FDirFd, Block.get(), cReadBlock);
      if (Got < 0 && errno == EINTR) continue;
      if (Got < 0) {
        const int Error = errno;
        Abandon();
        return Error;
      }
      if (Got == 0) break;
      Take(Block.get(), static_cast<size_t>(Got));
    }
    // A directory removed while it was read lists as empty; it is gone.
    struct stat Self;
    if (fstat(FDirFd, &Self) == 0 && Self.st_nlink == 0) {
      Abandon();
      return ENOENT;
    }
    FQueue.Close();
    Work();
    Stop();
    if (FFailure) std::rethrow_exception(FFailure);
    Collect(Listing);
    return 0;
  }

 private:
  // The names of one block become a run; once the directory is known to be
  // large, workers start on the runs while the rest is read.
  void Take(const char* Block, size_t Length) {
    std::lock_guard<std::mutex> Lock(FRunsMutex);
    FRuns.emplace_back();
    TRun& Run = FRuns.back();
    for (size_t At = 0; At < Length;) {
      const auto* D = reinterpret_cast<const TLinuxDirent64*>(Block + At);
      const size_t Size = std::strlen(D->Name) + 1;
      Run.Starts.push_back(static_cast<uint32_t>(Run.Names.size()));
      Run.Types.push_back(D->Type);
      Run.Names.insert(Run.Names.end(), D->Name, D->Name + Size);
      At += D->RecLen;
    }
    FNames += Run.Starts.size();
    FQueue.Push(FRuns.size() - 1);
    if (!FHelped && FNames >= cThreadedListing) StartWorkers();
  }

  // Fewer helpers when the pool has no threads free; the reading thread
  // works too at the end.
  void StartWorkers() {
    FHelped = true;
    FHelpers.Start(UsableCores() - 1);
  }

  void Work() {
    size_t Index = 0;
    while (FQueue.Pop(Index)) {
      if (FFailed.load(std::memory_order_relaxed)) continue;
      try {
        TRun* Run;
        {
          std::lock_guard<std::mutex> Lock(FRunsMutex);
          Run = &FRuns[Index];
        }
        ReadRun(FDirFd, *Run);
        if (FHook) {
          FHook(Index, Run->Entries.data(), Run->Entries.size());
          std::vector<TDirEntry>().swap(Run->Entries);
        }
      } catch (...) {
        std::lock_guard<std::mutex> Lock(FRunsMutex);
        if (!FFailure) FFailure = std::current_exception();
        FFailed = true;
      }
    }
  }

  // The runs still waiting are dropped, not read.
  void Abandon() {
    FFailed = true;
    Stop();
  }

  void Stop() {
    FQueue.Close();
    FHelpers.Finish();
  }

  void Collect(TDirListing& Listing) {
    size_t Total = 0;
    for (const TRun& Run : FRuns) Total += Run.Entries.size();
    Listing.Entries.reserve(Total);
    Listing.Texts.reserve(FRuns.size());
    for (TRun& Run : FRuns) {
      Listing.Entries.insert(Listing.Entries.end(), Run.Entries.begin(), Run.Entries.end());
      std::vector<TDirEntry>().swap(Run.Entries);
      Listing.Texts.push_back(std::move(Run.Texts));
    }
  }

  int FDirFd;
  const TListingHook& FHook;
  std::mutex FRunsMutex;
  std::deque<TRun> FRuns;   // a deque: a run stays in place while others are added
  size_t FNames = 0;
  TRunQueue FQueue;
  std::atomic<bool> FFailed{false};
  std::exception_ptr FFailure;
  bool FHelped = false;
  THelpers FHelpers;   // last: it ends before anything it works on
};

}  // namespace

int ListDirectory(const std::string& NativeDir, TDirListing& Listing, const TListingHook& Hook) {
  Listing = TDirListing();
  int DirFd = open(NativeDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd < 0) return errno;
  int Error = 0;
  try {
    TLister Lister(DirFd, Hook);
    Error = Lister.List(Listing);
  } catch (const std::bad_alloc&) {
    Error = ENOMEM;
  } catch (...) {
    Error = EIO;
  }
  close(DirFd);
  if (Error != 0) Listing = TDirListing();
  return Error;
}

int ListNames(const std::string& NativeDir, const std::vector<std::string>& Names, TDirListing& Listing) {
  Listing = TDirListing();
  int DirFd = open(NativeDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd < 0) return errno;
  int Error = 0;
  try {
    TRun Run;
    struct stat St;
    for (const std::string& Name : Names) {
      if (Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos) continue;
      if (fstatat(DirFd, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) continue;   // gone again
      Run.Starts.push_back(static_cast<uint32_t>(Run.Names.size()));
      Run.Types.push_back(DT_UNKNOWN);
      Run.Names.insert(Run.Names.end(), Name.c_str(), Name.c_str() + Name.size() + 1);
    }
    ReadRun(DirFd, Run);
    struct stat Self;
    if (fstat(DirFd, &Self) == 0 && Self.st_nlink == 0) {
      Error = ENOENT;
    } else {
      Listing.Entries = std::move(Run.Entries);
      Listing.Texts.push_back(std::move(Run.Texts));
    }
  } catch (const std::bad_alloc&) {
    Error = ENOMEM;
  }
  close(DirFd);
  if (Error != 0) Listing = TDirListing();
  return Error;
}

int ReadFolderState(const std::string& NativeDir, TFolderState& State) {
  struct stat St;
  if (stat(NativeDir.c_str(), &St) != 0) return errno;
  State.Device = St.st_dev;
  State.Inode = St.st_ino;
  State.Size = St.st_size;
  State.Links = St.st_nlink;
  State.ModifiedNs = int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
  State.ChangedNs = int64_t(St.st_ctim.tv_sec) * 1000000000 + St.st_ctim.tv_nsec;
  return 0;
}
