#include "panel/StartListing.h"

#include "platform/Drives.h"
#include "platform/Listing.h"
#include "platform/Text.h"
#include "platform/Worker.h"

#include <cerrno>
#include <new>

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
  PrepareCollation();   // the reading sorts: the collation first
  FNative = NativeDir;
  FJob = nullptr;
  try {
    FJob = MakeJob<TRead>([NativeDir](TJobOf<TRead>& Self) {
      TRead& Read = Self.Outcome;
      // The folder's state before the reading: a change made after it
      // shows in the state at the take.
      Read.Error = ReadFolderState(NativeDir, Read.Before);
      if (Read.Error != 0) return;
      TFilesLoader Loader;
      TDirListing Listing;
      Read.Error = ListDirectory(NativeDir, Listing, Loader.Hook());
      if (Read.Error == 0) Read.Error = Loader.Load(Read.Files, std::move(Listing));
      if (Read.Error == 0) FilesSortByExt(Read.Files, true);
    });
    TJob::Submit(FJob);
  } catch (const std::bad_alloc&) {
    FJob = nullptr;   // no room: the panel reads the folder itself
  }
}

void TStartListing::Wait() {
  if (FJob) FJob->Wait();
}

const TFiles* TStartListing::Take(const std::string& WinPath, TFolderState& ReadFrom) {
  std::string Native;
  if (!FJob || FNative.empty() || !WinToNative(WinPath, Native)) return nullptr;
  if (WithoutSlash(Native) != WithoutSlash(FNative)) return nullptr;
  // A reading still under way is waited for with the window painting; one
  // that is done is taken at once, without a loop that would paint early.
  if (!FJob->Ended()) RunInWorker([Job = FJob] { Job->Wait(); });
  Wait();
  const TRead& Read = FJob->Outcome;
  TFolderState Now;
  if (FJob->Error() != 0 || Read.Error != 0 || ReadFolderState(FNative, Now) != 0 || !(Read.Before == Now))
    return nullptr;
  ReadFrom = Read.Before;
  return &Read.Files;
}

bool TStartListing::ReadAtMost(int32_t Entries) const {
  return FJob && FJob->Ended() && FJob->Error() == 0 && FJob->Outcome.Error == 0 && FJob->Outcome.Files.Count <= Entries;
}

void TStartListing::Release() {
  Wait();
  FNative.clear();
  FJob = nullptr;
}
