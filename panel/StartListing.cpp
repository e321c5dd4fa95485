#include "panel/StartListing.h"

#include "platform/Drives.h"
#include "platform/Listing.h"
#include "platform/Worker.h"

#include <cerrno>

namespace {

bool SameState(const struct stat& A, const struct stat& B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size && A.st_nlink == B.st_nlink &&
         A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec &&
         A.st_ctim.tv_sec == B.st_ctim.tv_sec && A.st_ctim.tv_nsec == B.st_ctim.tv_nsec;
}

// "/a/b/" and "/a/b" are one folder.
std::string WithoutSlash(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

}  // namespace

TStartListing::~TStartListing() { Wait(); }

void TStartListing::Begin(const std::string& NativeDir) {
  Wait();
  FNative = NativeDir;
  FError = -1;
  FRead = false;
  try {
    FReader = std::thread([this] {
      // The folder's state before the reading: a change made after it
      // shows in the state at the take.
      if (stat(FNative.c_str(), &FBefore) != 0) {
        FError = errno;
      } else {
        TFilesLoader Loader;
        TDirListing Listing;
        FError = ListDirectory(FNative, Listing, Loader.Hook());
        if (FError == 0) FError = Loader.Load(FFiles, std::move(Listing));
        if (FError == 0) FilesSortByExt(FFiles, true);
      }
      FRead = true;
    });
  } catch (...) {
    FError = EAGAIN;   // no thread: the panel reads the folder itself
  }
}

void TStartListing::Wait() {
  if (FReader.joinable()) FReader.join();
}

const TFiles* TStartListing::Take(const std::string& WinPath) {
  std::string Native;
  if (FNative.empty() || !WinToNative(WinPath, Native)) return nullptr;
  if (WithoutSlash(Native) != WithoutSlash(FNative)) return nullptr;
  // A reading still under way is waited for with the window painting; one
  // that is done is simply joined, without a loop that would paint early.
  if (FReader.joinable() && !FRead) RunInWorker([this] { Wait(); });
  Wait();
  struct stat Now;
  if (FError != 0 || stat(FNative.c_str(), &Now) != 0 || !SameState(FBefore, Now)) return nullptr;
  return &FFiles;
}

bool TStartListing::ReadAtMost(int32_t Entries) const {
  return FRead && FError == 0 && FFiles.Count <= Entries;
}

void TStartListing::Release() {
  Wait();
  FNative.clear();
  FilesFree(FFiles);
}
