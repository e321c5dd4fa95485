/*
 * Runs the file operations on real files and compares the outcome on disk. Each test prepares
 * files through native paths under FC and FD, calls the operation with a drive-letter path that
 * the drive table maps to those folders, and looks at the result natively again. Many tests end by
 * comparing the full list of names, which catches a leftover temporary or partial file as well as
 * a lost source.
 */
#include "platform/FileSystem.h"

#include "platform/Drives.h"
#include "platform/RunTime.h"

#include "TempFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// E: is /dev.
class FileSystemTest : public TTwoFileSystems {
 protected:
  // The base SetUp comes first because the table uses FC and FD. C and D are listed again since
  // the whole table is passed at once.
  void SetUp() override {
    TTwoFileSystems::SetUp();
    SetDriveTable({{'C', FC.string()}, {'D', FD.string()}, {'E', "/dev"}});
  }
};

TEST_F(FileSystemTest, CopyKeepsDataModeAndTimeAndLeavesNothingElse) {
  // The odd 17 bytes make the size no round number, so the last piece of the copy is a short one.
  const std::string Data(3 * 1024 * 1024 + 17, 'x');
  WriteText(FC / "src.bin", Data);
  chmod((FC / "src.bin").c_str(), 0640);
  // The first time is the access time, the second the modification time, and only the second is
  // checked below. Its nanoseconds would expose a copy that keeps whole seconds only.
  const struct timespec Times[2] = {{1000000000, 0}, {1234567890, 123456789}};
  utimensat(AT_FDCWD, (FC / "src.bin").c_str(), Times, 0);

  for (const char* Destination : {"C:\\copy.bin", "D:\\copy.bin"}) {
    SCOPED_TRACE(Destination);
    ASSERT_TRUE(CopyFileA("C:\\src.bin", Destination, true));
    const fs::path Native = (Destination[0] == 'C' ? FC : FD) / "copy.bin";
    EXPECT_EQ(ReadText(Native), Data);
    struct stat Info;
    ASSERT_EQ(stat(Native.c_str(), &Info), 0);
    // The mask removes the file type bits and leaves the permissions.
    EXPECT_EQ(Info.st_mode & 07777, 0640u);
    EXPECT_EQ(Info.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(Info.st_mtim.tv_nsec, 123456789);
  }
  EXPECT_EQ(Names(FC), (std::set<std::string>{"src.bin", "copy.bin"}));
  EXPECT_EQ(Names(FD), (std::set<std::string>{"copy.bin"}));
}

// Files under /proc report size 0 and still have contents.
TEST_F(FileSystemTest, CopyOfAFileThatReportsNoSize) {
  // A copy that trusted the reported size would produce an empty file here; it has to read until
  // the end of the data.
  SetDriveTable({{'C', FC.string()}, {'P', "/proc"}});
  ASSERT_TRUE(CopyFileA("P:\\version", "C:\\version", true));
  EXPECT_FALSE(ReadText(FC / "version").empty());
  EXPECT_EQ(ReadText(FC / "version"), ReadText("/proc/version"));
}

// The last argument of CopyFileA is true to fail when the destination exists, false to replace it.
TEST_F(FileSystemTest, CopyReplacesOnlyWhenAllowed) {
  WriteText(FC / "src", "new");
  WriteText(FC / "dst", "old");
  EXPECT_FALSE(CopyFileA("C:\\src", "C:\\dst", true));
  EXPECT_EQ(ReadText(FC / "dst"), "old");
  EXPECT_TRUE(CopyFileA("C:\\src", "C:\\dst", false));
  EXPECT_EQ(ReadText(FC / "dst"), "new");
  // Onto itself without the check: the file stays whole.
  EXPECT_TRUE(CopyFileA("C:\\src", "C:\\src", false));
  EXPECT_EQ(ReadText(FC / "src"), "new");
  EXPECT_EQ(Names(FC), (std::set<std::string>{"src", "dst"}));
}

TEST_F(FileSystemTest, CopyRefusesWhatIsNotARegularFile) {
  ASSERT_EQ(mkfifo((FC / "fifo").c_str(), 0644), 0);
  fs::create_directory(FC / "folder");
  WriteText(FC / "file", "data");
  struct Case { const char* Source; const char* Destination; };
  const Case Cases[] = {
      {"C:\\fifo", "C:\\out"},     // would block waiting for a writer
      {"E:\\zero", "C:\\out"},     // would never end
      {"C:\\folder", "C:\\out"},
      {"C:\\missing", "C:\\out"},
      {"C:\\file", "C:\\folder"},  // a folder is no file to replace
      {"C:\\file", "C:\\nowhere\\out"},
  };
  // Each pair is tried with replacing allowed and with it refused, so the refusal cannot be due to
  // the exists check alone.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Source + std::string(" -> ") + C.Destination);
    EXPECT_FALSE(CopyFileA(C.Source, C.Destination, false));
    EXPECT_FALSE(CopyFileA(C.Source, C.Destination, true));
  }
  EXPECT_EQ(Names(FC), (std::set<std::string>{"fifo", "folder", "file"}));
  EXPECT_TRUE(fs::is_empty(FC / "folder"));
}

// A child process whose file size limit is below the file's size: the write
// fails midway, as on a full disk.
TEST_F(FileSystemTest, CopyOutOfRoomLeavesNoPartialFile) {
  // Both files are written before the fork, as the child could not write 4 MB under its limit of 1
  // MB.
  WriteText(FC / "big", std::string(4 * 1024 * 1024, 'b'));
  WriteText(FD / "big", std::string(4 * 1024 * 1024, 'b'));
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // By default this signal would end the child at the limit. Once ignored, the write returns an
    // error instead, which is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit Limit = {1024 * 1024, 1024 * 1024};
    setrlimit(RLIMIT_FSIZE, &Limit);
    // The second copy runs only if the first has failed, as it should. Any success makes the exit
    // code 1.
    const bool Copied = CopyFileA("C:\\big", "C:\\copy", true) || CopyFileA("C:\\big", "D:\\copy", false);
    const bool Moved = MoveFileA("D:\\big", "C:\\moved");
    // Ends the child without running destructors or the fixture's teardown, which would delete
    // folders the parent still checks. The exit code carries the result, because failures recorded
    // in the child would not reach the parent.
    _exit(Copied || Moved ? 1 : 0);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  // The exit code means something only after a normal exit, so a child killed by a signal has to
  // fail here first.
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
  EXPECT_EQ(Names(FC), (std::set<std::string>{"big"}));
  EXPECT_EQ(Names(FD), (std::set<std::string>{"big"}));
  EXPECT_EQ(fs::file_size(FD / "big"), 4u * 1024 * 1024);
}

TEST_F(FileSystemTest, MoveNeverReplaces) {
  WriteText(FC / "a", "a");
  WriteText(FC / "b", "b");
  fs::create_directory(FC / "empty");
  fs::create_directory(FC / "full");
  EXPECT_FALSE(MoveFileA("C:\\a", "C:\\b"));
  EXPECT_FALSE(MoveFileA("C:\\full", "C:\\empty"));  // rename() would replace an empty folder
  EXPECT_FALSE(MoveFileA("C:\\missing", "C:\\c"));
  EXPECT_EQ(ReadText(FC / "b"), "b");
  EXPECT_EQ(Names(FC), (std::set<std::string>{"a", "b", "empty", "full"}));
  // After the refusals, the moves that must work: a file into a folder, then that folder under a
  // new name with its contents.
  EXPECT_TRUE(MoveFileA("C:\\a", "C:\\full\\a2"));
  EXPECT_TRUE(MoveFileA("C:\\full", "C:\\renamed"));
  EXPECT_EQ(ReadText(FC / "renamed" / "a2"), "a");
}

// A rename cannot cross file systems, so the file has to be copied and its source removed, with
// mode and time kept. A link is moved as a link, even when its target does not exist. A folder is
// refused and stays where it was with its contents.
TEST_F(FileSystemTest, MoveToAnotherFileSystem) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  WriteText(FC / "file", "payload");
  chmod((FC / "file").c_str(), 0604);
  const struct timespec Times[2] = {{1000000000, 0}, {1111111111, 0}};
  utimensat(AT_FDCWD, (FC / "file").c_str(), Times, 0);
  fs::create_directory(FC / "folder");
  WriteText(FC / "folder" / "inside", "x");
  fs::create_symlink("file-that-is-not-there", FC / "link");
  WriteText(FD / "taken", "theirs");

  EXPECT_TRUE(MoveFileA("C:\\file", "D:\\file"));
  EXPECT_EQ(ReadText(FD / "file"), "payload");
  struct stat Info;
  ASSERT_EQ(stat((FD / "file").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 07777, 0604u);
  EXPECT_EQ(Info.st_mtim.tv_sec, 1111111111);

  EXPECT_FALSE(MoveFileA("C:\\folder", "D:\\folder"));
  EXPECT_TRUE(MoveFileA("C:\\link", "D:\\link"));
  EXPECT_EQ(fs::read_symlink(FD / "link"), "file-that-is-not-there");
  // Both destinations exist, one on each side. Neither may be replaced, and D:\file must remain,
  // as the lists below confirm.
  EXPECT_FALSE(MoveFileA("D:\\file", "C:\\folder\\inside"));
  EXPECT_FALSE(MoveFileA("D:\\file", "D:\\taken"));

  EXPECT_EQ(Names(FC), (std::set<std::string>{"folder"}));
  EXPECT_EQ(Names(FC / "folder"), (std::set<std::string>{"inside"}));
  EXPECT_EQ(Names(FD), (std::set<std::string>{"file", "link", "taken"}));
  EXPECT_EQ(ReadText(FC / "folder" / "inside"), "x");
  EXPECT_EQ(ReadText(FD / "taken"), "theirs");
}

TEST_F(FileSystemTest, EntryOperationsActOnLinksNotTargets) {
  fs::create_directory(FC / "folder");
  WriteText(FC / "folder" / "keep", "k");
  WriteText(FC / "file", "f");
  fs::create_directory_symlink(FC / "folder", FC / "folderlink");
  fs::create_symlink(FC / "file", FC / "filelink");
  // With the file read-only, a FileSetAttr that followed the link would turn the owner's write bit
  // back on, and the check below would see it.
  chmod((FC / "file").c_str(), 0444);

  EXPECT_EQ(FileSetAttr("C:\\filelink", 0x20), 0);   // a link has no mode
  EXPECT_EQ(fs::status(FC / "file").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_TRUE(DeleteFile("C:\\filelink"));
  EXPECT_FALSE(RemoveDir("C:\\file"));
  // Removes only the link; the folder behind it and its file "keep" are checked afterwards.
  EXPECT_TRUE(RemoveDir("C:\\folderlink"));
  EXPECT_EQ(Names(FC), (std::set<std::string>{"folder", "file"}));
  EXPECT_EQ(ReadText(FC / "folder" / "keep"), "k");
  EXPECT_EQ(ReadText(FC / "file"), "f");
}

TEST_F(FileSystemTest, ReadOnlyIsTheOwnerWriteBit) {
  WriteText(FC / "f", "");
  chmod((FC / "f").c_str(), 0664);
  // Bit 0x01 clears the owner's write permission alone: 0664 becomes 0464 and the group keeps its
  // own. Leaving the bit out brings 0664 back. The return value is 0 or an errno code.
  EXPECT_EQ(FileSetAttr("C:\\f", 0x01 | 0x20), 0);
  struct stat Info;
  stat((FC / "f").c_str(), &Info);
  EXPECT_EQ(Info.st_mode & 07777, 0464u);
  EXPECT_EQ(FileSetAttr("C:\\f", 0x20), 0);
  stat((FC / "f").c_str(), &Info);
  EXPECT_EQ(Info.st_mode & 07777, 0664u);
  EXPECT_EQ(FileSetAttr("C:\\missing", 0x20), ENOENT);
}

// CreateDir does not make missing parents, so a\b fails without a. RemoveDir refuses a folder that
// still holds a file. Q is not in the drive table.
TEST_F(FileSystemTest, CreateAndRemoveOneLevel) {
  EXPECT_TRUE(CreateDir("C:\\new"));
  EXPECT_FALSE(CreateDir("C:\\new"));
  EXPECT_FALSE(CreateDir("C:\\a\\b"));
  WriteText(FC / "new" / "f", "");
  EXPECT_FALSE(RemoveDir("C:\\new"));
  fs::remove(FC / "new" / "f");
  EXPECT_TRUE(RemoveDir("C:\\new"));
  EXPECT_FALSE(RemoveDir("C:\\new"));
  EXPECT_FALSE(CreateDir("Q:\\x"));
}

// Drives are numbered from A as 1, so 3 is C and 4 is D. Numbers without a mapped drive, such as
// 1, 17 (Q) or 27 (past Z), give -1.
TEST_F(FileSystemTest, DiskSpaceOfTheDrivesCurrentFileSystem) {
  struct statvfs Shm;
  ASSERT_EQ(statvfs(FD.c_str(), &Shm), 0);
  // f_blocks counts units of f_frsize. Both are widened before multiplying so that the product is
  // 64-bit.
  EXPECT_EQ(DiskSize(4), int64_t(Shm.f_blocks) * int64_t(Shm.f_frsize));
  // Other programs can change the free space between two calls, so only its bounds are checked.
  const int64_t Free = DiskFree(4);
  EXPECT_GE(Free, 0);
  EXPECT_LE(Free, DiskSize(4));
  EXPECT_GT(DiskSize(3), 0);
  for (int Drive : {0, 1, 17, 27, -5}) {
    SCOPED_TRACE(Drive);
    EXPECT_EQ(DiskSize(Drive), -1);
    EXPECT_EQ(DiskFree(Drive), -1);
  }
  fs::remove_all(FD);   // a drive whose folder is gone is not ready
  EXPECT_EQ(DiskSize(4), -1);
  EXPECT_EQ(DiskFree(4), -1);
}

}  // namespace
