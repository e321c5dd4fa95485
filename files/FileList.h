#pragma once
// The entries of one directory: records in reading order (slots), and a
// display order with folders first, each group sorted by one of five keys.
// The list grows to any size; a reload reserves once from the listing's
// count, so adding allocates nothing but the record's strings.

#include "files/FileRecord.h"

#include <cstdint>
#include <string>
#include <vector>

// Sort keys of one column, kept until the next reload so that a second sort
// by the same column only orders.
struct TFileKeys {
  int Column = -1;                 // which key is held; -1 none
  std::string Arena;               // the key bytes of every slot, end to end
  std::vector<uint32_t> Offsets;   // slot i's key is Arena[Offsets[i], Offsets[i+1])
};

struct TFiles {
  std::vector<TFileRecord> Files;  // slots; Files[i].Index == i
  std::vector<int32_t> Order;      // display position -> slot
  int32_t Count = 0;
  TFileKeys NameKeys;              // folders are always keyed by name
  TFileKeys ColumnKeys;            // the files' key of the last sort
};

struct TFilesTotals {
  int32_t Folders = 0;
  int32_t FilesCount = 0;
  int32_t MarkedFolders = 0;
  int32_t MarkedFiles = 0;
  int64_t TotalSize = 0;
  int64_t MarkedSize = 0;
};

void FilesCreate(TFiles& Files);
void FilesFree(TFiles& Files);
void FilesReserve(TFiles& Files, size_t Count);
// False, and nothing changes, when the record cannot be stored.
bool FilesAdd(TFiles& Files, const TFileRecord& Record);
void FilesClear(TFiles& Files);
// Stores the records of a listing, reserving once: "." and ".." are left
// out, and so is an entry that vanished between the listing and its record.
void FilesLoad(TFiles& Files, const std::vector<TDirEntry>& Entries);
// Copies the record shown at a display position; outside 0..Count-1 the
// destination is left as it was and false returned.
bool FilesGet(const TFiles& Files, int32_t Position, TFileRecord& Record);
// The record at a display position without a copy; Position must be valid.
const TFileRecord& FilesItem(const TFiles& Files, int32_t Position);

void FilesSortByName(TFiles& Files, bool Ascending);
void FilesSortByExt(TFiles& Files, bool Ascending);
void FilesSortBySize(TFiles& Files, bool Ascending);
void FilesSortByDate(TFiles& Files, bool Ascending);
void FilesSortByAttr(TFiles& Files, bool Ascending);
void FilesBuildOrder(TFiles& Files, bool FilesAscending, bool FoldersAscending);
TFilesTotals FilesTotals(const TFiles& Files);
