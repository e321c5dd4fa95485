#pragma once
// The record of one directory entry.

#include "platform/Listing.h"
#include "platform/Text.h"

#include <cstdint>
#include <string>
#include <string_view>

struct TFileRecord {
  int32_t Index = 0;     // slot in the file list that stores it
  std::string Name;      // without extension; a folder's whole name
  std::string Ext;       // without the dot
  int64_t Size = 0;
  TDateTime Date = 0;    // last write, local time; 0 for folders
  uint32_t Attr = 0;     // exactly $10 for folders
  bool Marked = false;
};

extern const TFileRecord UpDirRecord;   // "..", a folder

// The record of one listing entry. A file whose metadata could not be read
// gets Size 0 and sets the I/O error indicator; a folder entry whose folder
// is gone gives the empty record.
TFileRecord ReadFileRecord(const TDirEntry& Entry);
// A file's whole name as Name and Ext: FullFileName gives it back unchanged.
void SplitFileName(std::string_view FileName, std::string& Name, std::string& Ext);
void SplitFileName(std::string_view FileName, std::string_view& Name, std::string_view& Ext);
// A record whose texts view another's storage: what a file list stores.
struct TFileRecordView {
  std::string_view Name;
  std::string_view Ext;
  int64_t Size = 0;
  TDateTime Date = 0;
  uint32_t Attr = 0;
};
// ReadFileRecord without copies, for any thread: the texts view the entry's
// text, and the metadata error is returned in Error instead of being set.
TFileRecordView ViewFileRecord(const TDirEntry& Entry, int& Error);
bool IsFolder(const TFileRecord& Record);
std::string FullFileName(const TFileRecord& Record);
bool IsRootPath(const std::string& Path);
