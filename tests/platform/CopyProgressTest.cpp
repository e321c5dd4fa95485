// Progress and cancel of the copy and the move, driven through the test hook.
#include "platform/FileSystem.h"

#include "TempFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr size_t cSize = 21 * 1024 * 1024 + 5;   // several chunks and a piece

struct TOperation {
  const char* Name;
  bool Move;
  const char* Destination;
  bool OnD;
};

const TOperation Operations[] = {
    {"copy within a file system", false, "C:\\dst", false},
    {"copy to another one", false, "D:\\dst", true},
    {"move to another one", true, "D:\\dst", true},
};

class CopyProgressTest : public TTwoFileSystems {
 protected:
  void SetUp() override {
    TTwoFileSystems::SetUp();
    FData.resize(cSize);
    for (size_t I = 0; I < cSize; ++I) FData[I] = char(I * 131 + (I >> 12));
  }
  void TearDown() override {
    SetProgressTestHook(nullptr);
    TTwoFileSystems::TearDown();
  }
  void WriteSource() {
    std::error_code Ignored;
    for (const fs::path& P : {FC / "src", FC / "dst", FD / "dst"}) fs::remove(P, Ignored);
    WriteText(FC / "src", FData);
    chmod((FC / "src").c_str(), 0640);
    const struct timespec Times[2] = {{1000000000, 0}, {1234567890, 123456789}};
    utimensat(AT_FDCWD, (FC / "src").c_str(), Times, 0);
  }
  bool Run(const TOperation& Op, const TProgressPtr& Progress) {
    return Op.Move ? MoveFileA("C:\\src", Op.Destination, Progress)
                   : CopyFileA("C:\\src", Op.Destination, true, Progress);
  }
  static void ExpectModeAndTime(const fs::path& Path) {
    struct stat Info;
    ASSERT_EQ(stat(Path.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0640u);
    EXPECT_EQ(Info.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(Info.st_mtim.tv_nsec, 123456789);
  }
  std::string FData;
};

TEST_F(CopyProgressTest, CancelMidwayLeavesEverythingAsItWas) {
  SetProgressTestHook([](TProgress& P) {
    if (P.BytesDone >= int64_t(5) << 20) P.Cancel();
  });
  for (const TOperation& Op : Operations) {
    SCOPED_TRACE(Op.Name);
    WriteSource();
    auto Progress = std::make_shared<TProgress>();
    errno = 0;
    EXPECT_FALSE(Run(Op, Progress));
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_LT(Progress->BytesDone, int64_t(cSize));
    EXPECT_EQ(Progress->FilesDone, 0);
    // No destination and no temporary file on either side; the source whole.
    EXPECT_EQ(Names(FC), (std::set<std::string>{"src"}));
    EXPECT_TRUE(fs::is_empty(FD));
    EXPECT_EQ(ReadText(FC / "src"), FData);
    ExpectModeAndTime(FC / "src");
  }
}

TEST_F(CopyProgressTest, FiguresRiseToTheSizeAndTheCopyIsExact) {
  std::mutex Lock;
  std::vector<std::pair<int64_t, int64_t>> Seen;   // done, total
  const TProgress* Watched = nullptr;
  // The window's figures; a move's removal of its source has its own.
  SetProgressTestHook([&](TProgress& P) {
    std::lock_guard<std::mutex> Guard(Lock);
    if (&P == Watched) Seen.emplace_back(P.BytesDone, P.BytesTotal);
  });
  for (const TOperation& Op : Operations) {
    SCOPED_TRACE(Op.Name);
    WriteSource();
    Seen.clear();
    auto Progress = std::make_shared<TProgress>();
    Watched = Progress.get();
    ASSERT_TRUE(Run(Op, Progress));
    ASSERT_GE(Seen.size(), 3u);
    for (size_t I = 0; I < Seen.size(); ++I) {
      EXPECT_EQ(Seen[I].second, int64_t(cSize));
      // Each chunk adds; once all is written, the flush and the file's end
      // are told with nothing new.
      if (I > 0 && Seen[I - 1].first < int64_t(cSize)) {
        EXPECT_GT(Seen[I].first, Seen[I - 1].first);
      } else if (I > 0) {
        EXPECT_EQ(Seen[I].first, int64_t(cSize));
      }
    }
    EXPECT_EQ(Seen.back().first, int64_t(cSize));
    EXPECT_EQ(Progress->FilesDone, 1);
    EXPECT_EQ(Progress->Step, Op.Move ? TProgressStep::Flush : TProgressStep::Copy);
    const fs::path Result = (Op.OnD ? FD : FC) / "dst";
    EXPECT_EQ(ReadText(Result), FData);
    ExpectModeAndTime(Result);
    EXPECT_EQ(fs::exists(FC / "src"), !Op.Move);
  }
}

// A disk that writes 1 MB a second: the chunks shrink until each takes a
// moment, so a cancel from another thread stops the copy soon.
TEST_F(CopyProgressTest, ASlowDiskStopsSoonAfterCancel) {
  SetProgressTestHook(SlowDisk(1 << 20));
  for (const TOperation& Op : Operations) {
    SCOPED_TRACE(Op.Name);
    WriteSource();
    auto Progress = std::make_shared<TProgress>();
    std::atomic<int64_t> CancelledAt{0};
    std::thread Canceller([&] {
      // Past the first, large chunk: the chunks are small by then.
      WaitUntil([&] { return Progress->BytesDone >= int64_t(512) << 10; });
      CancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
      Progress->Cancel();
    });
    EXPECT_FALSE(Run(Op, Progress));
    const auto Now = std::chrono::steady_clock::now().time_since_epoch().count();
    Canceller.join();
    EXPECT_LT(std::chrono::steady_clock::duration(Now - CancelledAt.load()), std::chrono::milliseconds(200));
    EXPECT_EQ(Names(FC), (std::set<std::string>{"src"}));
    EXPECT_TRUE(fs::is_empty(FD));
  }
}

}  // namespace
