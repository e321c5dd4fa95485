// The folder watch on its own: the folder itself going, being watched again
// where it went and came back, and more reports at once than the kernel
// keeps.
#include "platform/FolderWatch.h"

#include "TempFiles.h"
#include "platform/Application.h"

#include <QCoreApplication>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

void NeedApplication() {
  static int Argc = 1;
  static char Name[] = "platform_tests";
  static char* Argv[] = {Name, nullptr};
  if (QCoreApplication::instance() == nullptr) ApplicationInitialize(Argc, Argv);
}

// The reports of one watch, as (folder gone, name).
struct TReports {
  std::vector<std::pair<bool, std::string>> Seen;
  void Listen(TFolderWatch& Watch) {
    Watch.OnChange = [this](bool Gone, const std::string& Name) { Seen.emplace_back(Gone, Name); };
  }
  bool Has(bool Gone, const std::string& Name) const {
    return std::find(Seen.begin(), Seen.end(), std::pair{Gone, Name}) != Seen.end();
  }
  // Handles events until the report comes; false after two seconds.
  bool WaitFor(bool Gone, const std::string& Name) const {
    for (int Waited = 0; !Has(Gone, Name); Waited += 5) {
      if (Waited > 2000) return false;
      QTest::qWait(5);
    }
    return true;
  }
};

class FolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NeedApplication();
    FBase = MakeTempFolder(fs::temp_directory_path());
    FDir = FBase / "watched";
    fs::create_directory(FDir);
  }
  void TearDown() override {
    std::error_code Ignored;
    fs::remove_all(FBase, Ignored);
  }
  fs::path FBase, FDir;
};

struct TGoingCase {
  const char* Name;
  void (*Go)(const fs::path& Dir);
  // Where the folder is afterwards, for it to be watched again; none when
  // it is gone for good.
  void (*Back)(const fs::path& Dir);
};

const TGoingCase cGoings[] = {
    {"removed", [](const fs::path& Dir) { fs::remove(Dir); }, [](const fs::path& Dir) { fs::create_directory(Dir); }},
    {"moved away", [](const fs::path& Dir) { fs::rename(Dir, Dir.string() + "-away"); }, nullptr},
    {"moved away and back",
     [](const fs::path& Dir) { fs::rename(Dir, Dir.string() + "-away"); },
     [](const fs::path& Dir) { fs::rename(Dir.string() + "-away", Dir); }},
};

// The folder's own going is told once, as such; a watch asked for again
// where a folder is now follows that one, even the same folder come back.
TEST_F(FolderWatchTest, TheFolderGoingIsToldAndTheNextWatchFollowsWhatIsThere) {
  for (const TGoingCase& C : cGoings) {
    SCOPED_TRACE(C.Name);
    fs::remove_all(FBase);
    fs::create_directories(FDir);
    TFolderWatch Watch;
    TReports Reports;
    Reports.Listen(Watch);
    ASSERT_TRUE(Watch.Watch(FDir.string()));
    C.Go(FDir);
    EXPECT_TRUE(Reports.WaitFor(true, ""));
    EXPECT_EQ(std::count(Reports.Seen.begin(), Reports.Seen.end(), std::pair{true, std::string()}), 1);
    EXPECT_FALSE(Watch.Watching()) << "a watch of a folder that is gone";
    if (C.Back == nullptr) continue;
    C.Back(FDir);
    Reports.Seen.clear();
    ASSERT_TRUE(Watch.Watch(FDir.string()));
    std::ofstream(FDir / "after.txt") << "x";
    EXPECT_TRUE(Reports.WaitFor(false, "after.txt"));
  }
}

// More changes than the kernel queues before the window's thread reads
// them: those it dropped are told as a change of the whole folder.
TEST_F(FolderWatchTest, ReportsTheKernelDroppedAreAChangeOfTheWholeFolder) {
  int Queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> Queued;
  if (Queued <= 0 || Queued > 1000000) GTEST_SKIP() << "the kernel keeps " << Queued << " reports";
  const fs::path A = FDir / "a", B = FDir / "b";
  std::ofstream(A) << "a";
  std::ofstream(B) << "b";
  TFolderWatch Watch;
  TReports Reports;
  Reports.Listen(Watch);
  ASSERT_TRUE(Watch.Watch(FDir.string()));
  // Two names in turn, so that the kernel folds no report into the one before.
  for (int I = 0; I <= Queued / 2; ++I) {
    utimensat(AT_FDCWD, A.c_str(), nullptr, 0);
    utimensat(AT_FDCWD, B.c_str(), nullptr, 0);
  }
  EXPECT_TRUE(Reports.WaitFor(false, ""));
  EXPECT_FALSE(Reports.Has(true, "")) << "the folder is still there";
  std::ofstream(FDir / "later.txt") << "x";
  EXPECT_TRUE(Reports.WaitFor(false, "later.txt")) << "the watch goes on";
}

}  // namespace
