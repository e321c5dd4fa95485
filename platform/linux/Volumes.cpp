/*
 * Works out what the file system under an open folder can hold. The number from fstatfs picks a
 * kind; for FUSE, where one number covers many file systems, the folder's mount id leads to its
 * line in /proc/self/mountinfo, and the type name there, or else the boot sector of the mount's
 * source, settles the kind. A second switch turns the kind into traits. Names are checked apart
 * from this, by their bytes alone.
 */
#include "platform/linux/Volumes.h"

#include <fcntl.h>
#include <unicode/utf8.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr long cFuse = 0x65735546, cMsdos = 0x4d44, cExfat = 0x2011BAB0;
constexpr long cSmb = 0x517B, cCifs = 0xFF534D42, cSmb2 = 0xFE534D42;

enum class TKind { Other, Fat, Exfat, Ntfs, Unknown };

// Mount table fields escape spaces and the like as \ooo.
std::string Unescaped(const std::string& Field) {
  std::string Out;
  for (size_t I = 0; I < Field.size(); ++I) {
    // Three more characters must follow, so \040 becomes a space, while a backslash without three
    // octal digits after it is copied as it stands.
    if (Field[I] == '\\' && I + 3 < Field.size()) {
      const std::string Digits = Field.substr(I + 1, 3);
      if (Digits.find_first_not_of("01234567") == std::string::npos) {
        Out += static_cast<char>(std::stoi(Digits, nullptr, 8));
        I += 3;
        continue;
      }
    }
    Out += Field[I];
  }
  return Out;
}

// The file system type and the source of the mount with this id.
bool MountOf(uint64_t Id, std::string& Type, std::string& Source) {
  std::ifstream Table("/proc/self/mountinfo");
  std::string Line;
  while (std::getline(Table, Line)) {
    std::istringstream Fields(Line);
    uint64_t Mount = 0;
    if (!(Fields >> Mount) || Mount != Id) continue;
    // The number of optional fields before the dash varies, so type and source are found from the
    // dash and not by counting.
    const auto Dash = Line.find(" - ");
    if (Dash == std::string::npos) return false;
    std::istringstream Rest(Line.substr(Dash + 3));
    Rest >> Type >> Source;
    Source = Unescaped(Source);
    return true;
  }
  return false;
}

}  // namespace

bool MountPointOf(uint64_t Id, std::string& Point) {
  std::ifstream Table("/proc/self/mountinfo");
  std::string Line;
  while (std::getline(Table, Line)) {
    std::istringstream Fields(Line);
    uint64_t Mount = 0;
    std::string Parent, Device, Root;
    if (!(Fields >> Mount) || Mount != Id) continue;
    if (!(Fields >> Parent >> Device >> Root >> Point)) return false;
    Point = Unescaped(Point);
    return true;
  }
  return false;
}

namespace {

// A FUSE file system says nothing of what it serves; the boot sector of its
// device or image does, where it can be read.
TKind KindOfFuse(int Folder) {
  struct statx Info;
  // statx can succeed without giving a mount id; the mask tells whether stx_mnt_id was filled.
  if (statx(Folder, "", AT_EMPTY_PATH, STATX_MNT_ID, &Info) != 0 || !(Info.stx_mask & STATX_MNT_ID))
    return TKind::Unknown;
  std::string Type, Source;
  if (!MountOf(Info.stx_mnt_id, Type, Source)) return TKind::Unknown;
  // "exfat" contains "fat", so it is ruled out here: fuse.exfat falls to the next test.
  if (Type.find("fat") != std::string::npos && Type.find("exfat") == std::string::npos) return TKind::Fat;
  if (Type.find("exfat") != std::string::npos) return TKind::Exfat;
  if (Type.find("ntfs") != std::string::npos) return TKind::Ntfs;
  if (Source.empty() || Source[0] != '/') return TKind::Unknown;
  // The source may be a path of any sort: O_NONBLOCK keeps the open of a FIFO from waiting, and
  // fstat then admits only block devices and regular files to the read.
  const int Fd = open(Source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) return TKind::Unknown;
  struct stat Device;
  char Sector[512];
  const bool Read = fstat(Fd, &Device) == 0 && (S_ISBLK(Device.st_mode) || S_ISREG(Device.st_mode)) &&
                    pread(Fd, Sector, sizeof Sector, 0) == static_cast<ssize_t>(sizeof Sector);
  close(Fd);
  if (!Read) return TKind::Unknown;
  if (std::memcmp(Sector + 3, "EXFAT   ", 8) == 0) return TKind::Exfat;
  if (std::memcmp(Sector + 3, "NTFS    ", 8) == 0) return TKind::Ntfs;
  if (std::memcmp(Sector + 82, "FAT32   ", 8) == 0 || std::memcmp(Sector + 54, "FAT16   ", 8) == 0 ||
      std::memcmp(Sector + 54, "FAT12   ", 8) == 0)
    return TKind::Fat;
  return TKind::Unknown;
}

}  // namespace

TVolumeTraits VolumeTraitsOf(int Folder) {
  TVolumeTraits Traits;
  struct statfs Info;
  if (fstatfs(Folder, &Info) != 0) return Traits;
  TKind Kind = TKind::Other;
  switch (static_cast<long>(Info.f_type)) {
    case cMsdos: Kind = TKind::Fat; break;
    case cExfat: Kind = TKind::Exfat; break;
    case cFuse:
      Kind = KindOfFuse(Folder);
      Traits.Splices = false;
      // Only a recognised FAT loses folder renames: Unknown keeps them, and so does the cMsdos
      // case, which does not pass here.
      Traits.FolderRenames = Kind != TKind::Fat;
      break;
    case cSmb:
    case cCifs:
    case cSmb2: Traits.WindowsNames = true; break;
    default: break;
  }
  // The cases add up by falling through: Fat gets the limit of 4294967295 bytes, Windows names, no
  // modes and no holes; Exfat all but the limit; Unknown only loses holes.
  switch (Kind) {
    case TKind::Fat:
      Traits.LargestFile = (int64_t(1) << 32) - 1;
      [[fallthrough]];
    case TKind::Exfat:
      Traits.WindowsNames = true;
      Traits.Modes = false;
      [[fallthrough]];
    case TKind::Unknown: Traits.Holes = false; break;
    case TKind::Ntfs:
    case TKind::Other: break;
  }
  return Traits;
}

bool RenamesKeepFolders(const std::string& Entry) {
  const auto Slash = Entry.find_last_of('/');
  // "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
  const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Entry.substr(0, Slash);
  const int Fd = open(Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return true;   // the rename itself then says what is wrong
  const bool Keeps = VolumeTraitsOf(Fd).FolderRenames;
  close(Fd);
  return Keeps;
}

bool WindowsMayRefuse(const char* Name) {
  const size_t Length = std::strlen(Name);
  if (Length == 0) return false;
  if (Name[Length - 1] == '.' || Name[Length - 1] == ' ') return true;
  for (const char* C = Name; *C; ++C) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters below 0x20.
    const unsigned char Byte = static_cast<unsigned char>(*C);
    if (Byte < 0x20 || std::strchr("\\:*?\"<>|", Byte) != nullptr) return true;
  }
  // Names are kept as UTF-16 there: bytes that are not UTF-8 have no form.
  for (int32_t I = 0; I < static_cast<int32_t>(Length);) {
    UChar32 Char;
    U8_NEXT(Name, I, static_cast<int32_t>(Length), Char);
    if (Char < 0) return true;
  }
  return false;
}
