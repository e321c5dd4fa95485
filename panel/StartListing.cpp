#include "panel/StartListing.h"

#include "platform/Drives.h"
#include "platform/Listing.h"
#include "platform/Worker.h"

#include <cerrno>

namespace {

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
      FError = ReadFolderState(FNative, FBefore);
      if (FError == 0) {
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
  TFolderState Now;
  if (FError != 0 || ReadFolderState(FNative, Now) != 0 || !(FBefore == Now)) return nullptr;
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
