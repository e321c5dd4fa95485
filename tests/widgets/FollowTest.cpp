// Panels follow the disk: changes made outside the program, and by the
// other panel's commands, show without a reload and keep what the user has.

#include "PanelFixture.h"

#include "platform/FileListBox.h"
#include "platform/FolderWatch.h"

#include <QScrollBar>
#include <QTest>

#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>

namespace {

// Waits, handling events, until Done holds; false after Ms.
template <class TDone>
bool WaitFor(TDone Done, int Ms = 1000) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Until) return false;
    QTest::qWait(5);
  }
  return true;
}

// The kernel's inotify watches this process holds, over all its inotify descriptors.
int InotifyWatches() {
  int Count = 0;
  for (const auto& Info : fs::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream In(Info.path());
    std::string Line;
    while (std::getline(In, Line))
      if (Line.rfind("inotify wd:", 0) == 0) ++Count;
  }
  return Count;
}

}  // namespace

class FollowTest : public PanelTest {
 protected:
  fs::path Work() const { return Base / "c" / "work"; }
  // Starts with the right panel elsewhere, so that only the left one shows C:\work\.
  void StartLeftOnly() {
    Start();
    Right().dcbxDrive->SetDrive('D');
    Left().Activate();
  }
  // A folder and three files of 1, 2 and 3 bytes, afresh, shown by the left panel alone.
  void StartWithThreeFiles() {
    fs::remove_all(Work());
    Folder("olddir");
    File("a.txt", 1);
    File("b.txt", 2);
    File("c.txt", 3);
    StartLeftOnly();
  }
  static bool Marked(TfrFilePanel& P, const std::string& Caption, const std::string& Ext) {
    const int Row = RowNamed(P, Caption, Ext);
    return Row >= 0 && RowOf(P, Row).StateIndex == 9;
  }
  static std::string FocusedCaption(TfrFilePanel& P) { return RowOf(P, P.lvFiles->ItemFocused()).Caption; }
};

TEST_F(FollowTest, OutsideChangesShowAndKeepCursorAndMarks) {
  struct TCase {
    const char* What;
    std::function<void(const fs::path&)> Change;
    std::vector<std::string> Rows;
    std::string Totals;
  };
  const std::vector<std::string> Before{"[..]", "[olddir]", "a", "b", "c"};
  const TCase Cases[] = {
      {"create", [](const fs::path& W) { std::ofstream(W / "new.txt") << "1234"; },
       {"[..]", "[olddir]", "a", "b", "c", "new"}, " 2 байт / 10 байт в 1 / 4 файле(ах) и 0 / 1 папке(ах)"},
      {"delete", [](const fs::path& W) { fs::remove(W / "c.txt"); },
       {"[..]", "[olddir]", "a", "b"}, " 2 байт / 3 байт в 1 / 2 файле(ах) и 0 / 1 папке(ах)"},
      {"rename", [](const fs::path& W) { fs::rename(W / "c.txt", W / "0.txt"); },
       {"[..]", "[olddir]", "0", "a", "b"}, " 2 байт / 6 байт в 1 / 3 файле(ах) и 0 / 1 папке(ах)"},
      {"append", [](const fs::path& W) { std::ofstream(W / "c.txt", std::ios::app) << "0123456789"; },
       Before, " 2 байт / 16 байт в 1 / 3 файле(ах) и 0 / 1 папке(ах)"},
      {"touch", [](const fs::path& W) {
         fs::last_write_time(W / "c.txt", fs::last_write_time(W / "c.txt") - std::chrono::hours(24 * 400));
       },
       Before, " 2 байт / 6 байт в 1 / 3 файле(ах) и 0 / 1 папке(ах)"},
      {"make folder", [](const fs::path& W) { fs::create_directory(W / "sub"); },
       {"[..]", "[olddir]", "[sub]", "a", "b", "c"}, " 2 байт / 6 байт в 1 / 3 файле(ах) и 0 / 2 папке(ах)"},
      {"remove folder", [](const fs::path& W) { fs::remove(W / "olddir"); },
       {"[..]", "a", "b", "c"}, " 2 байт / 6 байт в 1 / 3 файле(ах) и 0 / 0 папке(ах)"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    StartWithThreeFiles();
    Left().lvFilesColumnClick(0);   // by name: the rows' order is plain
    Cursor(Left(), RowNamed(Left(), "a", "txt"));
    ASSERT_TRUE(Left().ToggleMark(RowNamed(Left(), "b", "txt")));
    const std::string DateBefore = RowOf(Left(), RowNamed(Left(), "c", "txt")).SubItems[2];

    C.Change(Work());
    EXPECT_TRUE(WaitFor([&] { return Left().pnFilesInfo->Caption() == C.Totals && Captions(Left()) == C.Rows; }))
        << Left().pnFilesInfo->Caption();
    if (std::string(C.What) == "touch") {
      EXPECT_TRUE(WaitFor([&] { return RowOf(Left(), RowNamed(Left(), "c", "txt")).SubItems[2] != DateBefore; }));
    }
    EXPECT_EQ(Captions(Left()), C.Rows);
    EXPECT_EQ(FocusedCaption(Left()), "a");
    EXPECT_EQ(Left().lvFiles->Selected(), Left().lvFiles->ItemFocused());
    EXPECT_TRUE(Marked(Left(), "b", "txt"));
    EXPECT_EQ(Left().lvFiles->ColumnCaption(0), "Имя+");
    EXPECT_EQ(Window->lbItem->Caption(), "a.txt");
    EXPECT_TRUE(Boxes.empty());
    delete Window;
    Window = nullptr;
  }
}

// The cursor's own entry gone: the row that took its place gets it. The
// view stays where it was scrolled, and the sort as the user set it.
TEST_F(FollowTest, CursorScrollAndSortStay) {
  for (int I = 100; I < 400; ++I) File("f" + std::to_string(I) + ".txt", 1);
  StartLeftOnly();
  Left().lvFilesColumnClick(0);
  Left().lvFilesColumnClick(0);   // by name, descending
  QScrollBar* Bar = Left().lvFiles->verticalScrollBar();
  ASSERT_GT(Bar->maximum(), 150);
  Bar->setValue(120);
  const int Row = RowNamed(Left(), "f250", "txt");
  Cursor(Left(), Row);
  Bar->setValue(120);

  std::ofstream(Work() / "zzz.txt") << "x";   // first in descending order
  ASSERT_TRUE(WaitFor([&] { return RowNamed(Left(), "zzz", "txt") == 1; }));
  EXPECT_EQ(Left().lvFiles->ItemFocused(), Row + 1);
  EXPECT_EQ(FocusedCaption(Left()), "f250");
  EXPECT_EQ(Bar->value(), 120);
  EXPECT_EQ(Left().SortColumn(), 0);
  EXPECT_FALSE(Left().SortAscending());
  EXPECT_EQ(Left().lvFiles->ColumnCaption(0), "Имя-");

  const int Focused = Left().lvFiles->ItemFocused();
  fs::remove(Work() / "f250.txt");
  // A refresh follows the last by the process's own processor time, at most
  // 1.8 s after the report: under the sanitizers this scan's polling counts.
  ASSERT_TRUE(WaitFor([&] { return RowNamed(Left(), "f250", "txt") < 0; }, 2000));
  EXPECT_EQ(Left().lvFiles->ItemFocused(), Focused);
  EXPECT_EQ(FocusedCaption(Left()), "f249");
  EXPECT_EQ(Bar->value(), 120);
}

// The marked entries and the cursor's changed themselves: the refresh reads
// their names again and they keep their marks and the cursor, also where
// the change moves them in the sort, and when the folder is read whole.
TEST_F(FollowTest, ChangedEntriesKeepTheirMarksAndTheCursor) {
  struct TCase {
    const char* What;
    std::function<void(const fs::path&)> Change;
    std::function<bool(TfrFilePanel&)> Shown;
  };
  const auto Row = [](TfrFilePanel& P, const char* Name) { return RowOf(P, RowNamed(P, Name, "txt")); };
  const TCase Cases[] = {
      {"append", [](const fs::path& W) { std::ofstream(W / "b.txt", std::ios::app) << "0123456789"; },
       [&](TfrFilePanel& P) { return Captions(P) == std::vector<std::string>{"[..]", "[olddir]", "a", "c", "b"}; }},
      {"touch", [](const fs::path& W) {
         fs::last_write_time(W / "b.txt", fs::last_write_time(W / "b.txt") - std::chrono::hours(24 * 400));
       },
       [&](TfrFilePanel& P) { return Row(P, "b").SubItems[2] != Row(P, "a").SubItems[2]; }},
      {"chmod", [](const fs::path& W) { fs::permissions(W / "b.txt", fs::perms::owner_read); },
       [&](TfrFilePanel& P) { return Row(P, "b").SubItems[3] != Row(P, "a").SubItems[3]; }},
      {"rename of another", [](const fs::path& W) { fs::rename(W / "a.txt", W / "z.txt"); },
       [&](TfrFilePanel& P) { return RowNamed(P, "z", "txt") > 0; }},
      {"append, read whole", [](const fs::path& W) {
         for (int I = 0; I < 2100; ++I) std::ofstream(W / ("n" + std::to_string(I) + ".log"));
         std::ofstream(W / "b.txt", std::ios::app) << "0123456789";
       },
       [&](TfrFilePanel& P) { return P.Files().Count == 2104 && Row(P, "b").SubItems[1] != Row(P, "c").SubItems[1]; }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    StartWithThreeFiles();
    Left().lvFilesColumnClick(2);   // by size: a growing file moves down
    Cursor(Left(), RowNamed(Left(), "b", "txt"));
    ASSERT_TRUE(Left().ToggleMark(RowNamed(Left(), "b", "txt")));
    ASSERT_TRUE(Left().ToggleMark(RowNamed(Left(), "c", "txt")));

    C.Change(Work());
    EXPECT_TRUE(WaitFor([&] { return C.Shown(Left()); }, 3000));
    EXPECT_TRUE(WaitFor([&] { return Left().FollowerSettled(); }));
    EXPECT_EQ(FocusedCaption(Left()), "b");
    EXPECT_EQ(Left().lvFiles->Selected(), Left().lvFiles->ItemFocused());
    EXPECT_TRUE(Marked(Left(), "b", "txt"));
    EXPECT_TRUE(Marked(Left(), "c", "txt"));
    EXPECT_EQ(Left().MarkedCount(), 2);
    delete Window;
    Window = nullptr;
  }
}

// A file "[sub]" beside a folder sub: the cursor stays on the file through
// every column's sort both ways and through a refresh of its own name.
TEST_F(FollowTest, CursorKeepsItsEntryBesideALookAlike) {
  Folder("sub");
  File("[sub]", 3);
  File("a.txt", 5);
  File("z.doc", 1);
  StartLeftOnly();
  const auto OnTheFile = [this] {
    const TListRow Row = RowOf(Left(), Left().lvFiles->ItemFocused());
    return Row.Caption == "[sub]" && Row.ImageIndex != 11;
  };
  Cursor(Left(), RowNamed(Left(), "[sub]") + 1);
  ASSERT_TRUE(OnTheFile());
  for (int Column = 0; Column < 5; ++Column)
    for (int Click = 0; Click < 2; ++Click) {
      Left().lvFilesColumnClick(Column);
      EXPECT_TRUE(OnTheFile()) << "column " << Column << " click " << Click;
    }
  std::ofstream(Work() / "[sub]", std::ios::app) << "longer";
  ASSERT_TRUE(WaitFor([&] { return Left().pnFilesInfo->Caption().find("15 байт") != std::string::npos; }));
  EXPECT_TRUE(OnTheFile());
  BoxAnswer = IDNO;
  Key(Left(), VK_F8);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Вы действительно хотите удалить \"[sub]\"?");
}

// Copy, move and delete from the left panel into, or inside, the folder
// the right panel shows: the right panel follows and keeps its mark.
TEST_F(FollowTest, OtherPanelFollowsCommands) {
  File("a.txt", 1);
  File("b.txt", 2);
  File("kept.txt", 3);
  Folder("dst");
  Folder("tree/inner");
  Start();
  Right().ChangeDirectory("C:\\work\\dst\\");
  std::ofstream(Work() / "dst" / "mark.txt") << "m";
  ASSERT_TRUE(WaitFor([&] { return RowNamed(Right(), "mark", "txt") > 0; }));
  Right().ToggleMark(RowNamed(Right(), "mark", "txt"));
  Left().Activate();

  Cursor(Left(), RowNamed(Left(), "a", "txt"));
  AnswerQuery("C:\\work\\dst\\a.txt");
  Key(Left(), VK_F5);
  EXPECT_TRUE(WaitFor([&] { return RowNamed(Right(), "a", "txt") > 0; })) << "copy into the right panel's folder";

  Cursor(Left(), RowNamed(Left(), "b", "txt"));
  AnswerQuery("C:\\work\\dst\\b.txt");
  Key(Left(), VK_F6);
  EXPECT_TRUE(WaitFor([&] { return RowNamed(Right(), "b", "txt") > 0; })) << "move into it";

  Left().ChangeDirectory("C:\\work\\dst\\");
  Cursor(Left(), RowNamed(Left(), "a", "txt"));
  Key(Left(), VK_F8);
  EXPECT_TRUE(WaitFor([&] { return RowNamed(Right(), "a", "txt") < 0; })) << "delete inside it";
  EXPECT_TRUE(Marked(Right(), "mark", "txt"));
  EXPECT_EQ(Window->lbPath->Caption(), "C:\\work\\dst\\") << "the labels stay the active panel's";

  // The right panel's folder inside a folder the left one moves away.
  Right().ChangeDirectory("C:\\work\\tree\\inner\\");
  Left().ChangeDirectory("C:\\work\\");
  Left().Activate();
  Cursor(Left(), RowNamed(Left(), "[tree]"));
  AnswerQuery("moved");
  Key(Left(), VK_F6);
  EXPECT_TRUE(WaitFor([&] { return Right().Path() != "C:\\work\\tree\\inner\\"; }));
  EXPECT_EQ(Right().lvFiles->RowCount(), Right().Files().Count + (Right().IsRoot() ? 0 : 1));
  EXPECT_EQ(Boxes.size(), 1u) << "only the delete question";
  EXPECT_TRUE(Left().Watching());
  EXPECT_TRUE(Right().Watching());
}

// A question is open while the rows change: the command still acts on the
// entry it asked about.
TEST_F(FollowTest, CommandsActOnTheEntryTheyAskedAbout) {
  File("a.txt", 1);
  File("b.txt", 2);
  StartLeftOnly();
  Left().lvFilesColumnClick(0);
  Cursor(Left(), RowNamed(Left(), "b", "txt"));
  WhenModal([this](QWidget* W) {
    std::ofstream(Work() / "0.txt") << "shifts the rows";
    EXPECT_TRUE(WaitFor([&] { return RowNamed(Left(), "0", "txt") == 1; }));
    auto* Q = qobject_cast<TfmNameQuery*>(W);
    ASSERT_NE(Q, nullptr);
    Q->edQueryData->SetText("renamed.txt");
    Q->bbOk->click();
  });
  Key(Left(), VK_F2);
  EXPECT_TRUE(fs::exists(Work() / "renamed.txt"));
  EXPECT_FALSE(fs::exists(Work() / "b.txt"));
  EXPECT_TRUE(fs::exists(Work() / "a.txt"));
  EXPECT_TRUE(fs::exists(Work() / "0.txt"));
  EXPECT_EQ(FocusedCaption(Left()), "renamed");
}

// A shown folder removed from outside: the reload of a folder that is gone,
// once, without a message, goes to the nearest folder that is there. The
// active panel's folder is the process's working directory, which the
// system reports only through its entries going; the other panel's is
// reported itself, empty as it is.
TEST_F(FollowTest, RemovedFolderFallsBackOnce) {
  for (const bool Active : {true, false}) {
    SCOPED_TRACE(Active ? "the active panel's folder, with contents" : "the other panel's folder, empty");
    fs::remove_all(Work());
    Folder(Active ? "gone/deeper" : "gone");
    Start();
    TfrFilePanel& P = Active ? Left() : Right();
    P.ChangeDirectory("C:\\work\\gone\\");
    Left().Activate();
    if (!Active) Left().ChangeDirectory("C:\\work\\");
    fs::remove_all(Work() / "gone");
    ASSERT_TRUE(WaitFor([&] { return P.Path() != "C:\\work\\gone\\"; }));
    // Whatever else was reported is followed before the checks.
    EXPECT_TRUE(WaitFor([&] { return P.FollowerSettled(); }));
    EXPECT_EQ(P.Path(), "C:\\work\\");
    EXPECT_EQ(Captions(P), std::vector<std::string>{"[..]"});
    EXPECT_TRUE(Left().Active());
    EXPECT_TRUE(Boxes.empty());
    EXPECT_TRUE(P.Watching());
    delete Window;
    Window = nullptr;
  }
}

// A shown tmpfs unmounted: the panel shows what the mount point now holds.
// Only the other panel's folder is the process's working directory.
TEST_F(FollowTest, UnmountedFolderReloads) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  Folder("mnt");
  if (mount("none", (Work() / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs mount here";
  std::ofstream(Work() / "mnt" / "on-tmpfs.txt") << "x";
  Start();
  Left().ChangeDirectory("C:\\work\\mnt\\");
  ASSERT_GT(RowNamed(Left(), "on-tmpfs", "txt"), 0);
  Right().bbRefreshClick();   // the process's directory leaves the mount
  ASSERT_EQ(umount((Work() / "mnt").c_str()), 0) << strerror(errno);
  EXPECT_TRUE(WaitFor([&] { return RowNamed(Left(), "on-tmpfs", "txt") < 0; }));
  EXPECT_TRUE(WaitFor([&] { return Left().FollowerSettled(); }));
  EXPECT_EQ(Left().Path(), "C:\\work\\mnt\\");
  EXPECT_EQ(Captions(Left()), std::vector<std::string>{"[..]"});
  EXPECT_TRUE(Boxes.empty());
}

// One watch per shown folder, two at most, none left when the panels go.
TEST_F(FollowTest, NoWatchLeftBehind) {
  const int Before = InotifyWatches();
  Folder("one");
  Folder("two");
  Start();
  EXPECT_LE(InotifyWatches() - Before, 2);
  Left().ChangeDirectory("C:\\work\\one\\");
  Right().ChangeDirectory("C:\\work\\two\\");
  Left().ChangeDirectory("C:\\work\\one\\..");
  Left().ChangeDirectory("C:\\work\\two\\");
  Left().btDirRootClick();
  EXPECT_EQ(InotifyWatches() - Before, 2);
  Right().ChangeDirectory("C:\\");
  EXPECT_LE(InotifyWatches() - Before, 2);
  Window->close();
  EXPECT_EQ(InotifyWatches() - Before, 0);
}

// A large folder is followed as a small one is, and the watch is left
// behind on no reload.
TEST_F(FollowTest, LargeFolderIsFollowed) {
  constexpr int cEntries = 25000;
  for (int I = 0; I < cEntries; ++I) std::ofstream(Work() / ("f" + std::to_string(I)));
  StartLeftOnly();
  ASSERT_EQ(Left().Files().Count, cEntries);
  EXPECT_TRUE(Left().Watching());
  std::ofstream(Work() / "new.txt");
  EXPECT_TRUE(WaitFor([&] { return Left().Files().Count == cEntries + 1; }, 5000));
  const int Before = InotifyWatches();
  Left().ReadDirectory();
  Left().ReadDirectory();
  EXPECT_TRUE(Left().Watching());
  EXPECT_EQ(InotifyWatches(), Before);
}

// Files made every millisecond while a panel enters a large folder all show
// without the refresh button: the watch is in place before the folder is
// read, and what it reports during the read is followed after it.
TEST_F(FollowTest, FilesMadeWhileEnteringShow) {
  // A quiet folder is watched beside its reading; one that keeps changing
  // is watched first. The first files of a quiet one come while its watch
  // is being added.
  fs::path Last;
  for (const auto& [Entries, Quiet] : {std::pair{5000, false}, {100000, false}, {100000, true}}) {
    SCOPED_TRACE(std::to_string(Entries) + " entries" + (Quiet ? ", quiet" : ""));
    // A name of its own: the drive remembers the last round's folder.
    const std::string Name = "big" + std::to_string(Entries) + (Quiet ? "q" : "");
    const fs::path Big = Work() / Name;
    if (Quiet) {
      // The last round's folder, as it was made.
      fs::rename(Last, Big);
      for (int I = 0; fs::remove(Big / ("new" + std::to_string(I))); ++I) {
      }
    } else {
      fs::remove_all(Work());
      Folder(Name);
      for (int I = 0; I < Entries; ++I) close(open((Big / ("f" + std::to_string(I))).c_str(), O_CREAT | O_WRONLY, 0644));
    }
    Last = Big;
    StartLeftOnly();
    std::atomic<bool> Go = !Quiet, Stop = false;
    std::atomic<int> Made = 0;
    std::thread Maker([&] {
      while (!Go) std::this_thread::yield();
      while (!Stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        close(open((Big / ("new" + std::to_string(Made))).c_str(), O_CREAT | O_WRONLY, 0644));
        ++Made;
      }
    });
    if (Quiet) std::this_thread::sleep_for(std::chrono::milliseconds(100));   // nothing changed for a while
    else while (Made == 0) std::this_thread::yield();
    const int Before = Made;
    Go = true;
    Left().ChangeDirectory("C:\\work\\" + Name + "\\");
    const int AtEnd = Made;
    // And some after the reload, when the panel follows as usual.
    while (Made < AtEnd + 20) std::this_thread::yield();
    Stop = true;
    Maker.join();
    EXPECT_GT(AtEnd, Before) << "nothing was made while the folder was read";
    EXPECT_EQ(Left().Path(), "C:\\work\\" + Name + "\\");
    EXPECT_TRUE(WaitFor([&] { return Left().Files().Count == Entries + Made; }, 10000))
        << Made << " made, " << Left().Files().Count - Entries << " shown";
    delete Window;
    Window = nullptr;
  }
}

// A watch added beside a listing loses nothing: a file made before it is in
// place is either reported or makes it say that the folder changed in time.
TEST_F(FollowTest, WatchAheadReportsOrOwnsUpToAChange) {
  // Large enough that adding the watch takes a while.
  const fs::path Dir = Work() / "ahead";
  fs::create_directories(Dir);
  for (int I = 0; I < 100000; ++I) close(open((Dir / ("f" + std::to_string(I))).c_str(), O_CREAT | O_WRONLY, 0644));
  for (int Round = 0; Round < 12; ++Round) {
    SCOPED_TRACE(Round);
    fs::remove(Dir / "late.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));   // quiet, so that the watch goes ahead
    TFolderWatch Watch;
    std::vector<std::string> Reported;
    Watch.OnChange = [&](bool, const std::string& Name) { Reported.push_back(Name); };
    TFolderState Found;
    ASSERT_TRUE(Watch.WatchAhead(Dir.string(), Found));
    // At varying points of the watch's making.
    std::this_thread::sleep_for(std::chrono::microseconds(Round * 300));
    std::ofstream(Dir / "late.txt") << "x";
    if (Watch.InPlaceInTime()) {
      EXPECT_TRUE(WaitFor([&] { return std::count(Reported.begin(), Reported.end(), "late.txt") > 0; }));
    }
    EXPECT_TRUE(Watch.Watching());
  }
}

// A panel that takes its partner's listing follows what changed after the
// partner read the folder, before its own watch was in place.
TEST_F(FollowTest, PartnerListingTakenLaterFollowsWhatChangedSince) {
  File("a.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));   // the next change gets a later time
  TFileListBox Box;
  TfrFilePanel First, Second;
  First.Init(&Box, nullptr, {}, nullptr, nullptr);
  ASSERT_NE(RowNamed(First, "a", "txt"), -1);
  File("late.txt");
  bool Taken = false;
  Second.Init(&Box, nullptr, {}, nullptr, nullptr, [&](const std::string& Path, TFolderState& ReadFrom) {
    const TFiles* Files = First.ListingOf(Path, ReadFrom);
    Taken = Files != nullptr;
    return Files;
  });
  ASSERT_TRUE(Taken);
  EXPECT_TRUE(WaitFor([&] { return RowNamed(Second, "late", "txt") != -1; }));
  EXPECT_TRUE(WaitFor([&] { return RowNamed(First, "late", "txt") != -1; }));
}

// A folder that cannot be read: the panel goes back to the folder it
// showed, watches it again and shows what was made there while it was
// away. Runs as an ordinary user (root reads everything).
TEST_F(FollowTest, BackFromUnreadableFolderFollows) {
  if (RanAsOrdinaryUser()) return;
  Folder("locked");
  fs::permissions(Work() / "locked", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  StartLeftOnly();
  SetMessageBoxHook([this](const std::string& Text, const std::string& Caption, unsigned Flags) {
    Boxes.push_back({Text, Caption, Flags});
    std::ofstream(Work() / "meanwhile.txt") << "x";
    return IDOK;
  });
  Left().ChangeDirectory("C:\\work\\locked\\");
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Left().Path(), "C:\\work\\");
  EXPECT_TRUE(WaitFor([&] { return RowNamed(Left(), "meanwhile", "txt") > 0; })) << "made while the panel was away";
  std::ofstream(Work() / "after.txt") << "x";
  EXPECT_TRUE(WaitFor([&] { return RowNamed(Left(), "after", "txt") > 0; })) << "made once it was back";
  EXPECT_TRUE(Left().Watching());
}

// The root folder shown: an entry made and removed there shows and goes,
// with one watch for it, and none left when the panel leaves it.
TEST_F(FollowTest, RootFolderFollows) {
  if (access("/", W_OK) != 0) GTEST_SKIP() << "the root folder is not writable here";
  const int Before = InotifyWatches();
  SetDriveTable({{'C', "/"}, {'D', (Base / "d").string()}});
  StartLeftOnly();
  Left().btDirRootClick();
  ASSERT_EQ(Left().Path(), "C:\\");
  EXPECT_TRUE(Left().Watching());
  EXPECT_EQ(InotifyWatches() - Before, 2);

  const std::string Name = "mc-root-follow-" + std::to_string(getpid());
  const fs::path Made = fs::path("/") / (Name + ".txt");
  std::ofstream(Made) << "x";
  const bool Shown = WaitFor([&] { return RowNamed(Left(), Name, "txt") >= 0; });
  fs::remove(Made);
  EXPECT_TRUE(Shown) << "made in the root";
  EXPECT_TRUE(WaitFor([&] { return RowNamed(Left(), Name, "txt") < 0; })) << "removed from the root";

  Left().ChangeDirectory("C:\\tmp\\");
  EXPECT_EQ(InotifyWatches() - Before, 2);
  Left().ChangeDirectory("C:\\");
  Window->close();
  EXPECT_EQ(InotifyWatches() - Before, 0);
  EXPECT_TRUE(Boxes.empty());
}

// No watch to be had (the system has none left): the panel still follows
// its folder, by looking at it every few seconds, keeps cursor and marks
// through it, and takes a watch again once there is one.
TEST_F(FollowTest, WithoutAWatchThePanelLooksAgain) {
  File("a.txt", 1);
  File("b.txt", 2);
  RefuseFolderWatches(true);
  StartLeftOnly();
  Left().lvFilesColumnClick(0);
  Cursor(Left(), RowNamed(Left(), "b", "txt"));
  ASSERT_TRUE(Left().ToggleMark(RowNamed(Left(), "a", "txt")));
  EXPECT_FALSE(Left().Watching());

  std::ofstream(Work() / "0.txt") << "x";
  const bool Shown = WaitFor([&] { return RowNamed(Left(), "0", "txt") > 0; }, 10000);
  RefuseFolderWatches(false);
  ASSERT_TRUE(Shown) << "made without a watch";
  EXPECT_EQ(FocusedCaption(Left()), "b");
  EXPECT_TRUE(Marked(Left(), "a", "txt"));

  fs::remove(Work() / "0.txt");
  EXPECT_TRUE(WaitFor([&] { return RowNamed(Left(), "0", "txt") < 0; }, 10000)) << "removed once watches are back";
  EXPECT_TRUE(WaitFor([&] { return Left().Watching(); }, 10000));
  std::ofstream(Work() / "1.txt") << "x";
  EXPECT_TRUE(WaitFor([&] { return RowNamed(Left(), "1", "txt") > 0; })) << "made under the new watch";
  EXPECT_TRUE(Boxes.empty());
}

// A steady stream of new files into the folder both panels show: each
// file shows in both within two seconds of being made, however the
// refreshes are spaced, and both hold the records of the same refresh.
TEST_F(FollowTest, StreamOfChangesShowsWithinTwoSeconds) {
  using TClock = std::chrono::steady_clock;
  constexpr int cFiles = 6000;
  Start();
  std::vector<TClock::time_point> MadeAt(cFiles);
  std::atomic<int> Made = 0;
  std::thread Maker([&] {
    for (int I = 0; I < cFiles; ++I) {
      MadeAt[I] = TClock::now();
      close(open((Work() / ("s" + std::to_string(I))).c_str(), O_CREAT | O_WRONLY, 0644));
      Made.store(I + 1, std::memory_order_release);
      if (I % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The files shown are those made first: each refresh reads every name
  // reported before it.
  double Latest[2] = {0, 0};
  while (Made.load(std::memory_order_acquire) < cFiles) {
    QTest::qWait(5);
    const int Now = Made.load(std::memory_order_acquire);
    for (int Side = 0; Side < 2; ++Side) {
      const int Shown = (Side == 0 ? Left() : Right()).Files().Count;
      if (Shown >= Now) continue;
      Latest[Side] = std::max(Latest[Side], std::chrono::duration<double, std::milli>(TClock::now() - MadeAt[Shown]).count());
    }
  }
  Maker.join();
  EXPECT_TRUE(WaitFor([&] { return Left().Files().Count == cFiles && Right().Files().Count == cFiles; }, 2000));
  EXPECT_LE(Latest[0], 2000) << "the left panel";
  EXPECT_LE(Latest[1], 2000) << "the right panel";
  EXPECT_EQ(Left().Files().Table, Right().Files().Table) << "one read and one merge serve both";
}
