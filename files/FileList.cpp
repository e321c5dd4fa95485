#include "files/FileList.h"

#include "files/FileTexts.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <string_view>
#include <unordered_map>

namespace {

enum TColumn : int { cName = 0, cExt, cSize, cDate, cAttr };

// Below this many records threads cost more than they save.
constexpr int32_t cThreadedKeys = 4096;

unsigned PartsFor(size_t Count) { return Count < static_cast<size_t>(cThreadedKeys) ? 1u : UsableCores(); }

void AppendBigEndian(uint64_t Value, std::string& Out) {
  for (int Shift = 56; Shift >= 0; Shift -= 8) Out.push_back(static_cast<char>(Value >> Shift));
}

// Signed numbers as 8 bytes whose byte order is their numeric order.
void AppendNumberKey(int64_t Value, std::string& Out) {
  AppendBigEndian(static_cast<uint64_t>(Value) ^ (uint64_t{1} << 63), Out);
}

// Seconds since 30 Dec 1899 of a date-time; before that day the time of day
// is kept as a positive fraction, so the number itself is not in time order.
int64_t DateSeconds(TDateTime Date) {
  double Days = std::trunc(Date);
  auto Seconds = static_cast<int64_t>(std::llround(std::fabs(Date - Days) * 86400.0));
  return static_cast<int64_t>(Days) * 86400 + Seconds;
}

// The attribute text takes only 16 forms: their keys are made once per sort.
using TAttrKeys = std::array<std::string, 16>;

uint32_t AttrForm(uint32_t Attr) {
  return (Attr & faReadOnly) | (Attr & faHidden) | (Attr & faSysFile) | ((Attr & faArchive) ? 8u : 0u);
}

TAttrKeys MakeAttrKeys() {
  TAttrKeys Keys;
  for (uint32_t Form = 0; Form < 16; ++Form) {
    uint32_t Attr = (Form & 7u) | ((Form & 8u) ? faArchive : 0u);
    Keys[Form] = SortKey(AttrToText(Attr));
  }
  return Keys;
}

void AppendKey(const TFileRecord& Record, int Column, const TAttrKeys& AttrKeys, std::string& Out) {
  switch (static_cast<TColumn>(Column)) {
    case cName:
      AppendSortKey(Record.Name, Out);
      return;
    case cExt:
      AppendSortKey(Record.Ext, Out);
      return;
    case cSize:
      AppendNumberKey(Record.Size, Out);
      return;
    case cDate:
      AppendNumberKey(DateSeconds(Record.Date), Out);
      return;
    case cAttr:
      Out += AttrKeys[AttrForm(Record.Attr)];
      return;
  }
}

// Fills Keys with the column's key of every slot; folders get an empty key
// unless the column is the name, by which they are always ordered.
bool BuildKeys(const TFiles& Files, int Column, TFileKeys& Keys) {
  const int32_t Count = Files.Count;
  try {
    Keys.Column = -1;
    Keys.Arena.clear();
    Keys.Offsets.assign(static_cast<size_t>(Count) + 1, 0);
    const unsigned Parts = PartsFor(static_cast<size_t>(Count));
    const int32_t PartSize = static_cast<int32_t>((Count + Parts - 1) / Parts);
    std::vector<std::string> Arenas(Parts);
    const TAttrKeys AttrKeys = Column == cAttr ? MakeAttrKeys() : TAttrKeys();
    RunParts(Parts, [&](unsigned Part) {
      const int32_t Begin = std::min(Count, static_cast<int32_t>(Part) * PartSize);
      const int32_t End = std::min(Count, Begin + PartSize);
      std::string& Arena = Arenas[Part];
      Arena.reserve(static_cast<size_t>(End - Begin) * (Column == cSize || Column == cDate ? 8 : 24));
      // Extensions repeat: each distinct one is keyed once per part.
      std::unordered_map<std::string_view, std::pair<uint32_t, uint32_t>> ExtKeys;
      for (int32_t I = Begin; I < End; ++I) {
        const TFileRecord& Record = Files.Files[I];
        if (Column == cExt && !IsFolder(Record)) {
          auto [Known, Fresh] = ExtKeys.try_emplace(Record.Ext);
          if (Fresh) {
            auto Start = static_cast<uint32_t>(Arena.size());
            AppendSortKey(Record.Ext, Arena);
            Known->second = {Start, static_cast<uint32_t>(Arena.size()) - Start};
          } else {
            Arena.append(Arena, Known->second.first, Known->second.second);
          }
        } else if (Column == cName || !IsFolder(Record)) {
          AppendKey(Record, Column, AttrKeys, Arena);
        }
        Keys.Offsets[I + 1] = static_cast<uint32_t>(Arena.size());   // local for now
      }
    });
    size_t Total = 0;
    for (const std::string& Arena : Arenas) Total += Arena.size();
    Keys.Arena.reserve(Total);
    for (unsigned Part = 0; Part < Parts; ++Part) {
      const int32_t Begin = std::min(Count, static_cast<int32_t>(Part) * PartSize);
      const int32_t End = std::min(Count, Begin + PartSize);
      const auto Base = static_cast<uint32_t>(Keys.Arena.size());
      for (int32_t I = Begin; I < End; ++I) Keys.Offsets[I + 1] += Base;
      Keys.Arena += Arenas[Part];
      Arenas[Part] = std::string();
    }
    Keys.Column = Column;
    return true;
  } catch (const std::bad_alloc&) {
    Keys.Column = -1;
    Keys.Arena = std::string();
    Keys.Offsets = std::vector<uint32_t>();
    return false;
  }
}

std::string_view KeyOf(const TFileKeys& Keys, int32_t Slot) {
  return std::string_view(Keys.Arena).substr(Keys.Offsets[Slot], Keys.Offsets[Slot + 1] - Keys.Offsets[Slot]);
}

bool HasKeys(const TFiles& Files, const TFileKeys& Keys, int Column) {
  return Keys.Column == Column && Keys.Offsets.size() == static_cast<size_t>(Files.Count) + 1;
}

// A key's first eight bytes as a number decide most comparisons without
// touching the arena; size and date keys are no longer than that.
struct TSortItem {
  uint64_t Prefix;
  int32_t Slot;
};

uint64_t PrefixOf(std::string_view Key) {
  uint64_t Prefix = 0;
  for (size_t I = 0; I < 8; ++I) Prefix = (Prefix << 8) | (I < Key.size() ? static_cast<uint8_t>(Key[I]) : 0u);
  return Prefix;
}

// Equal keys fall back to the slot, so that the order is the same on every
// run and a descending group is the exact reverse of the ascending one.
void SortGroup(std::vector<int32_t>& Slots, const TFileKeys& Keys) {
  std::vector<TSortItem> Items(Slots.size());
  for (size_t I = 0; I < Slots.size(); ++I) Items[I] = {PrefixOf(KeyOf(Keys, Slots[I])), Slots[I]};
  auto Less = [&Keys](const TSortItem& A, const TSortItem& B) {
    if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix;
    int C = KeyOf(Keys, A.Slot).compare(KeyOf(Keys, B.Slot));
    return C != 0 ? C < 0 : A.Slot < B.Slot;
  };
  SortInParts(Items, PartsFor(Items.size()), Less, [](size_t, size_t) {});
  for (size_t I = 0; I < Items.size(); ++I) Slots[I] = Items[I].Slot;
}

void SortBy(TFiles& Files, int Column, bool FilesAscending, bool FoldersAscending) {
  if (Files.Count <= 0) return;
  if (!HasKeys(Files, Files.NameKeys, cName) && !BuildKeys(Files, cName, Files.NameKeys)) return;
  if (Column == cName) {
    Files.ColumnKeys.Column = cName;
    Files.ColumnKeys.Arena.clear();
    Files.ColumnKeys.Offsets.clear();
  } else if (!HasKeys(Files, Files.ColumnKeys, Column) && !BuildKeys(Files, Column, Files.ColumnKeys)) {
    return;
  }
  FilesBuildOrder(Files, FilesAscending, FoldersAscending);
}

void ResetKeys(TFileKeys& Keys) {
  Keys.Column = -1;
  Keys.Arena.clear();
  Keys.Offsets.clear();
}

}  // namespace

void FilesCreate(TFiles& Files) { FilesFree(Files); }

void FilesFree(TFiles& Files) { Files = TFiles(); }

void FilesReserve(TFiles& Files, size_t Count) {
  try {
    Files.Files.reserve(Count);
    Files.Order.reserve(Count);
  } catch (const std::bad_alloc&) {
    // Adding still works; it grows as it goes.
  }
}

bool FilesAdd(TFiles& Files, const TFileRecord& Record) {
  if (Files.Count == INT32_MAX) return false;
  try {
    Files.Files.push_back(Record);
  } catch (const std::bad_alloc&) {
    return false;
  }
  try {
    Files.Order.push_back(Files.Count);
  } catch (const std::bad_alloc&) {
    Files.Files.pop_back();
    return false;
  }
  Files.Files.back().Index = Files.Count;
  ++Files.Count;
  ResetKeys(Files.NameKeys);
  ResetKeys(Files.ColumnKeys);
  return true;
}

void FilesLoad(TFiles& Files, const std::vector<TDirEntry>& Entries) {
  FilesReserve(Files, Entries.size());
  for (const TDirEntry& Entry : Entries) {
    TFileRecord Record = ReadFileRecord(Entry);
    if (Record.Name.empty() && Record.Ext.empty()) continue;
    if (IsFolder(Record) && (Record.Name == "." || Record.Name == "..")) continue;
    FilesAdd(Files, Record);
  }
}

void FilesClear(TFiles& Files) {
  Files.Files.clear();
  Files.Order.clear();
  Files.Count = 0;
  ResetKeys(Files.NameKeys);
  ResetKeys(Files.ColumnKeys);
}

bool FilesGet(const TFiles& Files, int32_t Position, TFileRecord& Record) {
  if (Position < 0 || Position >= Files.Count) return false;
  Record = Files.Files[Files.Order[Position]];
  return true;
}

const TFileRecord& FilesItem(const TFiles& Files, int32_t Position) { return Files.Files[Files.Order[Position]]; }

void FilesSortByName(TFiles& Files, bool Ascending) { SortBy(Files, cName, Ascending, Ascending); }
void FilesSortByExt(TFiles& Files, bool Ascending) { SortBy(Files, cExt, Ascending, true); }
void FilesSortBySize(TFiles& Files, bool Ascending) { SortBy(Files, cSize, Ascending, true); }
void FilesSortByDate(TFiles& Files, bool Ascending) { SortBy(Files, cDate, Ascending, true); }
void FilesSortByAttr(TFiles& Files, bool Ascending) { SortBy(Files, cAttr, Ascending, true); }

void FilesBuildOrder(TFiles& Files, bool FilesAscending, bool FoldersAscending) {
  if (Files.Count <= 0) return;
  if (!HasKeys(Files, Files.NameKeys, cName) && !BuildKeys(Files, cName, Files.NameKeys)) return;
  const TFileKeys& FileKeys =
      Files.ColumnKeys.Column > cName && HasKeys(Files, Files.ColumnKeys, Files.ColumnKeys.Column) ? Files.ColumnKeys
                                                                                                    : Files.NameKeys;
  try {
    std::vector<int32_t> Folders, Others;
    Folders.reserve(static_cast<size_t>(Files.Count));
    Others.reserve(static_cast<size_t>(Files.Count));
    for (int32_t I = 0; I < Files.Count; ++I) (IsFolder(Files.Files[I]) ? Folders : Others).push_back(I);
    SortGroup(Folders, Files.NameKeys);
    SortGroup(Others, FileKeys);
    if (!FoldersAscending) std::reverse(Folders.begin(), Folders.end());
    if (!FilesAscending) std::reverse(Others.begin(), Others.end());
    std::copy(Folders.begin(), Folders.end(), Files.Order.begin());
    std::copy(Others.begin(), Others.end(), Files.Order.begin() + static_cast<std::ptrdiff_t>(Folders.size()));
  } catch (const std::bad_alloc&) {
    // Without room to sort, the previous order stands.
  }
}

TFilesTotals FilesTotals(const TFiles& Files) {
  TFilesTotals Totals;
  for (int32_t I = 0; I < Files.Count; ++I) {
    const TFileRecord& Record = Files.Files[I];
    if (IsFolder(Record)) {
      ++Totals.Folders;
      if (Record.Marked) ++Totals.MarkedFolders;
    } else {
      ++Totals.FilesCount;
      if (Record.Marked) ++Totals.MarkedFiles;
    }
    if (Record.Marked) Totals.MarkedSize += Record.Size;
    Totals.TotalSize += Record.Size;
  }
  return Totals;
}
