/*
 * Runs tables of texts and dates through the ordering, prefix matching and date functions and
 * compares the results with fixed expectations. Where a result can be reached by two routes, the
 * routes are held against each other: sort keys against direct comparison, the ready collator
 * against one built from rules, file times against the C library's localtime_r. The time zone and
 * the address space limit belong to the whole process, so the tests that change them do so in a
 * child process and the parent only judges its outcome.
 */
#include "platform/Text.h"
#include "platform/linux/WordSort.h"

#include "Limits.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Reduces a comparison result to -1, 0 or 1, since std::string::compare promises only the sign and
// not the size of its result.
int Sign(int V) { return (V > 0) - (V < 0); }

TEST(Collation, CaseInsensitiveLocaleOrder) {
  struct Case {
    const char* A;
    const char* B;
    int Expected;
  };
  const Case Cases[] = {
      {"readme", "README", 0},     {"Ёлка", "ёлка", 0},       {"alpha", "Beta", -1},
      {"Zeta", "alpha", 1},        {"а", "Б", -1},            {"file9", "file10", 1},
      {"!bang", "apple", -1},      {"9lives", "apple", -1},   {"abc", "abcd", -1},
      {"", "a", -1},               {"\xFF", "\xFF", 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.A) + " | " + C.B);
    EXPECT_EQ(Sign(CompareText(C.A, C.B)), C.Expected);
    // Keys are compared as plain bytes and must give the same answer as CompareText. Digits have
    // no numeric value here: file9 sorts after file10 because 9 is greater than 1.
    EXPECT_EQ(Sign(SortKey(C.A).compare(SortKey(C.B))), C.Expected);
  }
}

TEST(Collation, KeysAgreeWithComparisonAndAcrossThreads) {
  const std::vector<std::string> Texts = {"b", "B", "a", "ab", "a-b", "a b", "Яблоко", "яма", "ёж", "Zoo",
                                          "10", "9", "", "\xC3\x28", "\xFF\xFEname", "x.txt", "x_txt", "ß", "ss"};
  // Takes each pair in both orders and each text with itself, so a key order that is right one way
  // only is also noticed.
  for (const std::string& A : Texts)
    for (const std::string& B : Texts) {
      SCOPED_TRACE(A + " | " + B);
      EXPECT_EQ(Sign(SortKey(A).compare(SortKey(B))), Sign(CompareText(A, B)));
    }
  std::vector<std::string> Keys(Texts.size());
  std::vector<std::thread> Threads;
  for (size_t I = 0; I < Texts.size(); ++I) Threads.emplace_back([&, I] { Keys[I] = SortKey(Texts[I]); });
  for (std::thread& T : Threads) T.join();
  for (size_t I = 0; I < Texts.size(); ++I) EXPECT_EQ(Keys[I], SortKey(Texts[I])) << Texts[I];

  // The key goes behind what the buffer already holds, and the returned length counts only the
  // added bytes, not the 6 of "prefix".
  std::string Arena = "prefix";
  size_t Length = AppendSortKey("abc", Arena);
  EXPECT_EQ(Arena.substr(6), SortKey("abc"));
  EXPECT_EQ(Length, Arena.size() - 6);
}

// The image the build made must order exactly as the rules do, and only
// stand in for locales that tailor nothing of their own.
TEST(Collation, ReadyWordSortOrdersAsItsRules) {
  const std::u16string Texts[] = {u"b",    u"B",     u"a-b",  u"ab",   u"a'b",  u"a b",  u"!x",   u"+x",   u"~x",
                                  u"_x",   u"10",    u"9",    u"ёж",   u"Ёж",   u"еж",   u"Яма",  u"zoo",  u"ß",
                                  u"ss",   u"\\x", u"é",    u"e",    u"中文", u"\uFFFD", u""};
  // ucol_getSortKey returns the length of the key including its closing zero, so the resize cuts
  // the 256-byte buffer down to the key itself.
  auto Key = [](UCollator* C, const std::u16string& Text) {
    std::vector<uint8_t> Out(256);
    Out.resize(static_cast<size_t>(ucol_getSortKey(C, Text.data(), static_cast<int32_t>(Text.size()), Out.data(), 256)));
    return Out;
  };
  auto RulesOf = [](const char* Locale) {
    std::u16string Rules;
    EXPECT_TRUE(LocaleRules(Locale, Rules)) << Locale;
    return Rules;
  };
  for (const char* Locale : {"", "ru_RU", "en_US", "bg_BG"}) {
    SCOPED_TRACE(Locale);
    UCollator* Ready = OpenReadyWordSort(RulesOf(Locale));
    UCollator* Rules = OpenWordSortFromRules(RulesOf(Locale));
    ASSERT_NE(Ready, nullptr);
    ASSERT_NE(Rules, nullptr);
    // Equal key bytes are a stronger demand than equal order: they let keys from either collator
    // be mixed in one sort.
    for (const std::u16string& Text : Texts) EXPECT_EQ(Key(Ready, Text), Key(Rules, Text)) << Text.size();
    ucol_close(Ready);
    ucol_close(Rules);
  }
  EXPECT_EQ(OpenReadyWordSort(RulesOf("uk_UA")), nullptr);
  EXPECT_EQ(OpenReadyWordSort(RulesOf("sv_SE")), nullptr);
}

TEST(Collation, FoldedComparisonOfWholeTexts) {
  struct Case {
    const char* A;
    const char* B;
    int Expected;
  };
  // Brackets count as ordinary characters: "[.]" comes after "[..]" because at the third place ']'
  // is greater than '.'. A lone "\xD0" sorts after the whole letter "\xD0\x90", although its bytes
  // are a prefix of it.
  const Case Cases[] = {
      {"ABC", "abc", 0},  {"Я", "я", 0},         {"[x]", "x", -1},   {"[X]", "[x]", 0},
      {"a", "ab", -1},    {"\xFF", "a", 1},      {"\xFF", "\xFE", 1}, {"\xD0", "\xD0\x90", 1},
      {".", "..", -1},    {"[.]", "[..]", 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.A) + " | " + C.B);
    EXPECT_EQ(Sign(CompareTextFolded(C.A, C.B)), C.Expected);
    // Swapping the arguments must flip the sign, and equal texts must stay at 0.
    EXPECT_EQ(Sign(CompareTextFolded(C.B, C.A)), -C.Expected);
  }
}

// A typed start finds a name in any letter case, е for ё and back; a byte
// that is not UTF-8 matches only itself, and a start longer than the text
// never matches.
TEST(Collation, FoldedStartOfAText) {
  const struct {
    const char* Text;
    const char* Start;
    bool Expected;
  } Cases[] = {
      {"Readme.txt", "READ", true}, {"Ёлка", "ел", true},     {"елка", "Ёл", true},  {"ёж", "ЕЖ", true},
      {"Отчёт", "отчет", true},     {"Ёлка", "ё", true},      {"ель", "еле", false}, {"abc", "abd", false},
      {"ab", "abc", false},         {"anything", "", true},   {"", "", true},        {"", "a", false},
      {"\xFFx", "\xFF", true},      {"\xFEx", "\xFF", false}, {"йод", "иод", false}, {"[dir]", "dir", false},
      {"my notes.txt", "MY N", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Text) + " | " + C.Start);
    EXPECT_EQ(StartsTextFolded(C.Text, C.Start), C.Expected);
  }
}

TEST(DateTime, EncodeDecodeRoundTrip) {
  struct Case {
    int Y, M, D, H, N, S;
    double Value;   // NAN: not checked
  };
  // The value counts days from 30 December 1899, with the time as a fraction. Before that day the
  // fraction still runs forward: -1.25 is one day back and then a quarter of a day on, 06:00 on
  // the 29th.
  const Case Cases[] = {
      {1899, 12, 30, 0, 0, 0, 0.0},     {1899, 12, 29, 6, 0, 0, -1.25},   {1900, 1, 1, 12, 0, 0, 2.5},
      {1970, 1, 1, 0, 0, 0, 25569.0},   {1980, 1, 1, 0, 0, 0, 29221.0},   {2024, 2, 29, 23, 59, 58, NAN},
      {1601, 1, 1, 0, 0, 2, NAN},       {2107, 12, 31, 23, 59, 58, NAN},  {9999, 12, 31, 23, 59, 59, NAN},
      {1, 1, 1, 0, 0, 0, NAN},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Y);
    TDateTime Value = EncodeDateTime(C.Y, C.M, C.D, C.H, C.N, C.S);
    if (!std::isnan(C.Value)) {
      EXPECT_DOUBLE_EQ(Value, C.Value);
    }
    int Y, M, D, H, N, S;
    DecodeDateTime(Value, Y, M, D, H, N, S);
    EXPECT_EQ(std::vector<int>({Y, M, D, H, N, S}), std::vector<int>({C.Y, C.M, C.D, C.H, C.N, C.S}));
  }
}

void ExpectLocalTimes(const std::vector<int64_t>& Times) {
  for (int64_t T : Times) {
    SCOPED_TRACE(T);
    // Rounds down to an even second, below zero too, where % gives a negative remainder: for -1 it
    // is -1, then 1 after adding 2, so Even is -2. Plain T % 2 would give 0.
    time_t Even = static_cast<time_t>(T - ((T % 2) + 2) % 2);
    struct tm L;
    ASSERT_NE(localtime_r(&Even, &L), nullptr);
    int Y, M, D, H, N, S;
    DecodeDateTime(FileTimeToDateTime(T), Y, M, D, H, N, S);
    EXPECT_EQ(std::vector<int>({Y, M, D, H, N, S}),
              std::vector<int>({L.tm_year + 1900, L.tm_mon + 1, L.tm_mday, L.tm_hour, L.tm_min, L.tm_sec}));
  }
}

// Summer time starts and ends inside the hours kept per offset; a child
// process takes the zone so that the rest of the tests keep theirs.
TEST(DateTime, OffsetChangesOfAZoneWithSummerTime) {
  // Failed expectations in the child are unknown to the parent, so HasFailure is turned into the
  // exit code. tzset is needed because localtime_r need not read TZ again by itself. The times
  // surround both changes: at 1711846800 Berlin's clocks jump from 02:00 to 03:00, so 1711846799
  // must still give 01:59:58.
  EXPECT_EXIT(
      {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        // Hours no other test asks for, so that nothing is kept from before.
        ExpectLocalTimes({1711846798, 1711846799, 1711846800, 1711850399, 1729990798, 1729990800, 1729987200,
                          1729994399, 868000001});
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DateTime, FileTimesInLocalTimeCutToTwoSeconds) {
  ExpectLocalTimes({0, 1, -1, 315532799, 1700000001, -2208988801, -5000000000, 4102444801});
  // Far beyond any calendar the form can show: held at its ends, never garbage.
  int Y, M, D, H, N, S;
  DecodeDateTime(FileTimeToDateTime(INT64_MAX), Y, M, D, H, N, S);
  EXPECT_EQ(Y, 9999);
  DecodeDateTime(FileTimeToDateTime(INT64_MIN), Y, M, D, H, N, S);
  EXPECT_LE(Y, 1);
}

TEST(DateTime, UserFormatsWithoutZone) {
  const char* Locale = std::getenv("LC_ALL");
  // The expected texts hold only for the C locale; rfind from position 0 tests whether the name
  // begins with "C". The null check comes first because a std::string cannot be made from a null
  // pointer.
  if (Locale == nullptr || std::string(Locale).rfind("C", 0) != 0) GTEST_SKIP() << "needs LC_ALL=C.UTF-8";
  EXPECT_EQ(FormatShortDate(1899, 12, 30), "30 Dec 1899");
  EXPECT_EQ(FormatShortDate(2024, 3, 5), "5 Mar 2024");
  EXPECT_EQ(FormatLongTime(13, 5, 9), "13:05:09");
  EXPECT_EQ(FormatLongTime(0, 0, 0), "00:00:00");
}

// A thread that finds no memory for its collator gives no key rather than a
// key of another kind, which would not order with the other threads' keys.
TEST(Collation, ThreadWithoutRoomForItsCollatorGivesNoKey) {
  MC_SKIP_UNDER_ADDRESS_LIMIT();
  // The first pass only starts this same test again in a child, by its full name, so the string
  // must follow any renaming of the test.
  if (!InChild()) {
    EXPECT_TRUE(PassesInChild("Collation.ThreadWithoutRoomForItsCollatorGivesNoKey"));
    return;
  }
  const std::string Expected = SortKey("Отчёт co-op");
  int Keys = 0, Refused = 0;
  // Tries 0 to 256 KiB of spare address space in steps of 16 KiB, with a new thread each round so
  // that no collator is left over from the round before.
  for (rlim_t Headroom = 0; Headroom <= (rlim_t{256} << 10); Headroom += 16 << 10) {
    std::atomic<int> Step{0};
    std::string Key;
    bool Thrown = false;
    // The thread is created while memory is still free and waits for Step, so the limit meets
    // SortKey and not the creation of the thread.
    std::thread Worker([&] {
      while (Step.load() == 0) std::this_thread::yield();
      try {
        Key = SortKey("Отчёт co-op");
      } catch (const std::bad_alloc&) {
        Thrown = true;
      }
    });
    LimitAddressSpace(Headroom);
    Step = 1;
    // Joining before the limit is lifted keeps the whole attempt under it, and makes Key and
    // Thrown, which are not atomic, readable here.
    Worker.join();
    LimitAddressSpace(RLIM_INFINITY);
    if (Thrown) {
      ++Refused;
    } else {
      ++Keys;
      EXPECT_EQ(Key, Expected) << Headroom;
    }
  }
  // Both outcomes must occur, or the steps never crossed the point where memory runs short and the
  // test proved nothing.
  EXPECT_GT(Refused, 0);
  EXPECT_GT(Keys, 0);
}

}  // namespace
