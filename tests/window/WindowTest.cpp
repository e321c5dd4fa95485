// The built program in a real window under Xvfb, driven by xdotool.
#include "window/XSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v Xvfb").empty() || Shell("command -v xdotool").empty()) GTEST_SKIP() << "no Xvfb or xdotool";
    Folder = fs::temp_directory_path() / ("window-" + std::to_string(getpid()));
    fs::create_directories(Folder);
    for (const std::string& Name : Folders) fs::create_directories(Folder / Name);
    std::ofstream(Folder / "a.txt") << "the file's contents\n";
    Display = StartXServer(XServer);
    ASSERT_FALSE(Display.empty()) << "Xvfb did not start";
    Program = fork();
    if (Program == 0) {
      if (chdir(Folder.c_str()) != 0) _exit(126);
      setenv("DISPLAY", Display.c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      setenv("TERMINAL", "xterm", 1);
      if (!Argument.empty()) execl(MC_PROGRAM, MC_PROGRAM, (Folder / Argument).c_str(), nullptr);
      execl(MC_PROGRAM, MC_PROGRAM, nullptr);
      _exit(127);
    }
    Window = WaitForMainWindow(Display);
    ASSERT_FALSE(Window.empty()) << "no window titled Morvale Commander v0.95";
    X("xdotool windowfocus --sync " + Window);
    std::this_thread::sleep_for(500ms);
  }
  void TearDown() override {
    if (Program > 0) kill(Program, SIGTERM), waitpid(Program, nullptr, 0);
    if (XServer > 0) kill(XServer, SIGTERM), waitpid(XServer, nullptr, 0);
    std::error_code Ignored;
    fs::remove_all(Folder, Ignored);
  }
  std::string X(const std::string& Command) { return Shell("DISPLAY=" + Display + " " + Command); }
  void Keys(const std::string& Names) {
    X("xdotool key --delay 60 " + Names);
    std::this_thread::sleep_for(400ms);
  }
  // Xvfb has no window manager to give the focus back when a dialog closes.
  void Refocus() {
    X("xdotool windowfocus --sync " + Window);
    std::this_thread::sleep_for(200ms);
  }
  void Type(const std::string& Text) {
    X("xdotool type --delay 40 '" + Text + "'");
    std::this_thread::sleep_for(200ms);
  }

  // The command line is reached with the mouse.
  void ClickCommandLine() {
    const std::string Geometry = X("xdotool getwindowgeometry --shell " + Window);
    const size_t At = Geometry.find("HEIGHT=");
    ASSERT_NE(At, std::string::npos);
    const int Height = std::atoi(Geometry.c_str() + At + 7);
    X("xdotool mousemove --window " + Window + " 400 " + std::to_string(Height - 15) + " click 1");
    std::this_thread::sleep_for(300ms);
  }

  std::vector<std::string> Folders;   // made in Folder before the start
  std::string Argument;               // one of them, to start in
  fs::path Folder;
  pid_t XServer = -1, Program = -1;
  std::string Display, Window;
};

}  // namespace

TEST_F(RealWindow, ShowsBothPanels) {
  fs::path Shot = Folder / "shot.png";
  X("import -window root " + Shot.string());
  ASSERT_TRUE(fs::exists(Shot));
  int Colours = std::atoi(Shell("convert " + Shot.string() + " -format %k info:").c_str());
  EXPECT_GT(Colours, 16) << "the screenshot is blank";
}

// F7 makes a folder, F5 copies into it from the other panel, F2 renames the
// copy, F8 with Yes deletes it: each checked on disk.
TEST_F(RealWindow, FolderCopyRenameDelete) {
  Keys("F7");
  Type("newdir");
  Keys("Return");
  ASSERT_TRUE(WaitFor([&] { return fs::is_directory(Folder / "newdir"); }));

  Refocus();
  Keys("Return");          // the cursor stands on the new folder: enter it
  Keys("Tab");             // the other panel, whose target is now the new folder
  Keys("End");
  Keys("F5");
  Keys("Return");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Folder / "newdir" / "a.txt"); }));
  EXPECT_TRUE(fs::exists(Folder / "a.txt"));

  Refocus();
  Keys("Tab");
  Keys("BackSpace");       // up and in again: the copy is listed
  Keys("Return");
  Keys("End");
  Keys("F2");
  Type("b.txt");
  Keys("Return");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Folder / "newdir" / "b.txt"); }));
  EXPECT_FALSE(fs::exists(Folder / "newdir" / "a.txt"));

  Refocus();
  Keys("F8");
  Keys("Return");          // Yes is the default button
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(Folder / "newdir" / "b.txt"); }));
  EXPECT_TRUE(fs::is_directory(Folder / "newdir"));
}

// The command line is reached with the mouse; Enter runs the line in the
// active panel's folder, as typed, with nothing expanded.
TEST_F(RealWindow, CommandLineRunsInThePanelFolder) {
  ClickCommandLine();
  Type("touch \"x y.txt\" $HOME");
  Keys("Return");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Folder / "x y.txt"); }));
  EXPECT_TRUE(fs::exists(Folder / "$HOME"));
}

// Two files and a folder marked with Insert: F5 puts them all in the other
// panel's folder; F8 on the set asks once for the set and once, No by
// default, for the folder with contents, and then all of it goes.
TEST_F(RealWindow, MarkedSetCopyAndDelete) {
  std::ofstream(Folder / "b.txt") << "bee\n";
  fs::create_directories(Folder / "dir");
  std::ofstream(Folder / "dir" / "inner.txt") << "inside\n";
  fs::create_directories(Folder / "out");
  Keys("BackSpace Return");        // up and in again: the new entries are listed
  Keys("Tab BackSpace Return");    // the same in the right panel: [..] [dir] [out] a b
  Keys("Home Down Down Return");   // into out
  Keys("Tab");
  Keys("Home Down Insert Down Down Insert Down Insert");   // [dir], a, b
  Keys("F5");
  Keys("Return");          // the proposal: the other panel's folder
  ASSERT_TRUE(WaitFor([&] {
    return fs::exists(Folder / "out" / "a.txt") && fs::exists(Folder / "out" / "b.txt") &&
           fs::exists(Folder / "out" / "dir" / "inner.txt");
  }));

  Refocus();
  Keys("Insert Down Down Insert Down Insert");   // the cursor came back to [dir]; marks were cleared
  Keys("F8");
  Keys("Return");          // Yes to the set
  Keys("shift+Tab space"); // Yes to the folder with contents; No is the default
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(Folder / "dir"); }));
  EXPECT_FALSE(fs::exists(Folder / "a.txt"));
  EXPECT_FALSE(fs::exists(Folder / "b.txt"));
  EXPECT_TRUE(fs::exists(Folder / "out" / "dir" / "inner.txt"));
}

namespace {

// Started with a folder whose name is not UTF-8 beside one that reads the
// same once decoded.
class RealWindowInBytesFolder : public RealWindow {
 protected:
  RealWindowInBytesFolder() {
    Folders = {"bad\xff\xfename", "bad\xef\xbf\xbd\xef\xbf\xbdname"};
    Argument = Folders[0];
  }
};

}  // namespace

// The panels stand in the folder the argument names: a command runs there.
TEST_F(RealWindowInBytesFolder, PanelsShowTheFolderTheArgumentNames) {
  ClickCommandLine();
  Type("touch here");
  Keys("Return");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Folder / Folders[0] / "here"); }));
  EXPECT_FALSE(fs::exists(Folder / Folders[1] / "here"));
}

// Shift+Enter runs the line in a terminal window, in the panel's folder, with
// the words as typed; the window stays after the program has ended, until
// the user closes it with Enter.
TEST_F(RealWindow, ShiftEnterRunsTheLineInATerminalThatStays) {
  if (Shell("command -v xterm").empty()) GTEST_SKIP() << "no xterm";
  ClickCommandLine();
  Type("sh -c \"pwd -P > t; printf %s \"\"$1\"\" >> t; mv t term.txt\" sh \"#a  b\\c\" $HOME");
  Keys("shift+Return");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Folder / "term.txt"); }));
  std::string Terminal;
  ASSERT_TRUE(WaitFor([&] { return !(Terminal = X("xdotool search --onlyvisible --class XTerm")).empty(); }));
  Terminal = Terminal.substr(0, Terminal.find('\n'));
  std::ifstream In(Folder / "term.txt");
  const std::string Written((std::istreambuf_iterator<char>(In)), {});
  EXPECT_EQ(Written, fs::canonical(Folder).string() + "\n#a  b\\c");
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(X("xdotool search --onlyvisible --class XTerm").empty()) << "the terminal closed by itself";
  X("xdotool windowfocus --sync " + Terminal);
  Keys("Return");
  EXPECT_TRUE(WaitFor([&] { return X("xdotool search --onlyvisible --class XTerm").empty(); }));
}

namespace {

// The folder the program's active panel shows: its working directory.
fs::path ProgramFolder(pid_t Program) {
  std::error_code Error;
  return fs::read_symlink("/proc/" + std::to_string(Program) + "/cwd", Error);
}

}  // namespace

// Typing in a panel starts the command line; Esc gives the keys back to the
// panel (F7 asks there), and what is typed next goes on the same line.
TEST_F(RealWindow, TypingGoesToTheCommandLineAndEscComesBack) {
  Type("touch typed");
  Keys("Escape");
  Keys("F7");
  Type("made");
  Keys("Return");
  ASSERT_TRUE(WaitFor([&] { return fs::is_directory(Folder / "made"); })) << "F7 did not reach the panel";
  EXPECT_FALSE(fs::exists(Folder / "typed"));
  Refocus();
  Type("_here");
  Keys("Return");
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Folder / "typed_here"); }));
  EXPECT_FALSE(fs::exists(Folder / "typed"));
}

// Alt+F2 opens the right panel's drive list and Down, Enter picks the drive
// after C:; Alt+F1 and Esc leave the left panel where it was, active and
// taking keys. A volume of the test's own makes sure there is a second drive.
TEST_F(RealWindow, DriveListsOpenFromTheKeyboard) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a second drive needs root";
  char Mount[] = "/mnt/mc-keys-XXXXXX";
  ASSERT_NE(mkdtemp(Mount), nullptr);
  if (Shell(std::string("mount -t tmpfs -o size=1m none ") + Mount + " && echo ok") != "ok") {
    rmdir(Mount);
    GTEST_SKIP() << "no tmpfs mount here";
  }
  Keys("alt+F2");
  Keys("Down Return");
  const fs::path Picked = ProgramFolder(Program);
  EXPECT_NE(Picked, Folder) << "the right panel is active on another drive";
  EXPECT_NE(Picked, fs::path("/")) << "not C:";

  Keys("alt+F1");
  Keys("Escape");
  EXPECT_EQ(ProgramFolder(Program), Folder) << "the left panel is active where it was";
  Keys("F7");
  Type("after-esc");
  Keys("Return");
  EXPECT_TRUE(WaitFor([&] { return fs::is_directory(Folder / "after-esc"); })) << "F7 did not reach the panel";
  Shell(std::string("umount -l ") + Mount);
  rmdir(Mount);
}

// Ctrl+R reads the folder again: the mark goes, and the cursor goes to the
// top, so F5 finds the up-directory row and refuses instead of copying.
TEST_F(RealWindow, CtrlRReloadsThePanel) {
  fs::create_directories(Folder / "out");
  std::ofstream(Folder / "b.txt") << "bee\n";
  Keys("BackSpace Return");            // up and in again: [..] [out] a b
  Keys("Tab BackSpace Return");
  Keys("Home Down Return Tab");        // the right panel in out, the left one active
  Keys("Home Down Down Insert");       // a.txt marked
  Keys("ctrl+r");
  Keys("F5");
  EXPECT_TRUE(WaitFor([&] { return !X("xdotool search --onlyvisible --name '^Ошибка!$'").empty(); }))
      << "F5 found no up-directory row";
  EXPECT_FALSE(fs::exists(Folder / "out" / "a.txt")) << "the mark survived";
}

// Shift+F10 opens the panel's menu; its third item sorts by size, and the
// menu key with the same item reverses it. F5 on the first file after each
// shows which file came first.
TEST_F(RealWindow, PanelMenuSortsBySizeAndReverses) {
  fs::create_directories(Folder / "out");
  std::ofstream(Folder / "b.aaa") << std::string(5000, 'b');
  std::ofstream(Folder / "c.zzz") << "c";
  Keys("BackSpace Return");            // by type: [..] [out] b.aaa a.txt c.zzz
  Keys("Tab BackSpace Return");
  Keys("Home Down Return Tab");
  const struct { const char* Key; const char* First; } Steps[] = {{"shift+F10", "c.zzz"}, {"Menu", "b.aaa"}};
  for (const auto& S : Steps) {
    SCOPED_TRACE(S.Key);
    Keys(S.Key);
    Keys("Down Down Down Return");
    Keys("Home Down Down F5");
    Keys("Return");
    EXPECT_TRUE(WaitFor([&] { return fs::exists(Folder / "out" / S.First); }));
    Refocus();
  }
  EXPECT_FALSE(fs::exists(Folder / "out" / "a.txt"));
}

// Ctrl+S finds a name by its start in any letter case, е and ё alike;
// Enter and Esc end the search without opening the file, and F5 copies the
// entry found.
TEST_F(RealWindow, QuickSearchFoldsCaseAndYo) {
  fs::create_directories(Folder / "out");
  std::ofstream(Folder / "Ёлка.txt") << "1";
  std::ofstream(Folder / "елочка.txt") << "2";
  Keys("BackSpace Return");
  Keys("Tab BackSpace Return");
  Keys("Home Down Return Tab");
  const struct { const char* Typed; const char* End; const char* Found; } Steps[] = {
      {"ЕЛ", "Return", "Ёлка.txt"},      // the first of both in the name order
      {"ЁЛО", "Escape", "елочка.txt"},
  };
  for (const auto& S : Steps) {
    SCOPED_TRACE(S.Typed);
    Keys("End ctrl+s");
    Type(S.Typed);
    Keys(S.End);
    Keys("F5");
    Keys("Return");
    EXPECT_TRUE(WaitFor([&] { return fs::exists(Folder / "out" / S.Found); }));
    Refocus();
  }
}
