#include "platform/RunTime.h"

// The run-time library's single operations on one entry, on Linux.

#include "platform/Drives.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr uint32_t cReadOnlyAttr = 0x01;

bool DriveFileSystem(int Drive, struct statvfs& Info) {
  if (Drive < 1 || Drive > 26) return false;
  const char Letter = static_cast<char>('A' + Drive - 1);
  if (!DriveReady(Letter)) return false;
  // A current folder removed from under the drive leaves the drive: its
  // root's file system answers.
  std::string Native;
  if (WinToNative(GetDir(Drive), Native) && statvfs(Native.c_str(), &Info) == 0) return true;
  return WinToNative(std::string(1, Letter) + ":\\", Native) && statvfs(Native.c_str(), &Info) == 0;
}

}  // namespace

// Read-only is the owner's write bit. Hidden, system and archive have no
// bits of their own on POSIX, and a symbolic link has no mode to change: its
// target is left alone.
int FileSetAttr(const std::string& Path, uint32_t Attr) {
  std::string Native;
  if (!WinToNative(Path, Native)) return ENOENT;
  struct stat Info;
  if (lstat(Native.c_str(), &Info) != 0) return errno;
  if (S_ISLNK(Info.st_mode)) return 0;
  const mode_t Mode = (Attr & cReadOnlyAttr) ? (Info.st_mode & ~S_IWUSR) : (Info.st_mode | S_IWUSR);
  if ((Mode & 07777) == (Info.st_mode & 07777)) return 0;
  return chmod(Native.c_str(), Mode & 07777) == 0 ? 0 : errno;
}

bool DeleteFile(const std::string& Path) {
  std::string Native;
  if (!WinToNative(Path, Native)) return false;
  return unlink(Native.c_str()) == 0;
}

// A link to a folder is removed as the link; the folder it names stays.
bool RemoveDir(const std::string& Path) {
  std::string Native;
  if (!WinToNative(Path, Native)) return false;
  while (Native.size() > 1 && Native.back() == '/') Native.pop_back();
  struct stat Info;
  if (lstat(Native.c_str(), &Info) == 0 && S_ISLNK(Info.st_mode)) {
    struct stat Target;
    if (stat(Native.c_str(), &Target) != 0 || !S_ISDIR(Target.st_mode)) return false;
    return unlink(Native.c_str()) == 0;
  }
  return rmdir(Native.c_str()) == 0;
}

bool CreateDir(const std::string& Path) {
  std::string Native;
  if (!WinToNative(Path, Native)) return false;
  return mkdir(Native.c_str(), 0777) == 0;
}

// The figures are those of the file system that holds the drive's current
// directory, which is the one the panel shows.
int64_t DiskSize(int Drive) {
  struct statvfs Info;
  if (!DriveFileSystem(Drive, Info)) return -1;
  return static_cast<int64_t>(Info.f_blocks) * static_cast<int64_t>(Info.f_frsize);
}

int64_t DiskFree(int Drive) {
  struct statvfs Info;
  if (!DriveFileSystem(Drive, Info)) return -1;
  return static_cast<int64_t>(Info.f_bavail) * static_cast<int64_t>(Info.f_frsize);
}
