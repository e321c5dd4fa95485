/*
 * Checks the functions that turn the numbers of a file record into the text and picture number
 * shown for it. NumToText, SizeToText, AttrToText and DateToText are tried alone against tables,
 * then FormatFileRecord is checked for how it combines such texts in one record. The tests share
 * no state; only the date test depends on the environment, through LC_ALL.
 */
#include "files/FileTexts.h"

#include "files/StrConsts.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(FileTexts, NumToText) {
  struct Case {
    int64_t Value;
    int Width;
    bool Grouping;
    const char* Text;
  };
  // Grouping works by position on the padded text, so sign and padding count as characters. -123
  // becomes "- 123", and 12 at width 5 is padded to three spaces and "12", then gets one more
  // space before its last three characters, six in all. Width is a minimum: eleven digits at width
  // 10 are not cut.
  const Case Cases[] = {
      {0, 1, true, "0"},
      {999, 1, true, "999"},
      {1000, 1, true, "1 000"},
      {99999, 1, true, "99 999"},
      {1234567, 1, true, "1 234 567"},
      {2147483647, 1, true, "2 147 483 647"},
      {-1234, 1, true, "-1 234"},
      {-123, 1, true, "- 123"},
      {1234, 10, false, "      1234"},
      {12345678901, 10, false, "12345678901"},
      {5368709120, 1, true, "5 368 709 120"},
      {INT64_MAX, 1, true, "9 223 372 036 854 775 807"},
      {INT64_MIN, 1, false, "-9223372036854775808"},
      {12, 5, true, "    12"},
      {12, 6, true, "     12"},
      {7, 0, false, "7"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Value);
    EXPECT_EQ(NumToText(C.Value, C.Width, C.Grouping), C.Text);
  }
}

TEST(FileTexts, SizeToText) {
  // The unit changes when the figure would pass 100 000, and division drops the remainder. 100000
  // / 1024 is 97.6 and shows 97; 102400000 is exactly 100 000 Kbytes and stays, while one byte
  // more moves to Mbytes. There is no larger unit, so 4 << 40 shows 4 194 304.
  const std::pair<int64_t, const char*> Cases[] = {
      {0, "0 байт"},
      {99999, "99 999 байт"},
      {100000, "97 Кбайт"},
      {1048576, "1 024 Кбайт"},
      {102400000, "100 000 Кбайт"},
      {102400001, "97 Мбайт"},
      {1073741824, "1 024 Мбайт"},
      {int64_t{100} << 30, "102 400 Мбайт"},
      {int64_t{4} << 40, "4 194 304 Мбайт"},
      {INT64_MAX, "8 796 093 022 207 Мбайт"},
  };
  for (const auto& [Value, Text] : Cases) EXPECT_EQ(SizeToText(Value), Text) << Value;
}

TEST(FileTexts, AttrToText) {
  // Each letter has a fixed place, with a dash when its bit is clear: 0x27 is 0x20 + 0x04 + 0x02 +
  // 0x01 and fills all four. The bits 0x10 and 0x80 have no letter.
  const std::pair<uint32_t, const char*> Cases[] = {
      {0x20, "-a--"}, {0x21, "ra--"}, {0x27, "rahs"}, {0x10, "----"}, {0x80, "----"}, {0x06, "--hs"},
  };
  for (const auto& [Attr, Text] : Cases) EXPECT_EQ(AttrToText(Attr), Text) << Attr;
}

TEST(FileTexts, DateToTextInTheUsersFormats) {
  const char* Locale = std::getenv("LC_ALL");
  // The expected texts are those of the C locale, so any LC_ALL that does not begin with "C" skips
  // the test.
  if (Locale == nullptr || std::string(Locale).rfind("C", 0) != 0) GTEST_SKIP() << "needs LC_ALL=C.UTF-8";
  // Day zero is 30 December 1899. The time is left out at exact midnight, and a date before day
  // zero must still show its time correctly.
  EXPECT_EQ(DateToText(0), "30 Dec 1899");
  EXPECT_EQ(DateToText(EncodeDateTime(2024, 3, 5, 13, 5, 8)), "5 Mar 2024 13:05:08");
  EXPECT_EQ(DateToText(EncodeDateTime(1970, 1, 1, 0, 0, 0)), "1 Jan 1970");
  EXPECT_EQ(DateToText(EncodeDateTime(1850, 6, 1, 0, 0, 2)), "1 Jun 1850 00:00:02");
}

TEST(FileTexts, FormatFileRecord) {
  TFileRecord File;
  File.Name = "photo";
  File.Ext = "jpg";
  File.Size = 1536;
  File.Attr = 0x21;
  TFileFormattedRecord F = FormatFileRecord(File);
  EXPECT_EQ(F.Name, "photo");
  EXPECT_EQ(F.Ext, "jpg");
  EXPECT_EQ(F.SizeText, "1 536");
  EXPECT_EQ(F.AttrText, "ra--");
  EXPECT_EQ(F.DateText, DateToText(0));
  File.Size = int64_t{5} << 30;
  EXPECT_EQ(FormatFileRecord(File).SizeText, "5 368 709 120");

  // A folder shows the constant cFolderSize where a file shows its grouped byte count.
  TFileFormattedRecord Up = FormatFileRecord(UpDirRecord);
  EXPECT_EQ(Up.Name, "..");
  EXPECT_EQ(Up.Ext, "");
  EXPECT_EQ(Up.SizeText, cFolderSize);
  EXPECT_EQ(Up.AttrText, "----");
}

TEST(FileTexts, GetFileImage) {
  struct Case {
    const char* Name;
    const char* Ext;
    uint32_t Attr;
    int Image;
  };
  // Extensions match whatever their case, and unlisted or empty ones share 19. The "тхт" row is in
  // Cyrillic letters and must not match the Latin "txt". The last row shows that the name ".."
  // decides before the attributes do.
  const Case Cases[] = {
      {"a", "txt", faArchive, 20}, {"a", "Txt", faArchive, 20}, {"a", "TXT", faArchive, 20},
      {"a", "mpeg", faArchive, 32}, {"a", "jpeg", faArchive, 19}, {"a", "lnk", faArchive, 19},
      {"a", "", faArchive, 19},     {"a", "reg", faArchive, 35},  {"a", "exe", faArchive, 14},
      {"a", "тхт", faArchive, 19},  {"dir", "", faDirectory, 11}, {"..", "", faDirectory, 10},
      {"..", "", faArchive, 10},
  };
  for (const Case& C : Cases) {
    TFileRecord R;
    R.Name = C.Name;
    R.Ext = C.Ext;
    R.Attr = C.Attr;
    EXPECT_EQ(GetFileImage(R), C.Image) << C.Name << "." << C.Ext;
  }
}

}  // namespace
