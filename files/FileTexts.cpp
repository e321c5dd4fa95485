/*
 * Turns the raw fields of a file record into the strings and the picture number shown for it.
 * FormatFileRecord gathers a row's texts through NumToText, DateToText and AttrToText, while
 * SizeToText adds a unit to NumToText's result and GetFileImage looks the extension up in a table.
 * The functions keep no state between calls, and the fixed texts come from StrConsts.h.
 */
#include "files/FileTexts.h"

#include "files/StrConsts.h"

#include <algorithm>

const TExtImage ExtImageTable[35] = {
    {"", 19},     {"EXE", 14}, {"BAT", 14}, {"COM", 14}, {"LNK", 19},  {"PIF", 17}, {"TXT", 20},
    {"HTM", 21},  {"HTML", 21}, {"DOC", 22}, {"DOT", 22}, {"XLS", 23}, {"RAR", 26}, {"ZIP", 27},
    {"ARJ", 27},  {"PAS", 28}, {"DPR", 28}, {"DFM", 28}, {"DCU", 28},  {"MP3", 30}, {"M3U", 31},
    {"WAV", 30},  {"MID", 30}, {"OGG", 30}, {"AVI", 32}, {"MPE", 32},  {"MPG", 32}, {"MPEG", 32},
    {"BMP", 34},  {"GIF", 33}, {"JPG", 33}, {"PCX", 33}, {"ICO", 33},  {"INI", 20}, {"REG", 35},
};

namespace {

constexpr int cUpDirImage = 10;
constexpr int cFolderImage = 11;
constexpr int cUnknownImage = 19;

}  // namespace

// Padding comes before grouping, so separators can push the result past Width: 5 with Width 5 is
// padded to five characters, then gains one separator and comes back as six.
std::string NumToText(int64_t Value, int Width, bool Grouping) {
  std::string Digits = std::to_string(Value);
  Width = std::clamp(Width, 0, 255);
  if (static_cast<int>(Digits.size()) < Width) Digits.insert(0, static_cast<size_t>(Width) - Digits.size(), ' ');
  if (!Grouping || Digits.size() <= 3) return Digits;
  // Every character counts towards a group, the sign and the filling
  // spaces included: -123 becomes "- 123".
  const std::string Separator(cSpace);
  std::string Reversed;
  int Placed = 0;
  for (size_t I = Digits.size(); I-- > 0;) {
    if (Placed == 3) {
      // The string is built backwards, so the separator goes in backwards too and the final
      // reversal restores it.
      Reversed.append(Separator.rbegin(), Separator.rend());
      Placed = 0;
    }
    Reversed.push_back(Digits[I]);
    ++Placed;
  }
  std::string Result(Reversed.rbegin(), Reversed.rend());
  return Result;
}

std::string SizeToText(int64_t Value) {
  // The limit is inclusive: 99999 still shows as bytes, while 100000 divides down to 97 Кбайт, the
  // remainder dropped.
  if (Value <= cBytesLimit) return NumToText(Value, 1, true) + " " + cBytes;
  if (Value <= cKBytesLimit) return NumToText(Value / 1024, 1, true) + " " + cKBytes;
  return NumToText(Value / 1048576, 1, true) + " " + cMBytes;
}

std::string DateToText(TDateTime Date) {
  int Year, Month, Day, Hour, Minute, Second;
  DecodeDateTime(Date, Year, Month, Day, Hour, Minute, Second);
  std::string Text = FormatShortDate(Year, Month, Day);
  if (Hour != 0 || Minute != 0 || Second != 0) Text += " " + FormatLongTime(Hour, Minute, Second);
  return Text;
}

std::string AttrToText(uint32_t Attr) {
  std::string Text = "----";
  // Each flag has a fixed position, so read-only plus hidden gives "r-h-".
  if (Attr & faReadOnly) Text[0] = *cAttrReadOnly;
  if (Attr & faArchive) Text[1] = *cAttrArchive;
  if (Attr & faHidden) Text[2] = *cAttrHidden;
  if (Attr & faSysFile) Text[3] = *cAttrSystem;
  return Text;
}

TFileFormattedRecord FormatFileRecord(const TFileRecord& Record) {
  TFileFormattedRecord Result;
  Result.Name = Record.Name;
  Result.Ext = Record.Ext;
  Result.SizeText = IsFolder(Record) ? std::string(cFolderSize) : NumToText(Record.Size, 1, true);
  Result.DateText = DateToText(Record.Date);
  Result.AttrText = AttrToText(Record.Attr);
  return Result;
}

int GetFileImage(const TFileRecord& Record) {
  // The parent entry is also a folder, so its name is tested first, or it would get the plain
  // folder picture.
  if (Record.Name == "..") return cUpDirImage;
  if (IsFolder(Record)) return cFolderImage;
  std::string Ext = Record.Ext;
  for (char& C : Ext)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  for (const TExtImage& Row : ExtImageTable)
    if (Ext == Row.Ext) return Row.Image;
  return cUnknownImage;
}
