#include "platform/Trash.h"

#include "platform/Drives.h"
#include "platform/Work.h"
#include "platform/linux/Volumes.h"

#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <utility>

namespace {

constexpr size_t cNameMax = NAME_MAX;
const std::string cInfoSuffix = ".trashinfo";
// Past this many names taken under its nose something else is wrong with
// the trash.
constexpr unsigned cMostTries = 100;

std::string FolderOf(const std::string& Path) {
  const auto Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string NameOf(const std::string& Path) { return Path.substr(Path.find_last_of('/') + 1); }

std::string Joined(const std::string& Folder, const std::string& Name) {
  return Folder.back() == '/' ? Folder + Name : Folder + "/" + Name;
}

class TFd {
 public:
  explicit TFd(int Fd = -1) : FFd(Fd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

std::string HomeTrash() {
  if (const char* Data = getenv("XDG_DATA_HOME"); Data && Data[0] == '/') return Joined(Data, "Trash");
  std::string Home;
  if (const char* Value = getenv("HOME"); Value && Value[0] == '/') {
    Home = Value;
  } else {
    struct passwd Entry, *Found = nullptr;
    char Buffer[4096];
    if (getpwuid_r(getuid(), &Entry, Buffer, sizeof Buffer, &Found) == 0 && Found && Found->pw_dir[0] == '/')
      Home = Found->pw_dir;
  }
  return Home.empty() ? std::string() : Joined(Home, ".local/share/Trash");
}

// The mount a path lies on, following links; a path that does not exist yet
// is on the mount of the nearest folder above it that does.
bool MountOf(std::string Path, uint64_t& Mount) {
  for (;;) {
    struct statx Info;
    if (statx(AT_FDCWD, Path.c_str(), 0, STATX_MNT_ID, &Info) == 0) {
      if (!(Info.stx_mask & STATX_MNT_ID)) return false;
      Mount = Info.stx_mnt_id;
      return true;
    }
    if (errno != ENOENT || Path == "/" || Path.empty()) return false;
    Path = FolderOf(Path);
  }
}

// Folders of a trash are the user's alone.
bool MakeFolder(const std::string& Path) { return mkdir(Path.c_str(), 0700) == 0 || errno == EEXIST; }

bool MakeFolders(const std::string& Path) {
  for (size_t Slash = Path.find('/', 1); Slash != std::string::npos; Slash = Path.find('/', Slash + 1))
    if (!MakeFolder(Path.substr(0, Slash))) return false;
  return MakeFolder(Path);
}

// A folder of a volume's trash: really a folder, no link, and this user's,
// since anyone may have made it in a top folder open to all.
bool OwnFolder(const std::string& Path) {
  struct stat Info;
  return lstat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode) && Info.st_uid == getuid();
}

bool Writable(const std::string& Path) { return faccessat(AT_FDCWD, Path.c_str(), W_OK | X_OK, AT_EACCESS) == 0; }

// A trash with both its folders there and writable, made when missing.
bool Usable(const std::string& Trash, bool Own) {
  for (const char* Part : {"files", "info"}) {
    const std::string Path = Joined(Trash, Part);
    if (!MakeFolder(Path) || (Own && !OwnFolder(Path)) || !Writable(Path)) return false;
  }
  struct stat Info;
  return stat(Joined(Trash, "files").c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

// The volume's own trash under its top folder, the shared sticky .Trash
// first, else one of the user's own.
bool VolumeTrash(const std::string& Top, std::string& Trash) {
  const std::string Uid = std::to_string(getuid());
  const std::string Shared = Joined(Top, ".Trash");
  struct stat Info;
  if (lstat(Shared.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode) && (Info.st_mode & S_ISVTX)) {
    Trash = Joined(Shared, Uid);
    if (MakeFolder(Trash) && OwnFolder(Trash) && Usable(Trash, true)) return true;
  }
  Trash = Joined(Top, ".Trash-" + Uid);
  return MakeFolder(Trash) && OwnFolder(Trash) && Usable(Trash, true);
}

bool SameFile(const std::string& A, const std::string& B) {
  struct stat First, Second;
  return stat(A.c_str(), &First) == 0 && stat(B.c_str(), &Second) == 0 && First.st_dev == Second.st_dev &&
         First.st_ino == Second.st_ino;
}

// Bytes as the trash's files keep them: all but the unreserved and the
// slash escaped, so that any byte, UTF-8 or not, comes back as it was.
std::string Escaped(std::string_view Path) {
  static const char cHex[] = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(Path.size());
  for (const char C : Path) {
    const unsigned char Byte = static_cast<unsigned char>(C);
    if ((Byte >= 'A' && Byte <= 'Z') || (Byte >= 'a' && Byte <= 'z') || (Byte >= '0' && Byte <= '9') ||
        C == '-' || C == '.' || C == '_' || C == '~' || C == '/') {
      Out += C;
    } else {
      Out += '%';
      Out += cHex[Byte >> 4];
      Out += cHex[Byte & 15];
    }
  }
  return Out;
}

// The name numbered Try for Name in files/: the name itself, then with
// ".2", ".3" before its extension, always short enough for its info file's
// name.
std::string TrashName(const std::string& Name, uint64_t Try) {
  const std::string Counter = Try > 1 ? "." + std::to_string(Try) : std::string();
  if (Try <= 1 && Name.size() + cInfoSuffix.size() <= cNameMax) return Name;
  const size_t Dot = Name.find_last_of('.');
  std::string Stem = Name, Extension;
  if (Dot != std::string::npos && Dot > 0 && Name.size() - Dot <= 32) {
    Stem = Name.substr(0, Dot);
    Extension = Name.substr(Dot);
  }
  const size_t Room = cNameMax - cInfoSuffix.size() - Counter.size() - Extension.size();
  if (Stem.size() > Room) {
    size_t Cut = Room;
    // Not inside a character: back over its continuation bytes.
    while (Cut > 0 && (static_cast<unsigned char>(Stem[Cut]) & 0xC0) == 0x80) --Cut;
    Stem.resize(Cut);
  }
  return Stem + Counter + Extension;
}

std::string DeletionDate() {
  const time_t Now = time(nullptr);
  struct tm Local;
  char Text[32];
  if (!localtime_r(&Now, &Local) || strftime(Text, sizeof Text, "%Y-%m-%dT%H:%M:%S", &Local) == 0) return {};
  return Text;
}

bool WriteAll(int Fd, const std::string& Text) {
  for (size_t Done = 0; Done < Text.size();) {
    const ssize_t Written = write(Fd, Text.data() + Done, Text.size() - Done);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) return false;
    Done += static_cast<size_t>(Written);
  }
  return true;
}

// A rename that never replaces. Where the file system cannot promise that
// (some FUSE and network ones), the name is looked at first.
int RenameNew(int FromFolder, const char* From, int ToFolder, const char* To) {
  if (renameat2(FromFolder, From, ToFolder, To, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat Info;
  if (fstatat(ToFolder, To, &Info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return renameat(FromFolder, From, ToFolder, To) == 0 ? 0 : errno;
}

// ---- The size cache ----

std::mutex SizesLock;

// Calls Each with every line of the file at Path (without its newline)
// until it returns false; the file is read a little at a time, so that a
// large cache costs no memory.
template <class TEach>
void EachLine(const std::string& Path, TEach Each) {
  FILE* In = fopen(Path.c_str(), "re");
  if (!In) return;
  char* Line = nullptr;
  size_t Room = 0;
  for (ssize_t Length; (Length = getline(&Line, &Room, In)) > 0;) {
    std::string_view Text(Line, static_cast<size_t>(Length));
    if (Text.back() == '\n') Text.remove_suffix(1);
    if (!Each(Text)) break;
  }
  free(Line);
  fclose(In);
}

std::string_view NameField(std::string_view Line) {
  const size_t Space = Line.rfind(' ');
  return Space == std::string_view::npos ? std::string_view() : Line.substr(Space + 1);
}

// The lines of directorysizes, those of the names in Lines (unescaped
// names) left out, then the new lines of those that have one.
bool RewriteSizes(const std::string& Trash, const std::map<std::string, std::string>& Lines) {
  const std::string Path = Joined(Trash, "directorysizes");
  std::set<std::string, std::less<>> Keys;
  bool Changed = false;
  for (const auto& [Name, Line] : Lines) {
    Keys.insert(Escaped(Name));
    Changed |= !Line.empty();
  }
  if (!Changed)
    EachLine(Path, [&](std::string_view Line) { return !(Changed = Keys.count(NameField(Line)) > 0); });
  if (!Changed) return true;
  // A whole new file in place of the old, never a half-written one.
  std::string Temporary = Joined(Trash, "directorysizes.XXXXXX");
  const int Fd = mkostemp(Temporary.data(), O_CLOEXEC);
  FILE* Out = Fd < 0 ? nullptr : fdopen(Fd, "w");
  if (!Out) {
    if (Fd >= 0) close(Fd), unlink(Temporary.c_str());
    return false;
  }
  EachLine(Path, [&](std::string_view Line) {
    if (!Keys.count(NameField(Line))) fprintf(Out, "%.*s\n", static_cast<int>(Line.size()), Line.data());
    return true;
  });
  for (const auto& [Name, Line] : Lines) fputs(Line.c_str(), Out);
  const bool Written = !ferror(Out);
  if (fclose(Out) != 0 || !Written || rename(Temporary.c_str(), Path.c_str()) != 0) {
    unlink(Temporary.c_str());
    return false;
  }
  return true;
}

thread_local int64_t WalkedBytes;
thread_local std::set<std::pair<dev_t, ino_t>>* WalkedLinks;

int CountBlocks(const char*, const struct stat* Info, int Kind, struct FTW*) {
  if (Kind == FTW_NS) return 0;
  // Names of one file count once.
  if (!S_ISDIR(Info->st_mode) && Info->st_nlink > 1 && !WalkedLinks->insert({Info->st_dev, Info->st_ino}).second)
    return 0;
  WalkedBytes += static_cast<int64_t>(Info->st_blocks) * 512;
  return 0;
}

struct TTrashedFolder {
  std::string Name;
  time_t InfoTime;
};

// The disk space each trashed folder takes, as du -B1 gives it, with the
// time of its info file: the cache's lines for them, written at once.
void AddFolderSizes(const std::string& Trash, const std::vector<TTrashedFolder>& Folders) {
  std::map<std::string, std::string> Lines;
  for (const TTrashedFolder& F : Folders) {
    std::set<std::pair<dev_t, ino_t>> Links;
    WalkedBytes = 0;
    WalkedLinks = &Links;
    const int Walked = nftw(Joined(Joined(Trash, "files"), F.Name).c_str(), CountBlocks, 16, FTW_PHYS | FTW_MOUNT);
    WalkedLinks = nullptr;
    if (Walked == 0)
      Lines[F.Name] = std::to_string(WalkedBytes) + " " + std::to_string(static_cast<int64_t>(F.InfoTime)) + " " +
                      Escaped(F.Name) + "\n";
  }
  std::lock_guard<std::mutex> Lock(SizesLock);
  // A folder may have left the trash while it was counted.
  for (auto It = Lines.begin(); It != Lines.end();) {
    struct stat Info;
    const bool There = lstat(Joined(Joined(Trash, "files"), It->first).c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
    It = There ? std::next(It) : Lines.erase(It);
  }
  if (!Lines.empty()) RewriteSizes(Trash, Lines);
}

// ---- One entry ----

struct TRun {
  int Source = -1, Files = -1, Info = -1;
  std::string SourcePath, FilesPath;
  std::string Original;   // the entries' folder as the info files give it
  std::string Date;
  bool FolderRenames = true;
  TProgress* Progress = nullptr;
};

bool Taken(const TRun& Run, const std::string& Trashed) {
  struct stat Info;
  return fstatat(Run.Info, (Trashed + cInfoSuffix).c_str(), &Info, AT_SYMLINK_NOFOLLOW) == 0 ||
         fstatat(Run.Files, Trashed.c_str(), &Info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// The number of a name for Name that neither info/ nor files/ holds: the
// name itself when it is free, else the first free one after those taken,
// found in doubling steps and then halving, so that the thousandth entry of
// one name costs a score of looks, not a thousand.
uint64_t FreeNumber(const TRun& Run, const std::string& Name) {
  if (!Taken(Run, TrashName(Name, 1))) return 1;
  uint64_t Low = 1, High = 2;   // Low is taken
  while (High < (uint64_t(1) << 40) && Taken(Run, TrashName(Name, High))) Low = High, High *= 2;
  while (High - Low > 1) {
    const uint64_t Middle = Low + (High - Low) / 2;
    (Taken(Run, TrashName(Name, Middle)) ? Low : High) = Middle;
  }
  return High;
}

// A folder where a rename would lose its contents goes by the copy engine,
// copied and then removed, on the same volume. Its problems, when it has
// any, are the entry's.
int CarryFolder(const TRun& Run, const std::string& Name, const std::string& Trashed,
                std::vector<TTreeProblem>& Problems) {
  TProgress& P = *Run.Progress;
  const int64_t FilesTotal = P.FilesTotal, FilesDone = P.FilesDone;
  const std::vector<TTreeOutcome> Outcomes =
      MoveTrees({{Joined(Run.SourcePath, Name), Joined(Run.FilesPath, Trashed)}}, P);
  P.FilesTotal = FilesTotal, P.FilesDone = FilesDone, P.BytesTotal = 0;
  if (Outcomes.empty()) return ENOMEM;
  if (Outcomes[0].Done) return 0;
  for (const TTreeProblem& Problem : Outcomes[0].Problems)
    if (Problem.Kind == TTreeProblem::tpExists && Problem.Path == Joined(Run.SourcePath, Name)) return EEXIST;
  Problems = Outcomes[0].Problems;
  return ECANCELED;
}

// Puts Name, of the folder open as Run.Source, into the trash. Its info
// file is written first under a name free in both info/ and files/; it is
// taken back when the move fails, unless a whole copy is there for it.
int TrashOne(const TRun& Run, const std::string& Name, std::string& Trashed, time_t& InfoTime, bool& Folder,
             std::vector<TTreeProblem>& Problems) {
  struct stat Entry;
  if (fstatat(Run.Source, Name.c_str(), &Entry, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  Folder = S_ISDIR(Entry.st_mode);
  const std::string Info = "[Trash Info]\nPath=" + Escaped(Run.Original.empty() ? Name : Joined(Run.Original, Name)) +
                           "\nDeletionDate=" + Run.Date + "\n";
  for (unsigned Try = 1; Try <= cMostTries; ++Try) {
    Trashed = TrashName(Name, FreeNumber(Run, Name));
    const std::string InfoName = Trashed + cInfoSuffix;
    const int Fd = openat(Run.Info, InfoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    struct stat Written;
    const bool Whole = WriteAll(Fd, Info) && fstat(Fd, &Written) == 0;
    int Error = Whole ? 0 : (errno ? errno : EIO);
    if (close(Fd) != 0 && Error == 0) Error = errno;
    if (Error == 0 && Folder && !Run.FolderRenames) {
      InfoTime = Written.st_mtime;
      Error = CarryFolder(Run, Name, Trashed, Problems);
      // A cancel while the source was removed: the copy is whole, and its info stays.
      for (const TTreeProblem& Problem : Problems)
        if (Problem.Kind == TTreeProblem::tpPartlyMoved) return ECANCELED;
      if (Error == 0) return 0;
    } else if (Error == 0) {
      InfoTime = Written.st_mtime;
      Error = RenameNew(Run.Source, Name.c_str(), Run.Files, Trashed.c_str());
      // A read-only folder of the user's refuses to leave its parent
      // (its ".." would change): write access for the move only.
      if (Error == EACCES && Folder && Entry.st_uid == geteuid() && !(Entry.st_mode & S_IWUSR) &&
          fchmodat(Run.Source, Name.c_str(), (Entry.st_mode & 07777) | S_IWUSR, 0) == 0) {
        Error = RenameNew(Run.Source, Name.c_str(), Run.Files, Trashed.c_str());
        // Its bits as they were, wherever it now is; a failure there loses nothing.
        [[maybe_unused]] const int Restored =
            fchmodat(Error == 0 ? Run.Files : Run.Source, (Error == 0 ? Trashed : Name).c_str(), Entry.st_mode & 07777, 0);
      }
      if (Error == 0) return 0;
    }
    unlinkat(Run.Info, InfoName.c_str(), 0);
    if (Error != EEXIST) return Error;
  }
  return EEXIST;
}

// The trash of the folder whose real path is Real. Top: the folder that
// its info files' paths are from; empty for the home trash, whose paths are
// absolute.
bool TrashOf(const std::string& Real, std::string& Trash, std::string& Top) {
  struct statvfs Volume;
  uint64_t Mount = 0, HomeMount = 0;
  if (statvfs(Real.c_str(), &Volume) != 0 || (Volume.f_flag & ST_RDONLY) || !MountOf(Real, Mount)) return false;
  const std::string Home = HomeTrash();
  // Only a trash on the entry's own mount takes it by a rename.
  if (!Home.empty() && MountOf(Home, HomeMount) && HomeMount == Mount) {
    Trash = Home;
    Top.clear();
    return MakeFolders(Home) && Usable(Home, false);
  }
  return MountPointOf(Mount, Top) && VolumeTrash(Top, Trash);
}

bool RealPath(const std::string& Path, std::string& Real) {
  char* Resolved = realpath(Path.c_str(), nullptr);
  if (!Resolved) return false;
  Real = Resolved;
  free(Resolved);
  return true;
}

}  // namespace

bool FindTrash(const std::string& Folder, TTrashPlace& Place) {
  std::string Top;
  if (!RealPath(Folder, Place.Original) || !TrashOf(Place.Original, Place.Trash, Top)) return false;
  if (!Top.empty()) {
    // Paths of a volume's trash are from its top folder, which moves with
    // it; one that is not below it (a mount seen elsewhere) stays absolute.
    const std::string Prefix = Top == "/" ? Top : Top + "/";
    if (Place.Original == Top) Place.Original.clear();
    else if (Place.Original.compare(0, Prefix.size(), Prefix) == 0) Place.Original.erase(0, Prefix.size());
  }
  return true;
}

std::string EscapedForTrash(std::string_view Path) { return Escaped(Path); }

bool IsTrashed(const std::string& Entry) {
  const std::string Files = FolderOf(Entry);
  if (NameOf(Files) != "files") return false;
  const std::string Trash = FolderOf(Files);
  struct stat Info;
  if (stat(Joined(Trash, "info").c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode)) return false;
  const std::string Uid = std::to_string(getuid());
  const std::string Name = NameOf(Trash);
  if (Name == ".Trash-" + Uid || (Name == Uid && NameOf(FolderOf(Trash)) == ".Trash")) return true;
  const std::string Home = HomeTrash();
  return !Home.empty() && SameFile(Trash, Home);
}

std::vector<TTreeOutcome> TrashEntries(const TTrashPlace& Place, const std::vector<std::string>& Entries,
                                       TProgress& Progress, std::vector<std::string>* Trashed) try {
  std::vector<TTreeOutcome> Outcomes(Entries.size());
  if (Trashed) Trashed->assign(Entries.size(), std::string());
  Progress.FilesTotal = static_cast<int64_t>(Entries.size());
  Progress.BytesTotal = 0;
  const auto FailAll = [&](int Error) {
    for (size_t I = 0; I < Entries.size(); ++I) Outcomes[I].Problems.push_back({Entries[I], TTreeProblem::tpFailed, Error});
  };
  if (Entries.empty()) return Outcomes;
  const std::string Folder = FolderOf(Entries[0]);
  const std::string& Trash = Place.Trash;
  // The trash's own folders are no entries to put into it.
  if (SameFile(Folder, Trash)) {
    FailAll(EINVAL);
    return Outcomes;
  }
  TRun Run;
  Run.Original = Place.Original;
  const TFd Source(open(Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const TFd Files(open(Joined(Trash, "files").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const TFd Info(open(Joined(Trash, "info").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (Source.Get() < 0 || Files.Get() < 0 || Info.Get() < 0) {
    FailAll(errno);
    return Outcomes;
  }
  Run.Source = Source.Get(), Run.Files = Files.Get(), Run.Info = Info.Get();
  Run.SourcePath = Folder;
  Run.FilesPath = Joined(Trash, "files");
  Run.Date = DeletionDate();
  Run.FolderRenames = RenamesKeepFolders(Entries[0]);
  Run.Progress = &Progress;
  std::vector<TTrashedFolder> Folders;
  for (size_t I = 0; I < Entries.size() && !Progress.Cancelled; ++I) {
    const std::string Name = NameOf(Entries[I]);
    if (I > 0) Progress.Step = TProgressStep::Copy;   // a set shows its window; one entry is one rename
    Progress.SetEntry(NativeNameToWin(Name));
    std::string TrashedName;
    time_t InfoTime = 0;
    bool IsFolder = false;
    std::vector<TTreeProblem> Carried;
    if (const int Error = TrashOne(Run, Name, TrashedName, InfoTime, IsFolder, Carried); Error != 0) {
      // A cancel of a folder being carried leaves it not done, and says nothing.
      if (!Carried.empty()) Outcomes[I].Problems = std::move(Carried);
      else if (Error == ENOSPC || Error == EDQUOT) Outcomes[I].Problems.push_back({Entries[I], TTreeProblem::tpNoSpace, Error});
      else if (Error != ECANCELED) Outcomes[I].Problems.push_back({Entries[I], TTreeProblem::tpFailed, Error});
    } else {
      Outcomes[I].Done = true;
      if (Trashed) (*Trashed)[I] = Joined(Joined(Trash, "files"), TrashedName);
      if (IsFolder) Folders.push_back({TrashedName, InfoTime});
    }
    ++Progress.FilesDone;
    RunProgressTestHook(Progress);
  }
  // The size cache is counted after the command: the user waits for the
  // moves, not for a walk of every folder moved.
  if (!Folders.empty())
    TJob::Submit(MakeJob([Trash, Folders](TJobOf<TNoOutcome>&) {
      AddFolderSizes(Trash, Folders);
    }));
  return Outcomes;
} catch (const std::bad_alloc&) {
  return {};
}

void ForgetTrashed(const std::vector<std::string>& Entries) {
  std::map<std::string, std::map<std::string, std::string>> Sizes;   // by trash
  std::string Last;   // the entries of a set share their folder: looked at once
  bool LastTrashed = false;
  for (const std::string& Entry : Entries) {
    if (const std::string Files = FolderOf(Entry); Files != Last) {
      Last = Files;
      LastTrashed = IsTrashed(Entry);
    }
    if (!LastTrashed) continue;
    const std::string Trash = FolderOf(Last);
    const std::string Name = NameOf(Entry);
    unlink(Joined(Joined(Trash, "info"), Name + cInfoSuffix).c_str());
    Sizes[Trash][Name];
  }
  std::lock_guard<std::mutex> Lock(SizesLock);
  for (const auto& [Trash, Names] : Sizes) RewriteSizes(Trash, Names);
}
