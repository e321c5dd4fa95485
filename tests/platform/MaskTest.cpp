/*
 * Runs a table of masks against names, covering letter case beyond ASCII, backtracking over
 * several stars, and names that are not valid UTF-8.
 */
#include "platform/Mask.h"

#include <gtest/gtest.h>

// "?" takes ж whole but just one byte of invalid text, so "?" fails on "\xff\xfe".
TEST(NameMask, Matching) {
  const struct {
    const char* Mask;
    const char* Name;
    bool Matches;
  } Cases[] = {
      {"*.*", "readme", true},          {"*.*", "", true},
      {"*.txt", "A.TXT", true},         {"*.txt", "a.txt.bak", false},
      {"a?c", "abc", true},             {"a?c", "ac", false},
      {"?.txt", "ж.txt", true},         {"a*b*c", "a-b-b-x-c", true},
      {"a*b*c", "a-b-x", false},        {"ÄBC.*", "äbc.doc", true},
      {"*", "\xff\xfe", true},          {"?", "\xff\xfe", false},
      {"?\xfe", "\xff\xfe", true},      {"report", "report.txt", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Mask) + " / " + C.Name);
    EXPECT_EQ(TNameMask(C.Mask).Matches(C.Name), C.Matches);
  }
}
