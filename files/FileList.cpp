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
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace {

enum TColumn : int { cName = 0, cExt, cSize, cDate, cAttr };

// Below this many records threads cost more than they save.
constexpr size_t cThreaded = 4096;
// Records of a reload past which the memory its threads freed goes back.
constexpr size_t cTrimAfter = 200000;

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

void AddToTotals(const TFileRecordView& Record, TFilesTotals& Totals) {
  if (IsFolderView(Record)) ++Totals.Folders;
  else ++Totals.FilesCount;
  Totals.TotalSize += Record.Size;
}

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

// The ranks of folders in TFileTable::ExtRank: they sort apart.
constexpr uint32_t cFolderRank = UINT32_MAX;

struct TNameItem {
  uint64_t Prefix;   // the name key's first eight bytes, as a number
  int32_t Slot;      // within the run until the runs are joined
  uint32_t Run;
};

uint64_t PrefixOf(std::string_view Key) {
  uint64_t Prefix = 0;
  for (size_t I = 0; I < 8; ++I) Prefix = (Prefix << 8) | (I < Key.size() ? static_cast<uint8_t>(Key[I]) : 0u);
  return Prefix;
}

// The records of one run of the listing with their keys: every name key in
// one arena, each distinct extension keyed once; and the run's slots sorted.
struct TRun {
  std::vector<TFileRecordView> Records;
  std::string Arena;
  std::vector<uint32_t> NameEnd;    // slot -> end of its name key in Arena
  std::vector<uint32_t> ExtIndex;   // slot -> index into ExtKeys
  std::vector<std::pair<uint32_t, uint32_t>> ExtKeys;   // start and length in Arena
  std::vector<TNameItem> Items;
  size_t Base = 0;                  // the run's first slot in the table
  int Error = 0;                    // first metadata read that failed

  std::string_view NameKey(size_t Local) const {
    const uint32_t Start = Local == 0 ? 0 : NameEnd[Local - 1];
    return std::string_view(Arena).substr(Start, NameEnd[Local] - Start);
  }
  std::string_view ExtKey(size_t Local) const {
    const auto& Key = ExtKeys[ExtIndex[Local]];
    return std::string_view(Arena).substr(Key.first, Key.second);
  }
};

// Offsets are 32 bits: a run's keys past 4 GiB are no room.
void CheckRoom(const std::string& Arena) {
  if (Arena.size() > UINT32_MAX) throw std::bad_alloc();
}

// Keys the run's records and sorts its slots by them.
void MakeKeys(TRun& Run, uint32_t Index) {
  const size_t Count = Run.Records.size();
  Run.Arena.reserve(Count * 24);
  Run.NameEnd.resize(Count);
  Run.ExtIndex.resize(Count);
  std::unordered_map<std::string_view, uint32_t> Known;
  std::vector<std::string_view> Exts;
  for (size_t I = 0; I < Count; ++I) {
    const TFileRecordView& Record = Run.Records[I];
    AppendSortKey(Record.Name, Run.Arena);
    CheckRoom(Run.Arena);
    Run.NameEnd[I] = static_cast<uint32_t>(Run.Arena.size());
    auto [Ext, Fresh] = Known.try_emplace(Record.Ext, static_cast<uint32_t>(Exts.size()));
    if (Fresh) Exts.push_back(Record.Ext);
    Run.ExtIndex[I] = Ext->second;
  }
  for (std::string_view Ext : Exts) {
    const auto Start = static_cast<uint32_t>(Run.Arena.size());
    const size_t Length = AppendSortKey(Ext, Run.Arena);
    CheckRoom(Run.Arena);
    Run.ExtKeys.emplace_back(Start, static_cast<uint32_t>(Length));
  }
  Run.Items.resize(Count);
  for (size_t I = 0; I < Count; ++I) Run.Items[I] = {PrefixOf(Run.NameKey(I)), static_cast<int32_t>(I), Index};
  std::sort(Run.Items.begin(), Run.Items.end(), [&Run](const TNameItem& A, const TNameItem& B) {
    if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix;
    if (int C = Run.NameKey(A.Slot).compare(Run.NameKey(B.Slot))) return C < 0;
    if (int C = Run.ExtKey(A.Slot).compare(Run.ExtKey(B.Slot))) return C < 0;
    return A.Slot < B.Slot;
  });
}

// The kept records of a run of listing entries, keyed and sorted.
void MakeRun(const TDirEntry* Entries, size_t Count, uint32_t Index, TRun& Run) {
  Run.Records.reserve(Count);
  for (size_t I = 0; I < Count; ++I) {
    int Error = 0;
    TFileRecordView Record = ViewFileRecord(Entries[I], Error);
    if (Error != 0 && Run.Error == 0) Run.Error = Error;
    if (Record.Name.empty() && Record.Ext.empty()) continue;
    if (IsFolderView(Record) && (Record.Name == "." || Record.Name == "..")) continue;
    Run.Records.push_back(Record);
  }
  MakeKeys(Run, Index);
}

// The order of two items of the runs: by name key, then extension key, then
// slot (run, then place in it, as the runs lie end to end in the table).
struct TNameLess {
  const std::vector<std::unique_ptr<TRun>>* Runs;
  bool operator()(const TNameItem& A, const TNameItem& B) const {
    if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix;
    const TRun &RA = *(*Runs)[A.Run], &RB = *(*Runs)[B.Run];
    if (int C = RA.NameKey(A.Slot).compare(RB.NameKey(B.Slot))) return C < 0;
    if (int C = RA.ExtKey(A.Slot).compare(RB.ExtKey(B.Slot))) return C < 0;
    return A.Run != B.Run ? A.Run < B.Run : A.Slot < B.Slot;
  }
};

// The slots of all runs in order by name. The runs are each sorted; they are
// cut at common splitters drawn from them, and each cut of all runs is
// sorted on its own, the cuts at once: a merge of pairs of runs, round by
// round, ends in one merge of everything on one thread.
std::vector<int32_t> JoinByName(const std::vector<std::unique_ptr<TRun>>& Runs, size_t Total) {
  const TNameLess Less{&Runs};
  const size_t Cuts = Total < cThreaded ? 1 : size_t{4} * UsableCores();
  std::vector<TNameItem> Splitters;
  if (Cuts > 1) {
    const size_t PerRun = std::max<size_t>(8, 8 * Cuts / Runs.size() + 1);
    std::vector<TNameItem> Samples;
    for (const auto& Run : Runs) {
      const size_t Size = Run->Items.size();
      const size_t Step = std::max<size_t>(1, Size / PerRun);
      for (size_t J = Step / 2; J < Size; J += Step) Samples.push_back(Run->Items[J]);
    }
    std::sort(Samples.begin(), Samples.end(), Less);
    for (size_t K = 1; K < Cuts && !Samples.empty(); ++K) Splitters.push_back(Samples[K * Samples.size() / Cuts]);
  }
  // Bounds[K * Runs + R]: where cut K begins in run R; the last row, its end.
  const size_t Rows = Splitters.size() + 2, RunCount = Runs.size();
  std::vector<size_t> Bounds(Rows * RunCount);
  RunTasks(Rows, [&](size_t K) {
    for (size_t R = 0; R < RunCount; ++R) {
      const std::vector<TNameItem>& Items = Runs[R]->Items;
      size_t At = 0;
      if (K == Rows - 1) At = Items.size();
      else if (K > 0) At = static_cast<size_t>(std::lower_bound(Items.begin(), Items.end(), Splitters[K - 1], Less) - Items.begin());
      Bounds[K * RunCount + R] = At;
    }
  });
  std::vector<size_t> Starts(Rows, 0);
  for (size_t K = 0; K < Rows; ++K)
    for (size_t R = 0; R < RunCount; ++R) Starts[K] += Bounds[K * RunCount + R];
  std::vector<int32_t> ByName(Total);
  RunTasks(Rows - 1, [&](size_t K) {
    std::vector<TNameItem> Cut;
    Cut.reserve(Starts[K + 1] - Starts[K]);
    for (size_t R = 0; R < RunCount; ++R) {
      const std::vector<TNameItem>& Items = Runs[R]->Items;
      Cut.insert(Cut.end(), Items.begin() + static_cast<std::ptrdiff_t>(Bounds[K * RunCount + R]),
                 Items.begin() + static_cast<std::ptrdiff_t>(Bounds[(K + 1) * RunCount + R]));
    }
    std::sort(Cut.begin(), Cut.end(), Less);
    for (size_t I = 0; I < Cut.size(); ++I)
      ByName[Starts[K] + I] = static_cast<int32_t>(Runs[Cut[I].Run]->Base) + Cut[I].Slot;
  });
  return ByName;
}

// Joins the runs into the table: their records end to end, the order by
// name merged from theirs, and every extension's rank.
void JoinRuns(std::vector<std::unique_ptr<TRun>>& Runs, TFileTable& Table, bool TakeRecords) {
  size_t Total = 0;
  for (auto& Run : Runs) {
    Run->Base = Total;
    Total += Run->ExtIndex.size();
  }
  if (Total > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
  if (TakeRecords) Table.Records.resize(Total);
  // The whole table's totals are summed here, where the records are at
  // hand on every core, instead of on the window's thread at each status line.
  std::vector<TFilesTotals> RunTotals(Runs.size());
  RunTasks(Runs.size(), [&](size_t I) {
    TRun& Run = *Runs[I];
    if (TakeRecords) {
      std::copy(Run.Records.begin(), Run.Records.end(), Table.Records.begin() + Run.Base);
      for (const TFileRecordView& Record : Run.Records) AddToTotals(Record, RunTotals[I]);
    }
    std::vector<TFileRecordView>().swap(Run.Records);
  });
  if (TakeRecords) {
    Table.Whole = TFilesTotals();
    for (const TFilesTotals& T : RunTotals) {
      Table.Whole.Folders += T.Folders;
      Table.Whole.FilesCount += T.FilesCount;
      Table.Whole.TotalSize += T.TotalSize;
    }
    Table.Totalled = true;
  }
  std::vector<int32_t> ByName = JoinByName(Runs, Total);
  RunTasks(Runs.size(), [&](size_t I) { std::vector<TNameItem>().swap(Runs[I]->Items); });

  // Extensions: all distinct keys of all runs in order; equal keys, equal ranks.
  struct TExt {
    std::string_view Key;
    uint32_t Run;
    uint32_t Index;
  };
  std::vector<TExt> All;
  for (uint32_t R = 0; R < Runs.size(); ++R)
    for (uint32_t I = 0; I < Runs[R]->ExtKeys.size(); ++I) {
      const auto& Key = Runs[R]->ExtKeys[I];
      All.push_back({std::string_view(Runs[R]->Arena).substr(Key.first, Key.second), R, I});
    }
  std::sort(All.begin(), All.end(), [](const TExt& A, const TExt& B) { return A.Key < B.Key; });
  std::vector<std::vector<uint32_t>> RunRanks(Runs.size());
  for (size_t R = 0; R < Runs.size(); ++R) RunRanks[R].resize(Runs[R]->ExtKeys.size());
  for (uint32_t I = 0, Rank = 0; I < All.size(); ++I) {
    if (I > 0 && All[I].Key != All[I - 1].Key) ++Rank;
    RunRanks[All[I].Run][All[I].Index] = Rank;
  }
  std::vector<uint32_t> ExtRank(Total);
  RunTasks(Runs.size(), [&](size_t R) {
    const TRun& Run = *Runs[R];
    for (size_t I = 0; I < Run.ExtIndex.size(); ++I)
      ExtRank[Run.Base + I] = IsFolderView(Table.Records[Run.Base + I]) ? cFolderRank : RunRanks[R][Run.ExtIndex[I]];
  });
  for (auto& Run : Runs)
    if (Run->Error != 0 && Table.MetaError == 0) Table.MetaError = Run->Error;
  Table.ByName = std::move(ByName);
  Table.ExtRank = std::move(ExtRank);
  Table.Ranked = true;
}

// Orders the table's records by name from collation keys made on all
// cores at once; the keys are dropped when the order is made.
void RankTable(TFileTable& Table) {
  const size_t Count = Table.Records.size();
  const unsigned Parts = PartsFor(Count);
  std::vector<std::unique_ptr<TRun>> Runs(Parts);
  RunParts(Parts, [&](unsigned Part) {
    const TPart Range = PartOf(Count, Parts, Part);
    Runs[Part] = std::make_unique<TRun>();
    Runs[Part]->Records.assign(Table.Records.begin() + Range.Begin, Table.Records.begin() + Range.End);
    MakeKeys(*Runs[Part], Part);
  });
  JoinRuns(Runs, Table, false);
}

// ---- Sorting a panel's order ----

bool IsFolderSlot(const TFileTable& Table, int32_t Slot) { return Table.ExtRank[Slot] == cFolderRank; }

// The folders in order by name, and the files in order by name bucketed
// stably by Rank(slot) (none when Others is null). Each core takes a part of
// the order by name: it counts its part's buckets, then puts its slots where
// the counts of all parts say.
template <class TRank>
void SplitByName(const TFileTable& Table, std::vector<int32_t>& Folders, std::vector<int32_t>* Others,
                 uint32_t Buckets, TRank Rank) {
  const size_t Count = Table.ByName.size(), Width = static_cast<size_t>(Buckets) + 1;   // last: folders
  const unsigned Parts = PartsFor(Count);
  std::vector<size_t> At(Parts * Width, 0);
  RunParts(Parts, [&](unsigned Part) {
    const TPart Range = PartOf(Count, Parts, Part);
    size_t* Counts = At.data() + Part * Width;
    for (size_t I = Range.Begin; I < Range.End; ++I) {
      const int32_t Slot = Table.ByName[I];
      if (IsFolderSlot(Table, Slot)) ++Counts[Buckets];
      else if (Others != nullptr) ++Counts[Rank(Slot)];
    }
  });
  // Counts become starts: bucket by bucket, part by part within each.
  size_t FolderAt = 0, FileAt = 0;
  for (size_t B = 0; B < Width; ++B)
    for (unsigned Part = 0; Part < Parts; ++Part) {
      size_t& Cell = At[Part * Width + B];
      size_t& Next = B == Buckets ? FolderAt : FileAt;
      const size_t Here = Cell;
      Cell = Next;
      Next += Here;
    }
  Folders.resize(FolderAt);
  if (Others != nullptr) Others->resize(FileAt);
  RunParts(Parts, [&](unsigned Part) {
    const TPart Range = PartOf(Count, Parts, Part);
    size_t* Starts = At.data() + Part * Width;
    for (size_t I = Range.Begin; I < Range.End; ++I) {
      const int32_t Slot = Table.ByName[I];
      if (IsFolderSlot(Table, Slot)) Folders[Starts[Buckets]++] = Slot;
      else if (Others != nullptr) (*Others)[Starts[Rank(Slot)]++] = Slot;
    }
  });
}

struct TValueItem {
  int64_t Value;
  uint32_t Rank;   // position by name
  int32_t Slot;
};

// Fills Out[slot] := Value(record of slot) for every slot, on all cores; the
// records are read in slot order, which is the order they lie in.
template <class T, class TValue>
void PerSlot(const TFileTable& Table, std::vector<T>& Out, TValue Value) {
  const size_t Count = Table.Records.size();
  Out.resize(Count);
  const unsigned Parts = PartsFor(Count);
  RunParts(Parts, [&](unsigned Part) {
    const TPart Range = PartOf(Count, Parts, Part);
    for (size_t I = Range.Begin; I < Range.End; ++I) Out[I] = Value(Table.Records[I]);
  });
}

template <class TValue>
void ValueSort(const TFileTable& Table, std::vector<int32_t>& Out, TValue Value) {
  const size_t Count = Table.Records.size();
  std::vector<int64_t> Values;
  PerSlot(Table, Values, Value);
  std::vector<uint32_t> NameRank(Count);
  for (size_t Rank = 0; Rank < Count; ++Rank) NameRank[Table.ByName[Rank]] = static_cast<uint32_t>(Rank);
  std::vector<TValueItem> Items;
  Items.reserve(Count);
  for (size_t Slot = 0; Slot < Count; ++Slot)
    if (!IsFolderSlot(Table, static_cast<int32_t>(Slot)))
      Items.push_back({Values[Slot], NameRank[Slot], static_cast<int32_t>(Slot)});
  std::vector<int64_t>().swap(Values);
  std::vector<uint32_t>().swap(NameRank);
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
  // A list taken from the other panel often comes in the order asked for.
  const int32_t Key = Column * 4 + (FilesAscending ? 2 : 0) + (FoldersAscending ? 1 : 0);
  if (Files.SortedBy == Key && Files.Table->Ranked) return;
  try {
    if (!Files.Table->Ranked) RankTable(OwnTable(Files));
    const TFileTable& Table = *Files.Table;
    std::vector<int32_t> Folders, Others;
    switch (static_cast<TColumn>(Column)) {
      case cName:
        SplitByName(Table, Folders, &Others, 1, [](int32_t) { return 0u; });
        break;
      case cExt: {
        uint32_t Buckets = 0;
        for (uint32_t Rank : Table.ExtRank)
          if (Rank != cFolderRank) Buckets = std::max(Buckets, Rank + 1);
        SplitByName(Table, Folders, &Others, Buckets, [&](int32_t Slot) { return Table.ExtRank[Slot]; });
        break;
      }
      case cSize:
        SplitByName(Table, Folders, nullptr, 0, [](int32_t) { return 0u; });
        ValueSort(Table, Others, [](const TFileRecordView& R) { return R.Size; });
        break;
      case cDate:
        SplitByName(Table, Folders, nullptr, 0, [](int32_t) { return 0u; });
        ValueSort(Table, Others, [](const TFileRecordView& R) { return DateSeconds(R.Date); });
        break;
      case cAttr: {
        const std::array<uint32_t, 16> Ranks = AttrRanks();
        std::vector<uint8_t> Forms;
        PerSlot(Table, Forms, [&](const TFileRecordView& R) { return static_cast<uint8_t>(Ranks[AttrForm(R.Attr)]); });
        SplitByName(Table, Folders, &Others, 16, [&](int32_t Slot) { return Forms[Slot]; });
        break;
      }
    }
    if (!FoldersAscending) std::reverse(Folders.begin(), Folders.end());
    if (!FilesAscending) std::reverse(Others.begin(), Others.end());
    std::copy(Folders.begin(), Folders.end(), Files.Order.begin());
    std::copy(Others.begin(), Others.end(), Files.Order.begin() + static_cast<std::ptrdiff_t>(Folders.size()));
    Files.SortedBy = Key;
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
  Files.SortedBy = -1;
}

// ---- A few names changed ----

struct TNamePair {
  std::string_view Name, Ext;
  bool operator==(const TNamePair&) const = default;
};

struct TNamePairHash {
  size_t operator()(const TNamePair& P) const {
    return std::hash<std::string_view>()(P.Name) * 31 + std::hash<std::string_view>()(P.Ext);
  }
};

// The order by name of the kept records with the fresh ones merged in: the
// fresh are few, so each finds its place by keys made for the records it
// is compared with.
std::vector<int32_t> MergeByName(const TFileTable& From, const std::vector<int32_t>& Moved, const TRun& Fresh,
                                 int32_t FreshBase) {
  std::vector<int32_t> Kept;
  Kept.reserve(From.ByName.size());
  for (int32_t Slot : From.ByName)
    if (Moved[Slot] >= 0) Kept.push_back(Moved[Slot]);
  std::vector<int32_t> Out;
  Out.reserve(Kept.size() + Fresh.Items.size());
  const std::vector<TFileRecordView>& Old = From.Records;
  std::vector<int32_t> NewToOld(Kept.size() + Fresh.Items.size(), -1);
  for (size_t Slot = 0; Slot < Moved.size(); ++Slot)
    if (Moved[Slot] >= 0) NewToOld[Moved[Slot]] = static_cast<int32_t>(Slot);
  std::string NameKey, ExtKey;
  // Old records sort before fresh ones of equal keys: their slots are lower.
  auto FreshFirst = [&](size_t Local, int32_t NewSlot) {
    const TFileRecordView& R = Old[NewToOld[NewSlot]];
    NameKey.clear();
    AppendSortKey(R.Name, NameKey);
    if (int C = Fresh.NameKey(Local).compare(NameKey)) return C < 0;
    ExtKey.clear();
    AppendSortKey(R.Ext, ExtKey);
    return Fresh.ExtKey(Local).compare(ExtKey) < 0;
  };
  size_t Taken = 0;
  for (const TNameItem& Item : Fresh.Items) {
    const size_t Local = static_cast<size_t>(Item.Slot);
    size_t Low = Taken, High = Kept.size();
    while (Low < High) {
      const size_t Mid = Low + (High - Low) / 2;
      if (FreshFirst(Local, Kept[Mid])) High = Mid;
      else Low = Mid + 1;
    }
    Out.insert(Out.end(), Kept.begin() + static_cast<std::ptrdiff_t>(Taken), Kept.begin() + static_cast<std::ptrdiff_t>(Low));
    Taken = Low;
    Out.push_back(FreshBase + Item.Slot);
  }
  Out.insert(Out.end(), Kept.begin() + static_cast<std::ptrdiff_t>(Taken), Kept.end());
  return Out;
}

// The extension ranks of the kept records and the fresh ones: a fresh
// extension that no kept record has gets a rank of its own between the
// others, and the ranks after it move up.
std::vector<uint32_t> MergeExtRanks(const TFileTable& From, const std::vector<int32_t>& Moved, const TRun& Fresh,
                                    size_t Total) {
  struct TKey {
    std::string Key;
    uint32_t OldRank;   // cFolderRank for a fresh key
  };
  std::vector<int32_t> RankSlot;
  for (size_t Slot = 0; Slot < From.ExtRank.size(); ++Slot) {
    const uint32_t Rank = From.ExtRank[Slot];
    if (Rank == cFolderRank) continue;
    if (RankSlot.size() <= Rank) RankSlot.resize(Rank + 1, -1);
    if (RankSlot[Rank] < 0) RankSlot[Rank] = static_cast<int32_t>(Slot);
  }
  std::vector<TKey> Keys;
  for (uint32_t Rank = 0; Rank < RankSlot.size(); ++Rank)
    if (RankSlot[Rank] >= 0) Keys.push_back({SortKey(From.Records[RankSlot[Rank]].Ext), Rank});
  for (size_t I = 0; I < Fresh.ExtKeys.size(); ++I) {
    const auto& Key = Fresh.ExtKeys[I];
    Keys.push_back({std::string(std::string_view(Fresh.Arena).substr(Key.first, Key.second)), cFolderRank});
  }
  std::stable_sort(Keys.begin(), Keys.end(), [](const TKey& A, const TKey& B) { return A.Key < B.Key; });
  std::vector<uint32_t> OldToNew(RankSlot.size(), 0);
  std::unordered_map<std::string_view, uint32_t> ByKey;
  for (uint32_t I = 0, Rank = 0; I < Keys.size(); ++I) {
    if (I > 0 && Keys[I].Key != Keys[I - 1].Key) ++Rank;
    if (Keys[I].OldRank != cFolderRank) OldToNew[Keys[I].OldRank] = Rank;
    ByKey.emplace(Keys[I].Key, Rank);
  }
  std::vector<uint32_t> Ranks(Total, cFolderRank);
  for (size_t Slot = 0; Slot < Moved.size(); ++Slot)
    if (Moved[Slot] >= 0 && From.ExtRank[Slot] != cFolderRank) Ranks[Moved[Slot]] = OldToNew[From.ExtRank[Slot]];
  const size_t FreshBase = Total - Fresh.Records.size();
  for (size_t I = 0; I < Fresh.Records.size(); ++I)
    if (!IsFolderView(Fresh.Records[I])) Ranks[FreshBase + I] = ByKey.at(Fresh.ExtKey(I));
  return Ranks;
}

}  // namespace

int FilesMerge(TFiles& Files, const TFileTable& From, const std::vector<std::string>& Names, TDirListing&& Listing,
               std::vector<int32_t>& Moved) {
  try {
    // A changed name is a folder's whole name, or a file's name and extension.
    // The lengths of the names let most records pass without a look-up.
    std::unordered_set<TNamePair, TNamePairHash> Folders, FileNames;
    uint64_t Lengths = 0;
    for (const std::string& Whole : Names) {
      Folders.insert({Whole, {}});
      TNamePair File;
      SplitFileName(Whole, File.Name, File.Ext);
      FileNames.insert(File);
      Lengths |= uint64_t{1} << (Whole.size() % 64) | uint64_t{1} << (File.Name.size() % 64);
    }
    TRun Fresh;
    MakeRun(Listing.Entries.data(), Listing.Entries.size(), 0, Fresh);
    const std::vector<TFileRecordView>& Old = From.Records;
    std::vector<int32_t> NewSlots(Old.size(), -1);
    size_t Kept = 0, TextSize = 0;
    for (size_t Slot = 0; Slot < Old.size(); ++Slot) {
      const TFileRecordView& R = Old[Slot];
      const TNamePair Pair{R.Name, R.Ext};
      if ((Lengths >> (R.Name.size() % 64) & 1) != 0 &&
          (IsFolderView(R) ? Folders.count(Pair) != 0 : FileNames.count(Pair) != 0))
        continue;
      NewSlots[Slot] = static_cast<int32_t>(Kept++);
      TextSize += R.Name.size() + R.Ext.size();
    }
    const size_t Total = Kept + Fresh.Records.size();
    if (Total > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();

    // The kept records' texts are copied into one block: the new table
    // holds nothing of the old one, which may go at once.
    auto Table = std::make_shared<TFileTable>();
    std::unique_ptr<char[]> Text(new char[TextSize + 1]);
    Table->Records.resize(Total);
    char* At = Text.get();
    auto Copy = [&At](std::string_view From) {
      // An empty text may have no data at all, and memcpy takes none.
      if (!From.empty()) std::memcpy(At, From.data(), From.size());
      const std::string_view To(At, From.size());
      At += From.size();
      return To;
    };
    for (size_t Slot = 0; Slot < Old.size(); ++Slot) {
      if (NewSlots[Slot] < 0) continue;
      TFileRecordView R = Old[Slot];
      R.Name = Copy(R.Name);
      R.Ext = Copy(R.Ext);
      Table->Records[NewSlots[Slot]] = R;
    }
    std::copy(Fresh.Records.begin(), Fresh.Records.end(), Table->Records.begin() + static_cast<std::ptrdiff_t>(Kept));
    if (From.Ranked && From.ByName.size() == Old.size()) {
      Table->ByName = MergeByName(From, NewSlots, Fresh, static_cast<int32_t>(Kept));
      Table->ExtRank = MergeExtRanks(From, NewSlots, Fresh, Total);
      Table->Ranked = true;
    }
    Table->Texts.push_back(std::move(Text));
    for (auto& Block : Listing.Texts) Table->Texts.push_back(std::move(Block));
    Table->MetaError = From.MetaError != 0 ? From.MetaError : Fresh.Error;
    Listing = TDirListing();
    SetRecords(Files, std::move(Table));
    Moved = std::move(NewSlots);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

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
    Table.Totalled = false;
    Files.Order.push_back(Files.Count);
    Files.Marks.push_back(0);
    ++Files.Count;
    Files.SortedBy = -1;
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
  Files.SortedBy = -1;
}

struct TFilesLoader::TState {
  std::mutex Mutex;
  std::vector<std::unique_ptr<TRun>> Runs;
  size_t Entries = 0;
};

TFilesLoader::TFilesLoader() : FState(std::make_unique<TState>()) {}
TFilesLoader::~TFilesLoader() = default;

TListingHook TFilesLoader::Hook() {
  return [State = FState.get()](size_t Index, const TDirEntry* Entries, size_t Count) {
    auto Run = std::make_unique<TRun>();
    MakeRun(Entries, Count, static_cast<uint32_t>(Index), *Run);
    std::lock_guard<std::mutex> Lock(State->Mutex);
    if (State->Runs.size() <= Index) State->Runs.resize(Index + 1);
    State->Runs[Index] = std::move(Run);
    State->Entries += Count;
  };
}

int TFilesLoader::Load(TFiles& Files, TDirListing&& Listing) {
  try {
    std::vector<std::unique_ptr<TRun>> Runs = std::move(FState->Runs);
    const std::vector<TDirEntry>& Entries = Listing.Entries;
    // A listing that kept no entries gave them all to the hook.
    bool Whole = Entries.empty() || FState->Entries == Entries.size();
    for (const auto& Run : Runs) Whole = Whole && Run != nullptr;
    FState->Entries = 0;
    if (!Whole) {
      // The runs are not this listing's (none were made, or it was
      // filtered): make them here, in parts.
      const unsigned Parts = PartsFor(Entries.size());
      Runs.clear();
      Runs.resize(Parts);
      RunParts(Parts, [&](unsigned Part) {
        const TPart Range = PartOf(Entries.size(), Parts, Part);
        Runs[Part] = std::make_unique<TRun>();
        MakeRun(Entries.data() + Range.Begin, Range.End - Range.Begin, Part, *Runs[Part]);
      });
    }
    // The runs hold the records now; the entries are not needed for them.
    std::vector<TDirEntry>().swap(Listing.Entries);
    auto Table = std::make_shared<TFileTable>();
    JoinRuns(Runs, *Table, true);
    Runs.clear();
    // The runs of a large folder were made on the listing's threads and
    // freed here; their memory would stay with those threads' pools. A
    // small folder's is too little to hand back, and costs a trim of every
    // pool on each reload.
    if (Table->Records.size() >= cTrimAfter) ReleaseFreedMemory();
    Table->Texts = std::move(Listing.Texts);
    Listing = TDirListing();
    SetRecords(Files, std::move(Table));
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  if (Files.Table->MetaError != 0) SetInOutRes(Files.Table->MetaError);
  return 0;
}

int FilesLoad(TFiles& Files, TDirListing&& Listing) { return TFilesLoader().Load(Files, std::move(Listing)); }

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
    Files.SortedBy = From.SortedBy;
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
  if (Files.Count > 0 && Files.Table->Totalled && Files.Table->Records.size() == static_cast<size_t>(Files.Count)) {
    // Only the marked records are visited: a million unmarked cost a scan of their marks.
    Totals = Files.Table->Whole;
    const uint8_t* Marks = Files.Marks.data();
    const size_t Count = static_cast<size_t>(Files.Count);
    for (const void* At = std::memchr(Marks, 1, Count); At != nullptr;) {
      const size_t Slot = static_cast<size_t>(static_cast<const uint8_t*>(At) - Marks);
      const TFileRecordView& Record = Files.Table->Records[Slot];
      if (IsFolderView(Record)) ++Totals.MarkedFolders;
      else ++Totals.MarkedFiles;
      Totals.MarkedSize += Record.Size;
      At = Slot + 1 < Count ? std::memchr(Marks + Slot + 1, 1, Count - Slot - 1) : nullptr;
    }
    return Totals;
  }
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
