// The tree engine at the edges of what a tree can be: deeper than any path
// can name, files that are mostly holes, and files with more than one name.
#include "files/FileOps.h"
#include "platform/FileTree.h"

#include "Limits.h"
#include "TempFiles.h"
#include "Volumes.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>

namespace {

// The sanitizer's stack frames are several times larger: its tree is less
// deep, and still deeper than the limit of open files.
#ifdef MC_SANITIZE
constexpr int cLevels = 1200;
#else
constexpr int cLevels = 5000;
#endif
const std::string cLeafText = "at the bottom";

// A chain of folders "d" cLevels deep with a file "leaf" at the bottom, made
// step by step from each folder: its paths are far longer than PATH_MAX.
bool MakeDeep(const fs::path& Root) {
  if (mkdir(Root.c_str(), 0755) != 0) return false;
  int Fd = open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int Level = 0; Fd >= 0 && Level < cLevels; ++Level) {
    const int Next = mkdirat(Fd, "d", 0755) == 0 ? openat(Fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    close(Fd);
    Fd = Next;
  }
  if (Fd < 0) return false;
  const int Leaf = openat(Fd, "leaf", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  const bool Written = Leaf >= 0 && write(Leaf, cLeafText.data(), cLeafText.size()) == ssize_t(cLeafText.size());
  if (Leaf >= 0) close(Leaf);
  close(Fd);
  return Written;
}

// The names in an open folder.
std::set<std::string> NamesAt(int Fd) {
  std::set<std::string> Result;
  DIR* Dir = fdopendir(dup(Fd));
  if (Dir == nullptr) return Result;
  while (dirent* E = readdir(Dir))
    if (std::string(E->d_name) != "." && std::string(E->d_name) != "..") Result.insert(E->d_name);
  closedir(Dir);
  return Result;
}

// "N levels, leaf: TEXT" for a chain as MakeDeep makes it; the first level
// that holds anything else is told instead.
std::string DeepShape(const fs::path& Root) {
  int Fd = open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return "missing";
  int Level = 0;
  for (;;) {
    const std::set<std::string> Names = NamesAt(Fd);
    if (Names == std::set<std::string>{"d"}) {
      const int Next = openat(Fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(Fd);
      if (Next < 0) return "level " + std::to_string(Level) + " cannot be opened";
      Fd = Next, ++Level;
      continue;
    }
    std::string Shape;
    if (Names == std::set<std::string>{"leaf"}) {
      char Text[64];
      const int Leaf = openat(Fd, "leaf", O_RDONLY | O_CLOEXEC);
      const ssize_t Got = Leaf >= 0 ? read(Leaf, Text, sizeof Text) : -1;
      if (Leaf >= 0) close(Leaf);
      Shape = std::to_string(Level) + " levels, leaf: " + std::string(Text, Got > 0 ? size_t(Got) : 0);
    } else {
      Shape = "level " + std::to_string(Level) + " holds " + testing::PrintToString(Names);
    }
    close(Fd);
    return Shape;
  }
}

// Removes whatever of a deep chain is left, bottom-up, one descriptor at a
// time; what the library's own removal cannot reach.
void RemoveDeep(const fs::path& Root) {
  int Fd = open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0) return;
  int Level = 0;
  for (int Next; (Next = openat(Fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0; ++Level) {
    close(Fd);
    Fd = Next;
  }
  for (;; --Level) {
    for (const std::string& Name : NamesAt(Fd))
      if (unlinkat(Fd, Name.c_str(), 0) != 0) unlinkat(Fd, Name.c_str(), AT_REMOVEDIR);
    if (Level == 0) break;
    const int Up = openat(Fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(Fd);
    if (Up < 0) return;
    Fd = Up;
  }
  close(Fd);
  rmdir(Root.c_str());
}

// As a user's session has it.
void LimitOpenFiles(rlim_t Count) {
  struct rlimit Limit;
  getrlimit(RLIMIT_NOFILE, &Limit);
  Limit.rlim_cur = std::min(Count, Limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &Limit);
}

class TreeLimitsTest : public TTwoFileSystems {
 protected:
  void TearDown() override {
    for (const fs::path& Deep : {FC / "deep", FD / "copy", FD / "moved"}) RemoveDeep(Deep);
    SetProgressTestHook(nullptr);
    TTwoFileSystems::TearDown();
  }
  // Makes the deep tree under a limit of 1 024 open files, in a child of
  // its own; false in the parent, which has only to see the child pass.
  bool InDeepChild(const char* Test) {
    if (!InChild()) {
      EXPECT_TRUE(PassesInChild(std::string("TreeLimitsTest.") + Test));
      return false;
    }
    LimitOpenFiles(1024);
    EXPECT_TRUE(MakeDeep(FC / "deep"));
    FDeep = DeepShape(FC / "deep");
    EXPECT_EQ(FDeep, std::to_string(cLevels) + " levels, leaf: " + cLeafText);
    return !HasFailure();
  }
  std::string FDeep;
};

TEST_F(TreeLimitsTest, ATreeDeeperThanAnyPathCopiesAcross) {
  if (!InDeepChild("ATreeDeeperThanAnyPathCopiesAcross")) return;
  TProgress Progress;
  const auto Outcomes = CopyTrees({{(FC / "deep").string(), (FD / "copy").string()}}, Progress);
  EXPECT_TRUE(Outcomes[0].Done);
  EXPECT_EQ(Outcomes[0].Problems.size(), 0u) << int(Outcomes[0].Problems[0].Kind) << " errno " << Outcomes[0].Problems[0].Error;
  EXPECT_EQ(DeepShape(FD / "copy"), FDeep);
  EXPECT_EQ(DeepShape(FC / "deep"), FDeep);
}

TEST_F(TreeLimitsTest, ATreeDeeperThanAnyPathMovesAcross) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  if (!InDeepChild("ATreeDeeperThanAnyPathMovesAcross")) return;
  TProgress Progress;
  const auto Outcomes = MoveTrees({{(FC / "deep").string(), (FD / "moved").string()}}, Progress);
  EXPECT_TRUE(Outcomes[0].Done);
  EXPECT_EQ(Outcomes[0].Problems.size(), 0u) << int(Outcomes[0].Problems[0].Kind) << " errno " << Outcomes[0].Problems[0].Error;
  EXPECT_EQ(DeepShape(FD / "moved"), FDeep);
  EXPECT_EQ(DeepShape(FC / "deep"), "missing");
}

TEST_F(TreeLimitsTest, ATreeDeeperThanAnyPathIsDeleted) {
  if (!InDeepChild("ATreeDeeperThanAnyPathIsDeleted")) return;
  TProgress Progress;
  const auto Outcomes = DeleteTrees({(FC / "deep").string()}, Progress);
  EXPECT_TRUE(Outcomes[0].Done);
  EXPECT_EQ(Outcomes[0].Problems.size(), 0u) << int(Outcomes[0].Problems[0].Kind) << " errno " << Outcomes[0].Problems[0].Error;
  EXPECT_EQ(DeepShape(FC / "deep"), "missing");
  EXPECT_EQ(Progress.FilesDone, Progress.FilesTotal);
}

// A 2 GiB image with 5 bytes in it goes onto a tmpfs of 64 MiB by every
// routine and stays an image of 2 GiB with 5 bytes in it.
TEST_F(TreeLimitsTest, ASparseFileStaysSparseAcross) {
  TVolume Small(TVolumeKind::Tmpfs, uint64_t(64) << 20);
  if (!Small.Available()) GTEST_SKIP() << Small.Reason();
  SetDriveTable({{'C', FC.string()}, {'D', Small.Root().string()}});
  constexpr off_t cSize = off_t(2) << 30, cAt = off_t(1) << 30;
  struct TOperation {
    const char* Name;
    bool Move;
    std::function<std::string()> Run;   // "done", or what went wrong
  };
  const std::string Source = (FC / "disk.img").string(), Destination = (Small.Root() / "disk.img").string();
  const auto Told = [](const TTreeOutcome& O) {
    std::string Text = O.Done ? "done" : "not done";
    for (const TTreeProblem& P : O.Problems) Text += ", problem " + std::to_string(P.Kind) + " errno " + std::to_string(P.Error);
    return Text;
  };
  const auto Code = [](int32_t Code) { return Code == foOk ? std::string("done") : "code " + std::to_string(Code); };
  const TOperation Operations[] = {
      {"tree copy", false, [&] { TProgress P; return Told(CopyTrees({{Source, Destination}}, P)[0]); }},
      {"tree move", true, [&] { TProgress P; return Told(MoveTrees({{Source, Destination}}, P)[0]); }},
      {"single copy", false, [&] { return Code(CopyOneFile("C:\\disk.img", "D:\\disk.img", true, std::make_shared<TProgress>())); }},
      {"single move", true, [&] { return Code(MoveOneFile("C:\\disk.img", "D:\\disk.img", std::make_shared<TProgress>())); }},
  };
  for (const TOperation& Op : Operations) {
    SCOPED_TRACE(Op.Name);
    const int Out = open(Source.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(Out, 0);
    ASSERT_EQ(ftruncate(Out, cSize), 0);
    ASSERT_EQ(pwrite(Out, "hello", 5, cAt), 5);
    close(Out);
    EXPECT_EQ(Op.Run(), "done");
    EXPECT_EQ(fs::exists(Source), !Op.Move);
    struct stat Info;
    if (stat(Destination.c_str(), &Info) != 0) {
      ADD_FAILURE() << "nothing arrived";
      fs::remove(Source);
      continue;
    }
    EXPECT_EQ(Info.st_size, cSize);
    EXPECT_LE(Info.st_blocks * 512, 64 * 1024) << "allocated bytes";
    // Its only data is the 5 bytes: everything else reads as a hole.
    const int In = open(Destination.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(In, 0);
    char Text[5] = {};
    EXPECT_EQ(pread(In, Text, 5, cAt), 5);
    EXPECT_EQ(std::string(Text, 5), "hello");
    const off_t Data = lseek(In, 0, SEEK_DATA), Hole = lseek(In, cAt, SEEK_HOLE);
    EXPECT_GE(Data, cAt - 4096);
    EXPECT_LE(Hole, cAt + 4096);
    EXPECT_EQ(lseek(In, Hole, SEEK_DATA), -1);
    close(In);
    fs::remove(Destination);
    fs::remove(Source);
  }
}

// Which names of a tree's files are one file: each file's path with its
// link count, its bytes and the first of its names.
std::map<std::string, std::string> LinkShape(const fs::path& Root) {
  std::map<ino_t, std::set<std::string>> NamesOf;
  std::map<std::string, struct stat> Files;
  for (const auto& Entry : fs::recursive_directory_iterator(Root)) {
    struct stat Info;
    if (lstat(Entry.path().c_str(), &Info) != 0 || !S_ISREG(Info.st_mode)) continue;
    const std::string Path = Entry.path().lexically_relative(Root).string();
    NamesOf[Info.st_ino].insert(Path);
    Files[Path] = Info;
  }
  std::map<std::string, std::string> Result;
  for (const auto& [Path, Info] : Files)
    Result[Path] = std::to_string(Info.st_nlink) + " names, " + ReadText(Root / Path) + ", one with " +
                   *NamesOf[Info.st_ino].begin();
  return Result;
}

// The tree From copied, then moved, to To: each time it arrives with
// the shape of names Expected.
void CopyAndMoveKeepLinks(const fs::path& From, const fs::path& To, const std::map<std::string, std::string>& Expected) {
  for (const bool Move : {false, true}) {
    SCOPED_TRACE(Move ? "move" : "copy");
    TProgress Progress;
    const std::vector<TTreePair> Pairs = {{From.string(), To.string()}};
    const auto Outcomes = Move ? MoveTrees(Pairs, Progress) : CopyTrees(Pairs, Progress);
    EXPECT_TRUE(Outcomes[0].Done);
    EXPECT_EQ(LinkShape(To), Expected);
    EXPECT_EQ(fs::exists(From), !Move);
    fs::remove_all(To);
  }
}

// Two names of one file arrive as one file with two names, as `cp -a` gives.
TEST_F(TreeLimitsTest, HardLinksStayOneFileAcross) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  const auto Make = [&] {
    fs::create_directories(FC / "linked" / "sub");
    WriteText(FC / "linked" / "a", "shared");
    fs::create_hard_link(FC / "linked" / "a", FC / "linked" / "sub" / "b");
    WriteText(FC / "linked" / "c", "alone");
  };
  Make();
  ASSERT_EQ(std::system(("cp -a '" + (FC / "linked").string() + "' '" + (FD / "by-cp").string() + "'").c_str()), 0);
  const auto ByCp = LinkShape(FD / "by-cp");
  EXPECT_EQ(ByCp, (std::map<std::string, std::string>{{"a", "2 names, shared, one with a"},
                                                       {"sub/b", "2 names, shared, one with a"},
                                                       {"c", "1 names, alone, one with c"}}));
  CopyAndMoveKeepLinks(FC / "linked", FD / "linked", ByCp);
}

// Names of one file that several threads meet at once still arrive as one
// file: each of many files has a second name beside it and a third in a
// subfolder.
TEST_F(TreeLimitsTest, HardLinksMetAtOnceStayOneFile) {
  if (!OtherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  fs::create_directories(FC / "linked" / "sub");
  for (int I = 0; I < 60; ++I) {
    const std::string N = std::to_string(I);
    WriteText(FC / "linked" / ("a" + N), "data " + N);
    fs::create_hard_link(FC / "linked" / ("a" + N), FC / "linked" / ("b" + N));
    fs::create_hard_link(FC / "linked" / ("a" + N), FC / "linked" / "sub" / ("c" + N));
  }
  const auto Before = LinkShape(FC / "linked");
  ASSERT_EQ(Before.at("sub/c7"), "3 names, data 7, one with a7");
  CopyAndMoveKeepLinks(FC / "linked", FD / "linked", Before);
}

}  // namespace
