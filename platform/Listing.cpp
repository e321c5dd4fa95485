#include "platform/Listing.h"

#include "platform/Drives.h"
#include "platform/Parallel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <new>

namespace {

struct TRawName {
  size_t Offset;   // into the name arena, zero-terminated there
  uint8_t Type;    // d_type
};

struct TLinuxDirent64 {
  uint64_t Ino;
  int64_t Off;
  unsigned short RecLen;
  unsigned char Type;
  char Name[];
};

// Below this many entries threads cost more than they save.
constexpr size_t cThreadedListing = 4096;
// One read of the directory takes this many bytes of entries at once.
constexpr size_t cReadBlock = 1 << 20;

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

// Every name of the directory, read in large blocks.
int ReadNames(int DirFd, std::vector<char>& Arena, std::vector<TRawName>& Names) {
  std::unique_ptr<char[]> Block(new char[cReadBlock]);
  for (;;) {
    long Got = syscall(SYS_getdents64, DirFd, Block.get(), cReadBlock);
    if (Got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (Got == 0) return 0;
    for (long At = 0; At < Got;) {
      const auto* D = reinterpret_cast<const TLinuxDirent64*>(Block.get() + At);
      const size_t Length = std::strlen(D->Name);
      Names.push_back({Arena.size(), D->Type});
      Arena.insert(Arena.end(), D->Name, D->Name + Length + 1);
      At += D->RecLen;
    }
  }
}

// The entries of one part: metadata, and the Windows texts in one block.
void ReadPart(int DirFd, const std::vector<char>& Arena, const std::vector<TRawName>& Names, size_t Begin,
              size_t End, TDirListing& Listing, std::unique_ptr<char[]>& Texts) {
  std::string Out;
  Out.reserve((End > Begin ? Names[End - 1].Offset - Names[Begin].Offset : 0) + 2 * (End - Begin) + 64);
  std::vector<size_t> Starts(End - Begin + 1);
  for (size_t I = Begin; I < End; ++I) {
    TDirEntry& Entry = Listing.Entries[I];
    const char* Name = Arena.data() + Names[I].Offset;
    ReadEntry(DirFd, Name, Names[I].Type, Entry);
    const bool Folder = Entry.Kind == TEntryKind::Folder;
    if (Folder) Out += '[';
    Out += NativeNameToWin(Name);
    if (Folder) Out += ']';
    Starts[I - Begin + 1] = Out.size();
  }
  Texts.reset(new char[Out.size() + 1]);
  std::memcpy(Texts.get(), Out.data(), Out.size());
  for (size_t I = Begin; I < End; ++I)
    Listing.Entries[I].Text = std::string_view(Texts.get() + Starts[I - Begin], Starts[I - Begin + 1] - Starts[I - Begin]);
}

int List(int DirFd, TDirListing& Listing) {
  std::vector<char> Arena;
  std::vector<TRawName> Names;
  if (int Error = ReadNames(DirFd, Arena, Names)) return Error;
  // A directory removed while it was read lists as empty; it is gone.
  struct stat Self;
  if (fstat(DirFd, &Self) == 0 && Self.st_nlink == 0) return ENOENT;

  const unsigned Parts = WorkerCount(Names.size());
  const size_t PartSize = (Names.size() + Parts - 1) / Parts;
  Listing.Entries.resize(Names.size());
  Listing.Texts.resize(Parts);
  RunParts(Parts, [&](unsigned Part) {
    const size_t Begin = std::min(Names.size(), Part * PartSize);
    const size_t End = std::min(Names.size(), Begin + PartSize);
    ReadPart(DirFd, Arena, Names, Begin, End, Listing, Listing.Texts[Part]);
  });
  return 0;
}

}  // namespace

int ListDirectory(const std::string& NativeDir, TDirListing& Listing) {
  Listing = TDirListing();
  int DirFd = open(NativeDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd < 0) return errno;
  int Error = 0;
  try {
    Error = List(DirFd, Listing);
  } catch (const std::bad_alloc&) {
    Error = ENOMEM;
  } catch (...) {
    Error = EIO;
  }
  close(DirFd);
  if (Error != 0) Listing = TDirListing();
  return Error;
}
