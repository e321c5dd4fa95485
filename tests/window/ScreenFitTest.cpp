// The first window on a screen of 1024 x 768 pixels, with the toolkit's
// scale of 1 and of 2, and no window manager to move it.
#include "window/XSession.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// xdotool's "X=..", "Y=..", "WIDTH=..", "HEIGHT=.." lines as numbers.
std::map<std::string, int> Fields(const std::string& Shell) {
  std::map<std::string, int> Out;
  std::istringstream Lines(Shell);
  for (std::string Line; std::getline(Lines, Line);)
    if (const size_t Eq = Line.find('='); Eq != std::string::npos) Out[Line.substr(0, Eq)] = std::atoi(Line.c_str() + Eq + 1);
  return Out;
}

// Where the design's size and place fit they are kept; on a screen scaled
// twice, where they do not, the whole window is on the screen.
TEST(FirstWindow, FitsTheScreenAtAnyScale) {
  if (Shell("command -v Xvfb").empty() || Shell("command -v xdotool").empty()) GTEST_SKIP() << "no Xvfb or xdotool";
  struct TCase {
    const char* Scale;
    bool Design;   // at the design's place and size
  } Cases[] = {{"1", true}, {"2", false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Scale);
    pid_t XServer = -1;
    const std::string Display = StartXServer(XServer);
    ASSERT_FALSE(Display.empty()) << "Xvfb did not start";
    const pid_t Program = fork();
    if (Program == 0) {
      if (chdir("/") != 0) _exit(126);
      setenv("DISPLAY", Display.c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
      setenv("QT_SCALE_FACTOR", C.Scale, 1);
      execl(MC_PROGRAM, MC_PROGRAM, nullptr);
      _exit(127);
    }
    auto X = [&](const std::string& Command) { return Shell("DISPLAY=" + Display + " " + Command); };
    const std::string Window = WaitForMainWindow(Display);
    EXPECT_FALSE(Window.empty());
    auto G = Fields(X("xdotool getwindowgeometry --shell " + Window));
    if (C.Design) {
      EXPECT_EQ(G["X"], 240);
      EXPECT_EQ(G["Y"], 99);
      EXPECT_EQ(G["WIDTH"], 548);
      EXPECT_GT(G["HEIGHT"], 375);
    } else {
      EXPECT_GE(G["X"], 0);
      EXPECT_GE(G["Y"], 0);
      EXPECT_LE(G["X"] + G["WIDTH"], 1024);
      EXPECT_LE(G["Y"] + G["HEIGHT"], 768);
      EXPECT_GT(G["WIDTH"], 548) << "the window is not scaled";
    }
    kill(Program, SIGTERM);
    waitpid(Program, nullptr, 0);
    kill(XServer, SIGTERM);
    waitpid(XServer, nullptr, 0);
  }
}

}  // namespace
