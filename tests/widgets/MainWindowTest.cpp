/*
 * Drives the main window with keys, clicks and menu actions, then checks the panels, the disk, the
 * message boxes and the programs it starts. Each test runs on the fixture's temporary drives.
 * Files are made before Start() or followed by a refresh, because a panel shows what it has
 * listed. Programs are observed through a script that leaves a record: one run writes it, one
 * Wait() reads and removes it, so the two go in pairs. Answers to dialogs are registered with
 * WhenModal before the action that opens the dialog.
 */
#include "PanelFixture.h"

#include "app/About.h"
#include "files/FileOps.h"
#include "platform/Shell.h"
#include "Waiting.h"

#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <set>
#include <thread>

namespace {

// A program on PATH that writes its working directory and arguments.
struct TRecorder {
  explicit TRecorder(const fs::path& Base) : Bin(Base / "bin"), Out(Base / "record.txt") {
    fs::create_directories(Bin);
    // The script writes to a .part file and renames it when done, so a record that exists is
    // complete. Brackets around each argument show the word boundaries: "two three" passed as one
    // argument gives [two three], as two it would give two lines.
    std::ofstream(Bin / "rec") << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '"
                               << Out.string() << ".part' && mv '" << Out.string() << ".part' '" << Out.string()
                               << "'\n";
    fs::permissions(Bin / "rec", fs::perms::owner_all);
    OldPath = getenv("PATH");
    // The script's folder goes in front, so its programs are found before others of the same name.
    setenv("PATH", (Bin.string() + ":" + OldPath).c_str(), 1);
  }
  ~TRecorder() { setenv("PATH", OldPath.c_str(), 1); }
  std::string Wait() {
    WaitUntil([&] { return fs::exists(Out); });
    std::ifstream In(Out);
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // Without the removal the next Wait() would return this old record at once, and a check that
    // nothing was started would find it.
    fs::remove(Out);
    return Text;
  }
  fs::path Bin, Out;
  std::string OldPath;
};

void Enter(TfmMorvaleCommander& W, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
  QTest::keyClick(W.cmbxCommand, Qt::Key_Return, Modifiers);
}

}  // namespace

TEST_F(PanelTest, TabMovesBetweenTheListsOnly) {
  Start();
  // Qt gives keyboard focus only within the active window, so hasFocus() below depends on this.
  QApplication::setActiveWindow(Window);
  Left().lvFiles->setFocus();
  ASSERT_TRUE(Left().Active());
  QTest::keyClick(Left().lvFiles, Qt::Key_Tab);
  EXPECT_TRUE(Right().lvFiles->hasFocus());
  EXPECT_TRUE(Right().Active());
  EXPECT_FALSE(Left().Active());
  QTest::keyClick(Right().lvFiles, Qt::Key_Tab);
  EXPECT_TRUE(Left().lvFiles->hasFocus());
  EXPECT_TRUE(Left().Active());
  QTest::keyClick(Left().lvFiles, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(Right().Active());
}

// The panels stand in different folders, C:\work and D:\, so the place where the new folder
// appears tells which panel the button acted on.
TEST_F(PanelTest, ButtonsActOnTheActivePanel) {
  Start();
  Right().ChangeDirectory("D:\\");
  for (TfrFilePanel* P : {&Right(), &Left()}) {
    P->Activate();
    std::string Name = P == &Right() ? "right-made" : "left-made";
    WhenModal([Name](QWidget* W) {
      auto* Q = qobject_cast<TfmNameQuery*>(W);
      Q->edQueryData->SetText(Name);
      Q->bbOk->click();
    });
    QTest::mouseClick(Window->btFolder, Qt::LeftButton);
    fs::path Where = P == &Right() ? Base / "d" : Base / "c" / "work";
    EXPECT_TRUE(fs::is_directory(Where / Name)) << Name;
  }
}

TEST_F(PanelTest, CommandLineRunsInThePanelsFolderWithHistory) {
  TRecorder Recorder(Base);
  Folder("sub");
  Start();
  Left().ChangeDirectory("C:\\work\\sub\\");
  // The outer spaces are trimmed and the quotes join two words. The rest must arrive literally, as
  // no shell expands $HOME or * or splits the line at the semicolon.
  Window->cmbxCommand->SetText("  rec one \"two three\" $HOME * ; `x`  ");
  Enter(*Window);
  EXPECT_EQ(Recorder.Wait(), (Base / "c" / "work" / "sub").string() +
                                 "\n[one]\n[two three]\n[$HOME]\n[*]\n[;]\n[`x`]\n");
  EXPECT_EQ(Window->cmbxCommand->Text(), "rec one \"two three\" $HOME * ; `x`");
  // Differs from the first line only in case: after three lines the history holds two, the first
  // in its old spelling.
  Window->cmbxCommand->SetText("REC one \"two three\" $HOME * ; `x`");
  Enter(*Window);
  Window->cmbxCommand->SetText("rec");
  Enter(*Window);
  // With no arguments the script's loop prints nothing, which leaves the folder alone in the
  // record.
  EXPECT_EQ(Recorder.Wait(), (Base / "c" / "work" / "sub").string() + "\n");
  ASSERT_EQ(Window->cmbxCommand->HistoryCount(), 2);
  EXPECT_EQ(Window->cmbxCommand->HistoryItem(0), "rec one \"two three\" $HOME * ; `x`");
  EXPECT_EQ(Window->cmbxCommand->HistoryItem(1), "rec");

  // Ctrl+Enter inserts the entry under the cursor and runs nothing.
  File("sub/a.txt");
  // The file was made after the panel listed the folder, so it has no row until the refresh.
  Left().bbRefreshClick();
  Cursor(Left(), RowNamed(Left(), "a", "txt"));
  Window->cmbxCommand->SetText("");
  Enter(*Window, Qt::ControlModifier);
  EXPECT_EQ(Window->cmbxCommand->Text(), " a.txt ");
  // A second insertion joins the first without a space between them, and a single space stays at
  // the end.
  Enter(*Window, Qt::ControlModifier);
  EXPECT_EQ(Window->cmbxCommand->Text(), " a.txta.txt ");
  EXPECT_EQ(Window->cmbxCommand->HistoryCount(), 2);
}

// Ctrl+Enter gives every entry as one word of the line that names exactly
// its own file, whatever its name holds.
TEST_F(PanelTest, CtrlEnterWritesTheEntryAsOneWordNamingItsFile) {
  const std::set<std::string> Names = {"two  words.txt", "say \"hi\".txt", "\"", "\"\"", "-x", "#todo.txt",
                                       " lead", "trail ", "bad\xff\xfe", "a\\b", "a:b", "tab\there", "'q'",
                                       "new\nline", "$HOME"};
  for (const std::string& Name : Names) File(Name);
  Start();
  std::set<std::string> Reached;
  // Row 0 is the up row, so the entries start at 1.
  for (int Row = 1; Row < Left().lvFiles->RowCount(); ++Row) {
    Cursor(Left(), Row);
    SCOPED_TRACE(Window->lbItem->Caption());
    Window->cmbxCommand->SetText("");
    Enter(*Window, Qt::ControlModifier);
    const std::vector<std::string> Words = SplitCommandLine(Window->cmbxCommand->Text());
    // Must stop the test here, since Words[0] is read below.
    ASSERT_EQ(Words.size(), 1u) << Window->cmbxCommand->Text();
    EXPECT_NE(Words[0][0], '-') << "read as an option";
    std::string Name = Words[0];
    // A name such as -x may be written as ./-x to keep it from being an option; the prefix is
    // dropped to compare with Names.
    if (Name.rfind("./", 0) == 0) Name.erase(0, 2);
    EXPECT_TRUE(fs::exists(Base / "c" / "work" / Words[0]));
    Reached.insert(Name);
  }
  EXPECT_EQ(Reached, Names);
}

// A stand-in terminal that runs what follows -e with the wait already
// answered.
void FakeTerminal(const fs::path& Path) {
  // The loop drops everything before -e and the next shift drops -e itself, so "fake-term -e rec
  // a" runs "rec a". Input from /dev/null ends at once, so a prompt for a key does not block.
  std::ofstream(Path) << "#!/bin/sh\nwhile [ $# -gt 0 ] && [ \"$1\" != -e ]; do shift; done\nshift\n"
                         "\"$@\" </dev/null >/dev/null 2>&1\n";
  fs::permissions(Path, fs::perms::owner_all);
}

// Shift+Enter runs the line in a terminal, in the panel's folder, with the
// words as typed, and keeps it in the history; without a terminal it says so.
TEST_F(PanelTest, ShiftEnterRunsTheLineInATerminal) {
  TRecorder Recorder(Base);
  FakeTerminal(Recorder.Bin / "fake-term");
  const char* OldTerminal = getenv("TERMINAL");
  // The value is copied because setenv may invalidate what getenv returned; afterwards the pointer
  // only tells whether the variable was set.
  const std::string Restore = OldTerminal ? OldTerminal : "";
  setenv("TERMINAL", "fake-term", 1);
  Folder("sub");
  Start();
  Left().ChangeDirectory("C:\\work\\sub\\");
  const std::string Line = "rec \"a  b\" #c C:\\x 'q' $HOME";
  Window->cmbxCommand->SetText(Line);
  Enter(*Window, Qt::ShiftModifier);
  EXPECT_EQ(Recorder.Wait(), (Base / "c" / "work" / "sub").string() + "\n[a  b]\n[#c]\n[C:\\x]\n['q']\n[$HOME]\n");
  EXPECT_EQ(Window->cmbxCommand->Text(), Line);
  ASSERT_EQ(Window->cmbxCommand->HistoryCount(), 1);
  EXPECT_EQ(Window->cmbxCommand->HistoryItem(0), Line);
  EXPECT_TRUE(Boxes.empty());

  // Every way to a terminal is closed: TERMINAL names a missing file, and PATH holds only the
  // recorder's folder, from which the fake one is removed. The recorder's destructor puts PATH
  // back.
  setenv("TERMINAL", "/nowhere/term", 1);
  setenv("PATH", Recorder.Bin.c_str(), 1);
  fs::remove(Recorder.Bin / "fake-term");
  Enter(*Window, Qt::ShiftModifier);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Не найден терминал: задайте переменную TERMINAL или установите xterm");
  EXPECT_EQ(Boxes[0].Caption, "Ошибка!");
  EXPECT_EQ(Boxes[0].Flags, unsigned(MB_ICONERROR));
  if (OldTerminal) setenv("TERMINAL", Restore.c_str(), 1);
  else unsetenv("TERMINAL");
}

// The click that brings the focus into the command line selects the whole
// line, so that typing replaces the last command; a click with the focus
// already there places the cursor as usual. The panel stays active.
TEST_F(PanelTest, ClickIntoTheCommandLineSelectsItsText) {
  Start();
  QApplication::setActiveWindow(Window);
  // The focus must start in a list, or the click below would not be the one that brings it into
  // the line.
  Right().Activate();
  ASSERT_TRUE(Right().lvFiles->hasFocus());
  Window->cmbxCommand->SetText("make all");
  QLineEdit* Edit = Window->cmbxCommand->lineEdit();
  const QPoint Middle(Edit->width() / 4, Edit->height() / 2);
  QTest::mouseClick(Edit, Qt::LeftButton, {}, Middle);
  ASSERT_TRUE(Window->cmbxCommand->hasFocus());
  EXPECT_EQ(Edit->selectedText(), "make all");
  EXPECT_TRUE(Right().Active());
  QTest::keyClicks(Edit, "ls");
  EXPECT_EQ(Window->cmbxCommand->Text(), "ls");

  // Two pixels from the left edge is before the first letter of "ls", hence position 0.
  QTest::mouseClick(Edit, Qt::LeftButton, {}, QPoint(2, Edit->height() / 2));
  EXPECT_FALSE(Edit->hasSelectedText());
  EXPECT_EQ(Edit->cursorPosition(), 0);
}

TEST_F(PanelTest, EditorGetsExactlyOneArgumentNamingTheEntry) {
  TRecorder Recorder(Base);
  // The recorder under the editor's name: F4 starts it and the same record shows its arguments.
  fs::copy_file(Recorder.Bin / "rec", Recorder.Bin / "notepad.exe");
  File("-n my file.txt");
  Start();
  Cursor(Left(), RowNamed(Left(), "-n my file", "txt"));
  Key(Left(), VK_F4);
  // The leading ./ keeps a name that starts with a dash from being read as an option.
  EXPECT_EQ(Recorder.Wait(), (Base / "c" / "work").string() + "\n[./-n my file.txt]\n");
  // By name: what is typed is one file, in the panel's folder unless it says
  // where, and need not exist.
  const struct {
    std::string Typed;
    fs::path File;
  } Typed[] = {
      {"new notes.txt", Base / "c" / "work" / "new notes.txt"},
      {"sub\\-x 'q'.txt", Base / "c" / "work" / "sub" / "-x 'q'.txt"},
      {"D:\\a.txt", Base / "d" / "a.txt"},
      {(Base / "d").string() + "/native b.txt", Base / "d" / "native b.txt"},
  };
  // Typed names reach the editor as full native paths, so -x needs no ./ here. The working
  // directory stays the panel's folder even for a file on D:.
  for (const auto& C : Typed) {
    SCOPED_TRACE(C.Typed);
    WhenModal([&](QWidget* W) {
      auto* Q = qobject_cast<TfmNameQuery*>(W);
      Q->edQueryData->SetText(C.Typed);
      Q->bbOk->click();
    });
    Key(Left(), VK_F4, ssShift);
    EXPECT_EQ(Recorder.Wait(), (Base / "c" / "work").string() + "\n[" + C.File.string() + "]\n");
  }
  Cursor(Left(), 0);
  Key(Left(), VK_F3);   // a folder: nothing starts
  EXPECT_FALSE(fs::exists(Recorder.Out));
}

TEST_F(PanelTest, ClosingTearsDownBothPanels) {
  Start();
  // Different folders let the path left in OtherPanelPath show which panel was torn down last.
  Right().ChangeDirectory("D:\\");
  Window->miExit->trigger();
  EXPECT_FALSE(Left().Active());
  EXPECT_FALSE(Right().Active());
  EXPECT_EQ(OtherPanelPath, "D:\\") << "the right panel is torn down last";
}

TEST_F(PanelTest, AboutBoxShowsItsTextsAndLinks) {
  // Through the menu: the box is made on its first use, not at start.
  Start();
  bool Shown = false;
  WhenModal([&](QWidget* W) {
    auto* About = qobject_cast<TfmAbout*>(W);
    // Any other dialog is closed so that the modal loop ends; Shown then stays false and the test
    // fails instead of hanging.
    if (!About) {
      W->close();
      return;
    }
    Shown = true;
    EXPECT_EQ(About->windowTitle().toStdString(), "О программе...");
    EXPECT_EQ(About->lbTitle->Caption(), "Morvale Commander v0.95");
    EXPECT_EQ(About->lbVersionInfo->Caption(), "версия 0.95 от 31 марта 2003 г.");
    EXPECT_EQ(About->lbemail->Caption(), std::string("e-mail: ") + cAboutMail);
    EXPECT_EQ(About->lbSite->Caption(), "www.example.org");
    EXPECT_EQ(About->size(), QSize(348, 285));
    QTest::keyClick(W, Qt::Key_Escape);   // no cancel button: Esc does not close
    EXPECT_TRUE(W->isVisible());
    About->bbOk->click();
  });
  Window->miAbout->trigger();
  EXPECT_TRUE(Shown);
  // Accepted comes from the OK button; a dialog closed by Esc would have given Rejected.
  EXPECT_EQ(fmAbout->result(), QDialog::Accepted);
}
