// The panel at the system's limits: memory running out during a reload, a
// file size limit.

#include "Limits.h"
#include "PanelFixture.h"
#include "TempFiles.h"

#include "files/FileOps.h"

#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>

#include <functional>

// Memory that runs out anywhere in a reload ends it as a folder that cannot
// be read: one message, a panel whose rows are its records, and a program
// that goes on. The headroom grows in small steps, so that the failure falls
// in different parts of the reload, and at last not at all.
TEST_F(PanelTest, ReloadOutOfMemoryIsAFailedRead) {
  MC_SKIP_UNDER_ADDRESS_LIMIT();
  if (!InChild()) {
    EXPECT_TRUE(PassesInChild("PanelTest.ReloadOutOfMemoryIsAFailedRead"));
    return;
  }
  constexpr int cEntries = 10000;
  Folder("big");
  {
    const std::string Long(200, 'n');
    const std::string Dir = (Base / "c" / "work" / "big").string();
    for (int I = 0; I < cEntries; ++I)
      close(open((Dir + "/" + Long + std::to_string(I) + ".txt").c_str(), O_CREAT | O_WRONLY, 0644));
  }
  File("x.txt");
  Start();
  const int WorkEntries = Left().Files().Count;
  int Failures = 0;
  for (rlim_t Headroom = 512 << 10; Headroom <= (rlim_t{8} << 20); Headroom += 512 << 10) {
    SCOPED_TRACE(Headroom);
    Boxes.clear();
    LimitAddressSpace(Headroom);
    Left().ChangeDirectory("C:\\work\\big\\");
    LimitAddressSpace(RLIM_INFINITY);
    const TFiles& Files = Left().Files();
    EXPECT_EQ(Left().lvFiles->RowCount(), Files.Count + 1);
    if (Boxes.empty()) {
      EXPECT_EQ(Left().Path(), "C:\\work\\big\\");
      EXPECT_EQ(Files.Count, cEntries);
    } else {
      ++Failures;
      ASSERT_EQ(Boxes.size(), 1u);
      EXPECT_EQ(Boxes[0].Text, "Не удалось прочитать папку \"C:\\work\\big\\\"");
      // Given up before the records went, the panel stays where it was;
      // after, it shows the folder empty.
      if (Left().Path() == "C:\\work\\") {
        EXPECT_EQ(Files.Count, WorkEntries);
      } else {
        EXPECT_EQ(Left().Path(), "C:\\work\\big\\");
        EXPECT_EQ(Files.Count, 0);
      }
    }
    Boxes.clear();
    Left().ChangeDirectory("C:\\work\\");
    ASSERT_TRUE(Boxes.empty());
    ASSERT_EQ(Left().Files().Count, WorkEntries);
  }
  EXPECT_GT(Failures, 0) << "the smallest headroom must not be enough";
  Left().ChangeDirectory("C:\\work\\big\\");
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(Left().Files().Count, cEntries);
}

// The toolkit lays out every row of a list in a table it allocates without
// a check; a list with no room for its rows shows none instead of crashing.
TEST(ListViewLimits, RowsWithoutRoomAreRefused) {
  MC_SKIP_UNDER_ADDRESS_LIMIT();
  if (!InChild()) {
    EXPECT_TRUE(PassesInChild("ListViewLimits.RowsWithoutRoomAreRefused"));
    return;
  }
  TestApp();
  QWidget Window;
  auto* List = new TListView(&Window);
  List->AddColumn("Имя•", 150, 80);
  List->OnGetRow = [](int Row, TListRow& Out) { Out.Caption = std::to_string(Row); };
  Window.resize(300, 200);
  Window.show();
  // A new listing's rows, and a refreshed listing's.
  const std::function<bool(int)> Setters[] = {[&](int Count) { return List->SetRowCount(Count); },
                                              [&](int Count) { return List->ReplaceRows(Count, 0); }};
  for (const auto& Set : Setters) {
    ASSERT_TRUE(List->SetRowCount(10));
    List->SetItemFocused(0);
    LimitAddressSpace(rlim_t{2} << 20);
    const bool Shown = Set(3000000);
    List->SetItemFocused(0);
    List->viewport()->repaint();
    LimitAddressSpace(RLIM_INFINITY);
    EXPECT_FALSE(Shown);
    EXPECT_EQ(List->RowCount(), 0);
    EXPECT_TRUE(Set(3000000));
    List->SetItemFocused(2999999);
    EXPECT_EQ(List->ItemFocused(), 2999999);
  }
}

namespace {

// Every entry under Folder, as paths from it.
std::set<std::string> Tree(const fs::path& Folder) {
  std::set<std::string> Out;
  for (const auto& Entry : fs::recursive_directory_iterator(Folder)) Out.insert(fs::relative(Entry.path(), Folder).string());
  return Out;
}

}  // namespace

// Under a file size limit, a copy that would pass it fails as any failed
// copy: the message, no partial file at the destination, the source as it
// was, and the program goes on. D: is on another file system, so that a
// move copies.
TEST_F(PanelTest, WritesPastTheFileSizeLimitFail) {
  if (!InChild()) {
    EXPECT_TRUE(PassesInChild("PanelTest.WritesPastTheFileSizeLimitFail"));
    return;
  }
  const fs::path Other = MakeTempFolder("/dev/shm");
  struct TRemove {
    fs::path Path;
    ~TRemove() { fs::remove_all(Path); }
  } Remove{Other};
  struct stat Here, There;
  if (stat(Base.c_str(), &Here) != 0 || stat(Other.c_str(), &There) != 0 || Here.st_dev == There.st_dev)
    GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  SetDriveTable({{'C', (Base / "c").string()}, {'D', Other.string()}});
  constexpr size_t cBig = 4 << 20;
  File("big.bin", cBig);
  Folder("tree");
  File("tree/small.txt", 10);
  File("tree/big.bin", cBig);
  Start();
  Right().ChangeDirectory("D:\\");
  Left().Activate();
  LimitFileSize(1 << 20);

  EXPECT_EQ(CopyOneFile("C:\\work\\big.bin", "D:\\big.bin", false), foCopyFailed);
  EXPECT_EQ(MoveOneFile("C:\\work\\big.bin", "D:\\big.bin"), foCopyFailed);
  EXPECT_TRUE(Tree(Other).empty());

  const char* const cTreeFailed = "\"tree\\big.bin\" — Ошибка при копировании";
  struct TCase {
    const char* Caption;
    const char* Ext;
    uint16_t Key;
    const char* Into;
    const char* Message;
    std::set<std::string> Left;   // at D: afterwards
  };
  const TCase Cases[] = {
      {"big", "bin", VK_F5, "D:\\big.bin", "Ошибка при копировании", {}},
      {"big", "bin", VK_F6, "D:\\big.bin", "Ошибка при копировании", {}},
      // The tree's small file is copied, its big one not even in part.
      {"[tree]", "", VK_F5, "D:\\tree", cTreeFailed, {"tree", "tree/small.txt"}},
      // A move keeps its source whole and takes its partial copy back.
      {"[tree]", "", VK_F6, "D:\\moved", cTreeFailed, {"tree", "tree/small.txt"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Caption) + (C.Key == VK_F5 ? " F5" : " F6"));
    Boxes.clear();
    Cursor(Left(), RowNamed(Left(), C.Caption, C.Ext));
    AnswerQuery(C.Into);
    Key(Left(), C.Key);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, C.Message);
    EXPECT_EQ(Tree(Other), C.Left);
    EXPECT_EQ(fs::file_size(Base / "c" / "work" / "big.bin"), cBig);
    EXPECT_EQ(fs::file_size(Base / "c" / "work" / "tree" / "big.bin"), cBig);
    EXPECT_EQ(fs::file_size(Base / "c" / "work" / "tree" / "small.txt"), 10u);
  }
  LimitFileSize(RLIM_INFINITY);
}

// A folder whose native path would pass the system's limit cannot be
// entered: the read-error message, as for any folder that cannot be read,
// and the panel stays where it was.
TEST_F(PanelTest, FolderPastThePathLimitGivesTheReadError) {
  const std::string Part(250, 'p');
  std::string Native = (Base / "c" / "work").string(), Win = "C:\\work\\";
  int Dir = open(Native.c_str(), O_RDONLY | O_DIRECTORY);
  // The folders down to the last one that can still be entered.
  while (Native.size() + Part.size() + 1 < PATH_MAX) {
    ASSERT_EQ(mkdirat(Dir, Part.c_str(), 0755), 0);
    const int Next = openat(Dir, Part.c_str(), O_RDONLY | O_DIRECTORY);
    close(Dir);
    Dir = Next;
    Native += "/" + Part;
    Win += Part + "\\";
  }
  close(openat(Dir, "x.txt", O_CREAT | O_WRONLY, 0644));
  ASSERT_EQ(mkdirat(Dir, Part.c_str(), 0755), 0);   // its path passes the limit
  // Taken away through the folder above it: the tree is too deep for a path.
  struct TRemove {
    int Dir;
    std::string Name;
    ~TRemove() {
      unlinkat(Dir, Name.c_str(), AT_REMOVEDIR);
      close(Dir);
    }
  } Remove{Dir, Part};
  ASSERT_GE(Native.size() + Part.size() + 1, size_t{PATH_MAX});
  Start();
  Left().ChangeDirectory(Win);
  ASSERT_TRUE(Boxes.empty());
  ASSERT_EQ(Left().Path(), Win);
  const int Rows = Left().lvFiles->RowCount();

  Cursor(Left(), RowNamed(Left(), "[" + Part + "]"));
  Key(Left(), VK_RETURN);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Не удалось прочитать папку \"" + Win + Part + "\\\"");
  EXPECT_EQ(Left().Path(), Win);
  EXPECT_EQ(Left().lvFiles->RowCount(), Rows);
  EXPECT_EQ(Left().Files().Count, Rows - 1);
}
