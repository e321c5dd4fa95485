// The trash as other desktop programs read it: which trash an entry goes
// to, its info file, the names in files/, and what is left alone.

#include "platform/Trash.h"
#include "TempFiles.h"
#include "Volumes.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <regex>
#include <thread>

// Cases named by their kind of volume.
void PrintTo(TVolumeKind Kind, std::ostream* Out) { *Out << VolumeKindName(Kind); }

namespace {

std::string Unescaped(const std::string& Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '%' && I + 2 < Text.size()) {
      Out += static_cast<char>(std::stoi(Text.substr(I + 1, 2), nullptr, 16));
      I += 2;
    } else {
      Out += Text[I];
    }
  }
  return Out;
}

struct TInfo {
  std::string Path;   // as written, escaped
  std::string Date;
  bool Header = false;
};

TInfo ReadInfo(const fs::path& File) {
  TInfo Info;
  std::istringstream Lines(ReadText(File));
  std::string Line;
  Info.Header = std::getline(Lines, Line) && Line == "[Trash Info]";
  while (std::getline(Lines, Line)) {
    if (Line.rfind("Path=", 0) == 0) Info.Path = Line.substr(5);
    if (Line.rfind("DeletionDate=", 0) == 0) Info.Date = Line.substr(13);
  }
  return Info;
}

// What an info file must say of the entry that was at Original.
void ExpectInfo(const fs::path& File, const std::string& Original) {
  SCOPED_TRACE(File.string());
  const TInfo Info = ReadInfo(File);
  EXPECT_TRUE(Info.Header);
  EXPECT_EQ(Unescaped(Info.Path), Original);
  EXPECT_TRUE(std::regex_match(Info.Path, std::regex("[A-Za-z0-9%/._~-]*"))) << Info.Path;
  const time_t Now = time(nullptr);
  struct tm Local;
  localtime_r(&Now, &Local);
  char Today[16];
  strftime(Today, sizeof Today, "%Y-%m-%dT", &Local);
  EXPECT_TRUE(std::regex_match(Info.Date, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"))) << Info.Date;
  EXPECT_EQ(Info.Date.substr(0, 11), Today);
}

// As the panel does it: the trash of the entries' folder, then the set into
// it; where there is none, every entry fails and stays.
std::vector<TTreeOutcome> Trash(const std::vector<fs::path>& Entries) {
  std::vector<std::string> Natives;
  for (const fs::path& Entry : Entries) Natives.push_back(Entry.string());
  TTrashPlace Place;
  if (!FindTrash(Entries[0].parent_path().string(), Place)) return std::vector<TTreeOutcome>(Entries.size());
  TProgress Progress;
  return TrashEntries(Place, Natives, Progress);
}

bool AllDone(const std::vector<TTreeOutcome>& Outcomes) {
  for (const TTreeOutcome& O : Outcomes)
    if (!O.Done || !O.Problems.empty()) return false;
  return !Outcomes.empty();
}

// The disk space of a tree, as du -B1 counts it.
int64_t DiskSpace(const fs::path& Tree) {
  struct stat Info;
  lstat(Tree.c_str(), &Info);
  int64_t Bytes = Info.st_blocks * 512;
  for (const auto& Entry : fs::recursive_directory_iterator(Tree)) {
    lstat(Entry.path().c_str(), &Info);
    Bytes += Info.st_blocks * 512;
  }
  return Bytes;
}

// The cache's lines by their names.
std::map<std::string, std::string> Sizes(const fs::path& Trash) {
  std::map<std::string, std::string> Lines;
  std::istringstream In(ReadText(Trash / "directorysizes"));
  for (std::string Line; std::getline(In, Line);) Lines[Line.substr(Line.rfind(' ') + 1)] = Line;
  return Lines;
}

class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* Old = getenv("XDG_DATA_HOME")) FOldDataHome = Old;
    Base = MakeTempFolder(fs::temp_directory_path());
    Work = Base / "work";
    Home = Base / "data" / "Trash";
    fs::create_directory(Work);
    setenv("XDG_DATA_HOME", (Base / "data").c_str(), 1);
  }
  void TearDown() override {
    SetProgressTestHook(nullptr);
    setenv("XDG_DATA_HOME", FOldDataHome.c_str(), 1);
    std::error_code Ignored;
    fs::remove_all(Base, Ignored);
  }

  fs::path Base, Work, Home;
  std::string FOldDataHome;
};

// Every name reaches exactly its own file, and its info gives the path back
// byte for byte; a folder goes whole in one move, a link as a link.
TEST_F(TrashTest, HomeTrashKeepsEveryEntryAndItsPath) {
  std::vector<std::string> Names = cHostileNames;
  Names.push_back("100% сделано #1 ?&=+");
  std::vector<fs::path> Entries;
  for (const std::string& Name : Names) {
    WriteText(Work / Name, Name);
    Entries.push_back(Work / Name);
  }
  fs::create_directories(Work / "tree" / "sub");
  WriteText(Work / "tree" / "sub" / "inner.txt", std::string(10000, 'i'));
  fs::create_symlink("tree", Work / "link");
  struct stat Tree;
  ASSERT_EQ(stat((Work / "tree").c_str(), &Tree), 0);
  Entries.push_back(Work / "tree");
  Entries.push_back(Work / "link");
  Names.push_back("tree");
  Names.push_back("link");

  ASSERT_TRUE(AllDone(Trash(Entries)));
  EXPECT_TRUE(fs::is_empty(Work));
  EXPECT_EQ(::Names(Home / "files"), std::set<std::string>(Names.begin(), Names.end()));
  EXPECT_EQ(::Names(Home / "info").size(), Names.size());
  for (const std::string& Name : Names) {
    SCOPED_TRACE(Name);
    ExpectInfo(Home / "info" / (Name + ".trashinfo"), (Work / Name).string());
    if (Name != "tree" && Name != "link") {
      EXPECT_EQ(ReadText(Home / "files" / Name), Name);
    }
  }
  EXPECT_EQ(fs::read_symlink(Home / "files" / "link"), "tree");
  struct stat Moved;
  ASSERT_EQ(stat((Home / "files" / "tree").c_str(), &Moved), 0);
  EXPECT_EQ(Moved.st_ino, Tree.st_ino) << "the folder was copied, not moved";
  EXPECT_EQ(ReadText(Home / "files" / "tree" / "sub" / "inner.txt"), std::string(10000, 'i'));

  // The folder's size, counted on the pool once the move is done, with
  // the time of its info file.
  struct stat Info;
  ASSERT_EQ(stat((Home / "info" / "tree.trashinfo").c_str(), &Info), 0);
  const std::string Line =
      std::to_string(DiskSpace(Home / "files" / "tree")) + " " + std::to_string(Info.st_mtime) + " tree";
  EXPECT_TRUE(WaitUntil([&] { return Sizes(Home)["tree"] == Line; }, std::chrono::seconds(5))) << Sizes(Home)["tree"];
  EXPECT_EQ(Sizes(Home).size(), 1u) << "only folders are in the cache";
}

// Names already taken in files/ or in info/ are never reused, nor is
// anything there touched; a name too long for its info file is cut.
TEST_F(TrashTest, TakenNamesGetNewOnes) {
  fs::create_directories(Home / "files");
  fs::create_directories(Home / "info");
  WriteText(Home / "files" / "orphan", "old");   // no info of its own
  WriteText(Home / "info" / "ghost.trashinfo", "old");
  const std::string Long = std::string(120, 'x') + "\xD0\xB6" + std::string(120, 'y') + ".txt";
  const struct {
    std::string Name;
    std::vector<std::string> Trashed;   // after each of three entries of that name
  } Cases[] = {
      {"notes", {"notes", "notes.2", "notes.3"}},
      {"report.txt", {"report.txt", "report.2.txt", "report.3.txt"}},
      {".bashrc", {".bashrc", ".bashrc.2", ".bashrc.3"}},
      {"orphan", {"orphan.2", "orphan.3", "orphan.4"}},
      {"ghost", {"ghost.2", "ghost.3", "ghost.4"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (int Round = 0; Round < 3; ++Round) {
      const fs::path From = Work / std::to_string(Round);
      fs::create_directories(From);
      WriteText(From / C.Name, C.Name + std::to_string(Round));
      ASSERT_TRUE(AllDone(Trash({From / C.Name})));
      const std::string& Name = C.Trashed[Round];
      EXPECT_EQ(ReadText(Home / "files" / Name), C.Name + std::to_string(Round));
      ExpectInfo(Home / "info" / (Name + ".trashinfo"), (From / C.Name).string());
    }
  }
  // After a thousand of one name, the next free one, found without a
  // thousand tries.
  for (int I = 1; I <= 1000; ++I) WriteText(Home / "info" / ("many" + (I > 1 ? "." + std::to_string(I) : "") + ".trashinfo"), "");
  WriteText(Work / "many", "many");
  ASSERT_TRUE(AllDone(Trash({Work / "many"})));
  EXPECT_EQ(ReadText(Home / "files" / "many.1001"), "many");
  EXPECT_EQ(ReadText(Home / "files" / "orphan"), "old");
  EXPECT_EQ(ReadText(Home / "info" / "ghost.trashinfo"), "old");

  WriteText(Work / Long, "long");
  ASSERT_TRUE(AllDone(Trash({Work / Long})));
  std::string Cut;
  for (const std::string& Name : ::Names(Home / "files"))
    if (Name.size() > 200) Cut = Name;
  ASSERT_FALSE(Cut.empty());
  EXPECT_LE(Cut.size() + std::string(".trashinfo").size(), 255u);
  EXPECT_EQ(Cut.substr(Cut.size() - 4), ".txt");
  EXPECT_EQ(ReadText(Home / "files" / Cut), "long");
  ExpectInfo(Home / "info" / (Cut + ".trashinfo"), (Work / Long).string());
}

// A cancel ends the set between entries: those before it are in the trash,
// those after it are where they were, and no info file is left over.
TEST_F(TrashTest, CancelKeepsTheEntriesBeforeIt) {
  std::vector<fs::path> Entries;
  for (const char* Name : {"a", "b", "c", "d"}) {
    WriteText(Work / Name, Name);
    Entries.push_back(Work / Name);
  }
  SetProgressTestHook([](TProgress& P) {
    if (P.FilesDone == 2) P.Cancel();
  });
  const std::vector<TTreeOutcome> Outcomes = Trash(Entries);
  ASSERT_EQ(Outcomes.size(), 4u);
  EXPECT_TRUE(Outcomes[0].Done && Outcomes[1].Done);
  EXPECT_TRUE(!Outcomes[2].Done && Outcomes[2].Problems.empty() && !Outcomes[3].Done);
  EXPECT_EQ(Names(Home / "files"), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(Names(Home / "info"), (std::set<std::string>{"a.trashinfo", "b.trashinfo"}));
  EXPECT_EQ(Names(Work), (std::set<std::string>{"c", "d"}));
}

// Out of files/ again (moved back, or deleted for good): its info and its
// line in the cache go, and nothing of the others.
TEST_F(TrashTest, AnEntryThatLeavesTheTrashTakesItsInfo) {
  for (const char* Name : {"one", "two"}) fs::create_directories(Work / Name / "x");
  WriteText(Work / "file", "f");
  ASSERT_TRUE(AllDone(Trash({Work / "one", Work / "two", Work / "file"})));
  ASSERT_TRUE(WaitUntil([&] { return Sizes(Home).size() == 2; }, std::chrono::seconds(5)));
  EXPECT_TRUE(IsTrashed((Home / "files" / "one").string()));
  EXPECT_FALSE(IsTrashed((Work / "one").string()));
  EXPECT_FALSE(IsTrashed((Home / "files" / "one" / "x").string()));
  fs::rename(Home / "files" / "one", Work / "one");
  fs::remove(Home / "files" / "file");
  ForgetTrashed({(Home / "files" / "one").string(), (Home / "files" / "file").string(), (Work / "two").string()});
  EXPECT_EQ(Names(Home / "info"), std::set<std::string>{"two.trashinfo"});
  EXPECT_EQ(Sizes(Home).count("one"), 0u);
  EXPECT_EQ(Sizes(Home).count("two"), 1u);
}

// ---- Other volumes ----

// A tmpfs of its own is another volume: its entries never go to the home
// trash, only to one under its top folder, which must be a folder of the
// user's; the shared .Trash only when it is a sticky folder and no link.
TEST_F(TrashTest, AnotherVolumeHasItsOwnTrash) {
  const std::string Uid = std::to_string(getuid());
  const struct {
    const char* What;
    std::function<void(const fs::path&, const fs::path&)> Prepare;   // the top folder, somewhere else
    const char* Trash;                                                // from the top; empty: none
  } Cases[] = {
      {"nothing there yet", [](const fs::path&, const fs::path&) {}, ".Trash-"},
      {"a sticky .Trash",
       [](const fs::path& Top, const fs::path&) {
         fs::create_directory(Top / ".Trash");
         chmod((Top / ".Trash").c_str(), 01777);
       },
       ".Trash/"},
      {".Trash not sticky",
       [](const fs::path& Top, const fs::path&) {
         fs::create_directory(Top / ".Trash");
         chmod((Top / ".Trash").c_str(), 0777);
       },
       ".Trash-"},
      {".Trash a link to a sticky folder",
       [](const fs::path& Top, const fs::path& Elsewhere) {
         chmod(Elsewhere.c_str(), 01777);
         fs::create_directory_symlink(Elsewhere, Top / ".Trash");
       },
       ".Trash-"},
      {".Trash-uid a link", [&](const fs::path& Top, const fs::path& Elsewhere) {
         fs::create_directory_symlink(Elsewhere, Top / (".Trash-" + Uid));
       },
       ""},
      {".Trash-uid a file", [&](const fs::path& Top, const fs::path&) { WriteText(Top / (".Trash-" + Uid), ""); }, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    TVolume Volume(TVolumeKind::Tmpfs, 8 << 20);
    if (!Volume.Available()) GTEST_SKIP() << Volume.Reason();
    const fs::path Top = Volume.Root(), Elsewhere = Base / "elsewhere";
    fs::create_directories(Top / "sub");
    fs::create_directories(Elsewhere);
    WriteText(Top / "sub" / "f.txt", "f");
    C.Prepare(Top, Elsewhere);
    const std::string Expected = C.Trash == std::string(".Trash/") ? ".Trash/" + Uid
                                 : *C.Trash                        ? ".Trash-" + Uid
                                                                   : "";
    TTrashPlace Found;
    EXPECT_EQ(FindTrash((Top / "sub").string(), Found), !Expected.empty());
    const std::vector<TTreeOutcome> Outcomes = Trash({Top / "sub" / "f.txt"});
    if (Expected.empty()) {
      EXPECT_FALSE(Outcomes[0].Done);
      EXPECT_EQ(Names(Top / "sub"), std::set<std::string>{"f.txt"});
    } else {
      EXPECT_EQ(Found.Trash, (Top / Expected).string());
      ASSERT_TRUE(AllDone(Outcomes));
      EXPECT_EQ(ReadText(Top / Expected / "files" / "f.txt"), "f");
      ExpectInfo(Top / Expected / "info" / "f.txt.trashinfo", "sub/f.txt");   // from the top folder
      EXPECT_TRUE(fs::is_empty(Top / "sub"));
    }
    EXPECT_TRUE(fs::is_empty(Elsewhere));
    EXPECT_FALSE(fs::exists(Home)) << "never into the home trash from another volume";
    fs::remove_all(Elsewhere);
  }
}

// A read-only volume has no trash, and nothing on it is touched.
TEST_F(TrashTest, AReadOnlyVolumeHasNone) {
  TVolume Volume(TVolumeKind::Tmpfs, 8 << 20);
  if (!Volume.Available()) GTEST_SKIP() << Volume.Reason();
  WriteText(Volume.Root() / "f.txt", "f");
  ASSERT_EQ(mount(nullptr, Volume.Root().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
  TTrashPlace Found;
  EXPECT_FALSE(FindTrash(Volume.Root().string(), Found));
  const std::vector<TTreeOutcome> Outcomes = Trash({Volume.Root() / "f.txt"});
  EXPECT_FALSE(Outcomes[0].Done);
  EXPECT_EQ(Names(Volume.Root()), std::set<std::string>{"f.txt"});
  mount(nullptr, Volume.Root().c_str(), nullptr, MS_REMOUNT, nullptr);
}

// An ordinary user: no trash where the top folder is not the user's to
// write, the shared one where it is; a read-only folder of the user's goes
// whole and keeps its bits.
TEST_F(TrashTest, AnOrdinaryUser) {
  TVolume Volume(TVolumeKind::Tmpfs, 8 << 20);
  if (!Volume.Available()) GTEST_SKIP() << Volume.Reason();
  const fs::path Top = Volume.Root();
  chmod(Top.parent_path().c_str(), 0711);
  chmod(Top.c_str(), 0755);
  for (const char* Folder : {"sub", "home", "sub/locked"}) {
    fs::create_directories(Top / Folder);
    ASSERT_EQ(chown((Top / Folder).c_str(), 65534, 65534), 0);
  }
  WriteText(Top / "sub" / "locked" / "in", "in");
  ASSERT_EQ(chown((Top / "sub" / "locked" / "in").c_str(), 65534, 65534), 0);
  chmod((Top / "sub" / "locked").c_str(), 0555);
  const auto AsUser = [&](const std::function<bool()>& Check) {
    const pid_t Child = fork();
    if (Child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      _exit(Check() ? 0 : 1);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
  };
  const auto Finds = [](const fs::path& Folder) {
    TTrashPlace Found;
    return FindTrash(Folder.string(), Found);
  };
  EXPECT_TRUE(AsUser([&] { return !Finds(Top / "sub"); })) << "a top folder not the user's to write";
  EXPECT_FALSE(fs::exists(Top / ".Trash-65534"));
  fs::create_directory(Top / ".Trash");
  chmod((Top / ".Trash").c_str(), 01777);
  EXPECT_TRUE(AsUser([&] { return Finds(Top / "sub"); }));
  EXPECT_TRUE(fs::is_directory(Top / ".Trash" / "65534" / "files"));

  // With the home trash on this volume.
  EXPECT_TRUE(AsUser([&] {
    setenv("XDG_DATA_HOME", (Top / "home").c_str(), 1);
    return AllDone(Trash({Top / "sub" / "locked"}));
  }));
  struct stat Info;
  ASSERT_EQ(stat((Top / "home" / "Trash" / "files" / "locked").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 07777, 0555u);
  EXPECT_EQ(ReadText(Top / "home" / "Trash" / "files" / "locked" / "in"), "in");
  EXPECT_FALSE(fs::exists(Top / "sub" / "locked"));
  chmod((Top / "home" / "Trash" / "files" / "locked").c_str(), 0755);
}

// The drives users plug in: a volume's own trash by a rename there, a
// folder with contents in one move.
class TrashOnVolumes : public TrashTest, public ::testing::WithParamInterface<TVolumeKind> {};

TEST_P(TrashOnVolumes, EntriesGoToTheVolumesOwnTrash) {
  TVolume Volume(GetParam(), 64 << 20);
  if (!Volume.Available()) GTEST_SKIP() << Volume.Reason();
  const fs::path Top = Volume.Root();
  // ASCII: the FAT of FUSE takes no other names.
  fs::create_directories(Top / "a folder" / "tree" / "sub");
  WriteText(Top / "a folder" / "tree" / "sub" / "inner.txt", "inner");
  WriteText(Top / "a folder" / "file.txt", "file");
  ASSERT_TRUE(AllDone(Trash({Top / "a folder" / "tree", Top / "a folder" / "file.txt"})));
  const fs::path Own = Top / (".Trash-" + std::to_string(getuid()));
  EXPECT_EQ(ReadText(Own / "files" / "tree" / "sub" / "inner.txt"), "inner");
  EXPECT_EQ(ReadText(Own / "files" / "file.txt"), "file");
  ExpectInfo(Own / "info" / "tree.trashinfo", "a folder/tree");
  ExpectInfo(Own / "info" / "file.txt.trashinfo", "a folder/file.txt");
  EXPECT_TRUE(fs::is_empty(Top / "a folder"));
  EXPECT_FALSE(fs::exists(Home));
  EXPECT_TRUE(WaitUntil([&] { return Sizes(Own).count("tree") == 1; }, std::chrono::seconds(5)));
}

// A folder moved within the volume (F6) keeps its contents, also where a
// rename would lose them.
TEST_P(TrashOnVolumes, AFolderMovedWithinTheVolumeKeepsItsContents) {
  TVolume Volume(GetParam(), 64 << 20);
  if (!Volume.Available()) GTEST_SKIP() << Volume.Reason();
  const fs::path Top = Volume.Root();
  fs::create_directories(Top / "a" / "tree" / "sub");
  fs::create_directories(Top / "b");
  WriteText(Top / "a" / "tree" / "sub" / "inner.txt", "inner");
  TProgress Progress;
  const std::vector<TTreeOutcome> Outcomes = MoveTrees({{(Top / "a" / "tree").string(), (Top / "b" / "tree").string()}}, Progress);
  ASSERT_TRUE(AllDone(Outcomes));
  EXPECT_EQ(ReadText(Top / "b" / "tree" / "sub" / "inner.txt"), "inner");
  EXPECT_TRUE(fs::is_empty(Top / "a"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TrashOnVolumes,
                         ::testing::Values(TVolumeKind::Ext4Seconds, TVolumeKind::Exfat, TVolumeKind::Ntfs,
                                           TVolumeKind::Fat),
                         [](const ::testing::TestParamInfo<TVolumeKind>& Info) {
                           return std::string(VolumeKindName(Info.param));
                         });

}  // namespace
