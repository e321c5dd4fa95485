// The built program under Xvfb with a window manager (openbox) that the test
// starts: when a command's progress window has run to its end, the keys
// typed right after it go to the panel, with no click into a list.
#include "window/XSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

pid_t Start(const std::function<void()>& Child) {
  const pid_t Pid = fork();
  if (Pid == 0) {
    Child();
    _exit(127);
  }
  return Pid;
}

void Stop(pid_t& Pid) {
  if (Pid <= 0) return;
  kill(Pid, SIGTERM);
  waitpid(Pid, nullptr, 0);
  Pid = -1;
}

class ManagedWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v Xvfb").empty() || Shell("command -v xdotool").empty()) GTEST_SKIP() << "no Xvfb or xdotool";
    if (Shell("command -v openbox").empty()) GTEST_SKIP() << "no openbox to manage the windows";
    Folder = fs::temp_directory_path() / ("managed-" + std::to_string(getpid()));
    fs::remove_all(Folder);
    fs::create_directories(Folder / "dir" / "sub");
    fs::create_directories(Folder / "out");
    for (int I = 0; I < 50; ++I) std::ofstream(Folder / "dir" / "sub" / ("f" + std::to_string(I))) << I;
    std::ofstream(Folder / "a.txt") << std::string(1 << 20, 'a');
    for (const char* Name : {"b.txt", "c.txt", "d.txt"}) std::ofstream(Folder / Name) << Name;
    // The program's home trash, beside the folder it shows.
    Trash = Folder.string() + ".data";
    fs::remove_all(Trash);
    setenv("XDG_DATA_HOME", Trash.c_str(), 1);
    Trash /= "Trash";
    Display = StartXServer(XServer);
    ASSERT_FALSE(Display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", Display.c_str(), 1);
    // Its start-up command runs once it manages the screen.
    const fs::path Ready = Folder.string() + ".wm";
    Manager = Start([&] {
      execlp("openbox", "openbox", "--sm-disable", "--startup", ("touch " + Ready.string()).c_str(), nullptr);
    });
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Ready); })) << "openbox did not start";
    fs::remove(Ready);
    Program = Start([&] {
      if (chdir(Folder.c_str()) != 0) _exit(126);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      execl(MC_PROGRAM, MC_PROGRAM, nullptr);
    });
    Window = WaitForMainWindow(Display);
    ASSERT_FALSE(Window.empty()) << "no window titled Morvale Commander v0.95";
    X("xdotool windowactivate --sync " + Window);
    std::this_thread::sleep_for(500ms);
    // The right panel into out, the left one active again: [..] [dir] [out] a b c d.
    Keys("Tab Home Down Down Return");
    Keys("Tab Home");
  }
  void TearDown() override {
    Stop(Program);
    Stop(Manager);
    Stop(XServer);
    std::error_code Ignored;
    fs::remove_all(Folder, Ignored);
    fs::remove_all(Trash.parent_path(), Ignored);
  }
  std::string X(const std::string& Command) { return Shell("DISPLAY=" + Display + " " + Command); }
  void Keys(const std::string& Names, std::chrono::milliseconds After = 400ms) {
    X("xdotool key --delay 60 " + Names);
    std::this_thread::sleep_for(After);
  }
  bool Shown(const std::string& Title) {
    return !X("xdotool search --onlyvisible --name '^" + Title + "$'").empty();
  }

  fs::path Folder, Trash;
  pid_t XServer = -1, Manager = -1, Program = -1;
  std::string Display, Window;
};

}  // namespace

// Each command runs to its end (an error box is answered); right after its
// window closes, Down, Tab and F7 act at once: the folder named in the
// query is made in the other panel's folder.
TEST_F(ManagedWindow, KeysComeBackWhenACommandsWindowCloses) {
  struct TCase {
    const char* What;
    std::vector<const char*> Keys;   // each waits for what it opens
    const char* Window;
    std::function<bool(const fs::path&)> Done;
  };
  const TCase Cases[] = {
      {"F5 of a file", {"End", "F5", "Return"}, "Копирование...",
       [](const fs::path& F) { return fs::exists(F / "out" / "d.txt"); }},
      {"F5 of a marked set", {"Home Down Down Down Insert Down Insert", "F5", "Return"}, "Копирование...",
       [](const fs::path& F) { return fs::exists(F / "out" / "a.txt") && fs::exists(F / "out" / "b.txt"); }},
      // No is the default of both questions: Shift+Tab goes to Yes.
      {"Shift+Delete of a folder with contents", {"Home Down", "shift+Delete", "shift+Tab space", "shift+Tab space"},
       "Удаление...", [](const fs::path& F) { return !fs::exists(F / "dir"); }},
      {"an error box", {"Home", "F5", "Return"}, "Ошибка!", [](const fs::path&) { return true; }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Made = std::string("made-") + std::to_string(&C - Cases);
    for (const char* Step : C.Keys) Keys(Step);
    ASSERT_TRUE(WaitFor([&] { return C.Done(Folder); })) << "the command did not end";
    ASSERT_TRUE(WaitFor([&] { return !Shown(C.Window) && !Shown("Morvale Commander"); })) << "its window stays";
    Keys("Down Tab F7", 0ms);
    ASSERT_TRUE(WaitFor([&] { return Shown("Morvale Commander"); }, 5s)) << "the keys were lost";
    X("xdotool type --delay 40 " + Made);
    Keys("Return");
    EXPECT_TRUE(WaitFor([&] { return fs::is_directory(Folder / "out" / Made); }, 5s));
    // Back to the left panel for the next command.
    Keys("Tab");
  }
}

namespace {

// "X=.. Y=.. WIDTH=.. HEIGHT=.." of xdotool's shell form, as one line.
std::string Geometry(const std::string& Shell) {
  std::string Out;
  for (char C : Shell) Out += C == '\n' ? ' ' : C;
  return Out;
}

}  // namespace

// The name query, shown twice, stands at the same place; the manager offers
// no maximising of it, and it belongs to the main window: minimising it
// takes the main window along, so a modal question never hides alone.
TEST_F(ManagedWindow, ADialogComesBackToItsPlaceAndBelongsToTheMainWindow) {
  auto Query = [&] {
    const std::string Found = X("xdotool search --onlyvisible --name '^Morvale Commander$'");
    return Found.substr(0, Found.find('\n'));
  };
  std::vector<std::string> Places;
  for (int Showing = 0; Showing < 2; ++Showing) {
    SCOPED_TRACE(Showing);
    Keys("F7");
    ASSERT_TRUE(WaitFor([&] { return !Query().empty(); })) << "no name query";
    const std::string Dialog = Query();
    Places.push_back(Geometry(X("xdotool getwindowgeometry --shell " + Dialog)));
    const std::string Actions = X("xprop -id " + Dialog + " _NET_WM_ALLOWED_ACTIONS");
    EXPECT_NE(Actions.find("_NET_WM_ACTION_MOVE"), std::string::npos) << Actions;
    EXPECT_EQ(Actions.find("MAXIMIZE"), std::string::npos) << Actions;
    const std::string Owner = X("xprop -id " + Dialog + " WM_TRANSIENT_FOR");
    char Main[32];
    std::snprintf(Main, sizeof Main, "0x%lx", std::stoul(Window));
    EXPECT_NE(Owner.find(Main), std::string::npos) << Owner << ", the main window is " << Main;
    if (Showing == 1) {
      X("xdotool windowminimize " + Dialog);
      EXPECT_TRUE(WaitFor([&] { return X("xprop -id " + Window + " WM_STATE").find("Iconic") != std::string::npos; }, 5s))
          << "the main window stayed up without its question";
      X("xdotool windowactivate " + Window);
      ASSERT_TRUE(WaitFor([&] { return !Query().empty(); }, 5s)) << "the question did not come back";
    }
    Keys("Escape");
    ASSERT_TRUE(WaitFor([&] { return Query().empty(); })) << "the query stays";
  }
  EXPECT_EQ(Places[0], Places[1]);
}

// F8 puts what is under the cursor into the home trash, a folder with its
// contents after the one question; Shift+Delete deletes for good, and only
// on Yes, which is not its default.
TEST_F(ManagedWindow, F8TrashesAndShiftDeleteDeletesForGood) {
  const auto Info = [&](const std::string& Name) {
    std::ifstream In(Trash / "info" / (Name + ".trashinfo"));
    return std::string(std::istreambuf_iterator<char>(In), {});
  };
  Keys("Home Down F8");
  ASSERT_TRUE(Shown("Предупреждение"));
  Keys("Return");
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(Folder / "dir"); })) << "the folder stayed";
  EXPECT_EQ(fs::file_size(Trash / "files" / "dir" / "sub" / "f49"), 2u);
  EXPECT_NE(Info("dir").find("\nPath=" + Folder.string() + "/dir\n"), std::string::npos) << Info("dir");
  // [..] [out] a b c d
  Keys("End F8 Return");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Trash / "files" / "d.txt"); })) << "the file was not trashed";
  EXPECT_FALSE(fs::exists(Folder / "d.txt"));

  Keys("End shift+Delete");
  ASSERT_TRUE(Shown("Предупреждение"));
  Keys("Return");   // No
  EXPECT_FALSE(Shown("Предупреждение"));
  EXPECT_TRUE(fs::exists(Folder / "c.txt"));
  Keys("shift+Delete shift+Tab space");
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(Folder / "c.txt"); })) << "Yes did not delete";
  EXPECT_FALSE(fs::exists(Trash / "files" / "c.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(Trash / "files"), fs::directory_iterator()), 2);
}
