#pragma once
// The hidden file list box that both panels share: it checks that a
// directory can be entered and lists it (Listing.h). The process's working
// directory is not its business: that is the active panel's.

#include "platform/Listing.h"

#include <cstdint>
#include <string>
#include <vector>

// The kinds of entry the box lists.
constexpr uint32_t ftReadOnly = 0x01;
constexpr uint32_t ftHidden = 0x02;
constexpr uint32_t ftSystem = 0x04;
constexpr uint32_t ftVolumeID = 0x08;
constexpr uint32_t ftDirectory = 0x10;
constexpr uint32_t ftArchive = 0x20;
constexpr uint32_t ftNormal = 0x80;
constexpr uint32_t ftAllButVolume = ftReadOnly | ftHidden | ftSystem | ftDirectory | ftArchive | ftNormal;

class TFileListBox {
 public:
  // Points the box at the directory the Windows path names (it may end in a
  // backslash, lack it, or end in "\..") and checks that it can be entered.
  // The listing itself is left to ReadListing, so that a reload reads the
  // directory once, not twice. Returns 0 or the errno an enter would give;
  // on failure nothing changes.
  int ApplyFilePath(const std::string& Path);
  // Lists the box's directory afresh.
  // Returns 0 or the errno (ENOMEM when the listing does not fit in
  // memory); on failure Items is empty. A hook takes the entries as they
  // are listed, unfiltered, and Items stays empty. The reading runs in a
  // worker (RunInWorker): the windows repaint meanwhile and take no input.
  int ReadListing(const TListingHook& Hook = {});
  uint32_t FileType() const { return FFileType; }
  int SetFileType(uint32_t Kinds);
  const std::vector<TDirEntry>& Items() const { return FListing.Entries; }
  // Hands the listing over to its reader (texts and all); the box is left empty.
  TDirListing TakeListing();
  // The listed directory as the system gives a current directory: a trailing
  // backslash only for a drive root.
  const std::string& Directory() const { return FDirectory; }
  // Frees the listing once its reader is done with it.
  void Release();

 private:
  int List(const TListingHook& Hook = {});
  std::string FDirectory;
  uint32_t FFileType = ftAllButVolume;
  TDirListing FListing;
};
