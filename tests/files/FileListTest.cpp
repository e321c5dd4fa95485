/*
 * Exercises the list of files behind a panel: filling it, the five column sorts, marks, totals,
 * lists that share one table, and lists made from directory listings. A record has a slot, its
 * place in the table, and a position, its place in the current order; FilesItem takes a position
 * and its Index gives the slot back, while FilesSetMarked takes a slot. The fixture's cases fill
 * FFiles, sort it and read it back by position. The later cases load listings whole, in runs or as
 * changes merged into an older table, and compare the outcome with an order worked out separately
 * or with a fresh load. The word sort and the load under short memory also run in child processes,
 * since a locale and a memory limit hold for a whole process.
 */
#include "files/FileList.h"
#include "platform/Drives.h"
#include "platform/RunTime.h"

#include "Limits.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The extension is held apart from the name and without its dot: File("beta", "txt") shows as
// beta.txt in FullFileName.
TFileRecord File(const std::string& Name, const std::string& Ext = "", int64_t Size = 0, TDateTime Date = 0,
                 uint32_t Attr = faArchive) {
  TFileRecord R;
  R.Name = Name;
  R.Ext = Ext;
  R.Size = Size;
  R.Date = Date;
  R.Attr = Attr;
  return R;
}

// Only the name and the directory attribute are set; the extension stays empty, so the full name
// of a folder is its name.
TFileRecord Folder(const std::string& Name) {
  TFileRecord R;
  R.Name = Name;
  R.Attr = faDirectory;
  return R;
}

// Gives each case its own created list and frees it afterwards. A second list made inside a case
// is not covered and has to be freed there.
class FileListTest : public ::testing::Test {
 protected:
  void SetUp() override { FilesCreate(FFiles); }
  void TearDown() override { FilesFree(FFiles); }
  // A failed ASSERT leaves only this helper: the case is marked as failed, but its next lines
  // still run, on a shorter list.
  void Add(const std::vector<TFileRecord>& Records) {
    for (const TFileRecord& R : Records) ASSERT_TRUE(FilesAdd(FFiles, R));
  }
  // Slots in the order shown. For c, b, a added and not sorted this is 0, 1, 2; sorted by name it
  // would be 2, 1, 0.
  std::vector<int32_t> Slots() const {
    std::vector<int32_t> Out;
    for (int32_t P = 0; P < FFiles.Count; ++P) Out.push_back(FilesItem(FFiles, P).Index);
    return Out;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> Out;
    for (int32_t P = 0; P < FFiles.Count; ++P) Out.push_back(FullFileName(FilesItem(FFiles, P)));
    return Out;
  }
  TFiles FFiles;
};

using TSort = void (*)(TFiles&, bool);
// The index in this array is also the column number that the merge test prints when two lists
// differ.
const TSort cSorts[] = {FilesSortByName, FilesSortByExt, FilesSortBySize, FilesSortByDate, FilesSortByAttr};

TEST_F(FileListTest, EmptyListAndUnsortedOrder) {
  // Sorting nothing has to work and must leave no order behind: the three records added further
  // down still come out in slots 0, 1, 2.
  for (TSort Sort : cSorts) Sort(FFiles, false);
  TFilesTotals T = FilesTotals(FFiles);
  EXPECT_EQ(std::vector<int64_t>({T.Folders, T.FilesCount, T.MarkedFolders, T.MarkedFiles, T.TotalSize, T.MarkedSize}),
            std::vector<int64_t>(6, 0));
  // A refused position must leave the caller's record untouched, so it starts with a name that can
  // be recognised afterwards.
  TFileRecord Kept = File("kept");
  EXPECT_FALSE(FilesGet(FFiles, 0, Kept));
  EXPECT_EQ(Kept.Name, "kept");

  Add({File("c"), Folder("b"), File("a")});
  EXPECT_EQ(Slots(), (std::vector<int32_t>{0, 1, 2}));
  TFileRecord Got;
  ASSERT_TRUE(FilesGet(FFiles, 2, Got));
  EXPECT_EQ(Got.Name, "a");
  // With three records the valid positions are 0 to 2, so both the first one past the end and a
  // negative one are refused.
  EXPECT_FALSE(FilesGet(FFiles, 3, Got));
  EXPECT_FALSE(FilesGet(FFiles, -1, Got));
}

TEST_F(FileListTest, SortOrdersFoldersFirst) {
  Add({File("beta", "txt", 300, 3), Folder("Zdir"), File("Alpha", "doc", 100, 5), Folder("adir"),
       File("gamma", "", 200, 4), File("delta", "TXT", 50, 1)});
  struct Case {
    TSort Sort;
    bool Ascending;
    std::vector<std::string> Names;
  };
  // Folders lead in both directions, and only the name sort turns them round. Extensions compare
  // without case, so beta.txt and delta.TXT tie by extension and the name decides: beta first
  // going up, delta first going down.
  const Case Cases[] = {
      {FilesSortByName, true, {"adir", "Zdir", "Alpha.doc", "beta.txt", "delta.TXT", "gamma"}},
      {FilesSortByName, false, {"Zdir", "adir", "gamma", "delta.TXT", "beta.txt", "Alpha.doc"}},
      {FilesSortByExt, true, {"adir", "Zdir", "gamma", "Alpha.doc", "beta.txt", "delta.TXT"}},
      {FilesSortByExt, false, {"adir", "Zdir", "delta.TXT", "beta.txt", "Alpha.doc", "gamma"}},
      {FilesSortBySize, true, {"adir", "Zdir", "delta.TXT", "Alpha.doc", "gamma", "beta.txt"}},
      {FilesSortBySize, false, {"adir", "Zdir", "beta.txt", "gamma", "Alpha.doc", "delta.TXT"}},
      {FilesSortByDate, false, {"adir", "Zdir", "Alpha.doc", "gamma", "beta.txt", "delta.TXT"}},
  };
  // The cases run on one list, each starting from the order the one before left, so a result that
  // depended on the earlier order would show here.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Names.back());
    C.Sort(FFiles, C.Ascending);
    EXPECT_EQ(Names(), C.Names);
  }
}

TEST_F(FileListTest, EqualKeysAreDeterministicAndDescendingIsTheExactReverse) {
  Add({File("b"), File("a"), File("b"), File("a"), File("report", "txt"), File("report", "doc"), Folder("f"),
       Folder("F")});
  for (TSort Sort : cSorts) {
    Sort(FFiles, true);
    std::vector<int32_t> Up = Slots();
    Sort(FFiles, false);
    std::vector<int32_t> Down = Slots();
    // An ASSERT, because the iterators below step over the two folders and need at least that many
    // elements.
    ASSERT_EQ(Up.size(), 8u);
    // Folders stay ascending except by name.
    std::vector<int32_t> UpFiles(Up.begin() + 2, Up.end()), DownFiles(Down.begin() + 2, Down.end());
    std::reverse(DownFiles.begin(), DownFiles.end());
    EXPECT_EQ(UpFiles, DownFiles);
  }
  // Equal names fall back to the extension, then to the slot.
  FilesSortByName(FFiles, true);
  // Slots 6 and 7 are the folders f and F, equal but for case. Then come a in 1 and 3, b in 0 and
  // 2, and last report.doc in 5 before report.txt in 4, though it was added later.
  EXPECT_EQ(Slots(), (std::vector<int32_t>{6, 7, 1, 3, 0, 2, 5, 4}));
  FilesSortByName(FFiles, false);
  EXPECT_EQ(Slots(), (std::vector<int32_t>{7, 6, 4, 5, 2, 0, 3, 1}));
}

TEST_F(FileListTest, SizesAndDatesOrderNumerically) {
  // Values that come out wrong when compared as text, where 10000000000 precedes 2000000000 and
  // 1000 precedes 999, or when cut to 32 bits, where 5 << 30 shrinks to 1 << 30 and falls below
  // 2000000000.
  const int64_t Sizes[] = {10000000000, 2000000000, 999, 1000, 0, INT64_MAX, int64_t{5} << 30, 9999999999};
  for (int64_t S : Sizes) Add({File(std::to_string(S), "", S)});
  FilesSortBySize(FFiles, true);
  std::vector<int64_t> Got;
  for (int32_t P = 0; P < FFiles.Count; ++P) Got.push_back(FilesItem(FFiles, P).Size);
  EXPECT_TRUE(std::is_sorted(Got.begin(), Got.end()));

  FilesClear(FFiles);
  // Before 30 Dec 1899 the time of day is a positive fraction: -1.75 is
  // 29 Dec 18:00, later than -1.25 (29 Dec 6:00) though the number is smaller.
  const TDateTime Dates[] = {EncodeDateTime(2024, 1, 1, 0, 0, 0), EncodeDateTime(1970, 1, 1, 0, 0, 0),
                             EncodeDateTime(1899, 12, 29, 18, 0, 0), EncodeDateTime(1899, 12, 29, 6, 0, 0),
                             EncodeDateTime(1850, 6, 1, 12, 0, 0), 0.0, EncodeDateTime(2107, 12, 31, 23, 59, 58)};
  // The digit in each name is the index in Dates, so the expected list reads as years: d4 is 1850,
  // d3 and d2 are the morning and evening of 29 Dec 1899, d5 is the zero date, then 1970, 2024 and
  // 2107.
  for (size_t I = 0; I < std::size(Dates); ++I) Add({File("d" + std::to_string(I), "", 0, Dates[I])});
  FilesSortByDate(FFiles, true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"d4", "d3", "d2", "d5", "d1", "d0", "d6"}));
}

// The attribute texts in the word sort, where the hyphens weigh almost
// nothing: ---- -a-- -ah- --h- r--- ra-- ---s.
TEST_F(FileListTest, AttributesSortByTheirText) {
  // Each file is named after the letters its attributes show. With the hyphens nearly weightless
  // the letters alone decide: nothing, a, ah, h, r, ra, s. A plain byte comparison would put ---s
  // second, since a hyphen is smaller than a letter.
  Add({File("sys", "", 0, 0, faSysFile), File("ra", "", 0, 0, faArchive | faReadOnly), File("none", "", 0, 0, 0),
       File("r", "", 0, 0, faReadOnly), File("ah", "", 0, 0, faArchive | faHidden), File("a", "", 0, 0, faArchive),
       File("h", "", 0, 0, faHidden), Folder("dir")});
  FilesSortByAttr(FFiles, true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"dir", "none", "a", "ah", "h", "r", "ra", "sys"}));
}

// The reference names in the order the system's word sort gives them under
// a Russian locale; names that differ only in case are equal keys. The list
// must come out so under any locale: the test runs itself again under two.
TEST(WordSort, NamesInTheSystemsOrder) {
  const std::vector<std::string> Expected = {"!bang", "_x", "~tilde", "10abc", "1abc", "2abc", "a", "A",
                                             "b", "B", "coop", "Coop", "co-op", "its", "it's", "zebra",
                                             "еж", "ёж", "Жук", "Яблоко", "яблоко"};
  const std::vector<std::string> Listed = {"co-op", "coop", "Coop", "b", "a", "B", "A", "_x", "1abc", "10abc", "2abc",
                                           "Яблоко", "яблоко", "ёж", "еж", "Жук", "zebra", "~tilde", "!bang",
                                           "it's", "its"};
  TFiles Files;
  FilesCreate(Files);
  for (const std::string& Name : Listed) ASSERT_TRUE(FilesAdd(Files, File(Name)));
  FilesSortByName(Files, true);
  // Both sides are folded before the comparison, so pairs such as a and A match whichever of the
  // two comes first.
  auto Folded = [](const std::vector<std::string>& Names) {
    std::vector<std::u32string> Out;
    for (const std::string& N : Names) Out.push_back(FoldedCodePoints(N));
    return Out;
  };
  std::vector<std::string> Sorted;
  for (int32_t P = 0; P < Files.Count; ++P) Sorted.push_back(FilesItem(Files, P).Name);
  FilesFree(Files);
  EXPECT_EQ(Folded(Sorted), Folded(Expected)) << ::testing::PrintToString(Sorted);

  // Each run ascends strictly: symbols in their order before digits and
  // letters, hyphen and apostrophe only as a tie-break.
  const std::vector<std::vector<std::string>> Runs = {
      {"!", "#", "$", "&", "(", "@", "[", "_", "{", "~", "+", "=", "0", "a"},
      {"coa", "coop", "co-op", "cop"},
      {"ita", "its", "it's", "itt"},
      {"!x", "dash", "-dash", "dz", "quote", "'quote", "quotes"},
      {"file1", "file10", "file9"},
      {"zz", "а"},
      // A name's stand-ins sort as the characters they show; a private-use
      // character that a name really holds sorts as itself.
      {NativeNameToWin("a!b"), NativeNameToWin("a:b"), NativeNameToWin("a\\b"), "a_b", "aa",
       NativeNameToWin("a\xEF\x81\x9C" "b")},
  };
  // Checking neighbours is enough for a run that ascends strictly. The direct comparison and the
  // stored keys are tested on the same pairs because they have to agree. In the last run the
  // literal is split before its b, as b is a hex digit and would otherwise be read as part of the
  // escape.
  for (const auto& Run : Runs)
    for (size_t I = 1; I < Run.size(); ++I) {
      SCOPED_TRACE(Run[I - 1] + " < " + Run[I]);
      EXPECT_LT(CompareText(Run[I - 1], Run[I]), 0);
      EXPECT_LT(SortKey(Run[I - 1]), SortKey(Run[I]));
    }

  // The child ends here; without this return each child would start children of its own without
  // end.
  if (std::getenv("WORD_SORT_CHILD") != nullptr) return;
  for (const char* Locale : {"C.UTF-8", "ru_RU.UTF-8", "ru_UA.UTF-8", "en_US.UTF-8"}) {
    SCOPED_TRACE(Locale);
    pid_t Child = fork();
    // The variables are set before execl because the new program takes over this environment, and
    // LC_ALL overrides the other locale settings. Starting the program afresh lets it set up its
    // locale from the beginning, which a bare fork would not do.
    if (Child == 0) {
      setenv("LC_ALL", Locale, 1);
      setenv("WORD_SORT_CHILD", "1", 1);
      // /proc/self/exe is this very test program; the second argument is only the name it sees for
      // itself. The filter keeps the child to the word sort tests.
      execl("/proc/self/exe", "files_tests", "--gtest_filter=WordSort.*", "--gtest_brief=1", nullptr);
      // Reached only if execl fails. The code is not 0, so the parent's check fails, and _exit
      // leaves the buffers and exit handlers copied from the parent alone.
      _exit(127);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    // A child that a signal killed has no exit code, so WIFEXITED is asked first. Google Test's
    // own result, 0 when all passed, is expected to come through as the exit code.
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  }
}

TEST_F(FileListTest, KeysFollowChangesOfTheRecords) {
  Add({File("b", "zz"), File("d", "aa")});
  // Two sorts by one column, so that the keys already exist when the next records arrive.
  FilesSortByExt(FFiles, true);
  FilesSortByExt(FFiles, false);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.zz", "d.aa"}));
  // A record added after a sort has no key yet: the next sort must make one.
  Add({File("a", "mm"), Folder("c")});
  FilesSortByExt(FFiles, true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"c", "d.aa", "a.mm", "b.zz"}));
  FilesSortByName(FFiles, true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"c", "a.mm", "b.zz", "d.aa"}));
  // Clearing has to drop the keys too. Slots 0 and 1 held b and d, so with those keys left the new
  // y and x would stay in the order y, x instead of x, y.
  FilesClear(FFiles);
  Add({File("y"), File("x")});
  FilesSortByName(FFiles, true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"x", "y"}));
  FilesSortByName(FFiles, false);
  EXPECT_EQ(Names(), (std::vector<std::string>{"y", "x"}));
}

TEST_F(FileListTest, TotalsAndMarksAcrossSorts) {
  Add({File("a", "", 100), File("b", "", 200), File("c", "", 50), Folder("d"),
       File("big", "", int64_t{3} << 30), File("big2", "", int64_t{3} << 30)});
  // Slots, not positions: a, b and the folder d. That gives two marked files of 100 + 200 bytes
  // and one marked folder.
  for (int32_t Slot : {0, 1, 3}) FilesSetMarked(FFiles, Slot, true);
  TFilesTotals T = FilesTotals(FFiles);
  EXPECT_EQ(T.Folders, 1);
  EXPECT_EQ(T.FilesCount, 5);
  EXPECT_EQ(T.MarkedFolders, 1);
  EXPECT_EQ(T.MarkedFiles, 2);
  // The two big files are 3 GiB each, so the sum, and not only a single size, goes past 32 bits.
  EXPECT_EQ(T.TotalSize, 350 + (int64_t{6} << 30));
  EXPECT_EQ(T.MarkedSize, 300);
  // A mark belongs to its record and not to a row: after two sorts the three marks must still be
  // there, neither lost nor doubled.
  FilesSortBySize(FFiles, false);
  FilesSortByName(FFiles, false);
  int Marked = 0;
  for (int32_t P = 0; P < FFiles.Count; ++P) Marked += FilesItem(FFiles, P).Marked;
  EXPECT_EQ(Marked, 3);
}

// The totals of a loaded listing, kept with its records, follow each list's
// own marks, and a record added afterwards counts.
TEST(FilesTotals, LoadedListingsCountTheirOwnMarks) {
  // Brackets stand for a folder. The two dot entries get no record, so the seven texts make five
  // records: two folders and three files.
  const char* const Texts[] = {"[.]", "[..]", "[Docs]", "a.txt", "b.bin", "[Src]", "c"};
  const int64_t Sizes[] = {0, 0, 0, 100, int64_t{5} << 30, 0, 7};
  TDirListing Listing;
  for (size_t I = 0; I < std::size(Texts); ++I) {
    TDirEntry E;
    E.Text = Texts[I];
    E.MetaValid = true;
    E.Kind = Texts[I][0] == '[' ? TEntryKind::Folder : TEntryKind::File;
    E.Attr = Texts[I][0] == '[' ? faDirectory : faArchive;
    E.Size = Sizes[I];
    Listing.Entries.push_back(E);
  }
  TFiles Files, Other;
  ASSERT_EQ(FilesLoad(Files, std::move(Listing)), 0);
  // Shared before anything is marked, so both lists start from the same table without marks and
  // part only through the calls below.
  FilesShare(Other, Files);
  // Looks the slot up by name, as the dropped dot entries keep the index in Texts from being the
  // slot. It searches Files alone, yet its result also serves Other, because both use one table at
  // that point.
  auto SlotOf = [&](const std::string& Name) {
    for (int32_t Slot = 0; Slot < Files.Count; ++Slot)
      if (FullFileName(FilesItem(Files, Slot)) == Name) return FilesItem(Files, Slot).Index;
    return -1;
  };
  FilesSetMarked(Files, SlotOf("b.bin"), true);
  FilesSetMarked(Files, SlotOf("Src"), true);
  FilesSetMarked(Other, SlotOf("c"), true);
  struct TCase {
    const char* What;
    const TFiles& List;
    TFilesTotals Expected;
  };
  // The sizes add up to 100 + 5 GiB + 7 in both lists, as they have the same records. Only the
  // marked figures differ: b.bin and Src here, c there.
  const TCase Cases[] = {
      {"marked here", Files, {2, 3, 1, 1, (int64_t{5} << 30) + 107, int64_t{5} << 30}},
      {"marked in the other", Other, {2, 3, 0, 1, (int64_t{5} << 30) + 107, 7}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const TFilesTotals T = FilesTotals(C.List);
    EXPECT_EQ(T.Folders, C.Expected.Folders);
    EXPECT_EQ(T.FilesCount, C.Expected.FilesCount);
    EXPECT_EQ(T.MarkedFolders, C.Expected.MarkedFolders);
    EXPECT_EQ(T.MarkedFiles, C.Expected.MarkedFiles);
    EXPECT_EQ(T.TotalSize, C.Expected.TotalSize);
    EXPECT_EQ(T.MarkedSize, C.Expected.MarkedSize);
  }
  // Other now has d with its 1000 bytes, so the 107 beyond the 5 GiB become 1107, while Files
  // keeps its old total.
  ASSERT_TRUE(FilesAdd(Other, File("d", "", 1000)));
  const TFilesTotals Added = FilesTotals(Other);
  EXPECT_EQ(Added.FilesCount, 4);
  EXPECT_EQ(Added.TotalSize, (int64_t{5} << 30) + 1107);
  EXPECT_EQ(FilesTotals(Files).TotalSize, (int64_t{5} << 30) + 107);
  FilesFree(Files);
  FilesFree(Other);
}

TEST_F(FileListTest, GrowsPastTheOldCapacity) {
  // The names are added backwards, f19999 first and f0 last, so the sort has to move records
  // across the whole list.
  for (int I = 0; I < 20000; ++I) ASSERT_TRUE(FilesAdd(FFiles, File("f" + std::to_string(19999 - I))));
  EXPECT_EQ(FFiles.Count, 20000);
  FilesSortByName(FFiles, true);
  std::vector<int32_t> S = Slots();
  std::sort(S.begin(), S.end());
  // The sorted slots must be exactly 0 to 19999: a gap would be a lost record, a repeated number a
  // doubled one.
  for (int32_t I = 0; I < 20000; ++I) ASSERT_EQ(S[I], I);
  EXPECT_EQ(FilesItem(FFiles, 0).Name, "f0");
  EXPECT_EQ(FilesTotals(FFiles).FilesCount, 20000);
}

// Enough records for the sort to run in parts on threads, with many ties
// across the parts' borders.
TEST_F(FileListTest, SortInPartsKeepsOrderAndTies) {
  // 12295 records. Names repeat every 5, extensions every 3 and sizes every 7, so each combination
  // returns after 105 records, about 117 times in all, and only the slot can settle those ties.
  const int Count = 3 * 4096 + 7;
  for (int I = 0; I < Count; ++I)
    ASSERT_TRUE(FilesAdd(FFiles, File("f" + std::to_string(I % 5), std::string(1, char('a' + I % 3)), I % 7)));
  for (TSort Sort : {FilesSortBySize, FilesSortByExt}) {
    Sort(FFiles, true);
    std::vector<int32_t> Up = Slots();
    for (int32_t P = 1; P < Count; ++P) {
      const TFileRecord A = FilesItem(FFiles, P - 1), B = FilesItem(FFiles, P);
      // Extensions here are a single letter, so their first character is the whole key.
      ASSERT_LE(Sort == FilesSortBySize ? A.Size : A.Ext[0], Sort == FilesSortBySize ? B.Size : B.Ext[0]) << P;
    }
    // There are no folders in this list, so the descending order must be the exact reverse, down
    // to the ties.
    Sort(FFiles, false);
    std::vector<int32_t> Down = Slots();
    std::reverse(Down.begin(), Down.end());
    EXPECT_EQ(Up, Down);
  }
}

// A listing is stored whole or not at all: memory that runs out part-way
// leaves the list as it was, never records that look like the whole folder.
TEST_F(FileListTest, LoadStoresAListingWholeOrNotAtAll) {
  MC_SKIP_UNDER_ADDRESS_LIMIT();
  // The limit on address space holds for the whole process, so the work is done in a child and the
  // other tests keep their memory.
  if (!InChild()) {
    EXPECT_TRUE(PassesInChild("FileListTest.LoadStoresAListingWholeOrNotAtAll"));
    return;
  }
  constexpr size_t cEntries = 20000;
  std::string Texts;
  // Offsets and not pointers, because Texts moves its buffer as it grows. The names come to about
  // 3 MB in all.
  std::vector<size_t> Ends;
  for (size_t I = 0; I < cEntries; ++I) {
    Texts += std::string(150, 'n') + std::to_string(I) + ".txt";
    Ends.push_back(Texts.size());
  }
  int Failures = 0;
  // 48 rounds, from 256 KiB to 12 MiB, so that memory runs out at different points of the load.
  for (rlim_t Headroom = 256 << 10; Headroom <= (rlim_t{12} << 20); Headroom += 256 << 10) {
    SCOPED_TRACE(Headroom);
    // Built anew in each round, since the load takes the listing by move. The entries are views
    // into the buffer held in Listing.Texts, so that buffer has to be there as long as they are
    // read.
    TDirListing Listing;
    Listing.Texts.emplace_back(new char[Texts.size()]);
    std::copy(Texts.begin(), Texts.end(), Listing.Texts.back().get());
    Listing.Entries.resize(cEntries);
    for (size_t I = 0; I < cEntries; ++I) {
      const size_t Start = I == 0 ? 0 : Ends[I - 1];
      Listing.Entries[I].Text = std::string_view(Listing.Texts.back().get() + Start, Ends[I] - Start);
      Listing.Entries[I].MetaValid = true;
      Listing.Entries[I].Attr = faArchive;
    }
    FilesClear(FFiles);
    Add({File("before", "txt")});
    // The limit stands for the load alone. It is lifted before the checks, which allocate memory
    // themselves.
    LimitAddressSpace(Headroom);
    const int Error = FilesLoad(FFiles, std::move(Listing));
    LimitAddressSpace(RLIM_INFINITY);
    if (Error == 0) {
      EXPECT_EQ(FFiles.Count, static_cast<int32_t>(cEntries));
    } else {
      ++Failures;
      EXPECT_EQ(Error, ENOMEM);
      EXPECT_EQ(Names(), std::vector<std::string>{"before.txt"});
    }
  }
  // Without at least one failure the branch that matters would never have run and the test would
  // prove nothing.
  EXPECT_GT(Failures, 0) << "the smallest headroom must not be enough";
}

// Two lists over one table: each keeps its own marks and order; adding to a
// shared list gives it its own table and leaves the other as it was.
TEST_F(FileListTest, SharedRecordsKeepMarksAndOrderApart) {
  Add({File("b", "txt", 20), Folder("dir"), File("a", "zip", 10)});
  FilesSortByName(FFiles, true);
  TFiles Other;
  FilesCreate(Other);
  FilesShare(Other, FFiles);
  EXPECT_EQ(Other.Table.get(), FFiles.Table.get());
  // Sharing takes over the order as well: a was added last but stands behind the folder without a
  // sort of Other.
  EXPECT_EQ(FilesItem(Other, 1).Name, "a");

  // Slot 0 is b.txt, which the name sort has put at position 2.
  FilesSetMarked(FFiles, 0, true);
  FilesSortBySize(Other, false);
  EXPECT_TRUE(FilesItem(FFiles, 2).Marked);
  EXPECT_EQ(FilesTotals(Other).MarkedFiles, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"dir", "a.zip", "b.txt"}));
  std::vector<std::string> OtherNames;
  for (int32_t P = 0; P < Other.Count; ++P) OtherNames.push_back(FullFileName(FilesItem(Other, P)));
  EXPECT_EQ(OtherNames, (std::vector<std::string>{"dir", "b.txt", "a.zip"}));

  // The first change to a shared table gives this list a table of its own; FFiles must still count
  // three records.
  ASSERT_TRUE(FilesAdd(Other, File("c")));
  EXPECT_NE(Other.Table.get(), FFiles.Table.get());
  EXPECT_EQ(FFiles.Count, 3);
  FilesSortByName(Other, true);
  OtherNames.clear();
  for (int32_t P = 0; P < Other.Count; ++P) OtherNames.push_back(FullFileName(FilesItem(Other, P)));
  EXPECT_EQ(OtherNames, (std::vector<std::string>{"dir", "a.zip", "b.txt", "c"}));
  FilesFree(Other);
  // Read after Other is freed: the records must live on for the list that still uses them.
  EXPECT_EQ(Names(), (std::vector<std::string>{"dir", "a.zip", "b.txt"}));
}

// A listing's records: dot entries and vanished folders left out, an
// unreadable file kept and reported, the name order made from keys.
TEST_F(FileListTest, LoadsAListing) {
  const char* const Texts[] = {"[.]", "[..]", "b.txt", "[Gone]", "[Docs]", "A.txt", "locked.bin"};
  std::vector<TDirEntry> Entries;
  for (const char* Text : Texts) {
    TDirEntry E;
    E.Text = Text;
    E.MetaValid = true;
    E.Kind = Text[0] == '[' ? TEntryKind::Folder : TEntryKind::File;
    E.Attr = Text[0] == '[' ? faDirectory : faArchive;
    E.Size = 5;
    Entries.push_back(E);
  }
  // [Gone] has no valid data and no error, which stands for an entry that vanished, and gets no
  // record. locked.bin has no valid data but an error code, so it stays in the list and the code
  // is reported.
  Entries[3].MetaValid = false;
  Entries[6].MetaValid = false;
  Entries[6].MetaError = EACCES;
  TDirListing Listing;
  Listing.Entries = Entries;
  // Takes away an error left over from before, so that the next IOResult can only show what the
  // load reported.
  IOResult();
  ASSERT_EQ(FilesLoad(FFiles, std::move(Listing)), 0);
  EXPECT_EQ(IOResult(), EACCES);
  EXPECT_EQ(FFiles.Count, 4);
  FilesSortByName(FFiles, true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Docs", "A.txt", "b.txt", "locked.bin"}));
  // The entry says 5 bytes, but without valid data the size is not believed. Only b.txt and A.txt
  // count, 2 * 5 = 10; the 5 given for the folder Docs is not in the total.
  EXPECT_EQ(FilesItem(FFiles, 3).Size, 0);
  EXPECT_EQ(FilesTotals(FFiles).TotalSize, 10);
}

// A large listing, cut into runs of many sizes and handed over out of turn,
// or loaded whole: the name order is that of the keys, name then extension,
// ties by slot, with names that share long beginnings of their keys, differ
// only in case, accents, hyphens or apostrophes, or repeat outright.
TEST(FilesLoader, NameOrderOfManyRunsIsThatOfTheKeys) {
  const char* const Stems[] = {"aaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaab", "File", "file", "FILE", "co-op", "coop",
                               "it's", "its", "ёлка", "елка", "Ёлка", "résumé", "resume", "x", "", "10", "9"};
  const char* const Exts[] = {".txt", ".TXT", "", ".tar.gz", ".t-xt", ".ё"};
  std::vector<std::string> Texts;
  // Every seventh text goes without a number, so whole names repeat. Text 105 has neither stem nor
  // number, which leaves .ё, and becomes n.ё so as not to begin with a dot. Every fiftieth is a
  // folder, 600 in all.
  for (int I = 0; I < 30000; ++I) {
    std::string Text = Stems[I % std::size(Stems)];
    if (I % 7 != 0) Text += std::to_string(I % 1000);
    Text += Exts[I / 3 % std::size(Exts)];
    if (Text.empty() || Text[0] == '.') Text = "n" + Text;
    if (I % 50 == 0) Text = "[" + Text + "]";
    Texts.push_back(Text);
  }
  std::vector<TDirEntry> Entries(Texts.size());
  for (size_t I = 0; I < Texts.size(); ++I) {
    Entries[I].Text = Texts[I];
    Entries[I].MetaValid = true;
    const bool Folder = Texts[I][0] == '[';
    Entries[I].Kind = Folder ? TEntryKind::Folder : TEntryKind::File;
    Entries[I].Attr = Folder ? faDirectory : faArchive;
  }
  // Run sizes from empty to thousands; runs given in reverse.
  std::vector<std::pair<size_t, size_t>> Runs;
  // The sizes go 0, 1, 8, 57, 400, 201, 1408 and so on. The + 1 gets the loop away from the empty
  // first run, and min cuts the last run off at the end of the entries.
  for (size_t At = 0, Size = 0; At < Entries.size(); At += Size, Size = (Size * 7 + 1) % 2600)
    Runs.emplace_back(At, std::min(Size, Entries.size() - At));
  for (bool Hooked : {true, false}) {
    SCOPED_TRACE(Hooked ? "runs" : "whole");
    TFiles Files;
    TDirListing Listing;
    if (Hooked) {
      TFilesLoader Loader;
      const TListingHook Hook = Loader.Hook();
      // R-- in the condition makes the body see the last index first and 0 last. R tells the
      // loader where a run belongs, as the order of the calls does not.
      for (size_t R = Runs.size(); R-- > 0;) Hook(R, Entries.data() + Runs[R].first, Runs[R].second);
      // The listing handed over here is empty, so every record must have come through the hook.
      ASSERT_EQ(Loader.Load(Files, std::move(Listing)), 0);
    } else {
      Listing.Entries = Entries;
      ASSERT_EQ(FilesLoad(Files, std::move(Listing)), 0);
    }
    const TFileTable& Table = *Files.Table;
    ASSERT_EQ(Table.Records.size(), Texts.size());
    // A pair compares its first member and then its second, that is name, then extension. The
    // stable sort over rising slots leaves equal pairs in slot order.
    std::vector<std::pair<std::string, std::string>> Keys;
    for (const TFileRecordView& R : Table.Records) Keys.emplace_back(SortKey(R.Name), SortKey(R.Ext));
    std::vector<int32_t> Expected(Keys.size());
    for (size_t I = 0; I < Expected.size(); ++I) Expected[I] = static_cast<int32_t>(I);
    std::stable_sort(Expected.begin(), Expected.end(), [&](int32_t A, int32_t B) { return Keys[A] < Keys[B]; });
    // This index goes by keys alone, with folders among the files; they are parted only in the
    // order by column.
    EXPECT_EQ(Table.ByName, Expected);
    // By type: the folders by name, then the files by extension, by name within one.
    auto IsFolder = [&](int32_t Slot) { return (Table.Records[Slot].Attr & faDirectory) != 0; };
    std::stable_partition(Expected.begin(), Expected.end(), IsFolder);
    const auto FirstFile = std::find_if_not(Expected.begin(), Expected.end(), IsFolder);
    // Only the extension is compared. The files are already in name order, and the stable sort
    // keeps that within one extension.
    std::stable_sort(FirstFile, Expected.end(), [&](int32_t A, int32_t B) { return Keys[A].second < Keys[B].second; });
    FilesSortByExt(Files, true);
    EXPECT_EQ(Files.Order, Expected);
    FilesFree(Files);
  }
}

// A few names changed on disk: the list made from the old one and a listing
// of just those names sorts, by every column both ways, as a fresh load of
// the folder does; the old list stays whole, and every record that stayed
// is found at its new slot.
TEST(FilesMerge, ChangedNamesGiveWhatAFreshLoadGives) {
  struct TCase {
    const char* What;
    std::function<void(const fs::path&)> Change;
    // Has to name everything that Change touches, as the merge learns of nothing else; a rename
    // therefore gives both the old and the new name.
    std::vector<std::string> Names;
  };
  const TCase Cases[] = {
      {"made, with an extension between the others",
       [](const fs::path& D) {
         WriteText(D / "new.md", "12345");
         WriteText(D / "Ёлка.TXT", "1");
         fs::create_directory(D / "Added");
       },
       {"new.md", "Ёлка.TXT", "Added"}},
      {"removed, an extension with them",
       [](const fs::path& D) {
         fs::remove(D / "photo.JPG");
         fs::remove(D / "b.txt");
         fs::remove(D / "Docs");
       },
       {"photo.JPG", "b.txt", "Docs"}},
      {"grown, and a file become a folder",
       [](const fs::path& D) {
         WriteText(D / "a.txt", "grown to many bytes");
         fs::remove(D / "thing");
         fs::create_directory(D / "thing");
       },
       {"a.txt", "thing"}},
      {"renamed", [](const fs::path& D) { fs::rename(D / "Отчёт.docx", D / "0.docx"); }, {"Отчёт.docx", "0.docx"}},
      {"reported but not there", [](const fs::path&) {}, {"never.txt", "[a]"}},
  };
  auto Load = [](const fs::path& D, TFiles& Files) {
    TDirListing Listing;
    ASSERT_EQ(ListDirectory(D.string(), Listing), 0);
    ASSERT_EQ(FilesLoad(Files, std::move(Listing)), 0);
    FilesSortByName(Files, true);
  };
  // Brackets and the size are part of the text, so that a file turned into a folder or a file that
  // grew shows as a difference.
  auto Shown = [](const TFiles& Files) {
    std::vector<std::string> Out;
    for (int32_t P = 0; P < Files.Count; ++P) {
      const TFileRecord R = FilesItem(Files, P);
      Out.push_back((IsFolder(R) ? "[" + R.Name + "]" : FullFileName(R)) + " " + std::to_string(R.Size));
    }
    return Out;
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const fs::path D = MakeTempFolder(fs::temp_directory_path());
    for (const char* Name : {"a.txt", "b.txt", "c", "photo.JPG", "Отчёт.docx", "thing", ".hidden"}) WriteText(D / Name, Name);
    fs::create_directory(D / "Docs");
    fs::create_directory(D / "zeta");
    TFiles Old, Merged, Fresh;
    FilesCreate(Old);
    Load(D, Old);
    // Taken before the folder changes, to prove later that the merge left the old list alone.
    const std::vector<std::string> Before = Shown(Old);

    C.Change(D);
    TDirListing Listing;
    ASSERT_EQ(ListNames(D.string(), C.Names, Listing), 0);
    std::vector<int32_t> Moved;
    // Moved gets one number for each old slot: the record's slot in the merged table, or -1 if its
    // name was among those reported.
    ASSERT_EQ(FilesMerge(Merged, *Old.Table, C.Names, std::move(Listing), Moved), 0);
    FilesCreate(Fresh);
    Load(D, Fresh);
    for (size_t Column = 0; Column < std::size(cSorts); ++Column)
      for (bool Ascending : {true, false}) {
        cSorts[Column](Merged, Ascending);
        cSorts[Column](Fresh, Ascending);
        EXPECT_EQ(Shown(Merged), Shown(Fresh)) << "column " << Column << (Ascending ? " +" : " -");
      }
    EXPECT_EQ(Shown(Old), Before);
    ASSERT_EQ(Moved.size(), static_cast<size_t>(Old.Count));
    for (int32_t Slot = 0; Slot < Old.Count; ++Slot) {
      const TFileRecordView& R = Old.Table->Records[Slot];
      // Puts the name together as it is on disk, photo and JPG to photo.JPG, to find it among the
      // reported names.
      const std::string Whole = R.Ext.empty() ? std::string(R.Name) : std::string(R.Name) + "." + std::string(R.Ext);
      const bool Changed = std::find(C.Names.begin(), C.Names.end(), Whole) != C.Names.end();
      // A reported name counts as changed even if it is still there: a.txt has only grown, but its
      // old record is replaced and not moved.
      if (Changed) {
        EXPECT_EQ(Moved[Slot], -1) << Whole;
      } else {
        ASSERT_GE(Moved[Slot], 0) << Whole;
        EXPECT_EQ(Merged.Table->Records[Moved[Slot]].Name, R.Name);
      }
    }
    FilesFree(Old);
    FilesFree(Merged);
    FilesFree(Fresh);
    fs::remove_all(D);
  }
}

}  // namespace
