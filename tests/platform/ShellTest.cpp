#include "platform/Shell.h"

#include "platform/Drives.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The stand-in program: it records its working directory, how it was
// called, its process id, each argument in brackets, and its descriptors.
constexpr const char* cRecorder =
    "#!/bin/sh\n"
    "out=\"$MC_RECORD\"\n"
    "{ pwd -P; printf '%s\\n' \"$0\" \"$$\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$out.tmp\"\n"
    "ls -l /proc/$$/fd > \"$out.fds\" 2>&1\n"
    "mv \"$out.tmp\" \"$out\"\n";

void WriteText(const fs::path& Path, const std::string& Text, fs::perms Mode = fs::perms(0644)) {
  std::ofstream(Path, std::ios::binary) << Text;
  fs::permissions(Path, Mode);
}

std::string ReadText(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

fs::path Root() {
  static const fs::path Folder = [] {
    std::string Pattern = (fs::temp_directory_path() / "mc-shell-XXXXXX").string();
    return fs::path(mkdtemp(Pattern.data()));
  }();
  return Folder;
}

// The desktop of the tests: XDG folders of their own, in which the only
// application is a recorder for text/plain. Set before GIO reads anything.
class TDesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const fs::path R = Root();
    fs::create_directories(R / "data" / "applications");
    fs::create_directories(R / "config");
    fs::create_directories(R / "empty");
    fs::create_directories(R / "bin");
    fs::permissions(R, fs::perms(0755));
    WriteText(R / "bin" / "docrecorder", cRecorder, fs::perms(0755));
    WriteText(R / "data" / "applications" / "mc-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (R / "bin" / "docrecorder").string() +
                  " %f\nMimeType=text/plain;\n");
    WriteText(R / "config" / "mimeapps.list", "[Default Applications]\ntext/plain=mc-recorder.desktop\n");
    setenv("XDG_DATA_HOME", (R / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (R / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (R / "empty").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (R / "empty").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    std::error_code Ignored;
    fs::remove_all(Root(), Ignored);
  }
};

const auto* const GDesktop = ::testing::AddGlobalTestEnvironment(new TDesktopEnvironment);

struct TRecord {
  std::string Directory;
  std::string Program;
  pid_t Pid = 0;
  std::vector<std::string> Arguments;
  std::string Descriptors;
};

// C: is the work folder (Directory of the launches), D: the folder the
// process stands in, so that nothing is found there by accident.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FWork = Root() / ("work-" + std::to_string(++FCount));
    FElsewhere = Root() / ("elsewhere-" + std::to_string(FCount));
    FPathBin = Root() / ("path-" + std::to_string(FCount));
    for (const fs::path& P : {FWork, FElsewhere, FPathBin}) {
      fs::create_directories(P);
      fs::permissions(P, fs::perms(0755));
    }
    SetDriveTable({{'C', FWork.string()}, {'D', FElsewhere.string()}});
    FOldCwd = fs::current_path();
    fs::current_path(FElsewhere);
    FRecord = Root() / ("record-" + std::to_string(FCount));
    setenv("MC_RECORD", FRecord.c_str(), 1);
    const char* Path = getenv("PATH");
    FOldPath = Path ? Path : "";
    setenv("PATH", (FPathBin.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", FOldPath.c_str(), 1);
    fs::current_path(FOldCwd);
  }

  bool WaitForRecord(TRecord& Record) {
    WaitUntil([&] { return fs::exists(FRecord); });
    std::ifstream In(FRecord);
    if (!In) return false;
    std::string Pid;
    std::getline(In, Record.Directory);
    std::getline(In, Record.Program);
    std::getline(In, Pid);
    Record.Pid = std::atoi(Pid.c_str());
    for (std::string Line; std::getline(In, Line);) Record.Arguments.push_back(Line);
    Record.Descriptors = ReadText(FRecord.string() + ".fds");
    fs::remove(FRecord);
    return true;
  }

  // The program ended and nobody left it as a zombie.
  static bool Reaped(pid_t Pid) {
    const std::string Stat = "/proc/" + std::to_string(Pid) + "/stat";
    return WaitUntil([&] { return !fs::exists(Stat); }, std::chrono::seconds(5));
  }

  static int Open(const std::string& FileName, const std::string& Parameters, const std::string& Directory) {
    return ShellExecuteA(nullptr, "open", FileName, Parameters, Directory, SW_SHOWNORMAL);
  }

  static inline int FCount = 0;
  fs::path FWork, FElsewhere, FPathBin, FRecord, FOldCwd;
  std::string FOldPath;
};

TEST_F(ShellTest, ProgramGetsItsArgumentsAsTyped) {
  WriteText(FWork / "prog", cRecorder, fs::perms(0755));
  struct Case { const char* Parameters; std::vector<std::string> Arguments; };
  const Case Cases[] = {
      {"", {}},
      {"  plain  words ", {"[plain]", "[words]"}},
      {"\"two words\" 'single' \"say \"\"hi\"\"\" a\\b #c", {"[two words]", "['single']", "[say \"hi\"]", "[a\\b]", "[#c]"}},
      {"$HOME * ; `date` $(id) ~ a|b >out", {"[$HOME]", "[*]", "[;]", "[`date`]", "[$(id)]", "[~]", "[a|b]", "[>out]"}},
      {"\"unclosed quote", {"[unclosed quote]"}},
  };
  // A descriptor that is not close-on-exec must not reach the program.
  const fs::path Leak = Root() / "leaked-descriptor";
  const int LeakFd = open(Leak.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(LeakFd, 0);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Parameters);
    EXPECT_GT(Open("prog", C.Parameters, "C:\\"), 32);
    TRecord Record;
    ASSERT_TRUE(WaitForRecord(Record));
    EXPECT_EQ(Record.Directory, fs::canonical(FWork).string());
    EXPECT_EQ(Record.Program, (FWork / "prog").string());
    EXPECT_EQ(Record.Arguments, C.Arguments);
    EXPECT_EQ(Record.Descriptors.find(Leak.string()), std::string::npos) << Record.Descriptors;
    EXPECT_TRUE(Reaped(Record.Pid));
  }
  close(LeakFd);
  EXPECT_FALSE(fs::exists(FWork / "out"));
}

TEST_F(ShellTest, BareNameInDirectoryFirstThenOnPath) {
  WriteText(FPathBin / "tool", cRecorder, fs::perms(0755));
  EXPECT_GT(Open("tool", "x", "C:\\"), 32);
  TRecord OnPath;
  ASSERT_TRUE(WaitForRecord(OnPath));
  EXPECT_EQ(OnPath.Program, (FPathBin / "tool").string());
  EXPECT_EQ(OnPath.Directory, fs::canonical(FWork).string());

  WriteText(FWork / "tool", cRecorder, fs::perms(0755));
  EXPECT_GT(Open("tool", "x", "C:\\"), 32);
  TRecord InFolder;
  ASSERT_TRUE(WaitForRecord(InFolder));
  EXPECT_EQ(InFolder.Program, (FWork / "tool").string());
}

TEST_F(ShellTest, EditorIsAProgramOfThatNameOrTheDesktopsTextEditor) {
  WriteText(FWork / "my notes.txt", "text");
  EXPECT_GT(Open("notepad.exe", "my notes.txt", "C:\\"), 32);
  TRecord Desktop;
  ASSERT_TRUE(WaitForRecord(Desktop));
  EXPECT_EQ(Desktop.Program, (Root() / "bin" / "docrecorder").string());
  EXPECT_EQ(Desktop.Directory, fs::canonical(FWork).string());
  EXPECT_EQ(Desktop.Arguments, std::vector<std::string>{"[" + (FWork / "my notes.txt").string() + "]"});
  EXPECT_TRUE(Reaped(Desktop.Pid));

  WriteText(FPathBin / "notepad.exe", cRecorder, fs::perms(0755));
  EXPECT_GT(Open("notepad.exe", "\"my notes.txt\"", "C:\\"), 32);
  TRecord Program;
  ASSERT_TRUE(WaitForRecord(Program));
  EXPECT_EQ(Program.Program, (FPathBin / "notepad.exe").string());
  EXPECT_EQ(Program.Arguments, std::vector<std::string>{"[my notes.txt]"});
}

TEST_F(ShellTest, DocumentOpensWithItsApplicationInDirectory) {
  WriteText(FWork / "readme.txt", "plain text\n");
  EXPECT_GT(Open("readme.txt", "", "C:\\"), 32);
  TRecord Record;
  ASSERT_TRUE(WaitForRecord(Record));
  EXPECT_EQ(Record.Program, (Root() / "bin" / "docrecorder").string());
  EXPECT_EQ(Record.Directory, fs::canonical(FWork).string());
  EXPECT_EQ(Record.Arguments, std::vector<std::string>{"[" + (FWork / "readme.txt").string() + "]"});
  EXPECT_TRUE(Reaped(Record.Pid));
}

TEST_F(ShellTest, FailuresMapOntoTheShellsCodes) {
  using namespace std::string_literals;   // the texts hold zero bytes
  WriteText(FWork / "data.bin", "\0\1\2\3\xff\xfe\0\0"s);
  WriteText(FWork / "noexec", ReadText("/bin/true"), fs::perms(0644));
  WriteText(FWork / "garbage", "\x7f" "ELF\0\1\2\3 not a program"s, fs::perms(0755));
  fs::create_symlink(FWork / "gone", FWork / "dangling");
  struct Case { const char* FileName; const char* Directory; int Code; };
  const Case Cases[] = {
      {"nothing.txt", "C:\\", 2},
      {"dangling", "C:\\", 2},
      {"", "C:\\", 2},
      {"prog", "C:\\nowhere", 3},
      {"C:\\nowhere\\prog", "C:\\", 3},
      {"Q:\\prog", "C:\\", 3},
      {"prog", "Q:\\", 3},
      {"data.bin", "C:\\", 31},   // no application for the type
      {"noexec", "C:\\", 5},      // a program without the execute bit
      {"garbage", "C:\\", 11},    // starts as a program but is none
      {"mailto:someone@example.org", "", 31},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.FileName + std::string(" in ") + C.Directory);
    EXPECT_EQ(Open(C.FileName, "", C.Directory), C.Code);
  }
  EXPECT_EQ(ShellExecuteA(nullptr, "print", "data.bin", "", "C:\\", SW_SHOWNORMAL), 31);
}

// A small tmpfs mounted noexec in Folder, gone with the object; only root
// may mount one.
struct TNoexecMount {
  explicit TNoexecMount(const fs::path& Folder) : Path(Folder) {
    fs::create_directories(Path);
    if (geteuid() != 0) Reason = "not root: no noexec volume can be mounted";
    else if (mount("mc-noexec", Path.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0)
      Reason = std::string("no noexec volume: ") + std::strerror(errno);
  }
  ~TNoexecMount() {
    if (Reason.empty()) umount2(Path.c_str(), MNT_DETACH);
  }
  fs::path Path;
  std::string Reason;
};

// NTFS, exFAT, FAT and SMB give every file the execute bit: only a file that
// is also a program runs, any other opens as it would without the bit.
TEST_F(ShellTest, ExecuteBitRunsOnlyPrograms) {
  const TNoexecMount Noexec(FWork / "noexec");
  constexpr int cStarts = 33;   // any code above 32
  // What the recorder saw: the program itself, or the text application with
  // the file. The copy of true records nothing, but as a document it would be
  // refused, as no application here takes programs.
  enum TSeen { sNothing, sProgram, sDocument };
  struct Case { const char* Name; std::string Content; fs::perms Mode; int Code; TSeen Seen; };
  const Case Cases[] = {
      {"notes.txt", "plain text\n", fs::perms(0644), cStarts, sDocument},
      {"notes-x.txt", "plain text\n", fs::perms(0755), cStarts, sDocument},
      {"empty", "", fs::perms(0755), 31, sNothing},   // a document of no known type
      {"script", cRecorder, fs::perms(0755), cStarts, sProgram},
      {"true", ReadText("/bin/true"), fs::perms(0755), cStarts, sNothing},
      {"noexec/script", cRecorder, fs::perms(0755), 5, sNothing},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const fs::path File = FWork / C.Name;
    if (File.parent_path() == Noexec.Path && !Noexec.Reason.empty()) continue;
    WriteText(File, C.Content, C.Mode);
    const int Code = Open(C.Name, "", "C:\\");
    if (C.Code == cStarts) EXPECT_GT(Code, 32);
    else EXPECT_EQ(Code, C.Code);
    if (C.Seen == sNothing) continue;
    TRecord Record;
    ASSERT_TRUE(WaitForRecord(Record));
    if (C.Seen == sProgram) {
      EXPECT_EQ(Record.Program, File.string());
    } else {
      EXPECT_EQ(Record.Program, (Root() / "bin" / "docrecorder").string());
      EXPECT_EQ(Record.Arguments, std::vector<std::string>{"[" + File.string() + "]"});
    }
  }
  if (!Noexec.Reason.empty()) GTEST_SKIP() << Noexec.Reason;
}

// A program the user may run but not read cannot be looked into: it is run.
// Root reads everything, so it is tried as another user.
TEST_F(ShellTest, ProgramThatCannotBeReadIsRun) {
  WriteText(FWork / "hidden", ReadText("/bin/true"), fs::perms(0111));
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(Open("hidden", "", "C:\\") > 32 ? 0 : 1);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
}

// Root may run anything, so the refusal is seen as another user.
TEST_F(ShellTest, ProgramTheUserMayNotRunGives5) {
  WriteText(FWork / "rootonly", cRecorder, fs::perms(0744));
  WriteText(FWork / "secret.txt", "text", fs::perms(0600));
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    const int Program = Open("rootonly", "", "C:\\");
    const int Document = Open("secret.txt", "", "C:\\");
    _exit(Program == 5 && Document == 5 ? 0 : 1);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
}

}  // namespace

namespace {

using TWords = std::vector<std::string>;

TEST(CommandLineWords, SplitAsTyped) {
  struct Case { const char* Line; TWords Words; };
  const Case Cases[] = {
      {"", {}},
      {" \t  ", {}},
      {"less notes.txt", {"less", "notes.txt"}},
      {"less #todo.txt", {"less", "#todo.txt"}},
      {"notepad C:\\home\\ann\\notes.txt", {"notepad", "C:\\home\\ann\\notes.txt"}},
      {"echo $HOME * ; 'a b' `id` ~ a|b >out", {"echo", "$HOME", "*", ";", "'a", "b'", "`id`", "~", "a|b", ">out"}},
      {"  \"two words\"   x\ty\nz ", {"two words", "x", "y", "z"}},
      {"a\"b c\"d", {"ab cd"}},                      // a group inside a word
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},         // "" in a group is one "
      {"\"\"\"\"", {"\""}},
      {"a\"\"b", {"ab"}},                            // an empty group adds nothing
      {"\"\" x \"\"", {"", "x", ""}},                // a group alone is a word, empty or not
      {"back\\\" slash", {"back\\ slash"}},           // a backslash escapes nothing
      {"\"unclosed  group", {"unclosed  group"}},    // runs to the end of the line
      {"x \"", {"x", ""}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Line);
    EXPECT_EQ(SplitCommandLine(C.Line), C.Words);
  }
}

TEST(CommandLineWords, FirstWordAndTheRestAsTyped) {
  struct Case { const char* Line; const char* Word; const char* Rest; };
  const Case Cases[] = {
      {"", "", ""},
      {"  rec", "rec", ""},
      {"less  #a  b ", "less", " #a  b "},
      {"\"my prog\" \"x y\"", "my prog", "\"x y\""},
      {"a\"b c\"d e", "ab cd", "e"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Line);
    std::string Rest = "stale";
    EXPECT_EQ(FirstCommandWord(C.Line, Rest), C.Word);
    EXPECT_EQ(Rest, C.Rest);
  }
}

// Every word comes back whole, alone or among others; one with nothing
// special in it is written as it is.
TEST(CommandLineWords, QuotedWordComesBackUnchanged) {
  const std::string Words[] = {"",       "plain",        "two words", "\"",    "\"\"",       "say \"hi\"",
                               "a\"\"b", "#hash",        "a\\b",      "-dash", "tab\there",  "new\nline",
                               " lead",  "trail ",       "'",         "$HOME", "bad\xff\xfe", "a\xEF\x80\xBA" "b"};
  for (const std::string& Word : Words) {
    SCOPED_TRACE(Word);
    const std::string Quoted = QuoteCommandWord(Word);
    EXPECT_EQ(SplitCommandLine(Quoted), TWords{Word});
    EXPECT_EQ(SplitCommandLine("x " + Quoted + " " + Quoted + " y"), (TWords{"x", Word, Word, "y"}));
    if (!Word.empty() && Word.find_first_of(" \t\n\"") == std::string::npos) {
      EXPECT_EQ(Quoted, Word);
    }
  }
}

// A stand-in terminal: it records its working directory and arguments, then
// runs what follows -e as a terminal would, with the answer to the wait
// already given, and keeps what it showed.
constexpr const char* cTerminal =
    "#!/bin/sh\n"
    "PATH=\"$PATH:/usr/bin:/bin\"\n"
    "out=\"$MC_RECORD.term\"\n"
    "{ pwd -P; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$out.tmp\"\n"
    "while [ $# -gt 0 ] && [ \"$1\" != -e ]; do shift; done\n"
    "shift\n"
    "\"$@\" < /dev/null > \"$out.screen\" 2>&1\n"
    "mv \"$out.tmp\" \"$out\"\n";

class TerminalTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    for (const char* Name : {"TERMINAL", "SHELL"}) {
      const char* Old = getenv(Name);
      FOld.emplace_back(Name, Old ? std::optional<std::string>(Old) : std::nullopt);
    }
    WriteText(FPathBin / "fake-term", cTerminal, fs::perms(0755));
    WriteText(FWork / "prog", cRecorder, fs::perms(0755));
    setenv("TERMINAL", "fake-term", 1);
  }
  void TearDown() override {
    for (const auto& [Name, Value] : FOld)
      if (Value) setenv(Name.c_str(), Value->c_str(), 1);
      else unsetenv(Name.c_str());
    ShellTest::TearDown();
  }

  // The terminal's directory and arguments, and what it showed.
  bool WaitForTerminal(std::vector<std::string>& Arguments, std::string& Screen) {
    const fs::path Record = FRecord.string() + ".term";
    WaitUntil([&] { return fs::exists(Record); });
    std::ifstream In(Record);
    if (!In) return false;
    Arguments.clear();
    for (std::string Line; std::getline(In, Line);) Arguments.push_back(Line);
    Screen = ReadText(Record.string() + ".screen");
    fs::remove(Record);
    return true;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> FOld;
};

// The words reach the program as typed, in the panel's folder, and the
// window then shows the exit code and waits.
TEST_F(TerminalTest, ProgramGetsItsWordsAsTypedAndTheWindowWaits) {
  WriteText(FPathBin / "tool", cRecorder, fs::perms(0755));
  setenv("SHELL", (FWork / "prog").c_str(), 1);
  struct Case { const char* FileName; const char* Parameters; fs::path Program; TWords Arguments; };
  const Case Cases[] = {
      {"prog", "", FWork / "prog", {}},
      {"prog", "\"two words\" #todo.txt C:\\home\\ann\\notes.txt", FWork / "prog",
       {"[two words]", "[#todo.txt]", "[C:\\home\\ann\\notes.txt]"}},
      {"prog", "$HOME * ; 'q' `id` $(id) \"say \"\"hi\"\"\"", FWork / "prog",
       {"[$HOME]", "[*]", "[;]", "['q']", "[`id`]", "[$(id)]", "[say \"hi\"]"}},
      {"prog", "\"\"  \"unclosed  end", FWork / "prog", {"[]", "[unclosed  end]"}},
      {"tool", "-x", FPathBin / "tool", {"[-x]"}},
      {"C:\\prog", "a", FWork / "prog", {"[a]"}},
      {"", "", FWork / "prog", {}},   // no program: the user's shell, in the folder
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.FileName) + " " + C.Parameters);
    EXPECT_GT(RunInTerminal("C:\\", C.FileName, C.Parameters), 32);
    TWords Terminal;
    std::string Screen;
    ASSERT_TRUE(WaitForTerminal(Terminal, Screen));
    ASSERT_GE(Terminal.size(), 2u);
    EXPECT_EQ(Terminal[0], fs::canonical(FWork).string());
    EXPECT_EQ(Terminal[1], "[-e]");
    TRecord Record;
    ASSERT_TRUE(WaitForRecord(Record));
    EXPECT_EQ(Record.Directory, fs::canonical(FWork).string());
    EXPECT_EQ(Record.Program, C.Program.string());
    EXPECT_EQ(Record.Arguments, C.Arguments);
    if (*C.FileName != '\0') {
      EXPECT_NE(Screen.find("Код завершения: 0."), std::string::npos) << Screen;
    }
  }
}

// A program that is not there still gets its window, which says why.
TEST_F(TerminalTest, MissingProgramIsToldInTheWindow) {
  EXPECT_GT(RunInTerminal("C:\\", "no-such-program", "x"), 32);
  TWords Terminal;
  std::string Screen;
  ASSERT_TRUE(WaitForTerminal(Terminal, Screen));
  EXPECT_NE(Screen.find("no-such-program"), std::string::npos) << Screen;
  EXPECT_NE(Screen.find("Код завершения: 127."), std::string::npos) << Screen;
  EXPECT_EQ(RunInTerminal("C:\\nowhere", "prog", ""), 3);
}

// $TERMINAL first, then x-terminal-emulator, then xterm, which also take
// a title; 2 when there is none.
TEST_F(TerminalTest, TerminalIsTheDesktopsThenTheSystemsThenXterm) {
  setenv("PATH", FPathBin.c_str(), 1);
  struct Case { std::optional<std::string> Terminal; const char* Installed; TWords Before; };
  const Case Cases[] = {
      {"fake-term", "fake-term", {"[-e]"}},
      {(FPathBin / "fake-term").string(), "fake-term", {"[-e]"}},
      {"/nowhere/term", "x-terminal-emulator", {"[-T]", "[prog a b]", "[-e]"}},
      {std::nullopt, "xterm", {"[-T]", "[prog a b]", "[-e]"}},
      {"", "xterm", {"[-T]", "[prog a b]", "[-e]"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Terminal.value_or("(unset)"));
    for (const char* Name : {"fake-term", "x-terminal-emulator", "xterm"}) fs::remove(FPathBin / Name);
    WriteText(FPathBin / C.Installed, cTerminal, fs::perms(0755));
    if (C.Terminal) setenv("TERMINAL", C.Terminal->c_str(), 1);
    else unsetenv("TERMINAL");
    EXPECT_GT(RunInTerminal("C:\\", "prog", "a b"), 32);
    TWords Terminal;
    std::string Screen;
    ASSERT_TRUE(WaitForTerminal(Terminal, Screen));
    ASSERT_GT(Terminal.size(), C.Before.size());
    EXPECT_EQ(TWords(Terminal.begin() + 1, Terminal.begin() + 1 + C.Before.size()), C.Before);
    TRecord Record;
    ASSERT_TRUE(WaitForRecord(Record));
    EXPECT_EQ(Record.Arguments, (TWords{"[a]", "[b]"}));
  }
  fs::remove(FPathBin / "xterm");
  setenv("TERMINAL", "/nowhere/term", 1);
  EXPECT_EQ(RunInTerminal("C:\\", "prog", ""), 2);
}

}  // namespace
