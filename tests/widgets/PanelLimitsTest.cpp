// The panel at the system's limits: memory running out during a reload.

#include "Limits.h"
#include "PanelFixture.h"

#include <QTest>

#include <fcntl.h>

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
  // A new listing's rows, and an updated listing's.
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
