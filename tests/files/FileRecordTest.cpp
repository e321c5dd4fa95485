/*
 * Checks how ReadFileRecord turns one entry of a folder listing into a TFileRecord: the split of
 * name and extension, the brackets around folder names, the metadata that is carried over, and the
 * error that IOResult() reports afterwards. The first tests feed it entries built by hand. The
 * fixture at the end makes a real folder, maps it as drive C and reads it through TFileListBox.
 * The error indicator outlives a single call, so tests that check it call IOResult() before they
 * start.
 */
#include "files/FileRecord.h"

#include "platform/Drives.h"
#include "platform/FileListBox.h"
#include "platform/RunTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Kind is not set, so the entry keeps the default of TDirEntry; the table test compares it with
// TEntryKind::File to decide whether the full name is checked. The fixed time lets every dated row
// expect the same date.
TDirEntry FileEntry(std::string_view Text, int64_t Size = 0) {
  TDirEntry E;
  E.Text = Text;
  E.MetaValid = true;
  E.Attr = faArchive;
  E.Size = Size;
  E.MTime = 1700000000;
  return E;
}

// The hidden and read-only bits are there to be dropped: the table expects plain faDirectory in
// the record. With Valid false the entry stands for a folder whose metadata could not be read.
TDirEntry FolderEntry(std::string_view Text, bool Valid = true) {
  TDirEntry E;
  E.Text = Text;
  E.Kind = TEntryKind::Folder;
  E.MetaValid = Valid;
  E.Attr = Valid ? faDirectory | faHidden | faReadOnly : 0;
  return E;
}

TEST(FileRecord, FromListingEntries) {
  struct Case {
    TDirEntry Entry;
    const char* Name;
    const char* Ext;
    int64_t Size;
    uint32_t Attr;
    bool Dated;
  };
  // The last dot splits, so "archive.tar.gz" gives "archive.tar" and "gz". It does not split when
  // only dots precede it ("...txt") or nothing follows it ("a.b."). Brackets come off folders
  // only, and a folder's dot never starts an extension. The 5 << 30 row, 5368709120 bytes, fails
  // if a size passes through 32 bits.
  const Case Cases[] = {
      {FileEntry("report.txt", 12), "report", "txt", 12, faArchive, true},
      {FileEntry("archive.tar.gz"), "archive.tar", "gz", 0, faArchive, true},
      {FileEntry(".profile"), ".profile", "", 0, faArchive, true},
      {FileEntry(".config.json"), ".config", "json", 0, faArchive, true},
      {FileEntry("..x.y"), "..x", "y", 0, faArchive, true},
      {FileEntry("...txt"), "...txt", "", 0, faArchive, true},
      {FileEntry("readme"), "readme", "", 0, faArchive, true},
      {FileEntry("trailing."), "trailing.", "", 0, faArchive, true},
      {FileEntry("two.."), "two..", "", 0, faArchive, true},
      {FileEntry("a.b."), "a.b.", "", 0, faArchive, true},
      {FileEntry("..."), "...", "", 0, faArchive, true},
      {FileEntry("[notes]"), "[notes]", "", 0, faArchive, true},
      {FileEntry("huge.iso", int64_t{5} << 30), "huge", "iso", int64_t{5} << 30, faArchive, true},
      {FileEntry("max.bin", INT64_MAX), "max", "bin", INT64_MAX, faArchive, true},
      {FolderEntry("[Windows]"), "Windows", "", 0, faDirectory, false},
      {FolderEntry("[.]"), ".", "", 0, faDirectory, false},
      {FolderEntry("[..]"), "..", "", 0, faDirectory, false},
      {FolderEntry("[a.b]"), "a.b", "", 0, faDirectory, false},
      {FolderEntry("[gone]", false), "", "", 0, 0, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Entry.Text);
    TFileRecord R = ReadFileRecord(C.Entry);
    EXPECT_EQ(R.Name, C.Name);
    EXPECT_EQ(R.Ext, C.Ext);
    EXPECT_EQ(R.Size, C.Size);
    EXPECT_EQ(R.Attr, C.Attr);
    EXPECT_EQ(R.Date, C.Dated ? FileTimeToDateTime(1700000000) : 0.0);
    EXPECT_EQ(R.Index, 0);
    EXPECT_FALSE(R.Marked);
    // Joining name and extension must give back the listed text. Folders are left out because
    // their text still has the brackets.
    if (C.Entry.Kind == TEntryKind::File) {
      EXPECT_EQ(FullFileName(R), C.Entry.Text);
    }
  }
}

TEST(FileRecord, UnreadableMetadataGivesSizeZeroAndSetsTheIndicator) {
  IOResult();
  TDirEntry Bad = FileEntry("locked.txt", 99);
  Bad.MetaValid = false;
  Bad.MetaError = EACCES;
  TFileRecord R = ReadFileRecord(Bad);
  EXPECT_EQ(R.Name, "locked");
  EXPECT_EQ(R.Ext, "txt");
  EXPECT_EQ(R.Size, 0);
  EXPECT_FALSE(IsFolder(R));
  // Folders leave the indicator alone; the next good file clears it.
  ReadFileRecord(FolderEntry("[x]"));
  ReadFileRecord(FolderEntry("[gone]", false));
  EXPECT_EQ(IOResult(), EACCES);
  // Sets the error again, so that the zero below has to come from reading the good file and not
  // from the IOResult() call above.
  ReadFileRecord(Bad);
  ReadFileRecord(FileEntry("fine"));
  EXPECT_EQ(IOResult(), 0);
}

TEST(FileRecord, SmallRoutines) {
  EXPECT_TRUE(IsFolder(UpDirRecord));
  EXPECT_EQ(FullFileName(UpDirRecord), "..");
  EXPECT_EQ(UpDirRecord.Attr, faDirectory);
  EXPECT_EQ(FullFileName(ReadFileRecord(FolderEntry("[dir.d]"))), "dir.d");

  const std::pair<const char*, bool> Roots[] = {
      {"C:\\", true},         {"c:\\", true},          {"C:", false},     {"C:\\Temp\\", false},
      {"C:\\\\", false},      {"\\\\srv\\data\\", true}, {"\\\\srv\\data", false}, {"\\", true},
      {"", false},            {"D:\\x", false},
  };
  for (const auto& [Path, Root] : Roots) EXPECT_EQ(IsRootPath(Path), Root) << Path;
}

// Records of a real directory, reached through an injected drive table.
class RealDirectoryRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    FRoot = fs::temp_directory_path() / ("mc-records-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(FRoot);
    SetDriveTable({{'C', FRoot.string()}});
  }
  // Steps out of the folder before deleting it, so the process is not left in a directory that no
  // longer exists. The error code keeps remove_all from throwing during teardown.
  void TearDown() override {
    fs::current_path("/");
    std::error_code Ignored;
    fs::remove_all(FRoot, Ignored);
  }
  // ApplyFilePath has to choose the folder before ReadListing fills the items. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::vector<TFileRecord> Records() {
    TFileListBox Box;
    EXPECT_EQ(Box.ApplyFilePath("C:\\"), 0);
    EXPECT_EQ(Box.ReadListing(), 0);
    std::vector<TFileRecord> Out;
    for (const TDirEntry& E : Box.Items()) Out.push_back(ReadFileRecord(E));
    return Out;
  }
  fs::path FRoot;
};

// The folder X and the file named [X] have the same text in the listing, so only the entry's kind
// tells them apart.
TEST_F(RealDirectoryRecords, EveryEntryGetsItsOwnRecord) {
  fs::create_directory(FRoot / "X");
  std::ofstream(FRoot / "[X]") << "bracket";
  std::ofstream(FRoot / "old.bin") << "abc";
  fs::last_write_time(FRoot / "old.bin", fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{}));
  std::ofstream(FRoot / "locked.txt") << "12345";
  fs::permissions(FRoot / "locked.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_symlink("nowhere", FRoot / "dangling");

  IOResult();
  std::vector<TFileRecord> All = Records();
  EXPECT_EQ(IOResult(), 0);
  // Looks up by name and kind together. The pointer refers into All, which must not change while
  // it is in use.
  auto Find = [&](const std::string& Name, bool Folder) -> const TFileRecord* {
    for (const TFileRecord& R : All)
      if (FullFileName(R) == Name && IsFolder(R) == Folder) return &R;
    return nullptr;
  };
  // Five entries made above, plus "." and "..".
  ASSERT_EQ(All.size(), 7u);
  ASSERT_NE(Find("X", true), nullptr);
  ASSERT_NE(Find("[X]", false), nullptr);
  EXPECT_EQ(Find("[X]", false)->Size, 7);
  ASSERT_NE(Find(".", true), nullptr);
  ASSERT_NE(Find("..", true), nullptr);

  const TFileRecord* Old = Find("old.bin", false);
  ASSERT_NE(Old, nullptr);
  EXPECT_EQ(Old->Size, 3);
  EXPECT_EQ(Old->Date, FileTimeToDateTime(0));
  int Y, M, D, H, N, S;
  DecodeDateTime(Old->Date, Y, M, D, H, N, S);
  // Second 0 of Unix time is still 31 December 1969 west of Greenwich, so both years are right.
  EXPECT_TRUE(Y == 1970 || Y == 1969) << Y;

  const TFileRecord* Locked = Find("locked.txt", false);
  ASSERT_NE(Locked, nullptr);
  EXPECT_EQ(Locked->Size, 5);
  EXPECT_EQ(Locked->Attr, faArchive | faReadOnly);

  const TFileRecord* Dangling = Find("dangling", false);
  ASSERT_NE(Dangling, nullptr);
  EXPECT_EQ(Dangling->Size, 0);
}

}  // namespace
