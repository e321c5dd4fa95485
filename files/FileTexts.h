#pragma once
// The texts shown for records and numbers, and the picture of an entry.

#include "files/FileRecord.h"

#include <cstdint>
#include <string>

struct TFileFormattedRecord {
  std::string Name;
  std::string Ext;
  std::string SizeText;
  std::string DateText;
  std::string AttrText;
};

struct TExtImage {
  const char* Ext;
  int Image;
};
extern const TExtImage ExtImageTable[35];

std::string NumToText(int64_t Value, int Width, bool Grouping);
std::string SizeToText(int64_t Value);
std::string DateToText(TDateTime Date);
std::string AttrToText(uint32_t Attr);
TFileFormattedRecord FormatFileRecord(const TFileRecord& Record);
int GetFileImage(const TFileRecord& Record);
