#include "platform/FileListBox.h"

#include "platform/Drives.h"
#include "platform/Worker.h"

#include <cerrno>

namespace {

// The kinds filter as the system applies it: folders need the folder kind,
// files a kind of their own or the normal one; hidden and system entries
// need their kind as well. "." and ".." always stay, they lead back.
bool Listed(const TDirEntry& Entry, uint32_t Kinds) {
  if (Entry.Text == "[.]" || Entry.Text == "[..]") return (Kinds & ftDirectory) != 0;
  if ((Entry.Attr & faHidden) != 0 && (Kinds & ftHidden) == 0) return false;
  if (Entry.Kind == TEntryKind::Folder) return (Kinds & ftDirectory) != 0;
  if ((Entry.Attr & faSysFile) != 0 && (Kinds & ftSystem) == 0) return false;
  return (Kinds & ftNormal) != 0 || (Entry.Attr & Kinds & (ftReadOnly | ftHidden | ftSystem | ftArchive)) != 0;
}

}  // namespace

int TFileListBox::ApplyFilePath(const std::string& Path) {
  std::string Full = ExpandWinPath(Path);
  if (Full.empty()) return ENODEV;
  if (int Error = CheckDirectory(Full)) return Error;
  FDirectory = std::move(Full);
  return 0;
}

int TFileListBox::ReadListing(const TListingHook& Hook) {
  if (FDirectory.empty()) FDirectory = CurrentWinDir();
  if (int Error = CheckDirectory(FDirectory)) {
    Release();
    return Error;
  }
  return List(Hook);
}

int TFileListBox::SetFileType(uint32_t Kinds) {
  if (Kinds == FFileType) return 0;
  FFileType = Kinds;
  return FDirectory.empty() ? 0 : List();
}

void TFileListBox::Release() { FListing = TDirListing(); }

TDirListing TFileListBox::TakeListing() {
  TDirListing Taken = std::move(FListing);
  FListing = TDirListing();
  return Taken;
}

int TFileListBox::List(const TListingHook& Hook) {
  std::string Native;
  if (!WinToNative(FDirectory, Native)) {
    Release();
    return ENODEV;
  }
  // The folder is read off the window's thread, which keeps painting
  // meanwhile; user input waits until the listing is in. The work has no
  // cancel and is always waited for, so it may use this frame.
  int Error = 0;
  if (const int Failed = RunInWorker([&] { Error = ListDirectory(Native, FListing, Hook); }); Failed != 0) {
    Release();
    return Failed;
  }
  if (Error != 0) return Error;
  if ((FFileType & ftAllButVolume) != ftAllButVolume) {
    std::vector<TDirEntry>& Items = FListing.Entries;
    size_t Kept = 0;
    for (size_t I = 0; I < Items.size(); ++I)
      if (Listed(Items[I], FFileType)) Items[Kept++] = Items[I];
    Items.resize(Kept);
  }
  return 0;
}
