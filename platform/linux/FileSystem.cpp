#include "platform/FileSystem.h"

// The copy and move engine on Linux. Every step works on native paths; the
// Windows paths of the callers are converted once at the entry points.
//
// A copy never writes into the destination's name: the data goes into a
// temporary file in the destination's folder (an unnamed O_TMPFILE where the
// file system has it, otherwise an exclusively created hidden name), and the
// finished file is linked or renamed into place. So a failed copy leaves no
// partial file, and a copy that must not replace anything cannot, even when a
// file appears at the destination while the data is being written.

#include "platform/linux/CopySteps.h"
#include "platform/Drives.h"
#include "platform/Worker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <new>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The errno survives our clean-up, so that callers of the native routines
// can still tell why a step failed.
class TKeepErrno {
 public:
  TKeepErrno() : FErrno(errno) {}
  ~TKeepErrno() { errno = FErrno; }

 private:
  int FErrno;
};

// A hidden name beside the destination that no other copy picks at the same
// time; the exclusive creation settles any collision anyway.
std::string TempNameFor(const std::string& Name) {
  static std::atomic<unsigned> Counter{0};
  struct timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  char Suffix[48];
  std::snprintf(Suffix, sizeof Suffix, ".%d.%u.%lx.tmp", static_cast<int>(getpid()), Counter.fetch_add(1),
                static_cast<unsigned long>(Now.tv_nsec));
  return "." + Name.substr(0, 180) + Suffix;
}

bool FsyncPath(const std::string& Path, int Flags) {
  TFd Fd(open(Path.c_str(), Flags | O_RDONLY | O_CLOEXEC));
  if (Fd.Get() < 0) return false;
  return fsync(Fd.Get()) == 0;
}

// With a progress, data moves in chunks sized to the disk, so that the
// figures move and a cancel takes effect at once; without one, in chunks as
// large as the kernel likes.
constexpr size_t cWholeChunk = size_t(1) << 30;
// The read-write loop's buffer.
constexpr size_t cBufferSize = size_t(4) << 20;
// A source that gives no data is waited for in slices of this length.
constexpr int cWaitSliceMs = 100;
// With nobody to cancel, a source silent for this long fails the copy.
constexpr int64_t cSilenceLimitMs = 30000;

// The copy's view of its progress: figures after each chunk, the cancel
// check, and the wait for a source that has no data yet.
class TMeter {
 public:
  explicit TMeter(TProgress* Progress)
      : FProgress(Progress), FChunk(Progress ? TChunkSize::cFirst : cWholeChunk) {}

  // The size of the next chunk.
  size_t Chunk() const { return FChunk.Get(); }

  void Start(off_t Size) {
    if (!FProgress) return;
    FChunk.Start();
    int64_t Unknown = -1;
    if (Size > 0) FProgress->BytesTotal.compare_exchange_strong(Unknown, FProgress->BytesDone + Size);
    FProgress->Step = TProgressStep::Copy;
  }
  // Out, written from its start, is to reach the disk: each chunk's
  // write-back starts once it is written, and the chunk before it is waited
  // for. So the figures and the chunks go at the disk's pace, the flush at
  // the end is short, and neither a full page cache (which holds every write
  // for seconds) nor the write-back of a file given up holds a cancel.
  void WriteBehind(int Out) { FOut = FProgress ? Out : -1; }
  void Step(TProgressStep Step) {
    if (FProgress) FProgress->Step = Step;
  }
  void Finished() {
    if (FProgress) ++FProgress->FilesDone;
  }
  // Between these the copy writes only its own temporary file, which goes
  // with it: a cancel may give it up there. False, with errno ECANCELED,
  // when it was given up. A copy that fails in between simply ends.
  void BeginReadOnly() {
    if (FProgress) FProgress->BeginReadOnly();
  }
  bool EndReadOnly() {
    if (!FProgress || FProgress->EndReadOnly()) return true;
    errno = ECANCELED;
    return false;
  }
  // False, with errno ECANCELED, once the user cancelled.
  bool Going() const {
    if (!FProgress || !FProgress->Cancelled) return true;
    errno = ECANCELED;
    return false;
  }
  bool Wrote(ssize_t Bytes) {
    FSilentSince = -1;
    if (!FProgress) return true;
    FProgress->BytesDone += Bytes;
    if (FOut >= 0) {
      // Errors of the write-back show in the flush at the end.
      sync_file_range(FOut, FWritten, Bytes, SYNC_FILE_RANGE_WRITE);
      if (FWritten > FSettled)
        sync_file_range(FOut, FSettled, FWritten - FSettled,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      FSettled = FWritten;
      FWritten += Bytes;
    }
    // A test's slow disk takes its time here, as part of the chunk.
    RunProgressTestHook(*FProgress);
    FChunk.Took();
    return Going();
  }
  // The source had no data (EAGAIN): waits a slice for some. False on cancel,
  // or when nobody can cancel and the source stays silent too long.
  bool WaitForData(int In) {
    const int64_t Now = NowMs();
    if (FSilentSince < 0) FSilentSince = Now;
    if (!FProgress && Now - FSilentSince > cSilenceLimitMs) {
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
    if (FProgress) RunProgressTestHook(*FProgress);
    FChunk.Start();
    return Going();
  }

 private:
  TProgress* FProgress;
  TChunkSize FChunk;
  int64_t FSilentSince = -1;
  int FOut = -1;
  off_t FWritten = 0;   // of Out, from its start
  off_t FSettled = 0;   // of that, known to be on the disk
};

bool WriteAll(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t Done = write(Fd, Data, Size);
    if (Done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    Data += Done;
    Size -= static_cast<size_t>(Done);
  }
  return true;
}

// Copies from the current offsets of both descriptors to the end of the
// source with plain reads and writes.
bool CopyByLoop(int In, int Out, TMeter& Meter) {
  char* Buffer = static_cast<char*>(std::malloc(cBufferSize));
  if (Buffer == nullptr) {
    errno = ENOMEM;
    return false;
  }
  bool Ok = true;
  for (;;) {
    const ssize_t Got = read(In, Buffer, std::min(cBufferSize, Meter.Chunk()));
    if (Got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && Meter.WaitForData(In)) continue;
      Ok = false;
      break;
    }
    if (Got == 0) break;
    if (!WriteAll(Out, Buffer, static_cast<size_t>(Got)) || !Meter.Wrote(Got)) {
      Ok = false;
      break;
    }
  }
  TKeepErrno Keep;
  std::free(Buffer);
  return Ok;
}

// The data of In into Out, in the kernel where it can: copy_file_range
// (which may share extents on file systems that can), then sendfile, then a
// read-write loop; the fallbacks only for the "cannot do this pair" errors.
// The source is non-blocking: where it has no data yet, the copy waits in
// slices and stays cancellable.
bool CopyData(int In, int Out, TMeter& Meter) {
  off_t Total = 0;
  bool UseRange = true;
  for (;;) {
    const ssize_t Done = copy_file_range(In, nullptr, Out, nullptr, Meter.Chunk(), 0);
    if (Done > 0) {
      Total += Done;
      if (!Meter.Wrote(Done)) return false;
      continue;
    }
    if (Done == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && Meter.WaitForData(In)) continue;
    if (Total == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      UseRange = false;
      break;
    }
    return false;
  }
  if (UseRange) {
    // Files of pseudo file systems report size 0 and copy_file_range then
    // copies nothing although read gives data: check before calling it empty.
    if (Total != 0) return true;
    char Probe;
    ssize_t Got;
    for (;;) {
      Got = read(In, &Probe, 1);
      if (Got >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN || !Meter.WaitForData(In)) return false;
    }
    if (Got == 0) return true;
    if (!WriteAll(Out, &Probe, 1) || !Meter.Wrote(1)) return false;
    return CopyByLoop(In, Out, Meter);
  }
  for (;;) {
    const ssize_t Done = sendfile(Out, In, nullptr, Meter.Chunk());
    if (Done > 0) {
      Total += Done;
      if (!Meter.Wrote(Done)) return false;
      continue;
    }
    if (Done == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && Meter.WaitForData(In)) continue;
    if (Total == 0 && (errno == EINVAL || errno == ENOSYS)) return CopyByLoop(In, Out, Meter);
    return false;
  }
}

// Opens a regular file for reading without ever blocking on a FIFO or
// touching a device: the type is checked before opening, O_NONBLOCK covers a
// FIFO swapped in meanwhile, and the opened file is checked again.
int OpenRegularSource(const std::string& Source, struct stat& Info) {
  struct stat Before;
  if (stat(Source.c_str(), &Before) != 0) return -1;
  if (!S_ISREG(Before.st_mode)) {
    errno = S_ISDIR(Before.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  const int Fd = open(Source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) return -1;
  if (fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_dev != Before.st_dev ||
      Info.st_ino != Before.st_ino) {
    close(Fd);
    errno = EINVAL;
    return -1;
  }
  // Stays non-blocking: a file that never ends (a kernel log) must not
  // hold the copy in a read.
  return Fd;
}

struct TCopyOptions {
  bool NoReplace = true;   // never replace an existing destination
  bool Durable = false;    // flush file and folder before it counts as done
  bool KeepOwner = false;  // try to keep owner and group (a move does)
};

// The temporary file in the destination's folder. An unnamed one is linked
// into place; a named one is renamed and removed on failure.
class TTempFile {
 public:
  ~TTempFile() { Discard(); }

  bool Create(const std::string& Folder, const std::string& Name) {
    FDir.Reset(open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (FDir.Get() < 0) return false;
    FFd.Reset(openat(FDir.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (FFd.Get() >= 0) {
      // The unnamed file is linked through /proc; without /proc a named
      // temporary is the way.
      struct stat Proc;
      if (stat(("/proc/self/fd/" + std::to_string(FFd.Get())).c_str(), &Proc) == 0) return true;
      FFd.Reset();
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      return false;
    }
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
      FTempName = TempNameFor(Name);
      FFd.Reset(openat(FDir.Get(), FTempName.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
      if (FFd.Get() >= 0) return true;
      FTempName.clear();
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int Fd() const { return FFd.Get(); }
  int Dir() const { return FDir.Get(); }

  // Gives the finished file its name. NoReplace fails with EEXIST when
  // anything has that name, even if it appeared a moment ago.
  bool Publish(const std::string& Name, bool NoReplace) {
    if (FTempName.empty()) {
      const std::string Self = "/proc/self/fd/" + std::to_string(FFd.Get());
      if (NoReplace) {
        if (linkat(AT_FDCWD, Self.c_str(), FDir.Get(), Name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
        FFd.Reset();
        return true;
      }
      // Replacing needs a name to rename from.
      for (int Attempt = 0; Attempt < 100; ++Attempt) {
        const std::string Temp = TempNameFor(Name);
        if (linkat(AT_FDCWD, Self.c_str(), FDir.Get(), Temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          FTempName = Temp;
          break;
        }
        if (errno != EEXIST) return false;
      }
      if (FTempName.empty()) return false;
    }
    if (NoReplace) {
      if (RenameAt2(FDir.Get(), FTempName.c_str(), FDir.Get(), Name.c_str(), RENAME_NOREPLACE) != 0) {
        if (!RenameNoReplaceUnsupported(errno)) return false;
        // Without RENAME_NOREPLACE a hard link is the exclusive step.
        if (linkat(FDir.Get(), FTempName.c_str(), FDir.Get(), Name.c_str(), 0) != 0) return false;
        unlinkat(FDir.Get(), FTempName.c_str(), 0);
      }
    } else if (renameat(FDir.Get(), FTempName.c_str(), FDir.Get(), Name.c_str()) != 0) {
      return false;
    }
    FTempName.clear();
    FFd.Reset();
    return true;
  }

  void Discard() {
    TKeepErrno Keep;
    if (!FTempName.empty()) unlinkat(FDir.Get(), FTempName.c_str(), 0);
    FTempName.clear();
    FFd.Reset();
  }

 private:
  std::string FTempName;
  TFd FDir;
  TFd FFd;
};

bool CopyNative(const std::string& Source, const std::string& Destination, const TCopyOptions& Options,
                TProgress* Progress) {
  TMeter Meter(Progress);
  if (!Meter.Going()) return false;
  struct stat Info;
  TFd In(OpenRegularSource(Source, Info));
  if (In.Get() < 0) return false;

  const std::string Name = NativeNameOf(Destination);
  if (Name.empty() || Name == "." || Name == "..") {
    errno = EISDIR;
    return false;
  }
  TTempFile Temp;
  if (!Temp.Create(NativeFolderOf(Destination), Name)) return false;
  if (Info.st_size > 0) posix_fadvise(In.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Meter.Start(Info.st_size);
  if (Options.Durable) Meter.WriteBehind(Temp.Fd());
  // Until the file is published, nothing of the user's changes.
  Meter.BeginReadOnly();
  if (!CopyData(In.Get(), Temp.Fd(), Meter)) return false;

  // The source must not have changed under the copy: a file that grew or
  // shrank meanwhile would give a copy of no single moment.
  struct stat After;
  if (fstat(In.Get(), &After) != 0) return false;
  struct stat Written;
  if (fstat(Temp.Fd(), &Written) != 0) return false;
  // A file that reports no size (as those under /proc do) is copied by
  // reading, and only its own size is held against it.
  if (After.st_size != Info.st_size || (Info.st_size != 0 && Written.st_size != Info.st_size) ||
      After.st_mtim.tv_sec != Info.st_mtim.tv_sec || After.st_mtim.tv_nsec != Info.st_mtim.tv_nsec) {
    errno = EAGAIN;
    return false;
  }

  mode_t Mode = Info.st_mode & 07777;
  if (Options.KeepOwner && (Written.st_uid != Info.st_uid || Written.st_gid != Info.st_gid)) {
    if (fchown(Temp.Fd(), Info.st_uid, Info.st_gid) == 0) Written.st_uid = Info.st_uid, Written.st_gid = Info.st_gid;
  }
  // Set-user and set-group bits belong to the owner; a copy owned by someone
  // else does not get them, as with the system's copy.
  if (Written.st_uid != Info.st_uid) Mode &= ~S_ISUID;
  if (Written.st_gid != Info.st_gid) Mode &= ~S_ISGID;
  if (fchmod(Temp.Fd(), Mode) != 0) return false;
  const struct timespec Times[2] = {Info.st_atim, Info.st_mtim};
  if (futimens(Temp.Fd(), Times) != 0) return false;
  if (Options.Durable) {
    Meter.Step(TProgressStep::Flush);
    if (fsync(Temp.Fd()) != 0) return false;
  }
  // The last moment a cancel can take: after it the file is in place. A
  // copy given up changes nothing of the user's any more.
  if (!Meter.EndReadOnly() || !Meter.Going()) return false;
  if (!Temp.Publish(Name, Options.NoReplace)) return false;
  if (Options.Durable && fsync(Temp.Dir()) != 0) {
    // The file is in place but not known to be on disk: take it back so
    // that the caller keeps the source.
    TKeepErrno Keep;
    unlinkat(Temp.Dir(), Name.c_str(), 0);
    return false;
  }
  Meter.Finished();
  return true;
}

// A symbolic link moved to another file system is made anew there as a link.
bool MoveLinkAcross(const std::string& Source, const std::string& Destination) {
  std::string Target(PATH_MAX, '\0');
  const ssize_t Length = readlink(Source.c_str(), Target.data(), Target.size());
  if (Length < 0 || static_cast<size_t>(Length) >= Target.size()) return false;
  Target.resize(static_cast<size_t>(Length));
  if (symlink(Target.c_str(), Destination.c_str()) != 0) return false;
  if (!FsyncPath(NativeFolderOf(Destination), O_DIRECTORY) || unlink(Source.c_str()) != 0) {
    TKeepErrno Keep;
    unlink(Destination.c_str());
    return false;
  }
  return true;
}

bool MoveNative(const std::string& Source, const std::string& Destination, TProgress* Progress) {
  struct stat Info;
  if (lstat(Source.c_str(), &Info) != 0) return false;
  if (RenameAt2(AT_FDCWD, Source.c_str(), AT_FDCWD, Destination.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (RenameNoReplaceUnsupported(errno)) {
    if (S_ISDIR(Info.st_mode)) {
      // A folder cannot be hard-linked; on a file system without
      // RENAME_NOREPLACE a check just before the rename is the best there is.
      struct stat Existing;
      if (lstat(Destination.c_str(), &Existing) == 0) {
        errno = EEXIST;
        return false;
      }
      return rename(Source.c_str(), Destination.c_str()) == 0;
    }
    if (link(Source.c_str(), Destination.c_str()) == 0) {
      if (unlink(Source.c_str()) == 0) return true;
      TKeepErrno Keep;
      unlink(Destination.c_str());
      return false;
    }
  }
  if (errno != EXDEV) return false;

  if (S_ISDIR(Info.st_mode)) return false;
  if (S_ISLNK(Info.st_mode)) return MoveLinkAcross(Source, Destination);
  if (!S_ISREG(Info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  TCopyOptions Options;
  Options.NoReplace = true;
  Options.Durable = true;
  Options.KeepOwner = true;
  if (!CopyNative(Source, Destination, Options, Progress)) return false;
  if (unlink(Source.c_str()) != 0) {
    // The source stays where it was, so the copy must go again.
    TKeepErrno Keep;
    unlink(Destination.c_str());
    return false;
  }
  FsyncPath(NativeFolderOf(Source), O_DIRECTORY);
  return true;
}

// Runs a native step as a job and gives its result and errno here. A step
// that a cancel gave up counts as cancelled; one that failed with an
// exception (no memory) fails with its errno.
template <class TStep>
bool RunNative(TStep Step, const TProgressPtr& Progress) {
  struct TOutcome {
    bool Ok = false;
    int Error = 0;
  };
  try {
    auto Job = MakeJob<TOutcome>(
        [Step = std::move(Step)](TJobOf<TOutcome>& Self) {
          Self.Outcome.Ok = Step();
          Self.Outcome.Error = errno;
        },
        Progress);
    if (const int Error = RunInWorker(Job); Error != 0) {
      errno = Error;
      return false;
    }
    errno = Job->Outcome.Error;
    return Job->Outcome.Ok;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
}

}  // namespace

// The paths are resolved here, on the caller's thread; the worker gets only
// native paths and owns its copies of them.
bool CopyFileA(const std::string& Source, const std::string& Destination, bool FailIfExists,
               const TProgressPtr& Progress) {
  std::string From, To;
  if (!WinToNative(Source, From) || !WinToNative(Destination, To)) return false;
  TCopyOptions Options;
  Options.NoReplace = FailIfExists;
  if (!Progress) return CopyNative(From, To, Options, nullptr);
  return RunNative([From, To, Options, Progress] { return CopyNative(From, To, Options, Progress.get()); }, Progress);
}

bool MoveFileA(const std::string& Source, const std::string& Destination, const TProgressPtr& Progress) {
  std::string From, To;
  if (!WinToNative(Source, From) || !WinToNative(Destination, To)) return false;
  if (!Progress) return MoveNative(From, To, nullptr);
  return RunNative([From, To, Progress] { return MoveNative(From, To, Progress.get()); }, Progress);
}
