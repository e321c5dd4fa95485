#include "PanelFixture.h"
#include "TempFiles.h"

#include "files/FileOps.h"
#include "files/FileTexts.h"
#include "platform/RunTime.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <sys/mount.h>
#include <sys/wait.h>

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char cOwnMounts[] = "MC_TEST_OWN_MOUNTS=1";

// Runs the current test again, in a child with a mount namespace of its
// own: its mounts are seen by no other process (a drive table read from the
// system meanwhile stays as it is) and go away with it, however it ends.
// True in the parent, which then only reports how the child ended.
bool RunInOwnMountNamespace() {
  if (getenv("MC_TEST_OWN_MOUNTS")) return false;
  const testing::TestInfo* Info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string Filter = std::string("--gtest_filter=") + Info->test_suite_name() + "." + Info->name();
  std::vector<char*> Environment;
  for (char** E = environ; *E; ++E) Environment.push_back(*E);
  Environment.push_back(const_cast<char*>(cOwnMounts));
  Environment.push_back(nullptr);
  const pid_t Child = fork();
  if (Child == 0) {
    // Without a namespace of its own the test still runs, as it would here.
    if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    execle("/proc/self/exe", "widgets_tests", Filter.c_str(), nullptr, Environment.data());
    _exit(4);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "the test failed in its own mount namespace";
  return true;
}

}  // namespace

// A panel on its own, destroyed with the keyboard focus in its list: the
// focus leaves the list only once the panel's own part is gone, and what the
// list reports then must reach nothing of it (a build with the sanitizers
// stops at such a call).
TEST(PanelAlone, DestroyedWithTheFocusInItsList) {
  TestApp();
  auto Panel = std::make_unique<TfrFilePanel>();
  Panel->show();
  QApplication::setActiveWindow(Panel.get());
  Panel->lvFiles->setFocus();
  ASSERT_TRUE(Panel->lvFiles->hasFocus());
  Panel.reset();
  EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

TEST_F(PanelTest, StartsWithBothPanelsOnDriveC) {
  File("b.txt", 10);
  File("a.doc", 20);
  Folder("sub");
  Start();
  for (TfrFilePanel* P : {&Left(), &Right()}) {
    EXPECT_EQ(P->Path(), "C:\\work\\");
    EXPECT_EQ(P->lvFiles->ColumnCaption(1), "Тип+");
    EXPECT_EQ(P->lvFiles->ColumnCaption(0), "Имя•");
    EXPECT_EQ(P->lvFiles->ItemFocused(), 0);
    EXPECT_EQ(Captions(*P), (std::vector<std::string>{"[..]", "[sub]", "a", "b"}));
  }
  EXPECT_TRUE(Left().Active());
  EXPECT_FALSE(Right().Active());
  EXPECT_EQ(Left().TargetPath(), "C:\\work\\");
  EXPECT_EQ(Window->lbPath->Caption(), "C:\\work\\");
  EXPECT_EQ(Window->lbItem->Caption(), "..");
  TListRow Up = RowOf(Left(), 0);
  EXPECT_EQ(Up.ImageIndex, 10);
  EXPECT_EQ(Up.SubItems[1], "<ПАПКА>");
  EXPECT_EQ(RowOf(Left(), 1).ImageIndex, 11);
}

TEST_F(PanelTest, TotalsAndMarks) {
  File("one.bin", 1000);
  File("two.bin", 2000);
  File("half.bin", 500);
  Folder("x");
  Folder("y");
  Start();
  int Half = RowNamed(Left(), "half", "bin");
  ASSERT_GT(Half, 0);
  EXPECT_TRUE(Left().ToggleMark(Half));
  EXPECT_EQ(RowOf(Left(), Half).StateIndex, 9);
  EXPECT_EQ(Left().pnFilesInfo->Caption(), " 500 байт / 3 500 байт в 1 / 3 файле(ах) и 0 / 2 папке(ах)");
  EXPECT_EQ(Hint(Left().pnFilesInfo), Left().pnFilesInfo->Caption());
  EXPECT_FALSE(Left().ToggleMark(0)) << "the up-directory row has no mark";
  EXPECT_EQ(RowOf(Left(), 0).StateIndex, -1);

  // A re-sort keeps the mark; a refresh drops it.
  Left().lvFilesColumnClick(2);
  EXPECT_EQ(RowOf(Left(), RowNamed(Left(), "half", "bin")).StateIndex, 9);
  Left().bbRefreshClick();
  EXPECT_EQ(RowOf(Left(), RowNamed(Left(), "half", "bin")).StateIndex, -1);

  // Other work on the same disk moves its free space between the panel's
  // reading and this one: a reading that matches is looked for.
  std::string Expected;
  for (int Try = 0; Try < 5; ++Try) {
    int64_t Size, Free;
    GetDiskSpace('C', Size, Free);
    Expected = SizeToText(Free) + " из " + SizeToText(Size) + " свободно";
    if (Left().lbDriveInfo->Caption() == Expected) break;
    Left().bbRefreshClick();
  }
  EXPECT_EQ(Left().lbDriveInfo->Caption(), Expected);
}

TEST_F(PanelTest, RootHasNoUpDirectoryRow) {
  Start();
  Left().btDirRootClick();
  EXPECT_EQ(Left().Path(), "C:\\");
  EXPECT_TRUE(Left().IsRoot());
  EXPECT_EQ(Captions(Left()), std::vector<std::string>{"[work]"});
  TFileRecord R;
  Left().GetItemRecord(0, R);
  EXPECT_EQ(R.Name, "work");
  Left().GetItemRecord(-1, R);
  EXPECT_EQ(R.Name, "..");
  Left().btDirUpClick();   // up from the root reloads the root
  EXPECT_EQ(Left().Path(), "C:\\");
  EXPECT_EQ(Left().lvFiles->ItemFocused(), 0);
}

TEST_F(PanelTest, NavigationLandsOnTheFolderJustLeft) {
  Folder("a");
  Folder("my.dir/deep/deeper");
  Start();
  Cursor(Left(), RowNamed(Left(), "[my.dir]"));
  Key(Left(), VK_RETURN);
  EXPECT_EQ(Left().Path(), "C:\\work\\my.dir\\");
  EXPECT_EQ(Left().lvFiles->ItemFocused(), 0);
  Left().ChangeDirectory(Left().Path() + "deep\\deeper");
  EXPECT_EQ(Left().Path(), "C:\\work\\my.dir\\deep\\deeper\\");
  Key(Left(), VK_BACK);
  EXPECT_EQ(Left().Path(), "C:\\work\\my.dir\\deep\\");
  EXPECT_EQ(RowOf(Left(), Left().lvFiles->ItemFocused()).Caption, "[deeper]");
  Key(Left(), VK_BACK, ssCtrl);
  EXPECT_EQ(Left().Path(), "C:\\");
}

TEST_F(PanelTest, CursorFollowsTheEntryThroughASort) {
  File("notes.doc", 5);
  File("notes.txt", 1);
  File("zeta.aaa", 100);
  Start();
  int Txt = RowNamed(Left(), "notes", "txt");
  Cursor(Left(), Txt);
  Left().lvFilesColumnClick(1);   // type, now descending
  EXPECT_EQ(Left().lvFiles->ColumnCaption(1), "Тип-");
  TListRow Row = RowOf(Left(), Left().lvFiles->ItemFocused());
  EXPECT_EQ(Row.Caption + "." + Row.SubItems[0], "notes.txt");
  Left().lvFilesColumnClick(0);
  EXPECT_EQ(Left().lvFiles->ColumnCaption(0), "Имя+");
  EXPECT_EQ(Left().lvFiles->ColumnCaption(1), "Тип•");
  Row = RowOf(Left(), Left().lvFiles->ItemFocused());
  EXPECT_EQ(Row.Caption + "." + Row.SubItems[0], "notes.txt");
}

TEST_F(PanelTest, ActivationByEveryPartOfThePanel) {
  Start();
  Right().ChangeDirectory("D:\\");
  std::vector<std::pair<const char*, std::function<void()>>> Clicks = {
      {"path strip", [&] { QTest::mouseClick(Right().lbCurrentPath, Qt::LeftButton); }},
      {"totals line", [&] { QTest::mouseClick(Right().pnFilesInfo, Qt::LeftButton); }},
      {"drive label", [&] { QTest::mouseClick(Right().lbDriveInfo, Qt::LeftButton); }},
      {"top bar", [&] { QTest::mouseClick(Right().pnDrives, Qt::LeftButton, {}, QPoint(200, 10)); }},
      {"header right click", [&] { Right().lvFilesColumnRightClick(2); }},
  };
  for (auto& [What, Click] : Clicks) {
    SCOPED_TRACE(What);
    Left().Activate();
    ASSERT_TRUE(Left().Active());
    Click();
    EXPECT_TRUE(Right().Active());
    EXPECT_FALSE(Left().Active());
    EXPECT_EQ(Window->lbPath->Caption(), "D:\\");
    EXPECT_EQ(Right().TargetPath(), "C:\\work\\");
    EXPECT_EQ(OtherPanelPath, "C:\\work\\");
  }
}

// Clicks as the mouse gives them. The header's left button sorts the
// inactive panel and leaves the active one, with the keyboard focus, as it
// was; its right button, a row and the scroll bar make the panel active.
TEST_F(PanelTest, HeaderLeftClickSortsWithoutActivating) {
  for (int I = 0; I < 60; ++I) std::ofstream(Base / "d" / ("f" + std::to_string(I) + ".txt")) << std::string(I, 'x');
  Start();
  QApplication::setActiveWindow(Window);
  Right().ChangeDirectory("D:\\");
  QHeaderView* Header = Right().lvFiles->header();
  auto ClickHeader = [&](Qt::MouseButton Button) {
    QTest::mouseClick(Header->viewport(), Button, {},
                      QPoint(Header->sectionViewportPosition(2) + 5, Header->height() / 2));
  };
  for (QWidget* Focus : {static_cast<QWidget*>(Left().lvFiles), static_cast<QWidget*>(Window->cmbxCommand)}) {
    SCOPED_TRACE(Focus == Left().lvFiles ? "focus in the list" : "focus in the command line");
    Left().Activate();
    Focus->setFocus();
    ASSERT_TRUE(Focus->hasFocus());
    const std::string Before = Right().lvFiles->ColumnCaption(2);
    ClickHeader(Qt::LeftButton);
    EXPECT_NE(Right().lvFiles->ColumnCaption(2), Before);
    EXPECT_TRUE(Left().Active());
    EXPECT_FALSE(Right().Active());
    EXPECT_TRUE(Focus->hasFocus());
  }

  const std::vector<std::pair<const char*, std::function<void()>>> Clicks = {
      {"header right button", [&] { ClickHeader(Qt::RightButton); }},
      {"row", [&] {
         QTest::mouseClick(Right().lvFiles->viewport(), Qt::LeftButton, {},
                           Right().lvFiles->visualRect(Right().lvFiles->model()->index(2, 0)).center());
       }},
      {"scroll bar", [&] {
         QScrollBar* Bar = Right().lvFiles->verticalScrollBar();
         QTest::mouseClick(Bar, Qt::LeftButton, {}, QPoint(Bar->width() / 2, Bar->height() - 30));
       }},
  };
  for (auto& [What, Click] : Clicks) {
    SCOPED_TRACE(What);
    Left().Activate();
    Click();
    EXPECT_TRUE(Right().Active());
    EXPECT_FALSE(Left().Active());
    EXPECT_TRUE(Right().lvFiles->hasFocus());
    EXPECT_EQ(Window->lbPath->Caption(), "D:\\");
  }
}

TEST_F(PanelTest, DriveThatIsNotReadyAsksUntilOneCanBeEntered) {
  Start();
  int Asked = 0;
  std::function<void(QWidget*)> Answer = [&](QWidget* W) {
    auto* D = qobject_cast<TfmErrorDrive*>(W);
    ASSERT_NE(D, nullptr);
    ++Asked;
    D->dcbxDrive->SetDrive(Asked == 1 ? 'e' : 'd');
    if (Asked == 1) WhenModal(Answer);
    D->bbOk->click();
  };
  WhenModal(Answer);
  Left().dcbxDrive->SetDrive('e');
  EXPECT_EQ(Asked, 2);
  EXPECT_EQ(Left().Path(), "D:\\");
  EXPECT_EQ(Left().dcbxDrive->Drive(), 'd');
  EXPECT_EQ(Left().DriveLetter(), 'D');
}

// A volume taken away with a lazy unmount leaves its mount-point folder,
// empty, on the root file system: the drive is no longer ready. With the
// process's working directory inside the volume it stays alive, detached,
// and only a refresh, or a change inside it, tells; outside it the volume
// goes at once and the folder watch tells. What the panel notices by itself
// moves it to the nearest folder there is, asking nothing and leaving the
// active panel active; the user's own refresh, or his pick of the drive that
// left, asks for another drive once.
TEST_F(PanelTest, DriveWhoseVolumeLeftIsNotReady) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  if (RunInOwnMountNamespace()) return;
  struct TCase {
    const char* What;
    bool InsideVolume;
    bool ChangeInside;   // a file made in the detached volume
    bool NoticedByItself;
  };
  const TCase Cases[] = {
      {"inside, refreshed", true, false, false},
      {"inside, changed", true, true, true},
      {"outside", false, false, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    char Template[] = "/mnt/mc-volume-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr) << strerror(errno);
    const fs::path Volume = Template;
    if (mount("none", Template, "tmpfs", 0, "size=1m") != 0) {
      fs::remove(Volume);
      GTEST_SKIP() << "no tmpfs mount here";
    }
    struct TCleanUp {
      fs::path Volume;
      ~TCleanUp() {
        umount2(Volume.c_str(), MNT_DETACH);
        std::error_code Ignored;
        fs::remove(Volume, Ignored);
      }
    } CleanUp{Volume};
    std::ofstream(Volume / "on-volume.txt") << "x";
    SetDriveTable({{'C', (Base / "c").string()}, {'D', (Base / "d").string()}, {'E', Volume.string()}});
    fs::current_path(Base / "c" / "work");
    Start();
    Right().dcbxDrive->SetDrive('E');
    ASSERT_EQ(Right().Path(), "E:\\");
    ASSERT_GE(RowNamed(Right(), "on-volume", "txt"), 0);
    if (!C.InsideVolume) Left().bbRefreshClick();

    // Every drive question is answered with D: and counted.
    int Asked = 0;
    QTimer Answer;
    QObject::connect(&Answer, &QTimer::timeout, [&] {
      if (auto* D = qobject_cast<TfmErrorDrive*>(QApplication::activeModalWidget()); D && D->isVisible()) {
        ++Asked;
        D->dcbxDrive->SetDrive('d');
        D->bbOk->click();
      }
    });
    Answer.start(5);
    ASSERT_EQ(umount2(Template, MNT_DETACH), 0) << strerror(errno);
    if (C.ChangeInside) std::ofstream("made-after.txt") << "x";   // the working directory is the detached root
    // Where the panel cannot notice by itself, this watches it stay.
    RunEventsUntil([&] { return Asked > 0 || Right().DriveLetter() != 'E'; }, 1500);
    EXPECT_EQ(Asked, 0);
    EXPECT_EQ(Right().DriveLetter(), C.NoticedByItself ? 'C' : 'E');
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(Right().Active(), C.InsideVolume);
    EXPECT_EQ(Left().Active(), !C.InsideVolume);
    if (C.NoticedByItself) Right().dcbxDrive->SetDrive('E');
    else Right().bbRefreshClick();
    QTest::qWait(300);   // bounded: a second question must not come
    Right().bbRefreshClick();
    Answer.stop();

    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(Right().Path(), "D:\\");
    EXPECT_EQ(Right().DriveLetter(), 'D');
    EXPECT_EQ(RowNamed(Right(), "on-volume", "txt"), -1);
    EXPECT_TRUE(Boxes.empty());
    delete Window;
    Window = nullptr;
  }
}

// Two volumes leave together, each shown by one panel: each panel goes to
// the nearest folder there is, and neither asks by itself.
TEST_F(PanelTest, TwoVolumesLeaveTogether) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  if (RunInOwnMountNamespace()) return;
  struct TVolume {
    fs::path Path;
    ~TVolume() {
      if (Path.empty()) return;
      umount2(Path.c_str(), MNT_DETACH);
      std::error_code Ignored;
      fs::remove(Path, Ignored);
    }
  } Volumes[2];
  for (TVolume& V : Volumes) {
    char Template[] = "/mnt/mc-volume-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr) << strerror(errno);
    V.Path = Template;
    if (mount("none", Template, "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs mount here";
  }
  SetDriveTable({{'C', (Base / "c").string()}, {'D', (Base / "d").string()},
                 {'E', Volumes[0].Path.string()}, {'F', Volumes[1].Path.string()}});
  fs::current_path(Base / "c" / "work");
  Start();
  Left().dcbxDrive->SetDrive('E');
  Right().dcbxDrive->SetDrive('F');
  ASSERT_EQ(Left().Path(), "E:\\");
  ASSERT_EQ(Right().Path(), "F:\\");
  fs::current_path(Base / "c" / "work");   // neither volume is held

  int Asked = 0;
  QTimer Answer;
  QObject::connect(&Answer, &QTimer::timeout, [&] {
    auto* D = qobject_cast<TfmErrorDrive*>(QApplication::activeModalWidget());
    if (!D || !D->isVisible()) return;
    ++Asked;
    D->dcbxDrive->SetDrive('d');
    D->bbOk->click();
  });
  Answer.start(50);
  for (TVolume& V : Volumes) ASSERT_EQ(umount2(V.Path.c_str(), MNT_DETACH), 0) << strerror(errno);
  RunEventsUntil([&] { return Asked > 0 || (Left().DriveLetter() == 'C' && Right().DriveLetter() == 'C'); }, 3000);
  QTest::qWait(300);   // bounded: a question must not come
  Answer.stop();
  EXPECT_EQ(Asked, 0);
  EXPECT_EQ(Left().Path(), "C:\\work\\");
  EXPECT_EQ(Right().Path(), "C:\\work\\");
  EXPECT_EQ(Left().dcbxDrive->Drive(), 'c');
  EXPECT_TRUE(Right().Active());
  EXPECT_FALSE(Left().Active());
  EXPECT_TRUE(Boxes.empty());
}

// The process works in the active panel's folder: a panel that becomes
// active takes it there, whatever the other panel reloads meanwhile.
TEST_F(PanelTest, WorkingFolderIsTheActivePanels) {
  Folder("sub");
  fs::create_directories(Base / "d" / "deep");
  Start();
  const fs::path Work = Base / "c" / "work";
  struct TStep {
    const char* What;
    std::function<void()> Act;
    fs::path Working;
  };
  const TStep Steps[] = {
      {"the right panel picks D:", [&] { Right().dcbxDrive->SetDrive('D'); }, Base / "d"},
      {"the left panel activated", [&] { Left().Activate(); }, Work},
      {"the right panel reloaded", [&] { Right().ReadDirectory(); }, Work},
      {"the right panel goes deeper", [&] { Right().ChangeDirectory("D:\\deep\\"); }, Work},
      {"the left panel goes deeper", [&] { Left().ChangeDirectory("C:\\work\\sub\\"); }, Work / "sub"},
      {"Tab to the right panel", [&] { QTest::keyClick(Left().lvFiles, Qt::Key_Tab); }, Base / "d" / "deep"},
      {"the left panel reloaded", [&] { Left().ReadDirectory(); }, Base / "d" / "deep"},
  };
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.What);
    Step.Act();
    EXPECT_EQ(fs::current_path(), Step.Working);
  }
  EXPECT_TRUE(Right().Active());
  EXPECT_EQ(Left().Path(), "C:\\work\\sub\\");
}

TEST_F(PanelTest, VanishedFolderFallsBackAndRowsAgree) {
  Folder("gone");
  Start();
  Left().ChangeDirectory("C:\\work\\gone\\");
  fs::remove_all(Base / "c" / "work" / "gone");
  Left().bbRefreshClick();
  // The drive's remembered directory is the vanished one: the root is shown.
  EXPECT_EQ(Left().Path(), "C:\\");
  EXPECT_EQ(Left().lvFiles->RowCount(), Left().Files().Count);
  EXPECT_EQ(Captions(Left()), std::vector<std::string>{"[work]"});
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(PanelTest, CopyAsksShowsProgressAndKeepsTheCursor) {
  File("src.txt", 3);
  Folder("other");
  Start();
  Right().ChangeDirectory("C:\\work\\other\\");
  Left().Activate();
  Cursor(Left(), RowNamed(Left(), "src", "txt"));
  std::string Prompt, Proposal;
  AnswerQuery("C:\\work\\other\\src.txt", true, &Prompt, &Proposal);
  Key(Left(), VK_F5, ssShift);
  EXPECT_EQ(Prompt, "Скопировать файл \"src.txt\" в:");
  EXPECT_EQ(Proposal, "C:\\work\\other\\src.txt");
  EXPECT_TRUE(fs::exists(Base / "c" / "work" / "other" / "src.txt"));
  EXPECT_EQ(Beeps, std::vector<unsigned>{MB_OK});
  EXPECT_EQ(RowOf(Left(), Left().lvFiles->ItemFocused()).Caption, "src");

  struct Case { const char* Typed; const char* Box; };
  const Case Failures[] = {
      {"C:\\work\\src.txt", "Нельзя копировать файл в себя"},
      {"C:\\work\\other\\src.txt", "Такой файл уже существует"},
      {"", "Ошибка при копировании"},
  };
  for (const Case& C : Failures) {
    SCOPED_TRACE(C.Typed);
    Boxes.clear();
    AnswerQuery(C.Typed);
    Left().CopyCurrent();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, C.Box);
    EXPECT_EQ(Boxes[0].Caption, "Ошибка!");
    EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
  }
  Boxes.clear();
  AnswerQuery("b.txt");   // a bare name copies within the panel's folder
  Left().CopyCurrent();
  EXPECT_TRUE(fs::exists(Base / "c" / "work" / "b.txt"));
  Boxes.clear();
  Cursor(Left(), 0);
  Left().CopyCurrent();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Нельзя скопировать папку");
}

TEST_F(PanelTest, RelativeNamesResolveInThePanelsOwnFolder) {
  File("a.txt", 1);
  Folder("other");
  Start();
  Right().ChangeDirectory("C:\\work\\other\\");   // the process now stands in the other folder
  Left().Activate();
  Cursor(Left(), RowNamed(Left(), "a", "txt"));
  AnswerQuery("renamed.txt");
  Key(Left(), VK_F2);
  EXPECT_TRUE(fs::exists(Base / "c" / "work" / "renamed.txt"));
  EXPECT_FALSE(fs::exists(Base / "c" / "work" / "other" / "renamed.txt"));
}

// Native paths typed in the queries land where the drive table puts them;
// one that no drive holds is refused with the command's own failure.
TEST_F(PanelTest, NativePathsInEveryQuery) {
  File("a.txt", 1);
  File("b.txt", 1);
  Start();
  const std::string D = (Base / "d").string();
  const std::string Home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", (Base / "c" / "work").c_str(), 1);
  Cursor(Left(), RowNamed(Left(), "a", "txt"));
  AnswerQuery(D + "/copy.txt");
  Key(Left(), VK_F5);
  EXPECT_EQ(fs::file_size(Base / "d" / "copy.txt"), 1u);
  AnswerQuery(D + "/we\\ird:name.txt");
  Key(Left(), VK_F5);
  EXPECT_TRUE(fs::exists(Base / "d" / "we\\ird:name.txt"));
  AnswerQuery("~/renamed.txt");
  Key(Left(), VK_F2);
  EXPECT_TRUE(fs::exists(Base / "c" / "work" / "renamed.txt"));
  EXPECT_EQ(RowOf(Left(), Left().lvFiles->ItemFocused()).Caption, "renamed");
  Cursor(Left(), RowNamed(Left(), "b", "txt"));
  AnswerQuery(D + "/moved.txt");
  Key(Left(), VK_F6);
  EXPECT_TRUE(fs::exists(Base / "d" / "moved.txt"));
  EXPECT_FALSE(fs::exists(Base / "c" / "work" / "b.txt"));
  AnswerQuery(D + "/made");
  Key(Left(), VK_F7);
  EXPECT_TRUE(fs::is_directory(Base / "d" / "made"));
  EXPECT_TRUE(Boxes.empty());

  Cursor(Left(), RowNamed(Left(), "renamed", "txt"));
  const struct { uint16_t Key; const char* Box; } Refused[] = {
      {VK_F5, "Ошибка при копировании"}, {VK_F6, "Ошибка при копировании"}, {VK_F7, "Ошибка при работе с файлом"}};
  for (const auto& C : Refused) {
    SCOPED_TRACE(C.Key);
    Boxes.clear();
    AnswerQuery("/etc/x");   // C: and D: are temporary folders: no drive holds /etc
    Key(Left(), C.Key);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, C.Box);
  }
  EXPECT_TRUE(fs::exists(Base / "c" / "work" / "renamed.txt"));
  setenv("HOME", Home.c_str(), 1);
}

TEST_F(PanelTest, RenameAndMovePlaceTheCursor) {
  File("a.txt", 1);
  File("new.doc", 1);
  Folder("box");
  Start();
  Cursor(Left(), RowNamed(Left(), "a", "txt"));
  AnswerQuery("new.name.txt");
  Key(Left(), VK_F2);
  EXPECT_EQ(Left().lvFiles->ItemFocused(), RowNamed(Left(), "new.name", "txt"));

  Cursor(Left(), RowNamed(Left(), "[box]"));
  AnswerQuery("box.v2");
  Key(Left(), VK_F2);
  EXPECT_EQ(Left().lvFiles->ItemFocused(), RowNamed(Left(), "[box.v2]"));

  struct Case { const char* Typed; const char* Box; };
  const Case Cases[] = {{"new.doc", "Такой файл уже существует"}, {"", nullptr}, {"sub\\", nullptr}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Typed);
    Boxes.clear();
    Cursor(Left(), RowNamed(Left(), "new.name", "txt"));
    AnswerQuery(C.Typed);
    Key(Left(), VK_F2);
    EXPECT_EQ(Boxes.size(), C.Box ? 1u : 0u);
    if (C.Box) {
      EXPECT_EQ(Boxes[0].Text, C.Box);
    }
    EXPECT_TRUE(fs::exists(Base / "c" / "work" / "new.name.txt"));
  }
  // Cancel ends silently; F6 and F2 do nothing on the up-directory row.
  Boxes.clear();
  AnswerQuery("zzz", false);
  Key(Left(), VK_F6);
  Cursor(Left(), 0);
  Key(Left(), VK_F6);
  Key(Left(), VK_F2);
  EXPECT_TRUE(Boxes.empty());
  EXPECT_TRUE(fs::exists(Base / "c" / "work" / "new.name.txt"));

  // A name that starts with a dot is an ordinary hidden name here.
  Cursor(Left(), RowNamed(Left(), "new.name", "txt"));
  AnswerQuery(".hidden");
  Key(Left(), VK_F2);
  EXPECT_TRUE(fs::exists(Base / "c" / "work" / ".hidden"));
  EXPECT_EQ(Left().lvFiles->ItemFocused(), RowNamed(Left(), ".hidden", ""));
  Cursor(Left(), RowNamed(Left(), ".hidden", ""));
  AnswerQuery("kept.");
  Key(Left(), VK_F2);
  EXPECT_TRUE(fs::exists(Base / "c" / "work" / "kept."));
  EXPECT_EQ(Left().lvFiles->ItemFocused(), RowNamed(Left(), "kept.", ""));
  Cursor(Left(), RowNamed(Left(), "[box.v2]"));
  AnswerQuery(".box");
  Key(Left(), VK_F2);
  EXPECT_EQ(Left().lvFiles->ItemFocused(), RowNamed(Left(), "[.box]"));
}

TEST_F(PanelTest, NewFolderAndDelete) {
  File("doomed.txt", 1);
  Folder("full/inside");
  Start();
  std::string Proposal = "unset";
  LastQueryName = "prev";   // the query opens with the last accepted text
  AnswerQuery("fresh", true, nullptr, &Proposal);
  Key(Left(), VK_F7);
  EXPECT_EQ(Proposal, "prev");
  EXPECT_TRUE(fs::is_directory(Base / "c" / "work" / "fresh"));
  EXPECT_EQ(Left().lvFiles->ItemFocused(), RowNamed(Left(), "[fresh]"));
  AnswerQuery("fresh");
  Key(Left(), VK_F7);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Такая папка уже существует");

  Boxes.clear();
  Cursor(Left(), RowNamed(Left(), "doomed", "txt"));
  BoxAnswer = IDNO;
  Key(Left(), VK_DELETE);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Вы действительно хотите удалить \"doomed.txt\"?");
  EXPECT_EQ(Boxes[0].Caption, "Предупреждение");
  EXPECT_EQ(Boxes[0].Flags, MB_ICONQUESTION | MB_YESNO);
  EXPECT_TRUE(fs::exists(Base / "c" / "work" / "doomed.txt"));
  BoxAnswer = IDYES;
  Key(Left(), VK_F8, ssCtrl);
  EXPECT_FALSE(fs::exists(Base / "c" / "work" / "doomed.txt"));
  EXPECT_EQ(ReadText(Trashed("doomed.txt")), "x");
  EXPECT_EQ(Left().lvFiles->ItemFocused(), 0);

  // Into the trash a folder with contents needs no second question; for
  // good it gets one by name, No its default, after its own.
  Boxes.clear();
  Folder("full2/inside");
  Left().ReadDirectory();
  Cursor(Left(), RowNamed(Left(), "[full]"));
  Key(Left(), VK_F8);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_TRUE(fs::is_directory(Trashed("full") / "inside"));
  Boxes.clear();
  Cursor(Left(), RowNamed(Left(), "[full2]"));
  Key(Left(), VK_DELETE, ssShift);
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Text, "Удалить безвозвратно \"full2\"?");
  EXPECT_EQ(Boxes[0].Flags, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2);
  EXPECT_EQ(Boxes[1].Text, "Папка \"full2\" не пуста. Удалить её со всем содержимым?");
  EXPECT_FALSE(fs::exists(Base / "c" / "work" / "full2"));
  EXPECT_FALSE(fs::exists(Trashed("full2")));
}

TEST_F(PanelTest, EntryChangedOutsideFailsAndTouchesNothingElse) {
  File("a.txt", 1);
  File("keep.txt", 1);
  Folder("dir");
  Start();
  fs::remove(Base / "c" / "work" / "a.txt");
  fs::create_directory(Base / "c" / "work" / "a.txt");   // replaced by a folder
  fs::remove(Base / "c" / "work" / "dir");
  Cursor(Left(), RowNamed(Left(), "a", "txt"));
  Key(Left(), VK_F8);
  Cursor(Left(), RowNamed(Left(), "[dir]"));
  Key(Left(), VK_F8);
  ASSERT_EQ(Boxes.size(), 4u);
  EXPECT_EQ(Boxes[1].Text, "Такой файл отсутствует");
  EXPECT_EQ(Boxes[3].Text, "Такой файл отсутствует");
  EXPECT_TRUE(fs::is_directory(Base / "c" / "work" / "a.txt"));
  EXPECT_TRUE(fs::exists(Base / "c" / "work" / "keep.txt"));
}

TEST_F(PanelTest, MasksMarkAndUnmark) {
  File("a.txt");
  File("B.TXT");
  File("readme");
  Folder("docs.txt");
  Start();
  AnswerQuery("*.txt");
  Key(Left(), VK_ADD);
  TFilesTotals T = FilesTotals(Left().Files());
  EXPECT_EQ(T.MarkedFiles, 2);
  EXPECT_EQ(T.MarkedFolders, 1);
  EXPECT_EQ(LastQueryName, "*.txt");
  AnswerQuery("*.*");
  Key(Left(), VK_SUBTRACT);
  EXPECT_EQ(FilesTotals(Left().Files()).MarkedFiles, 0);
  AnswerQuery("*.*");
  Key(Left(), VK_ADD);
  T = FilesTotals(Left().Files());
  EXPECT_EQ(T.MarkedFiles, 3) << "names without a dot match *.* too";
  EXPECT_EQ(RowOf(Left(), 0).StateIndex, -1);
  uint16_t MainPlus = VK_OEM_PLUS;
  Left().lvFilesKeyDown(MainPlus, 0);   // the main keyboard's + does nothing
  EXPECT_EQ(FilesTotals(Left().Files()).MarkedFiles, 3);
}

TEST_F(PanelTest, KeyTable) {
  for (int i = 0; i < 40; ++i) File("f" + std::to_string(100 + i) + ".txt");
  Start();
  Key(Left(), VK_RIGHT);
  EXPECT_EQ(Left().lvFiles->ItemFocused(), Left().lvFiles->RowCount() - 1);
  EXPECT_EQ(Left().lvFiles->Selected(), Left().lvFiles->RowCount() - 1);
  Key(Left(), VK_LEFT);
  EXPECT_EQ(Left().lvFiles->ItemFocused(), 0);
  Cursor(Left(), 3);
  Key(Left(), VK_INSERT);
  Key(Left(), VK_SPACE);
  Key(Left(), VK_INSERT);
  EXPECT_EQ(Left().lvFiles->ItemFocused(), 3);
  EXPECT_EQ(FilesTotals(Left().Files()).MarkedFiles, 1);
  Cursor(Left(), 0);
  Key(Left(), VK_SPACE);
  EXPECT_EQ(FilesTotals(Left().Files()).MarkedFiles, 1);
}

// A folder the panel cannot read: one clear message, and the panel stays on
// what it can act on. Runs as an ordinary user (root reads everything).
TEST_F(PanelTest, UnreadableFolderGivesOneMessage) {
  if (RanAsOrdinaryUser()) return;
  Folder("locked");
  File("x.txt", 1);
  fs::permissions(Base / "c" / "work" / "locked", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  Start();
  Left().ChangeDirectory("C:\\work\\locked\\");
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Не удалось прочитать папку \"C:\\work\\locked\\\"");
  EXPECT_EQ(Left().Path(), "C:\\work\\");
  EXPECT_EQ(Left().lvFiles->RowCount(), Left().Files().Count + 1);
  EXPECT_NE(RowNamed(Left(), "x", "txt"), -1);
}

// At start the second panel takes the first one's listing of the same
// folder; marks and order stay each panel's own, and a reload reads again.
TEST_F(PanelTest, BothPanelsShareOneListingAtStart) {
  File("b.txt", 2);
  File("a.doc", 1);
  Folder("sub");
  Start();
  ASSERT_EQ(Left().Path(), Right().Path());
  EXPECT_EQ(Left().Files().Table.get(), Right().Files().Table.get());
  Cursor(Left(), RowNamed(Left(), "b", "txt"));
  Key(Left(), VK_INSERT);
  Left().lvFilesColumnClick(2);
  EXPECT_EQ(FilesTotals(Left().Files()).MarkedFiles, 1);
  EXPECT_EQ(FilesTotals(Right().Files()).MarkedFiles, 0);
  EXPECT_EQ(RowOf(Right(), RowNamed(Right(), "b", "txt")).StateIndex, -1);
  EXPECT_EQ(Captions(Left()), (std::vector<std::string>{"[..]", "[sub]", "a", "b"}));
  EXPECT_EQ(Captions(Right()), (std::vector<std::string>{"[..]", "[sub]", "a", "b"}));
  Left().lvFilesColumnClick(2);
  EXPECT_EQ(Captions(Left()), (std::vector<std::string>{"[..]", "[sub]", "b", "a"}));
  EXPECT_EQ(Captions(Right()), (std::vector<std::string>{"[..]", "[sub]", "a", "b"}));

  File("c.txt");
  Right().bbRefreshClick();
  EXPECT_NE(Left().Files().Table.get(), Right().Files().Table.get());
  EXPECT_EQ(Right().Files().Count, 4);
  EXPECT_EQ(Left().Files().Count, 3);
  EXPECT_EQ(FilesTotals(Left().Files()).MarkedFiles, 1);
}
