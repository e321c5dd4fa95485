#pragma once
// The start folder read ahead: the program begins reading it before the
// toolkit starts, as a job of the layer's pool, and the first panel to show it
// takes the records instead of reading the folder again. A folder that
// changed in between, or could not be read, is read by the panel as usual.

#include "files/FileList.h"
#include "platform/Listing.h"
#include "platform/Work.h"

#include <memory>
#include <string>

class TStartListing {
 public:
  TStartListing() = default;
  ~TStartListing();
  TStartListing(const TStartListing&) = delete;
  TStartListing& operator=(const TStartListing&) = delete;

  // Begins reading the native folder, sorted as a panel starts (by type).
  void Begin(const std::string& NativeDir);
  // The records of the Windows path when it is the folder read ahead and
  // nothing in it changed since; null otherwise. Waits for the reading,
  // the window painting meanwhile. Valid until Release. ReadFrom is the
  // folder's state before it was read.
  const TFiles* Take(const std::string& WinPath, TFolderState& ReadFrom);
  // True when the reading is done and gave at most Entries records, so
  // that taking them costs next to nothing.
  bool ReadAtMost(int32_t Entries) const;
  void Release();

 private:
  void Wait();

  // What the reading gives; the job owns it.
  struct TRead {
    TFolderState Before;
    int Error = -1;
    TFiles Files;
  };
  std::shared_ptr<TJobOf<TRead>> FJob;
  std::string FNative;
};
