/*
 * Runs the file routines on real folders and checks both the code they return and what is left on
 * disk. Paths are given in the DOS manner, where C: stands for the folder FC and D: for FD, and
 * the results are read back through std::filesystem, past the routines under test. The cases go
 * from plain codes through links, odd names, two file systems and missing permissions to disk
 * space, the message texts and the start of a program. Cases that need two real file systems skip
 * themselves if both folders lie on one.
 */
#include "files/FileOps.h"

#include "platform/Drives.h"
#include "platform/RunTime.h"

#include "TempFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class FileOpsTest : public TTwoFileSystems {
 protected:
  void SetUp() override {
    // Has to come first, because FC is used right below and belongs to the base class.
    TTwoFileSystems::SetUp();
    WriteText(FC / "file.txt", "content");
    WriteText(FC / "other.txt", "other");
    fs::create_directory(FC / "folder");
    fs::create_directory(FC / "full");
    WriteText(FC / "full" / "inside", "x");
  }
};

TEST_F(FileOpsTest, EveryCodeOfEveryRoutine) {
  struct Case {
    const char* What;
    std::function<int32_t()> Run;
    int32_t Code;
  };
  // The rows share one folder tree and build on each other: copy.txt from the first row is later
  // moved into renamed, deleted there, and then renamed can be removed. A new or moved row can
  // change the codes of those after it. The same path spelled alike gives foSameFile; spelled
  // otherwise it is just a destination that exists, foExists.
  const std::vector<Case> Cases = {
      {"copy", [] { return CopyOneFile("C:\\file.txt", "C:\\copy.txt", true); }, foOk},
      {"copy onto itself", [] { return CopyOneFile("C:\\file.txt", "C:\\file.txt", true); }, foSameFile},
      {"copy onto itself spelled otherwise", [] { return CopyOneFile("C:\\file.txt", "c:\\folder\\..\\file.txt", true); }, foExists},
      {"copy onto a file", [] { return CopyOneFile("C:\\file.txt", "C:\\other.txt", true); }, foExists},
      {"copy onto a folder", [] { return CopyOneFile("C:\\file.txt", "C:\\folder", true); }, foCopyFailed},
      {"copy of nothing", [] { return CopyOneFile("C:\\none", "C:\\x", true); }, foCopyFailed},
      {"copy without check replaces", [] { return CopyOneFile("C:\\file.txt", "C:\\other.txt", false); }, foOk},
      {"move onto a file", [] { return MoveOneFile("C:\\file.txt", "C:\\other.txt"); }, foExists},
      {"move onto a folder", [] { return MoveOneFile("C:\\file.txt", "C:\\folder"); }, foExists},
      {"rename to its own name", [] { return MoveOneFile("C:\\folder", "C:\\folder"); }, foExists},
      {"move of nothing", [] { return MoveOneFile("C:\\none", "C:\\x"); }, foCopyFailed},
      {"move into a missing folder", [] { return MoveOneFile("C:\\file.txt", "C:\\none\\x"); }, foCopyFailed},
      {"rename a folder", [] { return MoveOneFile("C:\\folder", "C:\\renamed"); }, foOk},
      {"move a file", [] { return MoveOneFile("C:\\copy.txt", "C:\\renamed\\moved.txt"); }, foOk},
      {"delete a folder's path", [] { return DeleteOneFile("C:\\full"); }, foMissing},
      {"delete nothing", [] { return DeleteOneFile("C:\\none"); }, foMissing},
      {"delete", [] { return DeleteOneFile("C:\\renamed\\moved.txt"); }, foOk},
      {"remove a file's path", [] { return RemoveFolder("C:\\file.txt"); }, foMissing},
      {"remove a folder with a file", [] { return RemoveFolder("C:\\full"); }, foFileFailed},
      {"remove", [] { return RemoveFolder("C:\\renamed"); }, foOk},
      {"create", [] { return CreateFolder("C:\\new"); }, foOk},
      {"create again", [] { return CreateFolder("C:\\new"); }, foFolderExists},
      {"create over a file", [] { return CreateFolder("C:\\file.txt"); }, foFileFailed},
      {"create without parent", [] { return CreateFolder("C:\\none\\new"); }, foFileFailed},
      {"create on no drive", [] { return CreateFolder("Q:\\new"); }, foFileFailed},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(C.Run(), C.Code);
  }
  EXPECT_EQ(Names(FC), (std::set<std::string>{"file.txt", "other.txt", "full", "new"}));
  // Only the copy without check may have replaced this file; the checked copy and the move onto it
  // were refused.
  EXPECT_EQ(ReadText(FC / "other.txt"), "content");
  EXPECT_EQ(ReadText(FC / "full" / "inside"), "x");
}

TEST_F(FileOpsTest, DeleteNeedsNoWriteBitAndKeepsLinkTargets) {
  WriteText(FC / ".hidden-ro", "r");
  // On Unix, removing a name needs write permission on the folder, not on the file, so 0444 must
  // not stand in the way.
  chmod((FC / ".hidden-ro").c_str(), 0444);
  fs::create_symlink(FC / "file.txt", FC / "link");
  fs::create_symlink(FC / "gone", FC / "dangling");
  fs::create_directory_symlink(FC / "full", FC / "folderlink");
  EXPECT_EQ(DeleteOneFile("C:\\.hidden-ro"), foOk);
  EXPECT_EQ(DeleteOneFile("C:\\link"), foOk);
  EXPECT_EQ(DeleteOneFile("C:\\dangling"), foOk);
  // A link to a folder counts as a folder: DeleteOneFile finds no file there, while RemoveFolder
  // takes the link away and leaves the folder behind it with its contents.
  EXPECT_EQ(DeleteOneFile("C:\\folderlink"), foMissing);
  EXPECT_EQ(RemoveFolder("C:\\folderlink"), foOk);
  EXPECT_EQ(Names(FC), (std::set<std::string>{"file.txt", "other.txt", "folder", "full"}));
  EXPECT_EQ(ReadText(FC / "file.txt"), "content");
  EXPECT_EQ(Names(FC / "full"), std::set<std::string>{"inside"});
}

TEST_F(FileOpsTest, NamesThatAreNotUtf8) {
  // The bytes ff, fe and c0 never occur in valid UTF-8, so the name survives only if it is passed
  // on byte for byte, without conversion and back.
  const std::string Name = "\xff\xfe-\xc0.txt";
  WriteText(FC / Name, "bytes");
  const std::string Win = "C:\\" + Name;
  // Copied before the move takes the source away; the copy on D: is what the last check reads.
  EXPECT_EQ(CopyOneFile(Win, "D:\\" + Name, true), foOk);
  EXPECT_EQ(MoveOneFile(Win, "C:\\folder\\" + Name), foOk);
  EXPECT_EQ(ReadText(FC / "folder" / Name), "bytes");
  EXPECT_EQ(DeleteOneFile("C:\\folder\\" + Name), foOk);
  EXPECT_EQ(CreateFolder("C:\\" + Name), foOk);
  EXPECT_TRUE(fs::is_directory(FC / Name));
  EXPECT_EQ(RemoveFolder("C:\\" + Name), foOk);
  EXPECT_EQ(ReadText(FD / Name), "bytes");
}

TEST_F(FileOpsTest, MoveToAnotherDrive) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  // A rename cannot cross file systems, so the file has to be copied and its source deleted. For
  // the folder below this is refused, and nothing of it may remain on D:.
  EXPECT_EQ(MoveOneFile("C:\\file.txt", "D:\\file.txt"), foOk);
  EXPECT_EQ(ReadText(FD / "file.txt"), "content");
  EXPECT_FALSE(fs::exists(FC / "file.txt"));
  EXPECT_EQ(MoveOneFile("C:\\full", "D:\\full"), foCopyFailed);
  EXPECT_EQ(Names(FC / "full"), std::set<std::string>{"inside"});
  EXPECT_EQ(Names(FD), std::set<std::string>{"file.txt"});
}

// The destination is made the moment the copy opens its source: after the
// routine's own test, before the data is in place.
TEST_F(FileOpsTest, DestinationAppearingDuringTheOperationIsKept) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  struct Case { const char* What; bool Move; };
  for (const Case C : {Case{"copy", false}, Case{"move", true}}) {
    SCOPED_TRACE(C.What);
    // 64 MiB keep the copy busy long enough for the other thread to make its file before the data
    // is complete.
    WriteText(FD / "big", std::string(64 * 1024 * 1024, 'b'));
    const int Watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(Watch, 0);
    // The watch is set after the file is written and before the operation starts, so the first
    // event it can report is the operation opening its source.
    ASSERT_GE(inotify_add_watch(Watch, (FD / "big").c_str(), IN_OPEN), 0);
    // Blocks in read until that event, then writes a file of its own at the destination.
    std::thread Intruder([&] {
      char Event[4096];
      if (read(Watch, Event, sizeof Event) > 0) WriteText(FC / "big", "theirs");
    });
    const int32_t Code = C.Move ? MoveOneFile("D:\\big", "C:\\big") : CopyOneFile("D:\\big", "C:\\big", true);
    // Joined before the descriptor is closed, since the thread reads from it.
    Intruder.join();
    close(Watch);
    EXPECT_EQ(Code, foExists);
    EXPECT_EQ(ReadText(FC / "big"), "theirs");
    // In the move round the source must still be whole, as deleting it would lose the data.
    EXPECT_EQ(fs::file_size(FD / "big"), 64u * 1024 * 1024);
    // The exact set of names also shows that no half-made temporary file was left.
    EXPECT_EQ(Names(FC), (std::set<std::string>{"file.txt", "other.txt", "folder", "full", "big"}));
    // The next round must start without a destination, or it would be refused before it opened its
    // source.
    fs::remove(FC / "big");
  }
}

// Root passes every permission check, so these run as nobody.
TEST_F(FileOpsTest, PermissionFailures) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  fs::create_directory(FC / "locked");
  WriteText(FC / "locked" / "kept", "kept");
  fs::create_directory(FC / "locked" / "sub");
  WriteText(FC / "secret", "s");
  chmod((FC / "secret").c_str(), 0600);
  // Both folders are opened to everyone, so that the failures come from locked and secret alone
  // and not from the folders around them.
  for (const fs::path& P : {FC, FD}) chmod(P.c_str(), 0777);
  chmod((FC / "locked").c_str(), 0755);
  // Its own read-only file, in a folder it may not change.
  ASSERT_EQ(chown((FC / "locked" / "kept").c_str(), 65534, 65534), 0);
  chmod((FC / "locked" / "kept").c_str(), 0444);
  // Giving up root cannot be undone, so a child does it and the parent stays able to clean up.
  // Both this and the chown above need a test run as root.
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // The group goes first: once the user is changed, the process may no longer change its group.
    // 100 lies outside the numbers used for the routines.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    const int32_t Codes[] = {
        CopyOneFile("C:\\secret", "C:\\copy", true),            // unreadable source
        CopyOneFile("C:\\file.txt", "C:\\locked\\copy", true),  // unwritable folder
        MoveOneFile("C:\\locked\\kept", "D:\\kept"),            // copied, then the source cannot go
        MoveOneFile("C:\\locked\\kept", "C:\\kept"),
        DeleteOneFile("C:\\locked\\kept"),
        RemoveFolder("C:\\locked\\sub"),
        CreateFolder("C:\\locked\\new"),
    };
    const int32_t Expected[] = {foCopyFailed, foCopyFailed, foCopyFailed, foCopyFailed,
                                foFileFailed, foFileFailed, foFileFailed};
    // A failed check in the child would not reach the parent's report, so the exit code carries
    // it: index + 1, or 0 if all codes were right.
    for (size_t I = 0; I < std::size(Codes); ++I)
      if (Codes[I] != Expected[I]) _exit(static_cast<int>(I) + 1);
    _exit(0);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0) << "the first routine with a wrong code, counted from 1";
  EXPECT_EQ(Names(FC / "locked"), (std::set<std::string>{"kept", "sub"}));
  EXPECT_EQ(ReadText(FC / "locked" / "kept"), "kept");
  EXPECT_EQ(fs::status(FC / "locked" / "kept").permissions(), fs::perms(0444)) << "a failed delete changed the file";
  // The move to D: had already copied the file when deleting the source failed; the copy has to be
  // taken back.
  EXPECT_EQ(Names(FD), std::set<std::string>{});
  EXPECT_EQ(Names(FC), (std::set<std::string>{"file.txt", "other.txt", "folder", "full", "locked", "secret"}));
}

TEST_F(FileOpsTest, DiskSpaceByLetter) {
  struct statvfs Shm;
  ASSERT_EQ(statvfs(FD.c_str(), &Shm), 0);
  int64_t Size = 0, Free = 0, SizeLower = 0, FreeLower = 0;
  GetDiskSpace('D', Size, Free);
  GetDiskSpace('d', SizeLower, FreeLower);
  // The size of the drive is fixed and can be compared exactly. Free space may change between two
  // calls, so it is only held within its limits.
  EXPECT_EQ(Size, int64_t(Shm.f_blocks) * int64_t(Shm.f_frsize));
  EXPECT_EQ(SizeLower, Size);
  EXPECT_GE(Free, 0);
  EXPECT_LE(Free, Size);
  // The drive's current folder removed from outside.
  const fs::path Was = fs::current_path();
  fs::create_directory(FD / "gone");
  ASSERT_TRUE(SetCurrentDirectoryA("D:\\gone"));
  // The process now stands in a folder that no longer exists; the size must be found all the same.
  fs::remove(FD / "gone");
  GetDiskSpace('D', SizeLower, FreeLower);
  EXPECT_EQ(SizeLower, Size);
  fs::current_path(Was);
  // '\xc1' is negative where char is signed, so a letter must not be used as an index unchecked.
  // The results of the earlier calls must be overwritten with -1.
  for (char Letter : {'Q', 'q', '1', '\xc1'}) {
    SCOPED_TRACE(Letter);
    GetDiskSpace(Letter, Size, Free);
    EXPECT_EQ(Size, -1);
    EXPECT_EQ(Free, -1);
  }
}

TEST(FileOpsTexts, EveryCode) {
  // The numbers are written out instead of the constants, so that a changed constant shows here.
  // Unknown codes, also the positive twins of known ones, give an empty text.
  const std::pair<int32_t, const char*> Cases[] = {
      {0, ""},
      {-1, "Нельзя копировать файл в себя"},
      {-2, "Такой файл уже существует"},
      {-3, "Такой файл отсутствует"},
      {-4, "Такая папка уже существует"},
      {-128, "Ошибка при копировании"},
      {-255, "Ошибка при работе с файлом"},
      {5, ""},
      {-5, ""},
      {128, ""},
      {255, ""},
      {-256, ""},
  };
  for (const auto& [Code, Text] : Cases) {
    SCOPED_TRACE(Code);
    EXPECT_EQ(FileErrorText(Code), Text);
  }
}

TEST(RunTexts, EveryCode) {
  const char* Other = "Ошибка при запуске программы";
  // Codes up to 32 are failures, and those without a text of their own, -1 included, share the
  // general one. From 33 on the start succeeded and the text is empty.
  const std::pair<int32_t, const char*> Cases[] = {
      {0, "Системе не хватает памяти или ресурсов"},
      {2, "Файл не найден"},
      {3, "Путь не найден"},
      {5, "Доступ к файлу закрыт"},
      {8, "Недостаточно памяти для завершения операции"},
      {11, "Ошибка в формате файла"},
      {26, "Ошибка совместного доступа"},
      {27, "Файловая ассоциация неверна"},
      {31, "Отсутствует приложение, связанное с данным типом файла"},
      {32, "Динамическая библиотека не найдена"},
      {1, Other}, {4, Other}, {28, Other}, {29, Other}, {30, Other}, {-1, Other},
      {33, ""}, {42, ""},
  };
  for (const auto& [Code, Text] : Cases) {
    SCOPED_TRACE(Code);
    EXPECT_EQ(RunErrorText(Code), Text);
  }
}

// The panel's open passes a bare name; it is found in Directory although the
// process stands elsewhere.
TEST_F(FileOpsTest, RunProgramFindsABareNameInDirectory) {
  const fs::path Record = FD / "record";
  // The script writes to a .tmp file and renames it, so that Record appears only once its text is
  // complete and the wait below cannot catch it half written.
  WriteText(FC / "folder" / "prog", "#!/bin/sh\npwd -P > \"" + Record.string() + ".tmp\"\nmv \"" + Record.string() +
                                        ".tmp\" \"" + Record.string() + "\"\n");
  chmod((FC / "folder" / "prog").c_str(), 0755);
  const fs::path Old = fs::current_path();
  // Away from the program's folder, so that the bare name can only be found through Directory.
  fs::current_path(FD);
  EXPECT_GT(RunProgram("C:\\folder", "prog", ""), 32);
  EXPECT_EQ(RunProgram("C:\\folder", "missing", ""), 2);
  EXPECT_EQ(RunProgram("C:\\none", "prog", ""), 3);
  fs::current_path(Old);
  // The program runs on its own after RunProgram returns. The result of the wait is not needed: if
  // time runs out, the comparison below fails.
  WaitUntil([&] { return fs::exists(Record); });
  // pwd -P prints the path with links resolved, hence canonical. It also shows that the program
  // was started with Directory as its current folder.
  EXPECT_EQ(ReadText(Record), fs::canonical(FC / "folder").string() + "\n");
}

}  // namespace
