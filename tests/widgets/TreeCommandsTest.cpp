#include "PanelFixture.h"
#include "TempFiles.h"
#include "Volumes.h"

#include "dialogs/fmAnyMessageU.h"
#include "platform/Work.h"
#include "platform/Progress.h"

#include <QElapsedTimer>
#include <QTest>
#include <malloc.h>
#include <QThread>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

fs::path Work(const fs::path& Base) { return Base / "c" / "work"; }

void Mark(TfrFilePanel& P, const std::vector<const char*>& Captions) {
  for (const char* Caption : Captions) {
    const std::string Text = Caption;
    const auto Dot = Text.find('.');
    int Row = -1;
    for (int R = 0; R < P.lvFiles->RowCount() && Row < 0; ++R) {
      const TListRow L = P.lvFiles->Row(R);
      if (Dot == std::string::npos ? L.Caption == Text : L.Caption == Text.substr(0, Dot) && L.SubItems[0] == Text.substr(Dot + 1))
        Row = R;
    }
    ASSERT_GE(Row, 0) << Caption;
    P.ToggleMark(Row);
  }
}

}  // namespace

// Two files and a folder marked: F5 puts all of them in the other panel's
// folder; F8 deletes the set after its question and one for the full folder.
TEST_F(PanelTest, MarkedSetIsCopiedAndDeletedWhole) {
  File("a.txt", 3);
  File("b.txt", 5);
  File("left.txt", 1);
  Folder("dir/deeper");
  File("dir/deeper/inner.txt", 7);
  Start();
  Right().ChangeDirectory("D:\\");
  Left().Activate();
  Mark(Left(), {"a.txt", "b.txt", "[dir]"});
  ASSERT_EQ(Left().MarkedCount(), 3);

  std::string Prompt, Proposal;
  AnswerQuery("D:\\", true, &Prompt, &Proposal);
  Key(Left(), VK_F5, ssShift);
  EXPECT_EQ(Prompt, "Скопировать отмеченные (3) в:");
  EXPECT_EQ(Proposal, "D:\\");
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(Beeps, std::vector<unsigned>{MB_OK});
  EXPECT_EQ(fs::file_size(Base / "d" / "a.txt"), 3u);
  EXPECT_EQ(fs::file_size(Base / "d" / "b.txt"), 5u);
  EXPECT_EQ(fs::file_size(Base / "d" / "dir" / "deeper" / "inner.txt"), 7u);
  EXPECT_FALSE(fs::exists(Base / "d" / "left.txt"));
  EXPECT_EQ(Left().MarkedCount(), 0);
  EXPECT_EQ(RowOf(Left(), Left().lvFiles->ItemFocused()).Caption, "[dir]");   // the first of the set

  // Into the trash, whole, on one question: nothing is lost there.
  Mark(Left(), {"a.txt", "b.txt", "[dir]"});
  BoxAnswer = IDYES;
  Key(Left(), VK_F8, ssCtrl);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Вы действительно хотите удалить отмеченные (3)?");
  EXPECT_EQ(Boxes[0].Caption, "Предупреждение");
  EXPECT_EQ(Boxes[0].Flags, MB_ICONQUESTION | MB_YESNO);
  EXPECT_EQ(Names(Work(Base)), std::set<std::string>{"left.txt"});
  EXPECT_EQ(Names(Trashed("")), (std::set<std::string>{"a.txt", "b.txt", "dir"}));
  EXPECT_EQ(fs::file_size(Trashed("dir") / "deeper" / "inner.txt"), 7u);
  EXPECT_EQ(Captions(Left()), (std::vector<std::string>{"[..]", "left"}));
}

TEST_F(PanelTest, MarkedSetDeleteAsksOnceForAllFullFolders) {
  Folder("one/x");
  Folder("two/y");
  Folder("empty");
  File("f.txt", 1);
  Start();
  Mark(Left(), {"[one]", "[two]", "[empty]", "f.txt"});
  const auto Before = Names(Work(Base));
  for (int Answer : {IDNO, IDYES}) {
    Boxes.clear();
    // No to the first question, then No to the second: nothing changes.
    int Asked = 0;
    SetMessageBoxHook([&](const std::string& Text, const std::string& Caption, unsigned Flags) {
      Boxes.push_back({Text, Caption, Flags});
      return ++Asked == 1 ? IDYES : Answer;
    });
    Key(Left(), VK_DELETE, ssShift);
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[0].Text, "Удалить безвозвратно отмеченные (4)?");
    EXPECT_EQ(Boxes[0].Flags, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2);
    EXPECT_EQ(Boxes[1].Text, "Отмеченные папки (2) не пусты. Удалить их со всем содержимым?");
    EXPECT_EQ(Boxes[1].Flags, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2);
    if (Answer == IDNO) {
      EXPECT_EQ(Names(Work(Base)), Before);
      EXPECT_EQ(Left().MarkedCount(), 4);
    }
  }
  EXPECT_TRUE(Names(Work(Base)).empty());
  EXPECT_FALSE(fs::exists(Trashed("")));
  EXPECT_EQ(Beeps, std::vector<unsigned>{MB_OK});
}

// What could not be done is listed in one box; those entries stay marked,
// the others are unmarked, and the destination keeps what it had.
TEST_F(PanelTest, MarkedSetReportsWhatWasSkipped) {
  File("a.txt", 3);
  File("b.txt", 4);
  Folder("dir");
  File("dir/kept", 2);
  ASSERT_EQ(mkfifo((Work(Base) / "dir" / "pipe").c_str(), 0644), 0);
  std::ofstream(Base / "d" / "a.txt") << "theirs";
  Start();
  Right().ChangeDirectory("D:\\");
  Left().Activate();
  for (uint16_t Command : {uint16_t(VK_F5), uint16_t(VK_F6)}) {
    SCOPED_TRACE(Command);
    Boxes.clear();
    Mark(Left(), {"a.txt", "b.txt", "[dir]"});
    std::string Prompt;
    AnswerQuery("D:\\", true, &Prompt);
    Key(Left(), Command);
    EXPECT_EQ(Prompt, Command == VK_F5 ? "Скопировать отмеченные (3) в:" : "Переместить отмеченные (3) в:");
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, "Ошибка!");
    EXPECT_EQ(Boxes[0].Flags, MB_ICONERROR);
    EXPECT_EQ(ReadText(Base / "d" / "a.txt"), "theirs");
    EXPECT_EQ(fs::file_size(Base / "d" / "b.txt"), 4u);
    fs::remove(Base / "d" / "b.txt");
    if (Command == VK_F5) {
      // A copy skips the pipe and keeps the rest of its folder.
      EXPECT_EQ(Boxes[0].Text, "\"dir\\pipe\" — пропущен\n\"a.txt\" — уже существует");
      EXPECT_EQ(Names(Base / "d" / "dir"), std::set<std::string>{"kept"});
      fs::remove_all(Base / "d" / "dir");
      EXPECT_EQ(Left().MarkedCount(), 2);
      EXPECT_EQ(RowOf(Left(), RowNamed(Left(), "b", "txt")).StateIndex, -1);
      Mark(Left(), {"[dir]", "a.txt"});   // unmark the two left marked
    } else {
      // Within one file system a folder moves whole, its pipe with it.
      EXPECT_EQ(Boxes[0].Text, "\"a.txt\" — уже существует");
      EXPECT_TRUE(fs::exists(Base / "d" / "dir" / "pipe"));
      EXPECT_EQ(Left().MarkedCount(), 1);
      EXPECT_EQ(Captions(Left()), (std::vector<std::string>{"[..]", "a"}));
    }
  }
  EXPECT_TRUE(Beeps.empty());
}

TEST_F(PanelTest, FolderUnderTheCursorIsCopiedMovedAndDeletedWhole) {
  Folder("dir/sub");
  File("dir/sub/deep.txt", 9);
  Start();
  Right().ChangeDirectory("D:\\");
  Left().Activate();
  Cursor(Left(), RowNamed(Left(), "[dir]"));
  std::string Prompt, Proposal;
  AnswerQuery("D:\\copy", true, &Prompt, &Proposal);
  Key(Left(), VK_F5);
  EXPECT_EQ(Prompt, "Скопировать папку \"dir\" в:");
  EXPECT_EQ(Proposal, "D:\\dir");
  EXPECT_EQ(fs::file_size(Base / "d" / "copy" / "sub" / "deep.txt"), 9u);
  EXPECT_EQ(Beeps, std::vector<unsigned>{MB_OK});
  EXPECT_EQ(RowOf(Left(), Left().lvFiles->ItemFocused()).Caption, "[dir]");

  // Into itself, with a bare name or through its subfolder: refused, nothing written.
  for (const char* Into : {"dir\\sub\\again", "C:\\work\\dir\\inside"}) {
    SCOPED_TRACE(Into);
    Boxes.clear();
    AnswerQuery(Into);
    Left().CopyCurrent();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Нельзя скопировать папку \"dir\" в саму себя");
  }
  EXPECT_EQ(Names(Work(Base) / "dir"), std::set<std::string>{"sub"});
  EXPECT_EQ(Names(Work(Base) / "dir" / "sub"), std::set<std::string>{"deep.txt"});

  // Onto a name that is taken: the single entry's text, nothing reloads.
  Boxes.clear();
  AnswerQuery("D:\\copy");
  Left().CopyCurrent();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Такой файл уже существует");

  Boxes.clear();
  AnswerQuery("D:\\moved", true, &Prompt);
  Key(Left(), VK_F6);
  EXPECT_EQ(Prompt, "Переместить \"dir\" в:");
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(fs::file_size(Base / "d" / "moved" / "sub" / "deep.txt"), 9u);
  EXPECT_FALSE(fs::exists(Work(Base) / "dir"));

  Right().ChangeDirectory("D:\\");
  Right().Activate();
  Cursor(Right(), RowNamed(Right(), "[moved]"));
  BoxAnswer = IDNO;
  int Asked = 0;
  SetMessageBoxHook([&](const std::string& Text, const std::string& Caption, unsigned Flags) {
    Boxes.push_back({Text, Caption, Flags});
    return ++Asked == 1 ? IDYES : BoxAnswer;
  });
  Key(Right(), VK_DELETE, ssShift);
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Text, "Удалить безвозвратно \"moved\"?");
  EXPECT_EQ(Boxes[1].Text, "Папка \"moved\" не пуста. Удалить её со всем содержимым?");
  EXPECT_EQ(Boxes[1].Caption, "Предупреждение");
  EXPECT_EQ(Boxes[1].Flags, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2);
  EXPECT_TRUE(fs::exists(Base / "d" / "moved" / "sub" / "deep.txt"));
  Asked = 0;
  BoxAnswer = IDYES;
  Key(Right(), VK_DELETE, ssShift);
  EXPECT_FALSE(fs::exists(Base / "d" / "moved"));
  EXPECT_EQ(Right().lvFiles->ItemFocused(), 0);
}

// The set's one window names the entry at work and counts its files; a
// cancel leaves nothing of the entry at work, and what was not done stays
// marked.
TEST_F(PanelTest, MarkedSetCancelledInItsWindow) {
  Folder("tree");
  for (int I = 0; I < 8; ++I) File("tree/f" + std::to_string(I), 1000);
  File("after.txt", 5);
  Start();
  Right().ChangeDirectory("D:\\");
  Left().Activate();
  Mark(Left(), {"[tree]", "after.txt"});
  SetProgressTestHook([](TProgress&) { QThread::msleep(60); });
  std::string Entry, Files;
  auto* Poll = new QTimer(qApp);
  QObject::connect(Poll, &QTimer::timeout, qApp, [&, Poll] {
    if (!fmAnyMessage || QApplication::activeModalWidget() != fmAnyMessage.get() || !fmAnyMessage->lbEntry->isVisible() ||
        fmAnyMessage->lbEntry->Caption().empty())
      return;
    Poll->stop();
    Poll->deleteLater();
    Entry = fmAnyMessage->lbEntry->Caption();
    Files = fmAnyMessage->lbFiles->Caption();
    fmAnyMessage->bbCancel->click();
  });
  Poll->start(10);
  AnswerQuery("D:\\");
  Key(Left(), VK_F5);
  SetProgressTestHook(nullptr);
  EXPECT_EQ(Entry.rfind("tree\\f", 0), 0u) << Entry;
  EXPECT_EQ(Files.rfind("файлов: ", 0), 0u) << Files;
  EXPECT_NE(Files.find(" из 9"), std::string::npos) << Files;
  EXPECT_FALSE(fmAnyMessage->isVisible());
  EXPECT_TRUE(Boxes.empty());
  EXPECT_TRUE(Beeps.empty());
  EXPECT_TRUE(fs::is_empty(Base / "d"));
  EXPECT_EQ(Left().MarkedCount(), 2);
}

// Every hostile name as a marked folder holding a file of its own name: the
// set reaches exactly those entries, a clash is told by the name as the
// panel knows it, and the delete takes them all.
TEST_F(PanelTest, MarkedSetOfHostileNames) {
  for (const std::string& Name : cHostileNames) {
    Folder(Name);
    WriteText(Work(Base) / Name / Name, Name);
  }
  fs::create_directory(Base / "d" / "a\\b");   // taken
  Start();
  Right().ChangeDirectory("D:\\");
  Left().Activate();
  Left().MarkByMask("*", true);
  ASSERT_EQ(Left().MarkedCount(), static_cast<int>(cHostileNames.size()));
  AnswerQuery("D:\\");
  Key(Left(), VK_F5);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "\"" + NativeNameToWin("a\\b") + "\" — уже существует");
  for (const std::string& Name : cHostileNames) {
    SCOPED_TRACE(Name);
    if (Name == "a\\b") {
      EXPECT_TRUE(fs::is_empty(Base / "d" / Name));
    } else {
      EXPECT_EQ(Names(Base / "d" / Name), std::set<std::string>{Name});
      EXPECT_EQ(ReadText(Base / "d" / Name / Name), Name);
    }
  }
  EXPECT_EQ(Names(Base / "d").size(), cHostileNames.size());
  ASSERT_EQ(Left().MarkedCount(), 1);   // the one that clashed

  // Each reaches its own file in the trash.
  Left().MarkByMask("*", true);
  Boxes.clear();
  BoxAnswer = IDYES;
  Key(Left(), VK_F8);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_TRUE(fs::is_empty(Work(Base)));
  EXPECT_EQ(Names(Trashed("")), std::set<std::string>(cHostileNames.begin(), cHostileNames.end()));
  for (const std::string& Name : cHostileNames) EXPECT_EQ(ReadText(Trashed(Name) / Name), Name) << Name;
  EXPECT_EQ(Names(Base / "d").size(), cHostileNames.size());
}

// The folder a set goes to: a bare name is taken in the panel's folder; a
// folder that is not there is refused before anything is written.
TEST_F(PanelTest, MarkedSetDestinationFolder) {
  File("a.txt", 3);
  File("b.txt", 4);
  Folder("sub");
  Start();
  for (const char* Command : {"copy", "move"}) {
    SCOPED_TRACE(Command);
    Boxes.clear();
    Mark(Left(), {"a.txt", "b.txt"});
    AnswerQuery("missing");
    Command == std::string("copy") ? Left().CopyCurrent() : Left().MoveCurrent();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Ошибка при копировании");
    EXPECT_EQ(Names(Work(Base)), (std::set<std::string>{"a.txt", "b.txt", "sub"}));
    EXPECT_EQ(Left().MarkedCount(), 2);
    AnswerQuery("sub");
    Command == std::string("copy") ? Left().CopyCurrent() : Left().MoveCurrent();
    EXPECT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Names(Work(Base) / "sub"), (std::set<std::string>{"a.txt", "b.txt"}));
    if (Command == std::string("copy")) fs::remove(Work(Base) / "sub" / "a.txt"), fs::remove(Work(Base) / "sub" / "b.txt");
  }
  EXPECT_EQ(Names(Work(Base)), std::set<std::string>{"sub"});
}

// With entries marked, F2 still renames the entry under the cursor alone,
// and the buttons act on the set as the keys do.
TEST_F(PanelTest, MarksReachTheButtonsButNotRename) {
  File("a.txt", 1);
  File("b.txt", 2);
  File("c.txt", 3);
  Start();
  Right().ChangeDirectory("D:\\");
  Left().Activate();
  Mark(Left(), {"a.txt", "b.txt"});
  Cursor(Left(), RowNamed(Left(), "c", "txt"));
  AnswerQuery("d.txt");
  Key(Left(), VK_F2);
  EXPECT_EQ(Names(Work(Base)), (std::set<std::string>{"a.txt", "b.txt", "d.txt"}));
  Mark(Left(), {"a.txt", "b.txt"});   // the rename's reload took the marks, as any reload does

  struct Case { TButton* Button; const char* Prompt; };
  for (const Case& C : {Case{Window->btCopy, "Скопировать отмеченные (2) в:"},
                        Case{Window->btMove, "Переместить отмеченные (2) в:"}}) {
    SCOPED_TRACE(C.Prompt);
    std::string Prompt;
    AnswerQuery("D:\\", false, &Prompt);
    QTest::mouseClick(C.Button, Qt::LeftButton);
    EXPECT_EQ(Prompt, C.Prompt);
  }
  BoxAnswer = IDNO;
  QTest::mouseClick(Window->btDelete, Qt::LeftButton);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Вы действительно хотите удалить отмеченные (2)?");
  EXPECT_EQ(Names(Work(Base)), (std::set<std::string>{"a.txt", "b.txt", "d.txt"}));
  EXPECT_TRUE(fs::is_empty(Base / "d"));
}

// A report longer than a screen lists the first twenty and counts the rest.
TEST_F(PanelTest, LongReportCountsWhatItDoesNotList) {
  for (int I = 0; I < 25; ++I) {
    const std::string Name = "f" + std::to_string(100 + I) + ".txt";
    File(Name, 1);
    std::ofstream(Base / "d" / Name) << "theirs";
  }
  Start();
  Right().ChangeDirectory("D:\\");
  Left().Activate();
  Left().MarkByMask("*", true);
  AnswerQuery("D:\\");
  Key(Left(), VK_F5);
  ASSERT_EQ(Boxes.size(), 1u);
  std::vector<std::string> Lines;
  std::istringstream Text(Boxes[0].Text);
  for (std::string Line; std::getline(Text, Line);) Lines.push_back(Line);
  ASSERT_EQ(Lines.size(), 21u);
  EXPECT_EQ(Lines[0], "\"f100.txt\" — уже существует");
  EXPECT_EQ(Lines[20], "и ещё 5");
  EXPECT_EQ(Left().MarkedCount(), 25);
}

// F6 of a folder to another file system, cancelled while its copy is
// flushed or while its source is removed: the progress window stays up,
// saying what the work does after the cancel, until the work has ended, so
// what the panels show when it closes is the end. A cancel in the flush
// takes effect when the flush ends and takes the copy back; one in the
// removal stops it: the copy stays whole, and the box says that part of the
// source stays.
TEST_F(PanelTest, FolderMoveAcrossCancelledInItsFlushOrRemovalEndsBeforeTheWindowCloses) {
  std::string Pattern = "/dev/shm/mc-treemove-XXXXXX";
  const fs::path Shm = mkdtemp(Pattern.data());
  struct stat A, B;
  if (stat(Base.c_str(), &A) != 0 || stat(Shm.c_str(), &B) != 0 || A.st_dev == B.st_dev) {
    fs::remove_all(Shm);
    GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  }
  SetDriveTable({{'C', (Base / "c").string()}, {'D', Shm.string()}});
  constexpr size_t cFiles = 8;
  Folder("tree");
  for (size_t I = 0; I < cFiles; ++I) File("tree/f" + std::to_string(I), 10);
  Start();
  struct TCase {
    TProgressStep Step;
    const char* Said;   // by the window once cancelled
    const char* Box;
  };
  const TCase Cases[] = {
      {TProgressStep::Flush, "Отмена после записи на диск...", nullptr},
      {TProgressStep::Remove, "Отмена: удаление исходных файлов останавливается...",
       "\"tree\" — перемещение отменено: копия цела, часть источника осталась на месте"},
  };
  for (const TCase& C : Cases) {
    const bool InFlush = C.Step == TProgressStep::Flush;
    SCOPED_TRACE(InFlush ? "flush" : "removal");
    Boxes.clear();
    auto Reached = std::make_shared<std::atomic<bool>>(false);
    // The step is held a while, the longer once cancelled, so that the
    // window shows what it says then.
    SetProgressTestHook([Reached, Step = C.Step](TProgress& P) {
      if (P.Step != Step || Reached->exchange(true)) return;
      for (int Waited = 0; Waited < 200 && !P.Cancelled; ++Waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    });
    std::string Said;
    auto* Poll = new QTimer(qApp);
    QObject::connect(Poll, &QTimer::timeout, qApp, [Reached, &Said] {
      if (!*Reached || !fmAnyMessage || !fmAnyMessage->isVisible()) return;
      if (fmAnyMessage->bbCancel->isEnabled()) fmAnyMessage->bbCancel->click();
      else Said = fmAnyMessage->lbBytes->Caption();
    });
    Poll->start(10);
    Left().Activate();
    Cursor(Left(), RowNamed(Left(), "[tree]"));
    AnswerQuery("D:\\tree");
    Key(Left(), VK_F6);
    delete Poll;
    SetProgressTestHook(nullptr);
    EXPECT_TRUE(*Reached);
    EXPECT_EQ(Said, C.Said);
    EXPECT_FALSE(fmAnyMessage && fmAnyMessage->isVisible());
    // The end, as the window closed on it, and it stays so.
    const auto Count = [](const fs::path& Folder) { return fs::exists(Folder) ? Names(Folder).size() : 0; };
    const size_t InSource = Count(Work(Base) / "tree"), InCopy = Count(Shm / "tree");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Count(Work(Base) / "tree"), InSource);
    EXPECT_EQ(Count(Shm / "tree"), InCopy);
    if (InFlush) {
      EXPECT_EQ(InSource, cFiles);
      EXPECT_EQ(InCopy, 0u);
      EXPECT_TRUE(Boxes.empty());
    } else {
      EXPECT_GT(InSource, 0u);
      EXPECT_LT(InSource, cFiles);
      EXPECT_EQ(InCopy, cFiles);
      ASSERT_EQ(Boxes.size(), 1u);
      EXPECT_EQ(Boxes[0].Text, C.Box);
    }
    EXPECT_EQ(Left().MarkedCount(), 0) << "a cancel marks nothing";
  }
  fs::remove_all(Shm);
}

// A command leaves the marks it found, less those of the entries it did: a
// command on the cursor's entry marks nothing, cancelled or failed, and of
// a set only what was not done stays marked.
TEST_F(PanelTest, CommandsLeaveNoMarkOnWhatTheyDidNotDo) {
  Folder("tree");
  for (int I = 0; I < 4; ++I) File("tree/f" + std::to_string(I), 100);
  Folder("piped");
  ASSERT_EQ(mkfifo((Work(Base) / "piped" / "pipe").c_str(), 0644), 0);
  File("a.txt", 1);
  File("b.txt", 2);
  std::ofstream(Base / "d" / "a.txt") << "theirs";
  fs::create_directory(Base / "d" / "taken");
  Start();
  Right().ChangeDirectory("D:\\");
  Left().Activate();
  struct TCase {
    const char* What;
    std::vector<const char*> Marked;   // none: the command is on the cursor's entry
    const char* Under;
    const char* Into;
    bool Cancel;
    size_t Boxes;
    int MarkedAfter;
    const char* StillMarked;
  };
  const TCase Cases[] = {
      {"folder cancelled", {}, "[tree]", "D:\\tree", true, 0, 0, nullptr},
      {"folder with an entry skipped", {}, "[piped]", "D:\\piped", false, 1, 0, nullptr},
      {"folder onto a taken name", {}, "[tree]", "D:\\taken", false, 1, 0, nullptr},
      {"set with one entry taken", {"a.txt", "b.txt", "[tree]"}, "[..]", "D:\\", false, 1, 1, "a.txt"},
      {"set cancelled", {"b.txt", "[tree]"}, "[..]", "D:\\", true, 0, 2, "b.txt"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    Boxes.clear();
    Mark(Left(), C.Marked);
    Cursor(Left(), RowNamed(Left(), C.Under));
    if (C.Cancel) SetProgressTestHook([](TProgress& P) { P.Cancel(); });
    AnswerQuery(C.Into);
    Key(Left(), VK_F5);
    SetProgressTestHook(nullptr);
    EXPECT_EQ(Boxes.size(), C.Boxes);
    EXPECT_EQ(Left().MarkedCount(), C.MarkedAfter);
    if (C.StillMarked) {
      const std::string Name = C.StillMarked;
      const auto Dot = Name.find('.');
      EXPECT_EQ(RowOf(Left(), RowNamed(Left(), Name.substr(0, Dot), Name.substr(Dot + 1))).StateIndex, 9);
    }
    Left().MarkByMask("*", false);
    for (const char* Made : {"tree", "piped", "b.txt"}) fs::remove_all(Base / "d" / Made);
  }

  // F8 on another entry then asks about that entry alone.
  Cursor(Left(), RowNamed(Left(), "b", "txt"));
  BoxAnswer = IDNO;
  Boxes.clear();
  Key(Left(), VK_F8);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Вы действительно хотите удалить \"b.txt\"?");
}

// A silent source in a marked set (the kernel's log, bound over a file in
// the panel's folder), cancelled: the command ends at once, nothing is left
// at the destination, and the work holds nothing any more: no descriptor,
// and no thread of the pool kept in a read (the next command then needs no
// new one).
TEST_F(PanelTest, MarkedSetFromASilentSourceIsCancelledAtOnceAndLetsGoOfAll) {
  const int Log = open("/proc/kmsg", O_RDONLY | O_NONBLOCK);
  if (Log < 0) GTEST_SKIP() << "/proc/kmsg cannot be read here";
  close(Log);
  File("kmsg");
  File("after.txt", 5);
  const fs::path Silent = Work(Base) / "kmsg";
  if (mount("/proc/kmsg", Silent.c_str(), nullptr, MS_BIND, nullptr) != 0) GTEST_SKIP() << "no bind mount here";
  struct TUnmount {
    fs::path Path;
    ~TUnmount() { umount2(Path.c_str(), MNT_DETACH); }
  } Unmount{Silent};
  const auto Count = [](const char* Folder) {
    size_t N = 0;
    for ([[maybe_unused]] const auto& E : fs::directory_iterator(Folder)) ++N;
    return N;
  };
  const auto CopyAfter = [&] {
    Mark(Left(), {"after.txt"});
    AnswerQuery("D:\\");
    Key(Left(), VK_F5);
    EXPECT_TRUE(fs::exists(Base / "d" / "after.txt"));
    fs::remove(Base / "d" / "after.txt");
  };
  Start();
  Right().ChangeDirectory("D:\\");
  Left().Activate();
  CopyAfter();   // the pool's thread, which it keeps
  const size_t Threads = Count("/proc/self/task"), Fds = Count("/proc/self/fd");
  const unsigned Workers = PoolThreads();

  Mark(Left(), {"kmsg", "after.txt"});
  QElapsedTimer Shown, SinceCancel;
  auto* Poll = new QTimer(qApp);
  QObject::connect(Poll, &QTimer::timeout, qApp, [&] {
    if (!fmAnyMessage || !fmAnyMessage->isVisible() || SinceCancel.isValid()) return;
    if (!Shown.isValid()) Shown.start();
    if (Shown.elapsed() < 300) return;
    SinceCancel.start();
    fmAnyMessage->bbCancel->click();
  });
  Poll->start(10);
  AnswerQuery("D:\\");
  Key(Left(), VK_F5);
  const qint64 Took = SinceCancel.isValid() ? SinceCancel.elapsed() : -1;
  delete Poll;
  ASSERT_GE(Took, 0) << "never cancelled";
  EXPECT_LT(Took, 1000);
  EXPECT_TRUE(Boxes.empty());
  EXPECT_TRUE(fs::is_empty(Base / "d"));
  EXPECT_EQ(Left().MarkedCount(), 2);
  EXPECT_TRUE(WaitUntil([&] { return Count("/proc/self/fd") == Fds; }, std::chrono::milliseconds(500)))
      << Count("/proc/self/fd") << " descriptors, " << Fds << " before";
  Left().MarkByMask("*", false);
  CopyAfter();
  // The pool keeps its threads: the copy after may have needed a second one
  // while the let-go job was still at its last slice. No other thread stays.
  EXPECT_LE(PoolThreads(), Workers + 1);
  EXPECT_EQ(Count("/proc/self/task") - PoolThreads(), Threads - Workers);
}

// A folder copied into the other panel and the copy deleted there, many
// times over: once the first cycles have filled what is made once, a cycle
// keeps nothing on the heap.
TEST_F(PanelTest, CopyAndDeleteCyclesKeepNoMemory) {
  Folder("small/inner");
  for (const char* Name : {"small/a.txt", "small/b.txt", "small/inner/c.txt"}) File(Name, 100);
  Start();
  Right().ChangeDirectory("D:\\");
  // The name query is answered with its proposal as soon as it shows.
  struct TAccept : QObject {
    bool eventFilter(QObject* Target, QEvent* Event) override {
      if (auto* Query = qobject_cast<TfmNameQuery*>(Target); Query && Event->type() == QEvent::Show)
        QMetaObject::invokeMethod(Query, [Query] { Query->bbOk->click(); }, Qt::QueuedConnection);
      return false;
    }
  } Accept;
  qApp->installEventFilter(&Accept);
  auto Cycle = [&] {
    Left().Activate();
    Cursor(Left(), RowNamed(Left(), "[small]"));
    Key(Left(), VK_F5);
    RunEventsUntil([&] { return RowNamed(Right(), "[small]") >= 0; }, 5000);
    if (RowNamed(Right(), "[small]") < 0) return false;
    Right().Activate();
    Cursor(Right(), RowNamed(Right(), "[small]"));
    Key(Right(), VK_F8);
    return !fs::exists(Base / "d" / "small");
  };
  bool Done = true;
  for (int I = 0; I < 100 && Done; ++I) Done = Cycle();
  const size_t Heap = mallinfo2().uordblks;
  constexpr int cCycles = 300;
  for (int I = 0; I < cCycles && Done; ++I) Done = Cycle();
  const size_t Grown = mallinfo2().uordblks > Heap ? mallinfo2().uordblks - Heap : 0;
  qApp->removeEventFilter(&Accept);
  ASSERT_TRUE(Done) << "a cycle did not copy and delete";
  EXPECT_LT(Grown / cCycles, 1024u) << "bytes kept per cycle";
}

namespace {

// A volume with no trash for this user (its own trash folder a link to
// elsewhere, or the volume read-only): one question more, No its default,
// and nothing is deleted for good without Yes; Yes deletes as Shift+Delete
// does.
TEST_F(PanelTest, AVolumeWithoutATrashAsksBeforeDeletingForGood) {
  TVolume Volume(TVolumeKind::Tmpfs, 8 << 20);
  if (!Volume.Available()) GTEST_SKIP() << Volume.Reason();
  const fs::path Top = Volume.Root();
  fs::create_directory_symlink(Base / "d", Top / (".Trash-" + std::to_string(getuid())));
  fs::create_directories(Top / "full" / "inside");
  WriteText(Top / "f.txt", "f");
  SetDriveTable({{'C', (Base / "c").string()}, {'D', (Base / "d").string()}, {'E', Top.string()}});
  Start();
  Left().ChangeDirectory("E:\\");
  std::vector<int> Answers;
  SetMessageBoxHook([&](const std::string& Text, const std::string& Caption, unsigned Flags) {
    Boxes.push_back({Text, Caption, Flags});
    if (Answers.empty()) return IDOK;
    const int Answer = Answers.front();
    Answers.erase(Answers.begin());
    return Answer;
  });
  const std::string NoTrash = "Корзина на этом диске недоступна. Удалить безвозвратно?";
  const struct {
    const char* Row;
    std::vector<int> Answers;
    size_t Boxes;
    bool Gone;
  } Cases[] = {
      {"f", {IDNO}, 1, false},
      {"f", {IDYES, IDNO}, 2, false},
      {"[full]", {IDYES, IDYES, IDNO}, 3, false},   // then the folder's own second question
      {"[full]", {IDYES, IDYES, IDYES}, 3, true},
      {"f", {IDYES, IDYES}, 2, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Row) + " after " + std::to_string(C.Answers.size()) + " answers");
    Boxes.clear();
    Answers = C.Answers;
    const bool Folder = C.Row[0] == '[';
    Cursor(Left(), Folder ? RowNamed(Left(), C.Row) : RowNamed(Left(), C.Row, "txt"));
    Key(Left(), VK_F8);
    ASSERT_EQ(Boxes.size(), C.Boxes);
    if (C.Boxes >= 2) {
      EXPECT_EQ(Boxes[1].Text, NoTrash);
      EXPECT_EQ(Boxes[1].Flags, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2);
    }
    if (C.Boxes == 3) {
      EXPECT_EQ(Boxes[2].Text, "Папка \"full\" не пуста. Удалить её со всем содержимым?");
    }
    EXPECT_EQ(fs::exists(Top / (Folder ? "full" : "f.txt")), !C.Gone);
  }
  EXPECT_TRUE(fs::is_empty(Base / "d")) << "nothing went where the link points";

  // Read-only: the same question, and No keeps everything.
  WriteText(Top / "g.txt", "g");
  Left().ReadDirectory();
  fs::remove(Top / (".Trash-" + std::to_string(getuid())));
  ASSERT_EQ(mount(nullptr, Top.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
  Boxes.clear();
  Answers = {IDYES, IDNO};
  Cursor(Left(), RowNamed(Left(), "g", "txt"));
  Key(Left(), VK_F8);
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[1].Text, NoTrash);
  EXPECT_TRUE(fs::exists(Top / "g.txt"));
  Left().ChangeDirectory("C:\\");
  mount(nullptr, Top.c_str(), nullptr, MS_REMOUNT, nullptr);
}

// The trash's files/ in the other panel: what F8 puts there shows up; F6
// out of it puts it back and takes its info along; F8 there deletes for
// good, after the question of that, No its default.
TEST_F(PanelTest, TheTrashInTheOtherPanel) {
  File("back.txt", 4);
  File("gone.txt", 5);
  Folder("dir/inner");
  const fs::path Trash = Base / "data" / "Trash";
  fs::create_directories(Trash / "files");
  fs::create_directories(Trash / "info");
  SetDriveTable({{'C', (Base / "c").string()}, {'D', (Base / "d").string()}, {'T', Trash.string()}});
  Start();
  Right().ChangeDirectory("T:\\files");
  for (const char* Name : {"back.txt", "gone.txt", "[dir]"}) {
    const std::string Text = Name;
    const bool IsFolder = Text[0] == '[';
    Left().Activate();
    Cursor(Left(), IsFolder ? RowNamed(Left(), Text) : RowNamed(Left(), Text.substr(0, Text.find('.')), "txt"));
    Key(Left(), VK_F8);
  }
  EXPECT_EQ(Boxes.size(), 3u);
  RunEventsUntil([&] { return Captions(Right()).size() == 4; }, 5000);
  EXPECT_EQ(Captions(Right()), (std::vector<std::string>{"[..]", "[dir]", "back", "gone"}));

  Right().Activate();
  Cursor(Right(), RowNamed(Right(), "back", "txt"));
  AnswerQuery("C:\\work\\back.txt");
  Key(Right(), VK_F6);
  EXPECT_EQ(fs::file_size(Work(Base) / "back.txt"), 4u);
  EXPECT_FALSE(fs::exists(Trash / "info" / "back.txt.trashinfo"));
  AnswerQuery("C:\\work\\dir");
  Cursor(Right(), RowNamed(Right(), "[dir]"));
  Key(Right(), VK_F6);
  EXPECT_TRUE(fs::is_directory(Work(Base) / "dir" / "inner"));
  EXPECT_FALSE(fs::exists(Trash / "info" / "dir.trashinfo"));

  Boxes.clear();
  BoxAnswer = IDNO;
  Cursor(Right(), RowNamed(Right(), "gone", "txt"));
  Key(Right(), VK_F8);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Удалить безвозвратно \"gone.txt\"?");
  EXPECT_EQ(Boxes[0].Flags, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2);
  EXPECT_TRUE(fs::exists(Trash / "files" / "gone.txt"));
  BoxAnswer = IDYES;
  Key(Right(), VK_F8);
  EXPECT_TRUE(fs::is_empty(Trash / "files"));
  EXPECT_TRUE(fs::is_empty(Trash / "info"));
}

}  // namespace
