#pragma once
// The directory listing: one entry for every name that the directory holds,
// "." and ".." included, folders as "[name]" and other entries by their bare
// name, in the directory's own order (callers order by sort keys). Each
// entry carries its kind and the metadata read while listing, so that a file
// named "[x]" and a folder x stay apart and nothing is read twice. Metadata
// comes from the file's inode (stat, lstat for a dangling link); no entry is
// ever opened. The listing touches no state of the layer: it may run on any
// thread, given a native path.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class TEntryKind : uint8_t { File, Folder };

// Attribute bits as the system reports them.
constexpr uint32_t faReadOnly = 0x01;
constexpr uint32_t faHidden = 0x02;
constexpr uint32_t faSysFile = 0x04;
constexpr uint32_t faDirectory = 0x10;
constexpr uint32_t faArchive = 0x20;

struct TDirEntry {
  std::string_view Text;   // "[name]" for a folder, the bare name otherwise (Windows form)
  int64_t Size = 0;
  int64_t MTime = 0;       // last write, seconds since 1970 UTC
  int32_t MetaError = 0;   // errno of the failed read
  uint32_t Attr = 0;       // $01 read-only, $02 hidden, $04 system, $10 folder, $20 archive
  TEntryKind Kind = TEntryKind::File;
  bool MetaValid = false;  // false when the metadata could not be read
};

// The entries and the storage their texts view; moving a listing keeps the
// views valid, copying it is not allowed.
struct TDirListing {
  std::vector<TDirEntry> Entries;
  std::vector<std::unique_ptr<char[]>> Texts;
};

// Work on the entries as they are listed: called once per run of entries,
// on the thread that read their metadata, while the directory is still being
// read. Runs are numbered from 0 in listing order and together hold every
// entry once; the entries are the hook's alone (a listing with a hook keeps
// only their texts). It may throw; the listing then fails (ENOMEM for no
// room).
using TListingHook = std::function<void(size_t Run, const TDirEntry* Entries, size_t Count)>;

// Lists the native directory. Returns 0, or the errno when it cannot be
// opened or read (ENOMEM when there is no room for the listing); on failure
// the listing is empty. Never throws.
int ListDirectory(const std::string& NativeDir, TDirListing& Listing, const TListingHook& Hook = {});

// The entries of just these native names of the directory, as ListDirectory
// gives them; a name that is not there (or not a name of it) has none.
// Returns 0 or the errno as ListDirectory does. Never throws.
int ListNames(const std::string& NativeDir, const std::vector<std::string>& Names, TDirListing& Listing);

// What a folder's own metadata says of it. Two equal readings mean that
// nothing was made, removed or renamed in it in between.
struct TFolderState {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  uint64_t Links = 0;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;
  bool operator==(const TFolderState&) const = default;
};

// Returns 0, or the errno when the folder's metadata cannot be read.
int ReadFolderState(const std::string& NativeDir, TFolderState& State);
