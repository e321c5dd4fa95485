// The built program's command line: what it prints, its exit code, and the
// folder it starts in.
#include "Offscreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TRun {
  int Code = -1;
  std::string Out, Err;
};

// Runs the program through the shell, with no display and a time limit;
// Wrapper goes before the program (another user, for one).
TRun RunWithoutDisplay(const std::string& Arguments, const std::string& Wrapper = "") {
  const fs::path Err = fs::temp_directory_path() / ("cli-err-" + std::to_string(getpid()));
  const std::string Command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb"
                              " timeout -s KILL 20 " + Wrapper + " " MC_PROGRAM " " + Arguments + " 2>" + Err.string() +
                              " </dev/null";
  TRun R;
  if (FILE* P = popen(Command.c_str(), "r")) {
    char Buffer[512];
    while (fgets(Buffer, sizeof Buffer, P)) R.Out += Buffer;
    const int Status = pclose(P);
    R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }
  if (FILE* E = fopen(Err.c_str(), "r")) {
    char Buffer[512];
    while (fgets(Buffer, sizeof Buffer, E)) R.Err += Buffer;
    fclose(E);
  }
  fs::remove(Err);
  return R;
}

int Lines(const std::string& Text) { return int(std::count(Text.begin(), Text.end(), '\n')); }

}  // namespace

TEST(CommandLine, HelpVersionAndBadArguments) {
  const TRun Help = RunWithoutDisplay("--help");
  EXPECT_EQ(Help.Code, 0);
  EXPECT_NE(Help.Out.find("--version"), std::string::npos) << Help.Out;
  EXPECT_NE(Help.Out.find("[папка]"), std::string::npos) << Help.Out;
  EXPECT_EQ(Help.Out.find("help-all"), std::string::npos) << "the toolkit's options are not ours: " << Help.Out;
  EXPECT_EQ(Help.Err, "");

  const TRun Version = RunWithoutDisplay("--version");
  EXPECT_EQ(Version.Code, 0);
  EXPECT_EQ(Version.Out,
            "morvale-commander 0.9.5\n"
            "Copyright (C) 2026 Morvale Commander developers\n"
            "License MIT: <https://spdx.org/licenses/MIT.html>\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
  EXPECT_EQ(Version.Err, "");

  const struct { const char* Arguments; const char* Says; } Bad[] = {
      {"--bogus", "bogus"},
      {"-x", "x"},
      {"--help-all", "help-all"},
      {"/tmp /tmp", "/tmp"},
      {"/no/such/folder", "/no/such/folder"},
  };
  for (const auto& C : Bad) {
    SCOPED_TRACE(C.Arguments);
    const TRun R = RunWithoutDisplay(C.Arguments);
    EXPECT_EQ(R.Code, 2);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(Lines(R.Err), 1) << R.Err;
    EXPECT_EQ(R.Err.rfind("morvale-commander: ", 0), 0u) << R.Err;
    EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
  }
}

// A folder that is there but cannot be entered is told apart from one that
// is missing. As root every folder can be entered, so the program then runs
// as nobody.
TEST(CommandLine, FolderThatCannotBeEntered) {
  const fs::path Folder = fs::temp_directory_path() / ("cli-locked-" + std::to_string(getpid()));
  fs::create_directories(Folder / "locked");
  fs::permissions(Folder, fs::perms(0755));
  fs::permissions(Folder / "locked", geteuid() == 0 ? fs::perms(0700) : fs::perms::none);
  const TRun R = RunWithoutDisplay((Folder / "locked").string(),
                                   geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "");
  EXPECT_EQ(R.Code, 2);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "morvale-commander: нельзя войти в папку (cannot enter the folder): " + (Folder / "locked").string() +
                       "\n");
  fs::permissions(Folder / "locked", fs::perms::owner_all);
  fs::remove_all(Folder);
}

// No display: one line in both languages and exit code 1, never a core dump;
// the same with a folder argument, which is read first.
TEST(CommandLine, NoDisplayIsOneLineAndExitOne) {
  for (const char* Arguments : {"", "/tmp"}) {
    SCOPED_TRACE(Arguments);
    const TRun R = RunWithoutDisplay(Arguments);
    EXPECT_EQ(R.Code, 1);
    EXPECT_EQ(R.Err, "morvale-commander: не удаётся открыть дисплей (cannot open the display)\n");
    EXPECT_EQ(R.Out, "");
  }
}

// A folder argument, native or with a drive letter, is where the program
// stands once both panels are listed.
TEST(CommandLine, FolderArgumentIsEntered) {
  const fs::path Folder = fs::temp_directory_path() / ("cli-folder-" + std::to_string(getpid()));
  fs::create_directories(Folder / "inner");
  std::string Win = "C:" + (Folder / "inner").string();
  for (char& C : Win) C = C == '/' ? '\\' : C;
  for (const std::string& Argument : {(Folder / "inner").string(), Win}) {
    SCOPED_TRACE(Argument);
    const pid_t Program = StartOffscreen(Argument);
    EXPECT_EQ(WaitUntilIn(Program, Folder / "inner"), Folder / "inner");
    EndRunning(Program);
  }
  fs::remove_all(Folder);
}

// A folder argument is its bytes, not a text: a name that is not UTF-8 opens
// that folder and not one whose name reads the same once decoded, and where
// only the look-alike is there the folder is still missing.
TEST(CommandLine, FolderArgumentIsTakenAsItsBytes) {
  const fs::path Folder = fs::temp_directory_path() / ("cli-bytes-" + std::to_string(getpid()));
  const std::string Bad = "bad\xff\xfe", LookAlike = "bad\xef\xbf\xbd\xef\xbf\xbd";
  for (const std::string& Name : {Bad + "name", LookAlike + "name", LookAlike + "other"})
    fs::create_directories(Folder / Name);
  const fs::path Wanted = Folder / (Bad + "name");
  const pid_t Program = StartOffscreen(Wanted.string());
  EXPECT_EQ(WaitUntilIn(Program, Wanted), Wanted);
  EndRunning(Program);

  const std::string Missing = (Folder / (Bad + "other")).string();
  const TRun R = RunWithoutDisplay("'" + Missing + "'");
  EXPECT_EQ(R.Code, 2);
  EXPECT_EQ(R.Err, "morvale-commander: нет такой папки (no such folder): " + Missing + "\n");
  fs::remove_all(Folder);
}

// --help ends with the keys of the panel and of the command line.
TEST(CommandLine, HelpListsTheKeys) {
  const TRun Help = RunWithoutDisplay("--help");
  ASSERT_EQ(Help.Code, 0);
  const size_t Keys = Help.Out.find("Клавиши в панели:");
  ASSERT_NE(Keys, std::string::npos) << Help.Out;
  EXPECT_LT(Help.Out.find("--version"), Keys) << "the options come first";
  for (const char* Key : {"Enter", "Ctrl+Backspace", "Insert", "F2", "Shift+F4", "F5", "F6", "F7", "F8", "Tab",
                          "Alt+F1, Alt+F2", "Ctrl+R", "Ctrl+S", "Shift+F10", "Клавиши в командной строке:",
                          "Shift+Enter", "Ctrl+Enter", "Esc"}) {
    SCOPED_TRACE(Key);
    EXPECT_NE(Help.Out.find(Key, Keys), std::string::npos);
  }
}
