/*
 * Checks the path texts and the drive table that join Windows paths to native ones. Splitting and
 * merging are tested on plain values; the remaining tests use a fixture that maps C:, D: and a
 * missing E: to temporary folders and stands in C:\sub. Because the drive table, the working
 * directory and the I/O indicator are state outside the functions, the order of calls within a
 * test matters. Conversions are checked in both directions, and partly by opening the files they
 * lead to.
 */
#include "platform/Drives.h"
#include "platform/RunTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>
#include <fstream>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

// The extension starts at the last dot of the file name, so "C:\dir.d\readme" has none while
// ".profile" is all extension. For a network path the drive is the server and share together.
TEST(PathTexts, SplitLikeWindows) {
  struct Case { const char* Path; const char* Name; const char* Ext; const char* Drive; };
  const Case Cases[] = {
      {"C:\\dir\\report.txt", "report.txt", ".txt", "C:"},
      {"C:\\dir.d\\readme", "readme", "", "C:"},
      {"C:\\dir\\", "", "", "C:"},
      {"C:name.tar.gz", "name.tar.gz", ".gz", "C:"},
      {"\\\\srv\\data\\x.doc", "x.doc", ".doc", "\\\\srv\\data"},
      {".profile", ".profile", ".profile", ""},
      {"", "", "", ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(ExtractFileName(C.Path), C.Name);
    EXPECT_EQ(ExtractFileExt(C.Path), C.Ext);
    EXPECT_EQ(ExtractFileDrive(C.Path), C.Drive);
  }
  EXPECT_EQ(IncludeTrailingBackslash("C:\\a"), "C:\\a\\");
  EXPECT_EQ(IncludeTrailingBackslash("C:\\"), "C:\\");
  EXPECT_EQ(ExcludeTrailingBackslash("C:\\a\\"), "C:\\a");
  EXPECT_EQ(ExcludeTrailingBackslash("C:\\a"), "C:\\a");
  // Trim takes control characters such as \x01 as well as blanks from both ends, and leaves the
  // spaces inside.
  EXPECT_EQ(Trim(" \t\x01 имя файла \r\n"), "имя файла");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(UpCase('c'), 'C');
  EXPECT_EQ(UpCase('1'), '1');
}

// Volumes come and go while the program runs; letters that stay mounted
// never move to another volume.
TEST(DriveTable, MergesMountedVolumes) {
  auto Text = [](const std::vector<TDriveEntry>& Table) {
    std::string Out;
    for (const TDriveEntry& D : Table) Out += std::string(1, D.Letter) + "=" + D.Root + " ";
    return Out;
  };
  // C: is not among the volumes below and yet stays in each result. In the third case /media/a has
  // left, so its letter D goes to the new volume while /mnt/b keeps E. In the fourth the repeated
  // /mnt/b gets no second letter.
  const std::vector<TDriveEntry> Known{{'C', "/"}, {'D', "/media/a"}, {'E', "/mnt/b"}};
  const struct {
    std::vector<std::string> Volumes;
    const char* Table;
  } Cases[] = {
      {{"/media/a", "/mnt/b"}, "C=/ D=/media/a E=/mnt/b "},
      {{"/mnt/b"}, "C=/ E=/mnt/b "},
      {{"/mnt/b", "/run/media/c"}, "C=/ D=/run/media/c E=/mnt/b "},
      {{"/media/a", "/mnt/b", "/mnt/b", "/mnt/c"}, "C=/ D=/media/a E=/mnt/b F=/mnt/c "},
      {{}, "C=/ "},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Table);
    EXPECT_EQ(Text(MergeDrives(Known, C.Volumes)), C.Table);
  }
  std::vector<std::string> Many;
  // Thirty volumes for the 23 letters from D to Z: the last seven get none.
  for (int I = 0; I < 30; ++I) Many.push_back("/mnt/v" + std::to_string(I));
  const std::vector<TDriveEntry> Full = MergeDrives({{'C', "/"}}, Many);
  ASSERT_EQ(Full.size(), 24u);   // C: and D: to Z:
  EXPECT_EQ(Full.back().Letter, 'Z');
}

class DriveTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test programs running at the same time out of each other's folders.
    Base = fs::temp_directory_path() / ("drives-" + std::to_string(getpid()));
    fs::create_directories(Base / "c" / "sub" / "deep");
    fs::create_directories(Base / "d");
    // The working directory lies on C:, which makes C:\sub the base for relative paths in the
    // tests.
    fs::current_path(Base / "c" / "sub");
    // The folder for E: is not created, so E: is in the table but not ready.
    SetDriveTable({{'C', (Base / "c").string()}, {'D', (Base / "d").string()}, {'E', (Base / "gone").string()}});
  }
  void TearDown() override {
    // The working directory must not be inside the folder that is about to be removed.
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(Base);
  }
  fs::path Base;
};

TEST_F(DriveTableTest, ConvertsBothWays) {
  std::string Native;
  ASSERT_TRUE(WinToNative("C:\\sub\\deep", Native));
  EXPECT_EQ(Native, (Base / "c" / "sub" / "deep").string());
  // Four steps up from a folder two levels deep: the first two reach the root and the others have
  // no effect. The drive letter may be in lower case.
  ASSERT_TRUE(WinToNative("c:\\sub\\deep\\..\\..\\..\\..", Native));
  EXPECT_EQ(Native, (Base / "c").string()) << "never above the drive's root";
  ASSERT_TRUE(WinToNative("deep", Native));
  EXPECT_EQ(Native, (Base / "c" / "sub" / "deep").string()) << "relative to the current directory";
  EXPECT_FALSE(WinToNative("Q:\\x", Native));
  // Nothing named x exists on D:, so the conversion doesn't depend on the file being there.
  EXPECT_EQ(NativeToWin((Base / "d" / "x").string()), "D:\\x");
  EXPECT_EQ(NativeToWin((Base / "c").string()), "C:\\");
  // A path under no drive's root gives an empty text.
  EXPECT_EQ(NativeToWin("/elsewhere"), "");
}

// Every native name has its own Windows-side text, which comes back to it
// exactly, shows its real characters, and reaches its own file.
TEST_F(DriveTableTest, NamesMapOneToOne) {
  // The names mix real backslashes and colons with the characters that replace them on the Windows
  // side, and with the character that marks such a replacement as literal. Cut-off byte sequences
  // are included because joining them to a replacement could form another character.
  const std::string Escape = "\xEF\x80\xA5", Backslash = "\xEF\x81\x9C", Colon = "\xEF\x80\xBA";
  const std::string Names[] = {
      "a\\b",        "a" + Backslash + "b", "a:b", "a" + Colon + "b", "a" + Escape + "b",
      Escape,        Escape + Escape,      Escape + Backslash, Escape + "\\", "\\" + Escape,
      "bad\xFF\xEF", "bad\xEF\x81",        "\xEF\x81\\", "\xEF" + Backslash, "plain",
  };
  std::set<std::string> Texts, Shown;
  for (const std::string& Name : Names) {
    SCOPED_TRACE(::testing::PrintToString(Name));
    std::string Win = NativeNameToWin(Name);
    // A backslash or colon left in the name would split it when it becomes part of a Windows path.
    EXPECT_EQ(Win.find_first_of("\\:"), std::string::npos);
    EXPECT_EQ(WinNameToNative(Win), Name);
    Texts.insert(Win);
    Shown.insert(DisplayText(Win));
    // Each file holds its own name, so reading it back later proves which file a converted path
    // reached.
    std::ofstream(Base / "c" / Name) << Name;
  }
  // Sets drop repeats, so full size means no two names share a text, neither the internal one nor
  // the one shown.
  EXPECT_EQ(Texts.size(), std::size(Names));
  EXPECT_EQ(Shown.size(), std::size(Names));
  // On screen a real backslash or colon appears as itself, while a name that truly contains the
  // replacing character shows its code point, and stray bytes show in hex.
  const std::pair<std::string, const char*> Screen[] = {
      {"a\\b", "C:\\a\\b"},
      {"a" + Backslash + "b", "C:\\a<U+F05C>b"},
      {Colon + ":" + Escape, "C:\\<U+F03A>:<U+F025>"},
      {"bad\xFF\xEF\x81", "C:\\bad<FF><EF><81>"},
      {"\xD0\xB6\xE2\x80", "C:\\\xD0\xB6<E2><80>"},
  };
  for (const auto& [Name, Text] : Screen) EXPECT_EQ(DisplayText("C:\\" + NativeNameToWin(Name)), Text);
  for (const std::string& Win : Texts) {
    std::string Native;
    ASSERT_TRUE(WinToNative("C:\\" + Win, Native));
    std::ifstream In(Native);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), WinNameToNative(Win));
    EXPECT_EQ(NativeToWin(Native), "C:\\" + Win);
  }
  // What a user types: an escape before nothing of its own is itself.
  EXPECT_EQ(WinNameToNative(Escape + "x" + Escape), Escape + "x" + Escape);
}

TEST_F(DriveTableTest, CurrentDirectoriesPerDrive) {
  // Drives are counted from A as 1, so 3 is C:, 4 is D: and 5 is E:.
  EXPECT_EQ(GetDir(3), "C:\\sub");
  EXPECT_EQ(GetDir(4), "D:\\");
  EXPECT_EQ(GetDir(5), "C:\\sub") << "a drive that is not ready gives the working directory";
  ChDir("D:\\");
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(fs::current_path(), Base / "d");
  EXPECT_EQ(GetDir(3), "C:\\sub") << "C: keeps its own directory";
  // The failed change is reported through the indicator, and reading that resets it, so a second
  // read gives 0.
  ChDir("C:\\missing");
  EXPECT_EQ(IOResult(), ENOENT);
  EXPECT_EQ(IOResult(), 0) << "reading clears the indicator";
  ChDir("Q:\\");
  EXPECT_NE(IOResult(), 0);
  EXPECT_TRUE(DirectoryExists("C:\\sub"));
  EXPECT_FALSE(FileExists("C:\\sub"));

  // Each thread has its own indicator.
  ChDir("C:\\missing");
  // ENOENT is still pending here. The new thread must start with 0, and the EIO it sets must not
  // replace the caller's value.
  std::thread([] {
    EXPECT_EQ(IOResult(), 0);
    SetInOutRes(EIO);
  }).join();
  EXPECT_EQ(IOResult(), ENOENT);
}

// A folder is checked without being entered; a folder that went gives way
// to its nearest parent that is there, on its drive or, for a drive that
// left, on the drive that holds the folder its volume was mounted in.
TEST_F(DriveTableTest, NearestFolderThatIsThere) {
  std::ofstream(Base / "c" / "sub" / "f.txt") << "x";
  // F: has its root in a folder under D: that doesn't exist, like a volume that was unmounted.
  SetDriveTable({{'C', (Base / "c").string()}, {'D', (Base / "d").string()}, {'E', (Base / "gone").string()},
                 {'F', (Base / "d" / "vol").string()}});
  // For "F:\inside" the search goes up from F:'s missing root to its parent, which is the root of
  // D:. A file on the way, as in "C:\sub\f.txt\x", is passed over in favour of the folder that
  // holds it.
  const struct {
    const char* Path;
    int Check;
    const char* Nearest;
  } Cases[] = {
      {"C:\\sub\\deep", 0, "C:\\sub\\deep"},
      {"C:\\sub\\gone\\deeper", ENOENT, "C:\\sub"},
      {"C:\\sub\\f.txt\\x", ENOTDIR, "C:\\sub"},
      {"C:\\sub\\f.txt", ENOTDIR, "C:\\sub"},
      {"F:\\inside", ENODEV, "D:\\"},
      {"E:\\x", ENODEV, "C:\\sub"},   // nothing above it is a drive's: C:'s own folder
      {"Q:\\x", ENODEV, "C:\\sub"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(CheckDirectory(C.Path), C.Check);
    EXPECT_EQ(NearestDirectory(C.Path), C.Nearest);
  }
  EXPECT_EQ(fs::current_path(), Base / "c" / "sub");
  EXPECT_EQ(GetDir(4), "D:\\") << "nothing was entered";
}

// Workers read the table while the window's thread replaces it: each reader
// sees one whole table, old or new, never a mix or freed memory.
TEST_F(DriveTableTest, ATableHeldStaysWholeWhileReplaced) {
  // The two tables have the same size but differ in the root of C: and in the second letter, so a
  // reader that saw parts of both would match neither.
  const std::vector<TDriveEntry> First = {{'C', (Base / "c").string()}, {'D', (Base / "d").string()}};
  const std::vector<TDriveEntry> Second = {{'C', (Base / "d").string()}, {'E', (Base / "c").string()}};
  SetDriveTable(First);
  std::atomic<bool> Stop{false};
  std::atomic<int> Mixed{0};
  std::vector<std::thread> Readers;
  for (int R = 0; R < 3; ++R)
    Readers.emplace_back([&] {
      while (!Stop) {
        // The handle is copied once per round, and the checks on it must agree whatever
        // SetDriveTable does meanwhile.
        const TDriveTable Table = DriveTable();
        const bool IsFirst = Table->size() == 2 && (*Table)[1].Letter == 'D' && (*Table)[0].Root == First[0].Root;
        const bool IsSecond = Table->size() == 2 && (*Table)[1].Letter == 'E' && (*Table)[0].Root == Second[0].Root;
        if (!IsFirst && !IsSecond) ++Mixed;
        std::string Native;
        // WinToNative is called apart from the held table and may meet either one. Both must give
        // a path ending in "/sub".
        if (!WinToNative("C:\\sub", Native) || Native.substr(Native.size() - 4) != "/sub") ++Mixed;
      }
    });
  for (int I = 0; I < 2000; ++I) SetDriveTable(I % 2 ? First : Second);
  Stop = true;
  // Mixed is read after the readers have ended, so no late count is missed.
  for (std::thread& T : Readers) T.join();
  EXPECT_EQ(Mixed, 0);
}

// A link counts as an existing file by itself, though its target is missing.
TEST_F(DriveTableTest, DanglingLinkIsAFile) {
  fs::create_symlink(Base / "nowhere", Base / "c" / "link");
  EXPECT_TRUE(FileExists("C:\\link"));
  EXPECT_FALSE(DirectoryExists("C:\\link"));
}

// A path typed as "/..." or "~/..." is native: the drive whose root holds it
// gives the letter. Anything else stays as typed for the Windows rules.
TEST_F(DriveTableTest, TypedNativePathsTakeTheDriveThatHoldsThem) {
  // Both roots hold the paths under D:'s folder, and the longer root must win over "/".
  SetDriveTable({{'C', "/"}, {'D', (Base / "d").string()}});
  const std::string Home = getenv("HOME") ? getenv("HOME") : "";
  // A fixed home gives "~/x" a known result. The old value was copied into a string first, because
  // setenv may invalidate what getenv returned.
  setenv("HOME", "/home/ann", 1);
  const std::string D = (Base / "d").string();
  const std::string Odd = NativeNameToWin("a\\b:c");
  struct Case { std::string Typed, Win; };
  // Dots and doubled slashes are resolved before the drive is chosen, so a path that leaves D:'s
  // folder and returns is still on D:. A closing slash is kept as a backslash, and "~x" is an
  // ordinary name.
  const Case Cases[] = {
      {"/", "C:\\"},
      {"/etc/hosts", "C:\\etc\\hosts"},
      {D + "/docs/x.txt", "D:\\docs\\x.txt"},
      {D, "D:\\"},
      {D + "/../d/./x", "D:\\x"},
      {D + "/docs/", "D:\\docs\\"},
      {"/tmp//a\\b:c/x", "C:\\tmp\\" + Odd + "\\x"},
      {"~/x", "C:\\home\\ann\\x"},
      {"~x", "~x"},
      {"b.txt", "b.txt"},
      {"sub\\b.txt", "sub\\b.txt"},
      {"D:\\docs", "D:\\docs"},
      {"", ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Typed);
    // A starting value that no case expects shows that Win is written even when the result is
    // empty.
    std::string Win = "unset";
    EXPECT_TRUE(TypedPathToWin(C.Typed, Win));
    EXPECT_EQ(Win, C.Win);
  }
  SetDriveTable({{'C', (Base / "c").string()}});
  std::string Win;
  EXPECT_FALSE(TypedPathToWin("/etc/hosts", Win)) << "no drive holds it";
  EXPECT_EQ(TypedPathToWin((Base / "c" / "sub").string(), Win), true);
  EXPECT_EQ(Win, "C:\\sub");
  setenv("HOME", Home.c_str(), 1);
}

// Unlike a typed path, a relative argument such as "deep" is made complete from the working
// directory. An argument that no drive holds gives an empty text.
TEST_F(DriveTableTest, CommandLineFolderInEitherForm) {
  const struct { std::string Argument, Win; } Cases[] = {
      {"C:\\sub\\deep", "C:\\sub\\deep"},
      {"d:", "D:\\"},
      {(Base / "d").string(), "D:\\"},
      {"deep", "C:\\sub\\deep"},
      {"../sub/./deep/", "C:\\sub\\deep\\"},
      {"/elsewhere", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Argument);
    EXPECT_EQ(ArgumentPathToWin(C.Argument), C.Win);
  }
}
