#include "files/FileList.h"

#include "files/FileTexts.h"
#include "platform/Parallel.h"
#include "platform/RunTime.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

namespace {

enum TColumn : int { cName = 0, cExt, cSize, cDate, cAttr };

// Below this many records threads cost more than they save.
constexpr size_t cThreaded = 4096;

unsigned PartsFor(size_t Count) { return Count < cThreaded ? 1u : UsableCores(); }

struct TPart {
  size_t Begin;
  size_t End;
};

TPart PartOf(size_t Count, unsigned Parts, unsigned Part) {
  const size_t Size = (Count + Parts - 1) / Parts;
  const size_t Begin = std::min(Count, Part * Size);
  return {Begin, std::min(Count, Begin + Size)};
}

bool IsFolderView(const TFileRecordView& Record) { return (Record.Attr & faDirectory) != 0; }

// Seconds since 30 Dec 1899 of a date-time; before that day the time of day
// is kept as a positive fraction, so the number itself is not in time order.
int64_t DateSeconds(TDateTime Date) {
  double Days = std::trunc(Date);
  auto Seconds = static_cast<int64_t>(std::llround(std::fabs(Date - Days) * 86400.0));
  return static_cast<int64_t>(Days) * 86400 + Seconds;
}

// The attribute text takes only 16 forms; their order is that of their keys.
uint32_t AttrForm(uint32_t Attr) {
  return (Attr & faReadOnly) | (Attr & faHidden) | (Attr & faSysFile) | ((Attr & faArchive) ? 8u : 0u);
}

std::array<uint32_t, 16> AttrRanks() {
  std::array<std::string, 16> Keys;
  std::array<uint32_t, 16> Forms;
  for (uint32_t Form = 0; Form < 16; ++Form) {
    Keys[Form] = SortKey(AttrToText((Form & 7u) | ((Form & 8u) ? faArchive : 0u)));
    Forms[Form] = Form;
  }
  std::stable_sort(Forms.begin(), Forms.end(), [&](uint32_t A, uint32_t B) { return Keys[A] < Keys[B]; });
  std::array<uint32_t, 16> Ranks{};
  for (uint32_t I = 0, Rank = 0; I < 16; ++I) {
    if (I > 0 && Keys[Forms[I]] != Keys[Forms[I - 1]]) ++Rank;
    Ranks[Forms[I]] = Rank;
  }
  return Ranks;
}

// ---- The order by name ----

// The keys of one part: every slot's name key in one arena, and an index
// into the part's distinct extensions, each keyed once.
struct TPartKeys {
  std::string Arena;
  std::vector<uint32_t> NameEnd;    // slot - Begin -> end of its name key in Arena
  std::vector<uint32_t> ExtIndex;   // slot - Begin -> index into Exts
  std::vector<std::string_view> Exts;
  std::vector<std::pair<uint32_t, uint32_t>> ExtKeys;   // start and length in Arena
};

struct TNameItem {
  uint64_t Prefix;   // the name key's first eight bytes, as a number
  int32_t Slot;
};

uint64_t PrefixOf(std::string_view Key) {
  uint64_t Prefix = 0;
  for (size_t I = 0; I < 8; ++I) Prefix = (Prefix << 8) | (I < Key.size() ? static_cast<uint8_t>(Key[I]) : 0u);
  return Prefix;
}

class TNameKeys {
 public:
  TNameKeys(size_t Count, unsigned Parts) : FCount(Count), FParts(Parts), FKeys(Parts) {}

  void Make(const std::vector<TFileRecordView>& Records, unsigned Part, std::vector<TNameItem>& Items) {
    const TPart Range = PartOf(FCount, FParts, Part);
    TPartKeys& Keys = FKeys[Part];
    const size_t N = Range.End - Range.Begin;
    Keys.Arena.reserve(N * 24);
    Keys.NameEnd.resize(N);
    Keys.ExtIndex.resize(N);
    std::unordered_map<std::string_view, uint32_t> Known;
    for (size_t I = Range.Begin; I < Range.End; ++I) {
      const TFileRecordView& Record = Records[I];
      AppendSortKey(Record.Name, Keys.Arena);
      CheckRoom(Keys.Arena);
      Keys.NameEnd[I - Range.Begin] = static_cast<uint32_t>(Keys.Arena.size());
      auto [Ext, Fresh] = Known.try_emplace(Record.Ext, static_cast<uint32_t>(Keys.Exts.size()));
      if (Fresh) Keys.Exts.push_back(Record.Ext);
      Keys.ExtIndex[I - Range.Begin] = Ext->second;
    }
    for (std::string_view Ext : Keys.Exts) {
      const auto Start = static_cast<uint32_t>(Keys.Arena.size());
      const size_t Length = AppendSortKey(Ext, Keys.Arena);
      CheckRoom(Keys.Arena);
      Keys.ExtKeys.emplace_back(Start, static_cast<uint32_t>(Length));
    }
    for (size_t I = Range.Begin; I < Range.End; ++I)
      Items[I] = {PrefixOf(NameKey(static_cast<int32_t>(I))), static_cast<int32_t>(I)};
  }

  std::string_view NameKey(int32_t Slot) const {
    const TPartKeys& Keys = FKeys[PartOfSlot(Slot)];
    const size_t Local = static_cast<size_t>(Slot) - PartOf(FCount, FParts, PartOfSlot(Slot)).Begin;
    const uint32_t Start = Local == 0 ? 0 : Keys.NameEnd[Local - 1];
    return std::string_view(Keys.Arena).substr(Start, Keys.NameEnd[Local] - Start);
  }

  std::string_view ExtKey(int32_t Slot) const {
    const TPartKeys& Keys = FKeys[PartOfSlot(Slot)];
    const size_t Local = static_cast<size_t>(Slot) - PartOf(FCount, FParts, PartOfSlot(Slot)).Begin;
    const auto& Key = Keys.ExtKeys[Keys.ExtIndex[Local]];
    return std::string_view(Keys.Arena).substr(Key.first, Key.second);
  }

  bool Less(const TNameItem& A, const TNameItem& B) const {
    if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix;
    if (int C = NameKey(A.Slot).compare(NameKey(B.Slot))) return C < 0;
    if (int C = ExtKey(A.Slot).compare(ExtKey(B.Slot))) return C < 0;
    return A.Slot < B.Slot;
  }

  // Every extension's rank by its key: equal keys, equal ranks.
  void RankExtensions(std::vector<uint32_t>& Ranks) const {
    struct TExt {
      std::string_view Key;
      unsigned Part;
      uint32_t Index;
    };
    std::vector<TExt> All;
    for (unsigned Part = 0; Part < FParts; ++Part)
      for (uint32_t I = 0; I < FKeys[Part].ExtKeys.size(); ++I) {
        const auto& Key = FKeys[Part].ExtKeys[I];
        All.push_back({std::string_view(FKeys[Part].Arena).substr(Key.first, Key.second), Part, I});
      }
    std::sort(All.begin(), All.end(), [](const TExt& A, const TExt& B) { return A.Key < B.Key; });
    std::vector<std::vector<uint32_t>> PartRanks(FParts);
    for (unsigned Part = 0; Part < FParts; ++Part) PartRanks[Part].resize(FKeys[Part].ExtKeys.size());
    for (uint32_t I = 0, Rank = 0; I < All.size(); ++I) {
      if (I > 0 && All[I].Key != All[I - 1].Key) ++Rank;
      PartRanks[All[I].Part][All[I].Index] = Rank;
    }
    Ranks.resize(FCount);
    for (unsigned Part = 0; Part < FParts; ++Part) {
      const TPart Range = PartOf(FCount, FParts, Part);
      for (size_t I = Range.Begin; I < Range.End; ++I)
        Ranks[I] = PartRanks[Part][FKeys[Part].ExtIndex[I - Range.Begin]];
    }
  }

 private:
  unsigned PartOfSlot(int32_t Slot) const {
    const size_t Size = (FCount + FParts - 1) / FParts;
    return static_cast<unsigned>(static_cast<size_t>(Slot) / Size);
  }
  // Offsets are 32 bits: a part's keys past 4 GiB are no room.
  static void CheckRoom(const std::string& Arena) {
    if (Arena.size() > UINT32_MAX) throw std::bad_alloc();
  }
  size_t FCount;
  unsigned FParts;
  std::vector<TPartKeys> FKeys;
};

// Orders the table by name, then extension, from collation keys made on all
// cores at once; the keys are dropped when the order is made.
void RankTable(TFileTable& Table) {
  const std::vector<TFileRecordView>& Records = Table.Records;
  const unsigned Parts = PartsFor(Records.size());
  TNameKeys Keys(Records.size(), Parts);
  std::vector<TNameItem> Items(Records.size());
  auto Less = [&Keys](const TNameItem& A, const TNameItem& B) { return Keys.Less(A, B); };
  RunParts(Parts, [&](unsigned Part) {
    Keys.Make(Records, Part, Items);
    const TPart Range = PartOf(Items.size(), Parts, Part);
    std::sort(Items.begin() + Range.Begin, Items.begin() + Range.End, Less);
  });
  MergeSortedParts(Items, Parts, Less);
  std::vector<int32_t> ByName(Items.size());
  for (size_t I = 0; I < Items.size(); ++I) ByName[I] = Items[I].Slot;
  std::vector<uint32_t> ExtRank;
  Keys.RankExtensions(ExtRank);
  Table.ByName = std::move(ByName);
  Table.ExtRank = std::move(ExtRank);
  Table.Ranked = true;
}

// ---- Sorting a panel's order ----

// Slots of ByName whose group is Folders, bucketed stably by Rank(slot).
template <class TRank>
void BucketSort(const TFileTable& Table, std::vector<int32_t>& Out, uint32_t Buckets, TRank Rank) {
  std::vector<uint32_t> Starts(static_cast<size_t>(Buckets) + 1, 0);
  for (int32_t Slot : Table.ByName)
    if (!IsFolderView(Table.Records[Slot])) ++Starts[Rank(Slot) + 1];
  for (uint32_t B = 0; B < Buckets; ++B) Starts[B + 1] += Starts[B];
  Out.resize(Starts[Buckets]);
  for (int32_t Slot : Table.ByName)
    if (!IsFolderView(Table.Records[Slot])) Out[Starts[Rank(Slot)]++] = Slot;
}

struct TValueItem {
  int64_t Value;
  uint32_t Rank;   // position by name
  int32_t Slot;
};

template <class TValue>
void ValueSort(const TFileTable& Table, std::vector<int32_t>& Out, TValue Value) {
  std::vector<TValueItem> Items;
  Items.reserve(Table.Records.size());
  for (size_t Rank = 0; Rank < Table.ByName.size(); ++Rank) {
    const int32_t Slot = Table.ByName[Rank];
    if (!IsFolderView(Table.Records[Slot])) Items.push_back({Value(Table.Records[Slot]), static_cast<uint32_t>(Rank), Slot});
  }
  auto Less = [](const TValueItem& A, const TValueItem& B) {
    return A.Value != B.Value ? A.Value < B.Value : A.Rank < B.Rank;
  };
  SortInParts(Items, PartsFor(Items.size()), Less, [](size_t, size_t) {});
  Out.resize(Items.size());
  for (size_t I = 0; I < Items.size(); ++I) Out[I] = Items[I].Slot;
}

// The table of a list that is about to change: its own, copied first when
// another list shares it.
TFileTable& OwnTable(TFiles& Files) {
  if (Files.Table.use_count() > 1) {
    auto Copy = std::make_shared<TFileTable>();
    Copy->Records = Files.Table->Records;
    Copy->MetaError = Files.Table->MetaError;
    Copy->Base = Files.Table;
    Files.Table = std::move(Copy);
  }
  return *Files.Table;
}

void SortBy(TFiles& Files, int Column, bool FilesAscending, bool FoldersAscending) {
  if (Files.Count <= 0) return;
  try {
    if (!Files.Table->Ranked) RankTable(OwnTable(Files));
    const TFileTable& Table = *Files.Table;
    std::vector<int32_t> Folders, Others;
    Folders.reserve(Table.Records.size());
    for (int32_t Slot : Table.ByName)
      if (IsFolderView(Table.Records[Slot])) Folders.push_back(Slot);
    switch (static_cast<TColumn>(Column)) {
      case cName:
        Others.reserve(Table.Records.size() - Folders.size());
        for (int32_t Slot : Table.ByName)
          if (!IsFolderView(Table.Records[Slot])) Others.push_back(Slot);
        break;
      case cExt: {
        uint32_t Buckets = 0;
        for (uint32_t Rank : Table.ExtRank) Buckets = std::max(Buckets, Rank + 1);
        BucketSort(Table, Others, Buckets, [&](int32_t Slot) { return Table.ExtRank[Slot]; });
        break;
      }
      case cSize:
        ValueSort(Table, Others, [](const TFileRecordView& R) { return R.Size; });
        break;
      case cDate:
        ValueSort(Table, Others, [](const TFileRecordView& R) { return DateSeconds(R.Date); });
        break;
      case cAttr: {
        const std::array<uint32_t, 16> Ranks = AttrRanks();
        BucketSort(Table, Others, 16, [&](int32_t Slot) { return Ranks[AttrForm(Table.Records[Slot].Attr)]; });
        break;
      }
    }
    if (!FoldersAscending) std::reverse(Folders.begin(), Folders.end());
    if (!FilesAscending) std::reverse(Others.begin(), Others.end());
    std::copy(Folders.begin(), Folders.end(), Files.Order.begin());
    std::copy(Others.begin(), Others.end(), Files.Order.begin() + static_cast<std::ptrdiff_t>(Folders.size()));
  } catch (const std::bad_alloc&) {
    // Without room to sort, the previous order stands.
  }
}

void SetRecords(TFiles& Files, std::shared_ptr<TFileTable> Table) {
  const size_t Count = Table->Records.size();
  std::vector<int32_t> Order(Count);
  for (size_t I = 0; I < Count; ++I) Order[I] = static_cast<int32_t>(I);
  std::vector<uint8_t> Marks(Count, 0);
  Files.Table = std::move(Table);
  Files.Order = std::move(Order);
  Files.Marks = std::move(Marks);
  Files.Count = static_cast<int32_t>(Count);
}

}  // namespace

void FilesCreate(TFiles& Files) {
  FilesFree(Files);
  Files.Table = std::make_shared<TFileTable>();
}

void FilesFree(TFiles& Files) { Files = TFiles(); }

bool FilesAdd(TFiles& Files, const TFileRecord& Record) {
  if (Files.Count == INT32_MAX) return false;
  try {
    if (!Files.Table) Files.Table = std::make_shared<TFileTable>();
    TFileTable& Table = OwnTable(Files);
    const size_t Length = Record.Name.size() + Record.Ext.size();
    std::unique_ptr<char[]> Text(new char[Length + 1]);
    std::memcpy(Text.get(), Record.Name.data(), Record.Name.size());
    std::memcpy(Text.get() + Record.Name.size(), Record.Ext.data(), Record.Ext.size());
    TFileRecordView View{std::string_view(Text.get(), Record.Name.size()),
                         std::string_view(Text.get() + Record.Name.size(), Record.Ext.size()), Record.Size,
                         Record.Date, Record.Attr};
    Table.Records.reserve(Table.Records.size() + 1);
    Table.Texts.reserve(Table.Texts.size() + 1);
    Files.Order.reserve(Files.Order.size() + 1);
    Files.Marks.reserve(Files.Marks.size() + 1);
    Table.Records.push_back(View);
    Table.Texts.push_back(std::move(Text));
    Table.Ranked = false;
    Files.Order.push_back(Files.Count);
    Files.Marks.push_back(0);
    ++Files.Count;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void FilesClear(TFiles& Files) {
  Files.Table = std::make_shared<TFileTable>();
  Files.Order.clear();
  Files.Marks.clear();
  Files.Count = 0;
}

int FilesLoad(TFiles& Files, TDirListing&& Listing) {
  try {
    auto Table = std::make_shared<TFileTable>();
    const std::vector<TDirEntry>& Entries = Listing.Entries;
    const unsigned Parts = PartsFor(Entries.size());
    std::vector<std::vector<TFileRecordView>> Kept(Parts);
    std::vector<int> Errors(Parts, 0);
    RunParts(Parts, [&](unsigned Part) {
      const TPart Range = PartOf(Entries.size(), Parts, Part);
      std::vector<TFileRecordView>& Records = Kept[Part];
      Records.reserve(Range.End - Range.Begin);
      for (size_t I = Range.Begin; I < Range.End; ++I) {
        int Error = 0;
        TFileRecordView Record = ViewFileRecord(Entries[I], Error);
        if (Error != 0 && Errors[Part] == 0) Errors[Part] = Error;
        if (Record.Name.empty() && Record.Ext.empty()) continue;
        if (IsFolderView(Record) && (Record.Name == "." || Record.Name == "..")) continue;
        Records.push_back(Record);
      }
    });
    size_t Total = 0;
    for (const auto& Records : Kept) Total += Records.size();
    if (Total > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
    Table->Records.reserve(Total);
    for (auto& Records : Kept) {
      Table->Records.insert(Table->Records.end(), Records.begin(), Records.end());
      std::vector<TFileRecordView>().swap(Records);
    }
    for (int Error : Errors)
      if (Error != 0 && Table->MetaError == 0) Table->MetaError = Error;
    Table->Texts = std::move(Listing.Texts);
    Listing = TDirListing();
    RankTable(*Table);
    SetRecords(Files, std::move(Table));
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  if (Files.Table->MetaError != 0) SetInOutRes(Files.Table->MetaError);
  return 0;
}

void FilesShare(TFiles& Files, const TFiles& From) {
  if (!From.Table) {
    FilesClear(Files);
    return;
  }
  try {
    std::vector<int32_t> Order = From.Order;
    std::vector<uint8_t> Marks(From.Marks.size(), 0);
    Files.Table = From.Table;
    Files.Order = std::move(Order);
    Files.Marks = std::move(Marks);
    Files.Count = From.Count;
  } catch (const std::bad_alloc&) {
    FilesClear(Files);
    return;
  }
  if (Files.Table->MetaError != 0) SetInOutRes(Files.Table->MetaError);
}

bool FilesGet(const TFiles& Files, int32_t Position, TFileRecord& Record) {
  if (Position < 0 || Position >= Files.Count) return false;
  Record = FilesItem(Files, Position);
  return true;
}

TFileRecord FilesItem(const TFiles& Files, int32_t Position) {
  const int32_t Slot = Files.Order[Position];
  const TFileRecordView& View = Files.Table->Records[Slot];
  TFileRecord Record;
  Record.Index = Slot;
  Record.Name = View.Name;
  Record.Ext = View.Ext;
  Record.Size = View.Size;
  Record.Date = View.Date;
  Record.Attr = View.Attr;
  Record.Marked = Files.Marks[Slot] != 0;
  return Record;
}

bool FilesMarked(const TFiles& Files, int32_t Slot) {
  return Slot >= 0 && Slot < Files.Count && Files.Marks[Slot] != 0;
}

void FilesSetMarked(TFiles& Files, int32_t Slot, bool Marked) {
  if (Slot >= 0 && Slot < Files.Count) Files.Marks[Slot] = Marked ? 1 : 0;
}

void FilesSortByName(TFiles& Files, bool Ascending) { SortBy(Files, cName, Ascending, Ascending); }
void FilesSortByExt(TFiles& Files, bool Ascending) { SortBy(Files, cExt, Ascending, true); }
void FilesSortBySize(TFiles& Files, bool Ascending) { SortBy(Files, cSize, Ascending, true); }
void FilesSortByDate(TFiles& Files, bool Ascending) { SortBy(Files, cDate, Ascending, true); }
void FilesSortByAttr(TFiles& Files, bool Ascending) { SortBy(Files, cAttr, Ascending, true); }

TFilesTotals FilesTotals(const TFiles& Files) {
  TFilesTotals Totals;
  for (int32_t I = 0; I < Files.Count; ++I) {
    const TFileRecordView& Record = Files.Table->Records[I];
    const bool Marked = Files.Marks[I] != 0;
    if (IsFolderView(Record)) {
      ++Totals.Folders;
      if (Marked) ++Totals.MarkedFolders;
    } else {
      ++Totals.FilesCount;
      if (Marked) ++Totals.MarkedFiles;
    }
    if (Marked) Totals.MarkedSize += Record.Size;
    Totals.TotalSize += Record.Size;
  }
  return Totals;
}
