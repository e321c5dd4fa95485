// Current directories, the I/O error indicator, existence tests and the
// path texts of the run-time library.
#include "platform/RunTime.h"

#include "platform/Drives.h"

#include <sys/stat.h>

namespace {

// Each thread has its own, so that a worker never sees or clears an error
// of the window's thread.
thread_local int GInOutRes = 0;

bool StatNative(const std::string& Path, struct stat& St) {
  std::string Native;
  return WinToNative(Path, Native) && stat(Native.c_str(), &St) == 0;
}


}  // namespace

// Drive counts from 1 for A to 26 for Z; 0, another number or a drive that is not ready gets the
// process's current directory.
std::string GetDir(int Drive) {
  char Letter = char('A' + Drive - 1);
  if (Drive >= 1 && Drive <= 26 && DriveReady(Letter)) {
    std::string Dir = RememberedDir(Letter);
    return Dir.empty() ? std::string{Letter, ':', '\\'} : Dir;
  }
  std::string Current = CurrentWinDir();
  if (!Current.empty()) return Current;
  // The working directory lies outside every drive: the first drive's root.
  const TDriveTable Table = DriveTable();
  return Table->empty() ? std::string("C:\\") : std::string{Table->front().Letter, ':', '\\'};
}

// Success leaves an earlier error code standing; only a failure overwrites it.
void ChDir(const std::string& Path) {
  if (int Error = EnterDirectory(Path)) SetInOutRes(Error);
}

bool SetCurrentDirectoryA(const std::string& Path) { return EnterDirectory(Path) == 0; }

// Reading the code clears it, so a second call in a row returns 0.
int IOResult() {
  int Code = GInOutRes;
  GInOutRes = 0;
  return Code;
}

void SetInOutRes(int Code) { GInOutRes = Code; }

bool FileExists(const std::string& Path) {
  std::string Native;
  if (!WinToNative(Path, Native)) return false;
  struct stat St;
  if (stat(Native.c_str(), &St) == 0) return !S_ISDIR(St.st_mode);
  // A link whose target cannot be reached still counts as a file, in line with the directory
  // listing.
  return lstat(Native.c_str(), &St) == 0 && S_ISLNK(St.st_mode);
}

bool DirectoryExists(const std::string& Path) {
  struct stat St;
  return StatNative(Path, St) && S_ISDIR(St.st_mode);
}

// The colon is a separator too: "C:a.txt" gives "a.txt", and a path ending in a backslash gives an
// empty name.
std::string ExtractFileName(const std::string& Path) {
  size_t At = Path.find_last_of("\\:");
  return At == std::string::npos ? Path : Path.substr(At + 1);
}

std::string ExtractFileExt(const std::string& Path) {
  // Searching for separators along with the dot keeps a folder's dot out: in "C:\a.b\c" the last
  // match is a backslash, so there is no extension.
  size_t At = Path.find_last_of(".\\:");
  return (At != std::string::npos && Path[At] == '.') ? Path.substr(At) : std::string();
}

// "C:\x" gives "C:" and "\\srv\share\x" gives "\\srv\share"; a server without a backslash after it
// gives nothing.
std::string ExtractFileDrive(const std::string& Path) {
  if (Path.size() >= 2 && Path[1] == ':') return Path.substr(0, 2);
  if (Path.size() >= 2 && Path[0] == '\\' && Path[1] == '\\') {
    size_t Server = Path.find('\\', 2);
    if (Server == std::string::npos || Server == 2) return {};
    size_t Share = Path.find('\\', Server + 1);
    return Path.substr(0, Share);
  }
  return {};
}

// An empty path becomes a lone backslash.
std::string IncludeTrailingBackslash(const std::string& Path) {
  return (!Path.empty() && Path.back() == '\\') ? Path : Path + '\\';
}

std::string ExcludeTrailingBackslash(const std::string& Path) {
  return (!Path.empty() && Path.back() == '\\') ? Path.substr(0, Path.size() - 1) : Path;
}

// Cuts control characters as well as spaces; the unsigned casts keep bytes above 127, as in UTF-8
// text, from comparing as negative and being cut.
std::string Trim(const std::string& Text) {
  size_t First = 0, Last = Text.size();
  while (First < Last && static_cast<unsigned char>(Text[First]) <= 32) ++First;
  while (Last > First && static_cast<unsigned char>(Text[Last - 1]) <= 32) --Last;
  return Text.substr(First, Last - First);
}

// Only ASCII letters change, so the bytes of multibyte UTF-8 characters pass through intact.
char UpCase(char C) { return (C >= 'a' && C <= 'z') ? char(C - 'a' + 'A') : C; }
