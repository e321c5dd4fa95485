#pragma once
// The entries of one directory as a panel holds them. The records are a
// table that every panel showing the same listing shares and nobody changes
// once it is made (a panel that adds to a shared table gets its own copy);
// each panel keeps its own display order, with folders first and each group
// sorted by one of five keys, and its own marks. The table also holds the
// records' order by name, made once from collation keys on all cores, so
// that every column sorts by plain numbers and equal keys fall back to it.

#include "files/FileRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TFilesTotals {
  int32_t Folders = 0;
  int32_t FilesCount = 0;
  int32_t MarkedFolders = 0;
  int32_t MarkedFiles = 0;
  int64_t TotalSize = 0;
  int64_t MarkedSize = 0;
};

struct TFileTable {
  std::vector<TFileRecordView> Records;       // slots; texts view Texts (or Base's)
  std::vector<std::unique_ptr<char[]>> Texts;
  std::shared_ptr<const TFileTable> Base;     // a table this one was copied from
  std::vector<int32_t> ByName;                // slots in order of name, then extension
  std::vector<uint32_t> ExtRank;              // slot -> rank of its extension; folders apart
  bool Ranked = false;                        // ByName and ExtRank are those of Records
  int MetaError = 0;                          // first metadata read that failed while listing
  TFilesTotals Whole;                         // folders, files and size of all Records, when Totalled
  bool Totalled = false;
};

struct TFiles {
  std::shared_ptr<TFileTable> Table;   // shared with the other panel; never null after FilesCreate
  std::vector<int32_t> Order;          // display position -> slot
  std::vector<uint8_t> Marks;          // slot -> marked by this panel
  int32_t Count = 0;
  int32_t SortedBy = -1;               // the sort Order comes from (column and directions); -1: none
};

void FilesCreate(TFiles& Files);
void FilesFree(TFiles& Files);
// False, and nothing changes, when the record cannot be stored.
bool FilesAdd(TFiles& Files, const TFileRecord& Record);
void FilesClear(TFiles& Files);
// Stores the records of a listing, its texts taken over: "." and ".." are
// left out, and so is an entry that vanished between the listing and its
// record. A file whose metadata could not be read sets the I/O error
// indicator. Returns 0, or ENOMEM with the list left as it was when there is
// no room. Never throws.
int FilesLoad(TFiles& Files, TDirListing&& Listing);
// FilesLoad with the work begun while the directory is read: the hook,
// handed to the listing, makes each run's records, keys and sorted order on
// the listing's threads, and Load joins the runs. A listing that still holds
// entries the hook did not see is loaded from them as FilesLoad loads it.
class TFilesLoader {
 public:
  TFilesLoader();
  ~TFilesLoader();
  TListingHook Hook();
  int Load(TFiles& Files, TDirListing&& Listing);

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};
// The list of a table merged with the names of its folder that changed
// (whole names, as the listing writes them but without the brackets
// of a folder): every record of those names goes, and the entries of a
// listing of just those names come in. The records are a new table with
// texts of its own; From stays as it was. Moved gives each of From's slots
// its new slot, -1 for a record that went. The order is the table's until
// the next sort and no entry is marked. Returns 0, or ENOMEM with Files as
// it was. Never throws.
int FilesMerge(TFiles& Files, const TFileTable& From, const std::vector<std::string>& Names, TDirListing&& Listing,
               std::vector<int32_t>& Moved);
// Takes the records of another panel's list, which stays as it is; the
// order is the other's until the next sort, no entry is marked, and the
// I/O error indicator is set as the other's load set it.
void FilesShare(TFiles& Files, const TFiles& From);
// Copies the record shown at a display position, with its slot as Index and
// this list's mark; outside 0..Count-1 the destination is left as it was and
// false returned.
bool FilesGet(const TFiles& Files, int32_t Position, TFileRecord& Record);
// The record at a display position; Position must be valid.
TFileRecord FilesItem(const TFiles& Files, int32_t Position);
bool FilesMarked(const TFiles& Files, int32_t Slot);
void FilesSetMarked(TFiles& Files, int32_t Slot, bool Marked);

void FilesSortByName(TFiles& Files, bool Ascending);
void FilesSortByExt(TFiles& Files, bool Ascending);
void FilesSortBySize(TFiles& Files, bool Ascending);
void FilesSortByDate(TFiles& Files, bool Ascending);
void FilesSortByAttr(TFiles& Files, bool Ascending);
TFilesTotals FilesTotals(const TFiles& Files);
