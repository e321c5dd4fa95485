/*
 * Makes real files, folders, links and special files in a fresh temporary folder and checks what
 * ListDirectory and TFileListBox report about them. The fixture maps drive C: to that folder, so
 * the box tests reach the same files by Windows paths that the listing tests reach by native ones.
 * List fills one listing held by the fixture and Find picks entries out of it by their shown text.
 * Tests that need another user or a memory limit do that work in a child process and judge it by
 * its result.
 */
#include "platform/Drives.h"
#include "platform/FileListBox.h"
#include "platform/Listing.h"
#include "platform/RunTime.h"
#include "platform/Text.h"

#include "Limits.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Expected in a listed name where the native name has a backslash, as cWinColon is for a colon;
// both would otherwise read as path syntax.
const std::string cWinBackslash = "\xEF\x81\x9C";
const std::string cWinColon = "\xEF\x80\xBA";

class ListingTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the X's, so Template has to be a writable array. It makes
  // the folder with mode 0700, and the wider mode lets the unprivileged child of AsNobody get
  // inside.
  void SetUp() override {
    char Template[] = "/tmp/mc-listing-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    FRoot = Template;
    chmod(FRoot.c_str(), 0755);
    SetDriveTable({{'C', FRoot}});
  }
  // Leaves the test's folder first, since one test stands in a directory it has removed and later
  // tests ask for the working directory.
  void TearDown() override {
    ASSERT_EQ(chdir("/"), 0);
    // The loop body runs before the iterator descends, so a folder left without read or search
    // rights is opened up in time to be walked and emptied. symlink_status keeps links out, as
    // chmod would follow them.
    for (const auto& E : fs::recursive_directory_iterator(FRoot, fs::directory_options::skip_permission_denied))
      if (E.symlink_status().type() == fs::file_type::directory) chmod(E.path().c_str(), 0755);
    std::error_code Ignored;
    fs::remove_all(FRoot, Ignored);
  }
  std::string Path(const std::string& Name) const { return FRoot + "/" + Name; }
  void MakeFile(const std::string& Name, size_t Length = 0) const {
    std::ofstream(Path(Name), std::ios::binary) << std::string(Length, 'x');
  }
  // The listing, kept in the fixture so that the entries' texts stay valid.
  const std::vector<TDirEntry>& List(const std::string& Dir = {}) {
    // An error here marks the test as failed but doesn't stop it. The next call refills the same
    // listing, so references and pointers from an earlier call must not be used after it.
    EXPECT_EQ(ListDirectory(Dir.empty() ? FRoot : Dir, FListing), 0);
    return FListing.Entries;
  }
  // Gives every match rather than the first, so that a test can tell a missing entry from a
  // doubled one. The pointers lead into Entries and end with it.
  static std::vector<const TDirEntry*> Find(const std::vector<TDirEntry>& Entries, const std::string& Text) {
    std::vector<const TDirEntry*> Found;
    for (const TDirEntry& E : Entries)
      if (E.Text == Text) Found.push_back(&E);
    return Found;
  }
  std::string FRoot;
  TDirListing FListing;
};

// Names with characters that mean something to Windows paths, shells or text decoders must each
// give one entry, with the expected text and attributes.
TEST_F(ListingTest, NamesThatWindowsPathsCannotCarryAreListedOnce) {
  struct Case {
    std::string Native;
    std::string Text;
    uint32_t Attr;
  };
  const Case Cases[] = {
      {"report.txt", "report.txt", faArchive},
      {"back\\slash", "back" + cWinBackslash + "slash", faArchive},
      {"drive:colon", "drive" + cWinColon + "colon", faArchive},
      {"[notes]", "[notes]", faArchive},
      {" spaced  name ", " spaced  name ", faArchive},
      {"new\nline", "new\nline", faArchive},
      {"-rf", "-rf", faArchive},
      {".profile", ".profile", faArchive | faHidden},
      {std::string(255, 'n'), std::string(255, 'n'), faArchive},
      {"\xFF\xFE bytes.txt", "\xFF\xFE bytes.txt", faArchive},
      {"Ёлка.ТXT", "Ёлка.ТXT", faArchive},
  };
  // The length tells the entries apart: "[notes]" at index 3 gets 4 bytes, so an entry with the
  // right text but another file's metadata fails the size check below.
  for (size_t I = 0; I < std::size(Cases); ++I) MakeFile(Cases[I].Native, I + 1);
  const std::vector<TDirEntry>& Entries = List();
  // The two extra entries are "[.]" and "[..]".
  EXPECT_EQ(Entries.size(), std::size(Cases) + 2);
  for (size_t I = 0; I < std::size(Cases); ++I) {
    SCOPED_TRACE(Cases[I].Native);
    auto Found = Find(Entries, Cases[I].Text);
    ASSERT_EQ(Found.size(), 1u);
    EXPECT_EQ(Found[0]->Kind, TEntryKind::File);
    EXPECT_TRUE(Found[0]->MetaValid);
    EXPECT_EQ(Found[0]->Size, static_cast<int64_t>(I + 1));
    EXPECT_EQ(Found[0]->Attr, Cases[I].Attr);
  }
}

TEST_F(ListingTest, DotEntriesAndFoldersAreListed) {
  for (const char* Name : {"b.txt", "A.txt", "c", "[c]", "B2", "a1", "Zeta", "_under"}) MakeFile(Name);
  for (const char* Name : {"Beta", "alpha", "c"}) fs::create_directory(Path(std::string("d_") + Name));
  fs::create_directory(Path("c2"));
  const std::vector<TDirEntry>& Entries = List();
  // Eight files, four folders and the two dot entries.
  ASSERT_EQ(Entries.size(), 14u);
  EXPECT_EQ(Find(Entries, "[.]").size(), 1u);
  EXPECT_EQ(Find(Entries, "[..]").size(), 1u);
  EXPECT_EQ(Find(Entries, "[c2]").at(0)->Kind, TEntryKind::Folder);
  EXPECT_EQ(Find(Entries, "[..]").at(0)->Attr & faDirectory, faDirectory);
}

// A folder X is shown as "[X]", which is also the plain name of a file here. Both must be listed,
// and only Kind and the directory attribute tell them apart.
TEST_F(ListingTest, FolderNextToFileInBracketsStaysApart) {
  fs::create_directory(Path("X"));
  MakeFile("[X]", 7);
  const std::vector<TDirEntry>& Entries = List();
  auto Found = Find(Entries, "[X]");
  ASSERT_EQ(Found.size(), 2u);
  EXPECT_NE(Found[0]->Kind, Found[1]->Kind);
  for (const TDirEntry* E : Found) {
    if (E->Kind == TEntryKind::Folder) {
      EXPECT_EQ(E->Attr & faDirectory, faDirectory);
    } else {
      EXPECT_EQ(E->Size, 7);
      EXPECT_EQ(E->Attr & faDirectory, 0u);
    }
  }
}

// Links are described by what they lead to: "to-file" has the 11 bytes of its target, not the 10
// of the link's own text. A link that leads nowhere, or to itself, still counts as a file of size
// 0 with valid metadata.
TEST_F(ListingTest, LinksSpecialFilesAndMetadata) {
  MakeFile("target.txt", 11);
  fs::create_directory(Path("folder"));
  ASSERT_EQ(symlink("target.txt", Path("to-file").c_str()), 0);
  ASSERT_EQ(symlink("folder", Path("to-folder").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", Path("loop").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  int Socket = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(Socket, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::string SocketPath = Path("socket");
  // Strictly less, so that the zeroed Address keeps a terminating zero after the copied path.
  ASSERT_LT(SocketPath.size(), sizeof(Address.sun_path));
  std::copy(SocketPath.begin(), SocketPath.end(), Address.sun_path);
  ASSERT_EQ(bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
  MakeFile("readonly", 5);
  chmod(Path("readonly").c_str(), 0444);
  MakeFile("old", 3);
  // Time zero is a real value that must come through, which is why the table below marks an
  // unchecked time with -1.
  timespec Times[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("old").c_str(), Times, 0), 0);
  MakeFile("odd", 1);
  // An odd number of seconds, so a time rounded to two seconds would be noticed.
  timespec Odd[2] = {{1700000001, 0}, {1700000001, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("odd").c_str(), Odd, 0), 0);

  struct Case {
    const char* Text;
    TEntryKind Kind;
    uint32_t Attr;
    int64_t Size;
    int64_t MTime;   // -1: not checked
  };
  const Case Cases[] = {
      {"to-file", TEntryKind::File, faArchive, 11, -1},
      {"[to-folder]", TEntryKind::Folder, faDirectory, 0, -1},
      {"dangling", TEntryKind::File, faArchive, 0, -1},
      {"loop", TEntryKind::File, faArchive, 0, -1},
      {"fifo", TEntryKind::File, faSysFile, 0, -1},
      {"socket", TEntryKind::File, faSysFile, 0, -1},
      {"readonly", TEntryKind::File, faArchive | faReadOnly, 5, -1},
      {"old", TEntryKind::File, faArchive, 3, 0},
      {"odd", TEntryKind::File, faArchive, 1, 1700000001},
  };
  const std::vector<TDirEntry>& Entries = List();
  // Closing leaves the socket's file in place, and doing it before the loop means a failed
  // assertion there can't leak the descriptor.
  close(Socket);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto Found = Find(Entries, C.Text);
    ASSERT_EQ(Found.size(), 1u);
    EXPECT_TRUE(Found[0]->MetaValid);
    EXPECT_EQ(Found[0]->Kind, C.Kind);
    EXPECT_EQ(Found[0]->Attr, C.Attr);
    EXPECT_EQ(Found[0]->Size, C.Size);
    if (C.MTime >= 0) {
      EXPECT_EQ(Found[0]->MTime, C.MTime);
    }
  }
}

TEST_F(ListingTest, DevicesAreListedWithoutOpeningThem) {
  const std::vector<TDirEntry>& Entries = List("/dev");
  auto Null = Find(Entries, "null");
  ASSERT_EQ(Null.size(), 1u);
  EXPECT_EQ(Null[0]->Kind, TEntryKind::File);
  EXPECT_EQ(Null[0]->Attr & faSysFile, faSysFile);
}

// Enough entries for the listing to run in parts on threads: every name
// once, each with its own metadata.
TEST_F(ListingTest, ManyEntriesAreAllListedOnce) {
  // 7919 and 6000 share no factor, so the product modulo 6000 gives each number from 0 to 5999
  // once, in scattered order. For I = 1 the file is "F1919" with 1919 % 3 = 2 bytes.
  for (int I = 0; I < 6000; ++I) MakeFile((I % 2 ? "F" : "f") + std::to_string(I * 7919 % 6000), I * 7919 % 6000 % 3);
  const std::vector<TDirEntry>& Entries = List();
  ASSERT_EQ(Entries.size(), 6002u);
  std::vector<std::string> Texts;
  for (const TDirEntry& E : Entries) {
    // Folders are left out because the dot entries hold no number and std::stoi would throw on
    // them.
    if (E.Kind == TEntryKind::File) {
      ASSERT_EQ(E.Size, std::stoi(std::string(E.Text.substr(1))) % 3) << E.Text;
    }
    Texts.emplace_back(E.Text);
  }
  std::sort(Texts.begin(), Texts.end());
  // After sorting, equal texts are neighbours, so std::unique finds a repeat if there is one.
  EXPECT_EQ(std::unique(Texts.begin(), Texts.end()), Texts.end());
}

// Covers a directory that can be opened but is gone, one that is missing, and one whose parent is
// missing too.
TEST_F(ListingTest, VanishedDirectoryGivesErrorAndNoEntries) {
  fs::create_directory(Path("gone"));
  MakeFile("gone/file");
  TDirListing Listing;
  // Stale entries put in beforehand show that a failed listing empties the result instead of
  // leaving the old one.
  Listing.Entries.resize(3);
  ASSERT_EQ(chdir(Path("gone").c_str()), 0);
  fs::remove_all(Path("gone"));
  // The process still stands in the removed directory and can open it.
  EXPECT_EQ(ListDirectory("/proc/self/cwd", Listing), ENOENT);
  EXPECT_TRUE(Listing.Entries.empty());
  Listing.Entries.resize(2);
  EXPECT_EQ(ListDirectory(Path("gone"), Listing), ENOENT);
  EXPECT_TRUE(Listing.Entries.empty());
  EXPECT_EQ(ListDirectory(Path("never/there"), Listing), ENOENT);
}

// Runs Body as an unprivileged user in a child and gives its exit code.
int AsNobody(const std::function<int()>& Body) {
  pid_t Child = fork();
  if (Child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // When the tests don't run as root there is nothing to give up and Body runs as the current
    // user.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    // _exit skips the exit handlers and stream buffers the child inherited from the test program.
    _exit(Body());
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  // A child ended by a signal gives 101, apart from the 100 of a failed user change and from the
  // codes Body returns.
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 101;
}

TEST_F(ListingTest, UnreadableMetadataAndUnreadableDirectory) {
  fs::create_directory(Path("noexec"));
  MakeFile("noexec/file", 4);
  fs::create_directory(Path("noexec/sub"));
  chmod(Path("noexec").c_str(), 0644);   // names readable, inodes not reachable
  fs::create_directory(Path("noread"));
  // Others may pass through this folder but not read its names.
  chmod(Path("noread").c_str(), 0311);
  const std::string NoExec = Path("noexec"), NoRead = Path("noread");
  // An expectation that fails in the child would not be counted by the parent, so the body returns
  // a different number for each step that goes wrong.
  int Code = AsNobody([&] {
    TDirListing Listing;
    if (ListDirectory(NoExec, Listing) != 0) return 1;
    const std::vector<TDirEntry>& Entries = Listing.Entries;
    int Seen = 0;
    for (const TDirEntry& E : Entries) {
      // Kind must be right even where the metadata can't be had, and the entry carries the reason
      // in MetaError.
      if (E.Text == "file" && !E.MetaValid && E.MetaError == EACCES && E.Kind == TEntryKind::File) ++Seen;
      if (E.Text == "[sub]" && !E.MetaValid && E.Kind == TEntryKind::Folder) ++Seen;
    }
    if (Seen != 2) return 2;
    Listing.Entries.resize(1);
    if (ListDirectory(NoRead, Listing) != EACCES || !Listing.Entries.empty()) return 3;
    return 0;
  });
  EXPECT_EQ(Code, 0);
}

TEST_F(ListingTest, FileListBoxChecksListsAndFilters) {
  fs::create_directories(Path("sub/deeper"));
  MakeFile("sub/visible.txt", 2);
  MakeFile("sub/.hidden", 1);
  TFileListBox Box;

  // The working directory is the active panel's, never the box's.
  const fs::path Working = fs::current_path();
  // Drive number 3 is C:. Its remembered directory must not move when the box goes elsewhere.
  const std::string Remembered = GetDir(3);
  ASSERT_EQ(Box.ApplyFilePath("C:\\sub\\"), 0);
  EXPECT_EQ(Box.Directory(), "C:\\sub");
  EXPECT_EQ(fs::current_path(), Working);
  ASSERT_EQ(Box.ReadListing(), 0);
  EXPECT_EQ(fs::current_path(), Working);
  std::vector<std::string> Texts;
  for (const TDirEntry& E : Box.Items()) Texts.emplace_back(E.Text);
  // Sorted here, so the order of the box's items is not part of this test. In byte order "[..]"
  // comes before "[.]".
  std::sort(Texts.begin(), Texts.end());
  EXPECT_EQ(Texts, (std::vector<std::string>{".hidden", "[..]", "[.]", "[deeper]", "visible.txt"}));
  EXPECT_EQ(GetDir(3), Remembered);

  // The new filter shows in Items without another ReadListing from the caller.
  ASSERT_EQ(Box.SetFileType(ftAllButVolume & ~ftHidden), 0);
  Texts.clear();
  for (const TDirEntry& E : Box.Items()) Texts.emplace_back(E.Text);
  std::sort(Texts.begin(), Texts.end());
  EXPECT_EQ(Texts, (std::vector<std::string>{"[..]", "[.]", "[deeper]", "visible.txt"}));
  ASSERT_EQ(Box.SetFileType(ftDirectory), 0);
  // "[.]", "[..]" and "[deeper]".
  EXPECT_EQ(Box.Items().size(), 3u);
  ASSERT_EQ(Box.SetFileType(ftAllButVolume), 0);

  ASSERT_EQ(Box.ApplyFilePath("C:\\sub\\.."), 0);
  EXPECT_EQ(Box.Directory(), "C:\\");
  EXPECT_EQ(fs::current_path(), Working);

  // A path that fails leaves the box on the directory it had. A missing folder and an unknown
  // drive letter give different errors.
  EXPECT_EQ(Box.ApplyFilePath("C:\\missing"), ENOENT);
  EXPECT_EQ(Box.Directory(), "C:\\");
  EXPECT_EQ(Box.ApplyFilePath("Q:\\"), ENODEV);

  ASSERT_EQ(Box.ApplyFilePath("C:\\sub"), 0);
  ASSERT_EQ(Box.ReadListing(), 0);
  EXPECT_FALSE(Box.Items().empty());
  // Release drops the items but the box can be read again without a new path, as the failing
  // ReadListing further down shows.
  Box.Release();
  EXPECT_TRUE(Box.Items().empty());

  fs::remove_all(Path("sub"));
  EXPECT_EQ(Box.ReadListing(), ENOENT);
  EXPECT_TRUE(Box.Items().empty());
}

// Memory that runs out while a folder is listed, in a worker or not, is an
// error like any other: nothing listed, nothing left open.
TEST_F(ListingTest, FileListBoxOutOfMemoryIsAnError) {
  MC_SKIP_UNDER_ADDRESS_LIMIT();
  // The parent only starts this same test again in a child, so the address space limit stays out
  // of the other tests.
  if (!InChild()) {
    EXPECT_TRUE(PassesInChild("ListingTest.FileListBoxOutOfMemoryIsAnError"));
    return;
  }
  fs::create_directory(Path("big"));
  // Long names make the 10000 entries take about two megabytes for their texts alone, so the small
  // limits run out during the listing.
  const std::string Long(200, 'n');
  for (int I = 0; I < 10000; ++I) close(open(Path("big/" + Long + std::to_string(I)).c_str(), O_CREAT | O_WRONLY, 0644));
  // The count includes the descriptor the iterator itself opens, which is the same in both counts
  // and cancels out.
  auto OpenFds = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  int Failures = 0;
  // Doubles from 256 KiB to 16 MiB, seven rounds, so that memory may run out at different points
  // of the work. Each round must end in ENOMEM with nothing listed or in a complete listing.
  for (rlim_t Headroom = 256 << 10; Headroom <= (rlim_t{16} << 20); Headroom *= 2) {
    SCOPED_TRACE(Headroom);
    TFileListBox Box;
    const auto Fds = OpenFds();
    LimitAddressSpace(Headroom);
    int Error = Box.ApplyFilePath("C:\\big");
    if (Error == 0) Error = Box.ReadListing();
    // Taken before Release empties the box. The checks wait until the limit is lifted, since a
    // failing one needs memory for its message.
    const size_t Listed = Box.Items().size();
    Box.Release();
    LimitAddressSpace(RLIM_INFINITY);
    if (Error == ENOMEM) {
      ++Failures;
      EXPECT_EQ(Listed, 0u);
    } else {
      EXPECT_EQ(Error, 0);
      EXPECT_EQ(Listed, 10002u);
    }
    EXPECT_EQ(OpenFds(), Fds);
  }
  EXPECT_GT(Failures, 0) << "the smallest headroom must not be enough";
}

}  // namespace
