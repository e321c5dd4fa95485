#include "platform/Listing.h"

#include "platform/Drives.h"
#include "platform/Parallel.h"
#include "platform/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

struct TRawName {
  uint32_t Offset;    // into the name arena, zero-terminated there
  uint8_t Type;       // d_type
};

// Below this many entries threads cost more than they save.
constexpr size_t cThreadedListing = 4096;

unsigned WorkerCount(size_t Count) { return Count < cThreadedListing ? 1 : UsableCores(); }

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
  } else {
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
  std::string WinName = NativeNameToWin(Name);
  if (Entry.Kind == TEntryKind::Folder) {
    Entry.Text.reserve(WinName.size() + 2);
    Entry.Text += '[';
    Entry.Text += WinName;
    Entry.Text += ']';
  } else {
    Entry.Text = std::move(WinName);
  }
}

bool EntryLess(const TDirEntry& A, const TDirEntry& B) {
  int C = CompareTextFolded(A.Text, B.Text);
  if (C != 0) return C < 0;
  return A.Text < B.Text;
}

}  // namespace

int ListDirectory(const std::string& NativeDir, std::vector<TDirEntry>& Entries) {
  Entries.clear();
  int DirFd = open(NativeDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd < 0) return errno;
  DIR* Dir = fdopendir(DirFd);
  if (Dir == nullptr) {
    int Error = errno;
    close(DirFd);
    return Error;
  }

  std::string Arena;
  std::vector<TRawName> Names;
  int Error = 0;
  for (;;) {
    errno = 0;
    struct dirent* D = readdir(Dir);
    if (D == nullptr) {
      Error = errno;
      break;
    }
    Names.push_back({static_cast<uint32_t>(Arena.size()), D->d_type});
    Arena.append(D->d_name);
    Arena.push_back('\0');
  }
  // A directory removed while it was read lists as empty; it is gone.
  struct stat Self;
  if (Error == 0 && fstat(DirFd, &Self) == 0 && Self.st_nlink == 0) Error = ENOENT;
  if (Error != 0) {
    closedir(Dir);
    return Error;
  }

  // Each part reads its entries and sorts them; the sorted parts are merged.
  std::vector<TDirEntry> Read(Names.size());
  SortInParts(Read, WorkerCount(Names.size()), EntryLess, [&](size_t Begin, size_t End) {
    for (size_t I = Begin; I < End; ++I) ReadEntry(DirFd, Arena.data() + Names[I].Offset, Names[I].Type, Read[I]);
  });
  closedir(Dir);
  Entries = std::move(Read);
  return 0;
}
