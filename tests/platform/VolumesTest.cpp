// Copies and moves onto the volumes users plug in, one table over their
// kinds: what each file system refuses (links, names, sizes, case, space,
// sub-second times) must end in a problem of that entry and never in a
// temporary file, a partial file or a lost source. Sources lie in the
// ordinary temporary folder; C: is that folder, D: a folder on the volume.
#include "files/FileOps.h"
#include "platform/FileTree.h"

#include "TempFiles.h"
#include "Volumes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace {

struct TKindCase {
  TVolumeKind Kind;
  bool Links;      // symbolic links can be stored
  bool CaseBlind;  // "Name.txt" and "name.txt" are one name
  bool NoColon;    // "a:b" is no name there
};

void PrintTo(const TKindCase& Case, std::ostream* Out) { *Out << VolumeKindName(Case.Kind); }

const TKindCase cKinds[] = {
    {TVolumeKind::Tmpfs, true, false, false},
    {TVolumeKind::Ext4Seconds, true, false, false},
    {TVolumeKind::Exfat, false, true, true},
    {TVolumeKind::Ntfs, true, false, false},
    {TVolumeKind::Fat, false, true, true},
};

constexpr uint64_t cVolumeSize = uint64_t(64) << 20;

// Every entry under Root by its path from Root: a folder, a file's size and
// bytes, a link's target. Times and modes are left out: these volumes keep
// them each in their own way.
using TListing = std::map<std::string, std::string>;

TListing Listing(const fs::path& Root) {
  TListing Result;
  std::error_code Error;
  for (auto It = fs::recursive_directory_iterator(Root, Error); !Error && It != fs::recursive_directory_iterator();
       It.increment(Error)) {
    const std::string Path = It->path().lexically_relative(Root).string();
    const auto Kind = It->symlink_status().type();
    if (Kind == fs::file_type::symlink) Result[Path] = "-> " + fs::read_symlink(It->path()).string();
    else if (Kind == fs::file_type::directory) Result[Path] = "folder";
    else {
      const std::string Bytes = ReadText(It->path());
      Result[Path] = std::to_string(Bytes.size()) + " bytes " + std::to_string(std::hash<std::string>()(Bytes));
    }
  }
  return Result;
}

TListing Without(TListing Map, const std::string& Key) {
  Map.erase(Key);
  return Map;
}

// Bytes that differ from chunk to chunk and have no holes.
std::string Pattern(size_t Size, uint32_t Seed) {
  std::string Text(Size, 0);
  for (size_t I = 0; I < Size; ++I) Text[I] = char((I * 2654435761u + Seed) >> 13);
  return Text;
}

std::string Native(const fs::path& Path) { return Path.string(); }

// "kind path-from-Root" of each problem.
std::vector<std::string> ProblemsOf(const TTreeOutcome& Outcome, const fs::path& Root) {
  std::vector<std::string> Result;
  for (const TTreeProblem& P : Outcome.Problems)
    Result.push_back(std::to_string(P.Kind) + " " + fs::path(P.Path).lexically_relative(Root).string() + " errno " +
                     std::to_string(P.Error));
  return Result;
}

bool HasProblem(const std::vector<TTreeOutcome>& Outcomes, TTreeProblem::TKind Kind) {
  for (const TTreeOutcome& O : Outcomes)
    for (const TTreeProblem& P : O.Problems)
      if (P.Kind == Kind) return true;
  return false;
}

using Strings = std::vector<std::string>;

class VolumesTest : public ::testing::TestWithParam<TKindCase> {
 protected:
  void SetUp() override {
    FVolume = std::make_unique<TVolume>(GetParam().Kind, cVolumeSize);
    if (!FVolume->Available()) GTEST_SKIP() << VolumeKindName(GetParam().Kind) << ": " << FVolume->Reason();
    FSrc = MakeTempFolder(fs::temp_directory_path());
    FDst = FVolume->Root() / "out";
    ASSERT_TRUE(fs::create_directory(FDst));
    SetDriveTable({{'C', Native(FSrc)}, {'D', Native(FDst)}});
  }
  void TearDown() override {
    SetProgressTestHook(nullptr);
    std::error_code Ignored;
    if (!FSrc.empty()) fs::remove_all(FSrc, Ignored);
    FVolume.reset();
  }
  // Empties both sides for the next case of a test.
  void Clear() {
    for (const auto& Entry : fs::directory_iterator(FSrc)) fs::remove_all(Entry.path());
    ClearDestination();
  }
  void ClearDestination() {
    for (const auto& Entry : fs::directory_iterator(FDst)) fs::remove_all(Entry.path());
  }
  // A file of several chunks, a 0-byte file, an empty folder, a folder with
  // a file, and a link.
  void MakeTree() {
    WriteText(FSrc / "single.txt", "single");
    fs::create_directories(FSrc / "tree" / "empty folder");
    fs::create_directories(FSrc / "tree" / "sub");
    WriteText(FSrc / "tree" / "data.bin", Pattern((3 << 20) + 17, 1));
    WriteText(FSrc / "tree" / "zero", "");
    WriteText(FSrc / "tree" / "sub" / "inner.txt", "inner");
    fs::create_symlink("data.bin", FSrc / "tree" / "link");
  }
  std::vector<TTreePair> Pairs(const Strings& Names) const {
    std::vector<TTreePair> Result;
    for (const std::string& Name : Names) Result.push_back({Native(FSrc / Name), Native(FDst / Name)});
    return Result;
  }
  static std::vector<TTreeOutcome> Run(bool Move, const std::vector<TTreePair>& Pairs, TProgress& Progress) {
    return Move ? MoveTrees(Pairs, Progress) : CopyTrees(Pairs, Progress);
  }
  // After a move: every entry is on one side or the other, the same; what
  // left the source is at the destination; and neither side holds a name
  // the source did not have.
  static void ExpectNothingLost(const TListing& Before, const TListing& Source, const TListing& Destination) {
    for (const auto& [Path, Text] : Before) {
      SCOPED_TRACE(Path);
      const bool AtSource = Source.count(Path) && Source.at(Path) == Text;
      const bool AtDestination = Destination.count(Path) && Destination.at(Path) == Text;
      EXPECT_TRUE(AtSource || AtDestination) << "lost";
    }
    for (const TListing* Side : {&Source, &Destination})
      for (const auto& [Path, Text] : *Side) {
        SCOPED_TRACE(Path);
        EXPECT_TRUE(Before.count(Path) && Before.at(Path) == Text) << "not the source's: " << Text;
      }
  }
  std::unique_ptr<TVolume> FVolume;
  fs::path FSrc, FDst;
};

TEST_P(VolumesTest, TreeCopyAndMoveCarryExactlyTheSet) {
  const TKindCase& K = GetParam();
  for (const bool Move : {false, true}) {
    SCOPED_TRACE(Move ? "move" : "copy");
    Clear();
    MakeTree();
    const TListing Before = Listing(FSrc);
    const TListing Storable = K.Links ? Before : Without(Before, "tree/link");
    TProgress Progress;
    const auto Outcomes = Run(Move, Pairs({"single.txt", "tree"}), Progress);
    ASSERT_EQ(Outcomes.size(), 2u);
    EXPECT_TRUE(Outcomes[0].Done) << testing::PrintToString(ProblemsOf(Outcomes[0], FSrc));
    EXPECT_EQ(ProblemsOf(Outcomes[0], FSrc), Strings{});
    const TListing Source = Listing(FSrc), Destination = Listing(FDst);
    if (K.Links) {
      EXPECT_TRUE(Outcomes[1].Done) << testing::PrintToString(ProblemsOf(Outcomes[1], FSrc));
      EXPECT_EQ(ProblemsOf(Outcomes[1], FSrc), Strings{});
      EXPECT_EQ(Destination, Before);
      EXPECT_EQ(Source, Move ? TListing{} : Before);
      continue;
    }
    // The link is the entry that failed, and a move keeps its source.
    EXPECT_FALSE(Outcomes[1].Done);
    ASSERT_EQ(Outcomes[1].Problems.size(), 1u) << testing::PrintToString(ProblemsOf(Outcomes[1], FSrc));
    EXPECT_EQ(Outcomes[1].Problems[0].Path, Native(FSrc / "tree" / "link"));
    if (!Move) {
      EXPECT_EQ(Destination, Storable);
      EXPECT_EQ(Source, Before);
      continue;
    }
    EXPECT_EQ(Source.count("tree/link"), 1u);
    EXPECT_EQ(Destination.count("single.txt"), 1u);
    EXPECT_EQ(Source.count("single.txt"), 0u);
    ExpectNothingLost(Before, Source, Destination);
  }
}

TEST_P(VolumesTest, SingleFileCopyAndMoveThroughTheDrives) {
  MakeTree();
  const TListing Before = Listing(FSrc);
  EXPECT_EQ(CopyOneFile("C:\\single.txt", "D:\\single.txt", true), foOk);
  EXPECT_EQ(CopyOneFile("C:\\tree\\zero", "D:\\zero", true, std::make_shared<TProgress>()), foOk);
  EXPECT_EQ(CopyOneFile("C:\\tree\\data.bin", "D:\\data.bin", true, std::make_shared<TProgress>()), foOk);
  EXPECT_EQ(MoveOneFile("C:\\tree\\sub\\inner.txt", "D:\\inner.txt", std::make_shared<TProgress>()), foOk);
  EXPECT_EQ(MoveOneFile("C:\\single.txt", "D:\\moved.txt"), foOk);
  EXPECT_EQ(Listing(FDst), (TListing{{"single.txt", Before.at("single.txt")},
                                     {"zero", Before.at("tree/zero")},
                                     {"data.bin", Before.at("tree/data.bin")},
                                     {"inner.txt", Before.at("tree/sub/inner.txt")},
                                     {"moved.txt", Before.at("single.txt")}}));
  EXPECT_EQ(Listing(FSrc), Without(Without(Before, "tree/sub/inner.txt"), "single.txt"));
}

// Times finer than the volume keeps must not make a move keep its sources.
TEST_P(VolumesTest, MoveOfFilesWithSubSecondTimesRemovesEverySource) {
  fs::create_directories(FSrc / "timed" / "sub");
  long Nanos = 123456789;
  for (const char* Name : {"timed/a", "timed/b", "timed/sub/c", "lone"}) {
    WriteText(FSrc / Name, Name);
    const struct timespec Times[2] = {{1300000000, Nanos}, {1300000000, Nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, (FSrc / Name).c_str(), Times, 0), 0);
    Nanos += 11111111;
  }
  const TListing Before = Listing(FSrc);
  TProgress Progress;
  const auto Outcomes = MoveTrees(Pairs({"timed"}), Progress);
  EXPECT_TRUE(Outcomes[0].Done) << testing::PrintToString(ProblemsOf(Outcomes[0], FSrc));
  EXPECT_EQ(ProblemsOf(Outcomes[0], FSrc), Strings{});
  EXPECT_EQ(MoveOneFile("C:\\lone", "D:\\lone"), foOk);
  EXPECT_EQ(Listing(FSrc), TListing{});
  EXPECT_EQ(Listing(FDst), Before);
}

// A name taken at the destination is refused by every routine, and the old
// file keeps its bytes.
TEST_P(VolumesTest, ACopyOntoATakenNameReplacesNothing) {
  WriteText(FSrc / "file.txt", "mine");
  fs::create_directory(FSrc / "folder");
  WriteText(FSrc / "folder" / "new", "n");
  WriteText(FDst / "file.txt", "theirs");
  fs::create_directory(FDst / "folder");
  WriteText(FDst / "folder" / "old", "o");
  const TListing Source = Listing(FSrc), Destination = Listing(FDst);
  for (const bool Move : {false, true}) {
    SCOPED_TRACE(Move ? "move" : "copy");
    TProgress Progress;
    const auto Outcomes = Run(Move, Pairs({"file.txt", "folder"}), Progress);
    EXPECT_EQ(ProblemsOf(Outcomes[0], FSrc), Strings{"0 file.txt errno 0"});
    EXPECT_EQ(ProblemsOf(Outcomes[1], FSrc), Strings{"0 folder errno 0"});
    EXPECT_EQ(Listing(FDst), Destination);
    EXPECT_EQ(Listing(FSrc), Source);
  }
  EXPECT_EQ(CopyOneFile("C:\\file.txt", "D:\\file.txt", true), foExists);
  EXPECT_EQ(CopyOneFile("C:\\file.txt", "D:\\file.txt", true, std::make_shared<TProgress>()), foExists);
  EXPECT_EQ(MoveOneFile("C:\\file.txt", "D:\\file.txt", std::make_shared<TProgress>()), foExists);
  EXPECT_EQ(Listing(FDst), Destination);
  EXPECT_EQ(Listing(FSrc), Source);
}

// Cancelled after the first chunk: a copy or a move leaves nothing of the
// folder at the destination, no partial or temporary file on either side.
TEST_P(VolumesTest, ACancelledCopyLeavesNothingPartial) {
  fs::create_directories(FSrc / "tree" / "sub");
  WriteText(FSrc / "tree" / "sub" / "small", "s");
  WriteText(FSrc / "tree" / "big", Pattern(8 << 20, 2));
  WriteText(FSrc / "tree" / "zz", "z");
  const TListing Before = Listing(FSrc);
  SetProgressTestHook([](TProgress& P) {
    if (P.BytesDone > 0) P.Cancel();
  });
  for (const bool Move : {false, true}) {
    SCOPED_TRACE(Move ? "move" : "copy");
    TProgress Progress;
    const auto Outcomes = Run(Move, Pairs({"tree"}), Progress);
    EXPECT_FALSE(Outcomes[0].Done);
    EXPECT_EQ(Listing(FSrc), Before);
    EXPECT_EQ(Listing(FDst), TListing{});
    ClearDestination();
  }
  EXPECT_EQ(CopyOneFile("C:\\tree\\big", "D:\\big", true, std::make_shared<TProgress>()), foCancelled);
  EXPECT_EQ(MoveOneFile("C:\\tree\\big", "D:\\big", std::make_shared<TProgress>()), foCancelled);
  EXPECT_EQ(Listing(FDst), TListing{});
  EXPECT_EQ(Listing(FSrc), Before);
}

// "a:b" is no name on exFAT and FAT: that entry fails, the rest goes on.
TEST_P(VolumesTest, ANameTheVolumeRefusesFailsAloneAndTheRestGoesOn) {
  const TKindCase& K = GetParam();
  for (const bool Move : {false, true}) {
    SCOPED_TRACE(Move ? "move" : "copy");
    Clear();
    WriteText(FSrc / "a:b", "colon");
    WriteText(FSrc / "fine.txt", "fine");
    fs::create_directory(FSrc / "names");
    WriteText(FSrc / "names" / "x:y", "inner colon");
    WriteText(FSrc / "names" / "ok", "ok");
    const TListing Before = Listing(FSrc);
    TProgress Progress;
    const auto Outcomes = Run(Move, Pairs({"a:b", "fine.txt", "names"}), Progress);
    ASSERT_EQ(Outcomes.size(), 3u);
    EXPECT_TRUE(Outcomes[1].Done) << testing::PrintToString(ProblemsOf(Outcomes[1], FSrc));
    if (!K.NoColon) {
      EXPECT_TRUE(Outcomes[0].Done) << testing::PrintToString(ProblemsOf(Outcomes[0], FSrc));
      EXPECT_TRUE(Outcomes[2].Done) << testing::PrintToString(ProblemsOf(Outcomes[2], FSrc));
      EXPECT_EQ(Listing(FDst), Before);
      EXPECT_EQ(Listing(FSrc), Move ? TListing{} : Before);
      continue;
    }
    EXPECT_EQ(ProblemsOf(Outcomes[0], FSrc), Strings{"4 a:b errno 0"});
    EXPECT_EQ(ProblemsOf(Outcomes[2], FSrc), Strings{"4 names/x:y errno 0"});
    const TListing Source = Listing(FSrc), Destination = Listing(FDst);
    EXPECT_EQ(Destination.count("fine.txt"), 1u);
    // A copy keeps what it could carry; a move keeps the folder where it was.
    EXPECT_EQ(Destination.count("names/ok") + Source.count("names/ok"), Move ? 1u : 2u);
    if (Move) {
      EXPECT_EQ(Source.count("a:b") + Source.count("names/x:y"), 2u);
      ExpectNothingLost(Before, Source, Destination);
    } else {
      EXPECT_EQ(Destination, Without(Without(Before, "a:b"), "names/x:y"));
      EXPECT_EQ(Source, Before);
    }
  }
  // The single copy: the name travels as its stand-in through the drives.
  WriteText(FSrc / "c:d", "single");
  const std::string Colon = "c\xEF\x80\xBA" "d";
  EXPECT_EQ(CopyOneFile("C:\\" + Colon, "D:\\" + Colon, true) == foOk, !K.NoColon);
  EXPECT_EQ(Listing(FDst).count("c:d"), K.NoColon ? 0u : 1u);
}

// On a volume blind to case "Name.txt" is the name "name.txt" already has.
TEST_P(VolumesTest, ANameTakenInAnotherCaseReplacesNothing) {
  const TKindCase& K = GetParam();
  WriteText(FSrc / "Name.txt", "new");
  WriteText(FDst / "name.txt", "old");
  const TListing Source = Listing(FSrc);
  for (const bool Move : {false, true}) {
    SCOPED_TRACE(Move ? "move" : "copy");
    TProgress Progress;
    const auto Outcomes = Run(Move, Pairs({"Name.txt"}), Progress);
    if (!K.CaseBlind) {
      EXPECT_TRUE(Outcomes[0].Done) << testing::PrintToString(ProblemsOf(Outcomes[0], FSrc));
      EXPECT_EQ(ReadText(FDst / "Name.txt"), "new");
      EXPECT_EQ(ReadText(FDst / "name.txt"), "old");
      fs::remove(FDst / "Name.txt");
      if (Move) WriteText(FSrc / "Name.txt", "new");
      continue;
    }
    EXPECT_FALSE(Outcomes[0].Done);
    EXPECT_EQ(Outcomes[0].Problems.size(), 1u);
    EXPECT_EQ(Names(FDst), std::set<std::string>{"name.txt"});
    EXPECT_EQ(ReadText(FDst / "name.txt"), "old");
    EXPECT_EQ(Listing(FSrc), Source);
  }
  EXPECT_EQ(CopyOneFile("C:\\Name.txt", "D:\\Name.txt", true) == foOk, !K.CaseBlind);
  EXPECT_EQ(ReadText(FDst / "name.txt"), "old");
}

// FAT holds files of at most 4 GiB - 1: a larger one is refused before a
// byte is written (a cancel after the first chunk keeps the check quick).
TEST_P(VolumesTest, AFileTooLargeForFatIsRefusedBeforeWriting) {
  if (GetParam().Kind != TVolumeKind::Fat) GTEST_SKIP() << "only FAT limits a file to 4 GiB - 1";
  const int Fd = open((FSrc / "huge").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(ftruncate(Fd, off_t(4) << 30), 0);
  close(Fd);
  SetProgressTestHook([](TProgress& P) {
    if (P.BytesDone > 0) P.Cancel();
  });
  for (const bool Move : {false, true}) {
    SCOPED_TRACE(Move ? "move" : "copy");
    TProgress Progress;
    const auto Outcomes = Run(Move, Pairs({"huge"}), Progress);
    EXPECT_EQ(ProblemsOf(Outcomes[0], FSrc), Strings{"5 huge errno 0"});
    EXPECT_EQ(Progress.BytesDone, 0);
    EXPECT_EQ(Listing(FDst), TListing{});
    EXPECT_EQ(fs::file_size(FSrc / "huge"), uint64_t(4) << 30);
  }
  EXPECT_NE(CopyOneFile("C:\\huge", "D:\\huge", true, std::make_shared<TProgress>()), foOk);
  EXPECT_EQ(Listing(FDst), TListing{});
}

// Two files that each fit and together do not: the set is refused before
// anything is written.
TEST_P(VolumesTest, ASetLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
  const size_t Half = cVolumeSize / 2 + (1 << 20);
  WriteText(FSrc / "first", Pattern(Half, 3));
  WriteText(FSrc / "second", Pattern(Half, 4));
  const TListing Before = Listing(FSrc);
  for (const bool Move : {false, true}) {
    SCOPED_TRACE(Move ? "move" : "copy");
    TProgress Progress;
    const auto Outcomes = Run(Move, Pairs({"first", "second"}), Progress);
    ASSERT_EQ(Outcomes.size(), 2u);
    EXPECT_FALSE(Outcomes[0].Done);
    EXPECT_FALSE(Outcomes[1].Done);
    EXPECT_TRUE(HasProblem(Outcomes, TTreeProblem::tpNoSpace))
        << testing::PrintToString(ProblemsOf(Outcomes[0], FSrc)) << testing::PrintToString(ProblemsOf(Outcomes[1], FSrc));
    EXPECT_EQ(Progress.BytesDone, 0);
    EXPECT_EQ(Listing(FDst), TListing{});
    EXPECT_EQ(Listing(FSrc), Before);
    ClearDestination();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, VolumesTest, ::testing::ValuesIn(cKinds),
                         [](const ::testing::TestParamInfo<TKindCase>& Info) {
                           return std::string(VolumeKindName(Info.param.Kind));
                         });

}  // namespace
