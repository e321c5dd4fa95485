#include "platform/FileTree.h"

#include "Limits.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <functional>
#include <grp.h>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Everything a copy must keep of a tree, entry by entry: kind, bits, size,
// modification time to the nanosecond, bytes and link targets.
std::map<std::string, std::string> Snapshot(const std::string& Root, const std::string& Relative = ".") {
  std::map<std::string, std::string> Result;
  const std::string Path = Relative == "." ? Root : Root + "/" + Relative;
  struct stat Info;
  if (lstat(Path.c_str(), &Info) != 0) return Result;
  std::string Text = std::to_string(Info.st_mode) + " " + std::to_string(Info.st_mtim.tv_sec) + "." +
                     std::to_string(Info.st_mtim.tv_nsec);
  if (S_ISREG(Info.st_mode)) Text += " " + std::to_string(Info.st_size) + " " + std::to_string(std::hash<std::string>()(ReadText(Path)));
  if (S_ISLNK(Info.st_mode)) Text += " -> " + fs::read_symlink(Path).string();
  Result[Relative] = Text;
  if (!S_ISDIR(Info.st_mode)) return Result;
  DIR* Dir = opendir(Path.c_str());
  if (Dir == nullptr) return Result;
  while (dirent* E = readdir(Dir)) {
    const std::string Name = E->d_name;
    if (Name == "." || Name == "..") continue;
    auto Inner = Snapshot(Root, Relative == "." ? Name : Relative + "/" + Name);
    Result.insert(Inner.begin(), Inner.end());
  }
  closedir(Dir);
  return Result;
}

void SetTime(const fs::path& Path, time_t Seconds, long Nanos) {
  const struct timespec Times[2] = {{Seconds, 0}, {Seconds, Nanos}};
  utimensat(AT_FDCWD, Path.c_str(), Times, AT_SYMLINK_NOFOLLOW);
}

// The bytes of MakeTree's files.
int64_t TreeBytes() {
  int64_t Bytes = 3 * 1024 * 1024 + 7 + 5 + 4;
  for (const std::string& Name : cHostileNames) Bytes += 2 * static_cast<int64_t>(Name.size());
  return Bytes;
}

// A tree of every kind of entry and every hostile name. The FIFO is left out
// where a test needs a tree that can be carried whole.
void MakeTree(const fs::path& Root, bool WithFifo) {
  fs::create_directories(Root / "nested" / "deeper");
  WriteText(Root / "a.txt", "alpha");
  chmod((Root / "a.txt").c_str(), 0640);
  WriteText(Root / "nested" / "deeper" / "big.bin", std::string(3 * 1024 * 1024 + 7, 'z'));
  WriteText(Root / "nested" / "empty", "");
  fs::create_directory(Root / "folders");
  for (const std::string& Name : cHostileNames) {
    WriteText(Root / Name, Name);
    fs::create_directory(Root / "folders" / Name);
    WriteText(Root / "folders" / Name / Name, Name);
  }
  fs::create_symlink("a.txt", Root / "link-to-file");
  fs::create_directory_symlink("nested", Root / "link-to-folder");
  fs::create_symlink("not-there", Root / "dangling");
  if (WithFifo) mkfifo((Root / "fifo").c_str(), 0644);
  fs::create_directory(Root / "read-only");
  WriteText(Root / "read-only" / "inside", "kept");
  chmod((Root / "read-only" / "inside").c_str(), 0444);
  chmod((Root / "read-only").c_str(), 0555);
  chmod((Root / "nested").c_str(), 0750);
  long Nanos = 1000;
  for (const char* Entry : {"a.txt", "nested/deeper/big.bin", "link-to-file", "dangling", "read-only/inside",
                            "read-only", "nested/deeper", "nested", "-dash", "."})
    SetTime(Root / Entry, 1300000000 + Nanos, Nanos), Nanos += 1111;
}

std::map<std::string, std::string> Without(std::map<std::string, std::string> Map, const std::string& Key) {
  Map.erase(Key);
  return Map;
}

std::vector<std::string> ProblemsOf(const TTreeOutcome& Outcome, const std::string& Root) {
  std::vector<std::string> Result;
  for (const TTreeProblem& P : Outcome.Problems)
    Result.push_back(std::to_string(P.Kind) + " " + (P.Path.rfind(Root, 0) == 0 ? P.Path.substr(Root.size()) : P.Path));
  return Result;
}

using Strings = std::vector<std::string>;

constexpr uid_t cNobody = 65534;

class FileTreeTest : public TTwoFileSystems {
 protected:
  // Under root, both folders become the user's who runs AsUser's body.
  void GiveToUser() {
    if (geteuid() != 0) return;
    for (const fs::path& Root : {FC, FD}) {
      (void)!lchown(Root.c_str(), cNobody, cNobody);
      for (const auto& Entry : fs::recursive_directory_iterator(Root))
        (void)!lchown(Entry.path().c_str(), cNobody, cNobody);
    }
  }
  // Runs Body in a child without root's bypass of permissions: under root
  // the child becomes nobody.
  void AsUser(const std::function<void()>& Body) {
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(cNobody) != 0 || setuid(cNobody) != 0)) _exit(2);
      Body();
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0);
  }
  void TearDown() override {
    SetProgressTestHook(nullptr);
    // Read-only folders must not stop the clean-up.
    for (const fs::path& Root : {FC, FD}) {
      std::error_code Ignored;
      for (auto It = fs::recursive_directory_iterator(Root, Ignored); It != fs::recursive_directory_iterator();
           It.increment(Ignored))
        if (It->is_directory(Ignored) && !It->is_symlink(Ignored)) chmod(It->path().c_str(), 0755);
    }
    TTwoFileSystems::TearDown();
  }
};

TEST_F(FileTreeTest, CopyKeepsEverythingWithinAndAcrossFileSystems) {
  MakeTree(FC / "tree", true);
  const auto Before = Snapshot(FC / "tree");
  for (const fs::path& Target : {FC / "out", FD / "out"}) {
    SCOPED_TRACE(Target.string());
    fs::create_directory(Target);
    TProgress Progress;
    const auto Outcomes = CopyTrees({{(FC / "tree").string(), (Target / "tree").string()}}, Progress);
    ASSERT_EQ(Outcomes.size(), 1u);
    EXPECT_FALSE(Outcomes[0].Done);   // the FIFO is not copied
    EXPECT_EQ(ProblemsOf(Outcomes[0], FC.string()), Strings{"1 /tree/fifo"});
    EXPECT_EQ(Snapshot(Target / "tree"), Without(Before, "fifo"));
    EXPECT_EQ(Names(Target), (std::set<std::string>{"tree"}));
    EXPECT_EQ(Progress.BytesDone, Progress.BytesTotal);
    EXPECT_EQ(Progress.BytesTotal, TreeBytes());
    EXPECT_EQ(Progress.FilesDone + 1, Progress.FilesTotal);
  }
  EXPECT_EQ(Snapshot(FC / "tree"), Before);
}

TEST_F(FileTreeTest, MoveIsOneRenameWithinAndACarriedTreeAcross) {
  MakeTree(FC / "tree", false);
  const auto Before = Snapshot(FC / "tree");
  struct stat Original;
  ASSERT_EQ(lstat((FC / "tree").c_str(), &Original), 0);

  TProgress Within;
  auto Outcomes = MoveTrees({{(FC / "tree").string(), (FC / "moved").string()}}, Within);
  EXPECT_TRUE(Outcomes[0].Done);
  struct stat Moved;
  ASSERT_EQ(lstat((FC / "moved").c_str(), &Moved), 0);
  EXPECT_EQ(Moved.st_ino, Original.st_ino);
  EXPECT_EQ(Within.Step, TProgressStep::Idle);   // a rename shows no window

  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  TProgress Across;
  Outcomes = MoveTrees({{(FC / "moved").string(), (FD / "tree").string()}}, Across);
  EXPECT_TRUE(Outcomes[0].Done);
  EXPECT_TRUE(Outcomes[0].Problems.empty());
  EXPECT_EQ(Snapshot(FD / "tree"), Before);
  EXPECT_EQ(Names(FC), std::set<std::string>{});
  EXPECT_EQ(Names(FD), (std::set<std::string>{"tree"}));
}

// A tree that cannot be carried whole stays where it was, and no part of it
// is left at the destination.
TEST_F(FileTreeTest, MoveAcrossOfATreeWithAFifoLeavesTheSourceWhole) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  MakeTree(FD / "tree", true);
  WriteText(FD / "plain", "p");
  const auto Before = Snapshot(FD / "tree");
  TProgress Progress;
  const auto Outcomes = MoveTrees(
      {{(FD / "tree").string(), (FC / "tree").string()}, {(FD / "plain").string(), (FC / "plain").string()}}, Progress);
  EXPECT_FALSE(Outcomes[0].Done);
  EXPECT_EQ(ProblemsOf(Outcomes[0], FD.string()), Strings{"1 /tree/fifo"});
  EXPECT_TRUE(Outcomes[1].Done);
  EXPECT_EQ(Snapshot(FD / "tree"), Before);
  EXPECT_EQ(Names(FC), (std::set<std::string>{"plain"}));
  EXPECT_EQ(Names(FD), (std::set<std::string>{"tree"}));
}

// What comes into the source after it was carried stays there: a move
// removes only what it left at the destination as it is at the source.
TEST_F(FileTreeTest, MoveAcrossRemovesOnlyWhatItCarried) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  fs::create_directories(FD / "tree" / "a");
  fs::create_directories(FD / "tree" / "b");
  WriteText(FD / "tree" / "a" / "x", "x");
  WriteText(FD / "tree" / "b" / "y", "y");
  const fs::path A = FD / "tree" / "a";
  bool Changed = false;
  SetProgressTestHook([&](TProgress& P) {
    if (P.FilesDone < 2 || Changed) return;
    Changed = true;
    WriteText(A / "late", "new");
    WriteText(A / "x", "x grown");
  });
  TProgress Progress;
  const auto Outcomes = MoveTrees({{(FD / "tree").string(), (FC / "tree").string()}}, Progress);
  ASSERT_TRUE(Changed);
  EXPECT_FALSE(Outcomes[0].Done);
  auto Problems = ProblemsOf(Outcomes[0], FD.string());
  std::sort(Problems.begin(), Problems.end());
  EXPECT_EQ(Problems, (Strings{"1 /tree/a/late", "1 /tree/a/x"}));
  EXPECT_EQ(Names(FD / "tree"), std::set<std::string>{"a"});
  EXPECT_EQ(ReadText(A / "late"), "new");
  EXPECT_EQ(ReadText(A / "x"), "x grown");
  EXPECT_EQ(ReadText(FC / "tree" / "a" / "x"), "x");
  EXPECT_EQ(ReadText(FC / "tree" / "b" / "y"), "y");
}

// An existing file and an existing folder at the destination are skipped,
// never replaced or merged into, by a copy and a move on one and on two
// file systems.
TEST_F(FileTreeTest, ClashesAreSkippedAndNothingAtTheDestinationChanges) {
  for (const fs::path& Source : {FC / "src", FD / "src"}) {
    SCOPED_TRACE(Source.string());
    for (int Move = 0; Move < 2; ++Move) {
      SCOPED_TRACE(Move ? "move" : "copy");
      fs::create_directories(Source / "folder");
      WriteText(Source / "folder" / "new", "n");
      WriteText(Source / "file", "mine");
      WriteText(Source / "free", "f");
      fs::create_directories(FC / "dst" / "folder");
      WriteText(FC / "dst" / "folder" / "old", "o");
      WriteText(FC / "dst" / "file", "theirs");
      const auto Destination = Snapshot(FC / "dst");
      std::vector<TTreePair> Pairs;
      for (const char* Name : {"folder", "file", "free"})
        Pairs.push_back({(Source / Name).string(), (FC / "dst" / Name).string()});
      TProgress Progress;
      const auto Outcomes = Move ? MoveTrees(Pairs, Progress) : CopyTrees(Pairs, Progress);
      EXPECT_EQ(ProblemsOf(Outcomes[0], Source.string()), Strings{"0 /folder"});
      EXPECT_EQ(ProblemsOf(Outcomes[1], Source.string()), Strings{"0 /file"});
      EXPECT_TRUE(Outcomes[2].Done);
      EXPECT_EQ(Without(Without(Snapshot(FC / "dst"), "free"), "."), Without(Destination, "."));
      EXPECT_EQ(ReadText(FC / "dst" / "free"), "f");
      const std::set<std::string> Left =
          Move ? std::set<std::string>{"folder", "file"} : std::set<std::string>{"folder", "file", "free"};
      EXPECT_EQ(Names(Source), Left);
      EXPECT_EQ(ReadText(Source / "folder" / "new"), "n");
      fs::remove_all(Source);
      fs::remove_all(FC / "dst");
    }
  }
}

TEST_F(FileTreeTest, AFolderIntoItselfIsRefusedBeforeAnythingIsWritten) {
  MakeTree(FC / "tree", false);
  WriteText(FC / "other", "o");
  fs::create_directory(FC / "out");
  const auto Before = Snapshot(FC);
  for (const fs::path& Into : {FC / "tree" / "tree", FC / "tree" / "nested" / "deeper" / "x",
                               FC / "tree" / "link-to-folder" / "x"}) {
    SCOPED_TRACE(Into.string());
    const std::vector<TTreePair> Pairs = {{(FC / "other").string(), (FC / "out" / "other").string()},
                                          {(FC / "tree").string(), Into.string()}};
    for (int Move = 0; Move < 2; ++Move) {
      TProgress Progress;
      const auto Outcomes = Move ? MoveTrees(Pairs, Progress) : CopyTrees(Pairs, Progress);
      EXPECT_FALSE(Outcomes[0].Done);
      EXPECT_TRUE(Outcomes[0].Problems.empty());
      EXPECT_EQ(ProblemsOf(Outcomes[1], FC.string()), Strings{"3 /tree"});
      EXPECT_EQ(Snapshot(FC), Before);
    }
  }
}

// A copy cancelled anywhere in a folder leaves nothing of it: neither the
// files completed before the cancel nor its folders (a read-only one among
// them), nor any partial or temporary file; a single file cancelled between
// chunks leaves nothing either. The source is untouched.
TEST_F(FileTreeTest, ACancelledFolderCopyLeavesNothingOfIt) {
  fs::create_directories(FC / "tree" / "sub" / "deeper");
  for (int I = 0; I < 20; ++I) WriteText(FC / "tree" / "sub" / ("f" + std::to_string(I)), std::string(I, 'x'));
  WriteText(FC / "tree" / "sub" / "deeper" / "d", "d");
  fs::create_directory(FC / "tree" / "read-only");
  WriteText(FC / "tree" / "read-only" / "inside", "kept");
  chmod((FC / "tree" / "read-only").c_str(), 0555);
  WriteText(FC / "tree" / "huge", std::string(4 << 20, 'h'));   // more than a first chunk
  // Names a take-back must reach as they are.
  for (const char* Name : {"trailing.", "back\\slash", "a:b", "\xff\xfe", "-leading"})
    WriteText(FC / "tree" / "sub" / Name, Name);
  const auto Source = Snapshot(FC / "tree");
  constexpr int64_t cFiles = 28;

  struct TCase {
    const char* Name;
    std::function<bool(const TProgress&)> When;
  };
  const TCase Cases[] = {
      {"after the first file", [](const TProgress& P) { return P.FilesDone == 1; }},
      {"after seven files", [](const TProgress& P) { return P.FilesDone == 7; }},
      {"within the large file", [](const TProgress& P) { return P.Entry() == "tree\\huge" && P.BytesDone > 0; }},
      {"before the last file", [](const TProgress& P) { return P.FilesDone == cFiles - 1; }},
  };
  for (const fs::path& Into : {FC / "out", FD / "out"}) {
    fs::create_directory(Into);
    for (const TCase& C : Cases) {
      SCOPED_TRACE(Into.string() + ", " + C.Name);
      bool Cancelled = false;
      SetProgressTestHook([&](TProgress& P) {
        if (!Cancelled && C.When(P)) Cancelled = true, P.Cancel();
      });
      TProgress Progress;
      const auto Outcomes = CopyTrees({{(FC / "tree").string(), (Into / "tree").string()}}, Progress);
      SetProgressTestHook(nullptr);
      EXPECT_TRUE(Cancelled);
      EXPECT_FALSE(Outcomes[0].Done);
      EXPECT_TRUE(Outcomes[0].Problems.empty());
      EXPECT_EQ(Names(Into), std::set<std::string>{});
      EXPECT_EQ(Snapshot(FC / "tree"), Source);
    }
  }

  // One file alone, within its data.
  SetProgressTestHook([](TProgress& P) {
    if (P.BytesDone > 0) P.Cancel();
  });
  TProgress Chunks;
  const auto Outcomes = CopyTrees({{(FC / "tree" / "huge").string(), (FD / "out" / "huge").string()}}, Chunks);
  EXPECT_FALSE(Outcomes[0].Done);
  EXPECT_LT(Chunks.BytesDone, Chunks.BytesTotal);
  EXPECT_EQ(Names(FD / "out"), std::set<std::string>{});
}

// A set cancelled in its second entry: the first, completed before the
// cancel, stays whole; nothing is left of the second, and the third is not
// begun.
TEST_F(FileTreeTest, ACancelledSetKeepsTheEntriesCompletedBeforeIt) {
  WriteText(FC / "first", "1");
  MakeTree(FC / "tree", false);
  WriteText(FC / "third", "3");
  SetProgressTestHook([](TProgress& P) {
    if (P.Entry().rfind("tree\\", 0) == 0 && P.FilesDone >= 4) P.Cancel();
  });
  std::vector<TTreePair> Pairs;
  for (const char* Name : {"first", "tree", "third"}) Pairs.push_back({(FC / Name).string(), (FD / Name).string()});
  TProgress Progress;
  const auto Outcomes = CopyTrees(Pairs, Progress);
  EXPECT_TRUE(Outcomes[0].Done);
  for (size_t I : {1, 2}) {
    EXPECT_FALSE(Outcomes[I].Done) << I;
    EXPECT_TRUE(Outcomes[I].Problems.empty()) << I;
  }
  EXPECT_EQ(Names(FD), std::set<std::string>{"first"});
  EXPECT_EQ(ReadText(FD / "first"), "1");
}

// A disk that writes 1 MB a second: the chunks shrink until each takes a
// moment, so a cancel from another thread stops a tree copy and a move
// across soon, with nothing left at the destination.
TEST_F(FileTreeTest, ASlowDiskStopsSoonAfterCancel) {
  fs::create_directories(FC / "tree");
  WriteText(FC / "tree" / "big", std::string(16 << 20, 'b'));
  SetProgressTestHook(SlowDisk(1 << 20));
  for (int Move = 0; Move < 2; ++Move) {
    SCOPED_TRACE(Move ? "move" : "copy");
    TProgress Progress;
    std::atomic<int64_t> CancelledAt{0};
    std::thread Canceller([&] {
      // Past the first, large chunk: the chunks are small by then.
      WaitUntil([&] { return Progress.BytesDone >= int64_t(512) << 10; });
      CancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
      Progress.Cancel();
    });
    const std::vector<TTreePair> Pairs = {{(FC / "tree").string(), (FD / "tree").string()}};
    const auto Outcomes = Move ? MoveTrees(Pairs, Progress) : CopyTrees(Pairs, Progress);
    const auto Now = std::chrono::steady_clock::now().time_since_epoch().count();
    Canceller.join();
    EXPECT_FALSE(Outcomes[0].Done);
    EXPECT_LT(std::chrono::steady_clock::duration(Now - CancelledAt.load()), std::chrono::milliseconds(200));
    EXPECT_EQ(Names(FC / "tree"), std::set<std::string>{"big"});
    EXPECT_TRUE(fs::is_empty(FD));
  }
}


// A source that never ends and mostly has no data (the kernel's log): the
// copy waits for it in slices, so a cancel ends it at once, with nothing left.
TEST_F(FileTreeTest, ASilentSourceIsCancelledAtOnce) {
  const int Log = open("/proc/kmsg", O_RDONLY | O_NONBLOCK);
  if (Log < 0) GTEST_SKIP() << "/proc/kmsg cannot be read here";
  close(Log);
  WriteText(FC / "after", "after");
  TProgress Progress;
  std::thread Canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Progress.Cancel();
  });
  const auto Started = std::chrono::steady_clock::now();
  const auto Outcomes = CopyTrees(
      {{"/proc/kmsg", (FD / "kmsg").string()}, {(FC / "after").string(), (FD / "after").string()}}, Progress);
  const auto Took = std::chrono::steady_clock::now() - Started;
  Canceller.join();
  EXPECT_LT(Took, std::chrono::milliseconds(800));
  ASSERT_EQ(Outcomes.size(), 2u);
  EXPECT_FALSE(Outcomes[0].Done);
  EXPECT_FALSE(Outcomes[1].Done);
  EXPECT_TRUE(fs::is_empty(FD));
}
TEST_F(FileTreeTest, CancelledMoveAcrossRemovesNoSourceNotCompletelyCopied) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  WriteText(FD / "first", "1");
  MakeTree(FD / "tree", false);
  WriteText(FD / "tree" / "zz-last", "late");
  WriteText(FD / "third", "3");
  const auto Tree = Snapshot(FD / "tree");
  TProgress Progress;
  SetProgressTestHook([](TProgress& P) {
    if (P.Entry().rfind("tree\\", 0) == 0 && P.FilesDone >= 4) P.Cancel();
  });
  std::vector<TTreePair> Pairs;
  for (const char* Name : {"first", "tree", "third"}) Pairs.push_back({(FD / Name).string(), (FC / Name).string()});
  const auto Outcomes = MoveTrees(Pairs, Progress);
  EXPECT_TRUE(Outcomes[0].Done);
  EXPECT_FALSE(Outcomes[1].Done);
  EXPECT_FALSE(Outcomes[2].Done);
  EXPECT_EQ(Names(FC), (std::set<std::string>{"first"}));
  EXPECT_EQ(Names(FD), (std::set<std::string>{"tree", "third"}));
  EXPECT_EQ(Snapshot(FD / "tree"), Tree);
}

// A move across of a set, cancelled in each of its steps. Each entry ends
// on one side whole: moved (only its copy), stayed (only its source), or,
// where the cancel stopped the removal of its source, split: its copy whole
// and the part of its source not yet removed, told as such.
TEST_F(FileTreeTest, ACancelledMoveAcrossLeavesEachEntryWholeOnOneSide) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  enum TEnd { Moved, Stayed, Split };
  struct TCase {
    const char* Name;
    std::function<bool(const TProgress&)> When;
    TEnd Ends[3];     // of "first", "tree", "third"
    bool Finishing;   // what was copied before the cancel is still moved
  };
  const TCase Cases[] = {
      {"copying the tree", [](const TProgress& P) { return P.Entry().rfind("tree\\", 0) == 0 && P.FilesDone >= 4; },
       {Moved, Stayed, Stayed}, true},
      {"flushing", [](const TProgress& P) { return P.Step == TProgressStep::Flush; }, {Stayed, Stayed, Stayed}, false},
      {"removing, between entries",
       [](const TProgress& P) { return P.Step == TProgressStep::Remove && P.Entry() == "first"; },
       {Moved, Stayed, Stayed}, false},
      {"removing the tree",
       [](const TProgress& P) { return P.Step == TProgressStep::Remove && P.Entry().rfind("tree\\", 0) == 0; },
       {Moved, Split, Stayed}, false},
  };
  const char* const cNames[] = {"first", "tree", "third"};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteText(FD / "first", "1");
    MakeTree(FD / "tree", false);
    WriteText(FD / "third", "3");
    std::map<std::string, std::string> Before[3];
    for (int I = 0; I < 3; ++I) Before[I] = Snapshot(FD / cNames[I]);
    bool Cancelled = false;
    SetProgressTestHook([&](TProgress& P) {
      if (!Cancelled && C.When(P)) Cancelled = true, P.Cancel();
    });
    std::vector<TTreePair> Pairs;
    for (const char* Name : cNames) Pairs.push_back({(FD / Name).string(), (FC / Name).string()});
    TProgress Progress;
    const auto Outcomes = MoveTrees(Pairs, Progress);
    SetProgressTestHook(nullptr);
    ASSERT_TRUE(Cancelled);
    for (int I = 0; I < 3; ++I) {
      SCOPED_TRACE(cNames[I]);
      const fs::path Source = FD / cNames[I], Copy = FC / cNames[I];
      switch (C.Ends[I]) {
        case Moved:
          EXPECT_TRUE(Outcomes[I].Done);
          EXPECT_FALSE(fs::exists(Source));
          EXPECT_EQ(Snapshot(Copy), Before[I]);
          break;
        case Stayed:
          EXPECT_FALSE(Outcomes[I].Done);
          EXPECT_TRUE(Outcomes[I].Problems.empty());
          EXPECT_EQ(Snapshot(Source), Before[I]);
          EXPECT_FALSE(fs::exists(Copy));
          break;
        case Split: {
          EXPECT_FALSE(Outcomes[I].Done);
          EXPECT_EQ(ProblemsOf(Outcomes[I], FD.string()), Strings{"7 /tree"});
          EXPECT_EQ(Snapshot(Copy), Before[I]);
          // What is left of the source is part of it, each file as it was.
          const auto Left = Snapshot(Source);
          size_t Files = 0;
          for (const auto& [Path, Text] : Left) {
            ASSERT_TRUE(Before[I].count(Path)) << Path;
            if (fs::is_directory(fs::symlink_status(Source / Path))) continue;
            EXPECT_EQ(Text, Before[I].at(Path)) << Path;
            ++Files;
          }
          EXPECT_GT(Files, 0u);
          EXPECT_LT(Left.size(), Before[I].size());
          break;
        }
      }
    }
    EXPECT_EQ(Progress.Finishing, C.Finishing);
    fs::remove_all(FC);
    fs::create_directory(FC);
    for (const char* Name : cNames) fs::remove_all(FD / Name);
  }
}

// A set of many files moved across, cancelled while its sources are
// removed: those removed are moved, the rest are back as they were, with
// no copy, file by file.
TEST_F(FileTreeTest, AMoveCancelledAmongManySourcesStopsAtTheNext) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  constexpr int cFiles = 300, cRemoved = 120;
  std::vector<TTreePair> Pairs;
  for (int I = 0; I < cFiles; ++I) {
    const std::string Name = "f" + std::to_string(I);
    WriteText(FD / Name, Name);
    Pairs.push_back({(FD / Name).string(), (FC / Name).string()});
  }
  int Removed = 0;
  SetProgressTestHook([&](TProgress& P) {
    if (P.Step == TProgressStep::Remove && ++Removed == cRemoved) P.Cancel();
  });
  TProgress Progress;
  const auto Outcomes = MoveTrees(Pairs, Progress);
  ASSERT_EQ(Outcomes.size(), size_t(cFiles));
  for (int I = 0; I < cFiles; ++I) {
    SCOPED_TRACE(I);
    const std::string Name = "f" + std::to_string(I);
    const bool Moved = I < cRemoved;
    EXPECT_EQ(Outcomes[I].Done, Moved);
    EXPECT_TRUE(Outcomes[I].Problems.empty());
    EXPECT_EQ(fs::exists(FD / Name), !Moved);
    EXPECT_EQ(fs::exists(FC / Name), Moved);
    EXPECT_EQ(ReadText(Moved ? FC / Name : FD / Name), Name);
  }
}

// A set of many files, shared by several threads, cancelled midway: the
// entries done are the first ones, each whole, and nothing is left of the
// rest, by a copy and by a move across; the figures count exactly the
// files that arrived.
TEST_F(FileTreeTest, AManyFileSetCancelledMidwayEndsWithItsFirstEntries) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  constexpr size_t cFiles = 400, cCancelAt = 100;
  for (const bool Move : {false, true}) {
    SCOPED_TRACE(Move ? "move" : "copy");
    std::vector<TTreePair> Pairs;
    for (size_t I = 0; I < cFiles; ++I) {
      const std::string Name = "f" + std::to_string(I);
      WriteText(FD / Name, Name);
      Pairs.push_back({(FD / Name).string(), (FC / Name).string()});
    }
    SetProgressTestHook([](TProgress& P) {
      if (P.FilesDone >= int64_t(cCancelAt)) P.Cancel();
    });
    TProgress Progress;
    const auto Outcomes = Move ? MoveTrees(Pairs, Progress) : CopyTrees(Pairs, Progress);
    SetProgressTestHook(nullptr);
    ASSERT_EQ(Outcomes.size(), cFiles);
    size_t Done = 0;
    while (Done < cFiles && Outcomes[Done].Done) ++Done;
    EXPECT_GE(Done, cCancelAt);
    EXPECT_LT(Done, cFiles);
    for (size_t I = 0; I < cFiles; ++I) {
      SCOPED_TRACE(I);
      const std::string Name = "f" + std::to_string(I);
      EXPECT_EQ(Outcomes[I].Done, I < Done);
      EXPECT_TRUE(Outcomes[I].Problems.empty());
      EXPECT_EQ(fs::exists(FC / Name), I < Done);
      EXPECT_EQ(fs::exists(FD / Name), !Move || I >= Done);
      if (I < Done) {
        EXPECT_EQ(ReadText(FC / Name), Name);
      }
    }
    EXPECT_EQ(Names(FC).size(), Done) << "nothing but the copies";
    EXPECT_EQ(Progress.FilesDone, int64_t(Done));
    fs::remove_all(FC);
    fs::create_directory(FC);
    for (const TTreePair& Pair : Pairs) fs::remove(Pair.Source);
  }
}

// A child moving a tree across is killed in the middle of a file: the source
// is whole, no temporary file is left, and every file that arrived is complete.
TEST_F(FileTreeTest, KilledMoveAcrossLeavesTheSourceWhole) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  fs::create_directories(FD / "tree" / "a");
  for (int I = 0; I < 10; ++I) WriteText(FD / "tree" / "a" / ("small" + std::to_string(I)), "s" + std::to_string(I));
  WriteText(FD / "tree" / "huge", std::string(96 << 20, 'k'));
  fs::create_directories(FD / "tree" / "b");
  WriteText(FD / "tree" / "b" / "after", "after");
  const auto Before = Snapshot(FD / "tree");
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    TProgress Progress;
    SetProgressTestHook([&](TProgress& P) {
      if (P.Entry() == "tree\\huge") (void)!write(Pipe[1], "x", 1);
    });
    MoveTrees({{(FD / "tree").string(), (FC / "tree").string()}}, Progress);
    _exit(0);
  }
  char Byte;
  ASSERT_EQ(read(Pipe[0], &Byte, 1), 1);
  kill(Child, SIGKILL);
  int Status = 0;
  waitpid(Child, &Status, 0);
  close(Pipe[0]);
  close(Pipe[1]);
  EXPECT_TRUE(WIFSIGNALED(Status));
  EXPECT_EQ(Snapshot(FD / "tree"), Before);
  for (const auto& [Path, Text] : Snapshot(FC / "tree")) {
    SCOPED_TRACE(Path);
    ASSERT_TRUE(Before.count(Path));   // nothing but the tree's own names: no temporary file
    if (!fs::is_directory(FC / "tree" / Path)) {
      EXPECT_EQ(Text, Before.at(Path));
    }
  }
}

TEST_F(FileTreeTest, DeleteRemovesSetsBottomUpAndLinksAsLinks) {
  MakeTree(FC / "tree", true);
  fs::create_directories(FC / "outside");
  WriteText(FC / "outside" / "keep", "k");
  fs::create_directory_symlink(FC / "outside", FC / "tree" / "nested" / "away");
  WriteText(FC / "single", "s");
  fs::create_directory(FC / "empty");
  fs::create_directory_symlink(FC / "outside", FC / "top-link");
  chmod((FC / "tree" / "read-only").c_str(), 0755);   // a folder not writable is the next test's

  EXPECT_TRUE(IsFolderWithContents((FC / "tree").string()));
  EXPECT_FALSE(IsFolderWithContents((FC / "empty").string()));
  EXPECT_FALSE(IsFolderWithContents((FC / "top-link").string()));
  EXPECT_FALSE(IsFolderWithContents((FC / "single").string()));

  TProgress Progress;
  const std::vector<std::string> Set = {(FC / "tree").string(), (FC / "single").string(), (FC / "empty").string(),
                                        (FC / "top-link").string()};
  const auto Outcomes = DeleteTrees(Set, Progress);
  for (const TTreeOutcome& O : Outcomes) EXPECT_TRUE(O.Done) << ProblemsOf(O, FC.string()).size();
  EXPECT_EQ(Names(FC), (std::set<std::string>{"outside"}));
  EXPECT_EQ(ReadText(FC / "outside" / "keep"), "k");
  EXPECT_EQ(Progress.FilesDone, Progress.FilesTotal);
  EXPECT_EQ(Progress.BytesTotal, 0);   // a delete's window goes by its files
}

// A delete of folders of many files, shared by several threads, cancelled
// midway: the figures count exactly the files that went.
TEST_F(FileTreeTest, ADeleteCancelledMidwayCountsExactlyWhatWent) {
  constexpr int cFiles = 300, cCancelAt = 120;
  for (int I = 0; I < cFiles; ++I) {
    const fs::path Folder = FC / "many" / ("d" + std::to_string(I % 3));
    fs::create_directories(Folder);
    WriteText(Folder / ("f" + std::to_string(I)), "x");
  }
  SetProgressTestHook([](TProgress& P) {
    if (P.FilesDone >= cCancelAt) P.Cancel();
  });
  TProgress Progress;
  const auto Outcomes = DeleteTrees({(FC / "many").string()}, Progress);
  SetProgressTestHook(nullptr);
  int64_t Left = 0;
  for (const auto& Entry : fs::recursive_directory_iterator(FC / "many")) Left += Entry.is_regular_file();
  EXPECT_FALSE(Outcomes[0].Done);
  EXPECT_TRUE(Outcomes[0].Problems.empty());
  EXPECT_GE(Progress.FilesDone, cCancelAt);
  EXPECT_GT(Left, 0);
  EXPECT_EQ(Progress.FilesDone, cFiles - Left);
}

// A volume mounted inside a tree is busy: a delete of the tree removes
// everything else and nothing of the volume; one marked itself stays whole.
TEST_F(FileTreeTest, DeleteLeavesAVolumeMountedInside) {
  fs::create_directories(FC / "tree" / "volume");
  fs::create_directories(FC / "tree" / "plain");
  WriteText(FC / "tree" / "plain" / "gone", "g");
  WriteText(FC / "tree" / "zz", "z");
  fs::create_directories(FC / "top");
  if (geteuid() != 0 || mount("tmpfs", (FC / "tree" / "volume").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "no mount without root";
  ASSERT_EQ(mount("tmpfs", (FC / "top").c_str(), "tmpfs", 0, "size=1m"), 0);
  WriteText(FC / "tree" / "volume" / "theirs", "t");
  WriteText(FC / "top" / "theirs", "t");
  TProgress Progress;
  const auto Outcomes = DeleteTrees({(FC / "tree").string(), (FC / "top").string()}, Progress);
  const bool Kept = fs::exists(FC / "tree" / "volume" / "theirs") && fs::exists(FC / "top" / "theirs");
  const auto Left = Names(FC / "tree");
  umount((FC / "tree" / "volume").c_str());
  umount((FC / "top").c_str());
  EXPECT_TRUE(Kept);
  EXPECT_EQ(Left, std::set<std::string>{"volume"});
  ASSERT_EQ(Outcomes[0].Problems.size(), 1u);
  EXPECT_EQ(Outcomes[0].Problems[0].Path, (FC / "tree" / "volume").string());
  EXPECT_EQ(Outcomes[0].Problems[0].Error, EBUSY);
  EXPECT_EQ(ProblemsOf(Outcomes[1], FC.string()), Strings{"2 /top"});
}

// As a user: a read-only file in a folder that is not writable is
// reported, and everything else goes.
TEST_F(FileTreeTest, DeleteOfWhatCannotGoStopsNothingElse) {
  fs::create_directories(FC / "tree" / "locked");
  fs::create_directories(FC / "tree" / "free" / "deep");
  WriteText(FC / "tree" / "locked" / "stuck", "s");
  WriteText(FC / "tree" / "free" / "deep" / "gone", "g");
  WriteText(FC / "tree" / "zz", "z");
  WriteText(FC / "loose", "l");
  chmod((FC / "tree" / "locked" / "stuck").c_str(), 0444);
  GiveToUser();
  chmod((FC / "tree" / "locked").c_str(), 0555);
  AsUser([&] {
    TProgress Progress;
    const auto Outcomes = DeleteTrees({(FC / "tree").string(), (FC / "loose").string()}, Progress);
    EXPECT_FALSE(Outcomes[0].Done);
    EXPECT_TRUE(Outcomes[1].Done);
    ASSERT_EQ(Outcomes[0].Problems.size(), 1u);
    EXPECT_EQ(Outcomes[0].Problems[0].Path, (FC / "tree" / "locked" / "stuck").string());
    EXPECT_EQ(Outcomes[0].Problems[0].Error, EACCES);
  });
  EXPECT_EQ(Names(FC), (std::set<std::string>{"tree"}));
  EXPECT_EQ(Names(FC / "tree"), (std::set<std::string>{"locked"}));
  EXPECT_EQ(ReadText(FC / "tree" / "locked" / "stuck"), "s");
}

// As a user, a move across carries a tree with a read-only folder of the
// user's own, as a rename would; a tree that cannot be carried whole (a
// FIFO) is taken back from the destination, its read-only folder too; and
// a tree with a folder that is another's and not writable is not carried.
TEST_F(FileTreeTest, MoveAcrossAsAUser) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  MakeTree(FD / "tree", false);
  MakeTree(FD / "piped", true);
  const auto Tree = Snapshot(FD / "tree"), Piped = Snapshot(FD / "piped");
  GiveToUser();
  const bool Theirs = geteuid() == 0;   // only root can make a folder another's
  if (Theirs) {
    fs::create_directories(FD / "stuck" / "theirs");
    WriteText(FD / "stuck" / "theirs" / "file", "t");
    WriteText(FD / "stuck" / "mine", "m");
    (void)!chown((FD / "stuck").c_str(), cNobody, cNobody);
    (void)!chown((FD / "stuck" / "mine").c_str(), cNobody, cNobody);
    chmod((FD / "stuck" / "theirs").c_str(), 0555);
  }
  AsUser([&] {
    std::vector<TTreePair> Pairs;
    for (const char* Name : {"tree", "piped", "stuck"}) Pairs.push_back({(FD / Name).string(), (FC / Name).string()});
    if (!Theirs) Pairs.pop_back();
    TProgress Progress;
    const auto Outcomes = MoveTrees(Pairs, Progress);
    EXPECT_TRUE(Outcomes[0].Done);
    EXPECT_EQ(Snapshot(FC / "tree"), Tree);
    EXPECT_FALSE(Outcomes[1].Done);
    EXPECT_EQ(ProblemsOf(Outcomes[1], FD.string()), Strings{"1 /piped/fifo"});
    EXPECT_EQ(Snapshot(FD / "piped"), Piped);
    if (Theirs) {
      EXPECT_EQ(ProblemsOf(Outcomes[2], FD.string()), Strings{"2 /stuck/theirs"});
      EXPECT_EQ(Names(FD / "stuck"), (std::set<std::string>{"mine", "theirs"}));
    }
    EXPECT_EQ(Names(FC), std::set<std::string>{"tree"});
  });
}

}  // namespace

namespace {

void MakeNames(const fs::path& Folder, int Count) {
  fs::create_directories(Folder);
  for (int I = 0; I < Count; ++I) close(open((Folder / ("f" + std::to_string(I))).c_str(), O_CREAT | O_WRONLY, 0644));
}

size_t CountNames(const fs::path& Folder) {
  std::error_code Error;
  size_t Count = 0;
  for (fs::directory_iterator I(Folder, Error), End; !Error && I != End; I.increment(Error)) ++Count;
  return Count;
}

}  // namespace

// F8 on a folder whose names take more memory than is left: ENOMEM for the
// entry, and the process goes on.
TEST_F(FileTreeTest, DeleteOutOfMemoryIsAProblemOfTheEntry) {
  MC_SKIP_UNDER_ADDRESS_LIMIT();
  if (!InChild()) {
    EXPECT_TRUE(PassesInChild("FileTreeTest.DeleteOutOfMemoryIsAProblemOfTheEntry"));
    return;
  }
  MakeNames(FC / "many", 20000);
  TProgress Progress;
  const std::vector<std::string> Entries = {(FC / "many").string()};
  LimitAddressSpace(256 << 10);
  const auto Outcomes = DeleteTrees(Entries, Progress);
  LimitAddressSpace(RLIM_INFINITY);
  ASSERT_EQ(Outcomes.size(), 1u);
  EXPECT_FALSE(Outcomes[0].Done);
  ASSERT_EQ(Outcomes[0].Problems.size(), 1u);
  EXPECT_EQ(Outcomes[0].Problems[0].Kind, TTreeProblem::tpFailed);
  EXPECT_EQ(Outcomes[0].Problems[0].Error, ENOMEM);
  EXPECT_TRUE(DeleteTrees(Entries, Progress)[0].Done);
}

// A move across whose memory runs out at any step ends sound: moved whole,
// or the source whole, nothing at the destination and ENOMEM told.
TEST_F(FileTreeTest, MoveAcrossOutOfMemoryEndsWholeOrNotAtAll) {
  MC_SKIP_UNDER_ADDRESS_LIMIT();
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  if (!InChild()) {
    EXPECT_TRUE(PassesInChild("FileTreeTest.MoveAcrossOutOfMemoryEndsWholeOrNotAtAll"));
    return;
  }
  constexpr size_t cNames = 10000;
  MakeNames(FD / "many", cNames);
  const std::vector<TTreePair> There = {{(FD / "many").string(), (FC / "many").string()}};
  const std::vector<TTreePair> Back = {{There[0].Destination, There[0].Source}};
  int Failures = 0;
  for (rlim_t Headroom : {rlim_t{128} << 10, rlim_t{512} << 10, rlim_t{2} << 20, rlim_t{64} << 20}) {
    SCOPED_TRACE(Headroom);
    TProgress Progress;
    LimitAddressSpace(Headroom);
    const auto Outcomes = MoveTrees(There, Progress);
    LimitAddressSpace(RLIM_INFINITY);
    if (Outcomes.size() == 1 && Outcomes[0].Done) {
      EXPECT_FALSE(fs::exists(FD / "many"));
      EXPECT_EQ(CountNames(FC / "many"), cNames);
      TProgress Quiet;
      ASSERT_TRUE(MoveTrees(Back, Quiet)[0].Done);
      continue;
    }
    ++Failures;
    EXPECT_EQ(CountNames(FD / "many"), cNames);
    EXPECT_FALSE(fs::exists(FC / "many"));
    if (Outcomes.size() == 1) {
      ASSERT_FALSE(Outcomes[0].Problems.empty());
      EXPECT_EQ(Outcomes[0].Problems.back().Error, ENOMEM);
    }
  }
  EXPECT_GT(Failures, 0) << "the smallest headroom must not be enough";
}
