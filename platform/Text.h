#pragma once
// Text services of the user's locale: case-insensitive collation by ICU and
// the user's date and time formats. Texts are UTF-8; bytes that are not valid
// UTF-8 collate as replacement characters.

#include <cstdint>
#include <string>
#include <string_view>

// Opening the collation takes a while: this starts it as a job, so that it
// is ready by the time the first listing needs it. Call it on the main
// thread before any other thread sorts or the toolkit starts (it reads the
// locale's settings once, there); later calls do nothing.
void PrepareCollation();
// Locale-aware, case-insensitive word-sort comparison (<0, 0, >0). A name's
// stand-ins for "\\" and ":" compare as the characters they stand for.
int CompareText(std::string_view A, std::string_view B);
// A binary key: memcmp order of two keys equals CompareText order. Safe to
// call from several threads at once. Memory that runs out, for the key or
// for the thread's collator, raises std::bad_alloc: a key of another kind
// would not order with the rest.
std::string SortKey(std::string_view Text);
// Appends the key to Out and returns its length; for keys kept in one arena.
size_t AppendSortKey(std::string_view Text, std::string& Out);
// Case-insensitive comparison of whole texts for the listing order (case
// folding, no locale weights); cheaper than collation.
int CompareTextFolded(std::string_view A, std::string_view B);
// The text's code points, case-folded as CompareTextFolded folds them; a byte
// that is not valid UTF-8 stands for itself, above the Unicode range.
std::u32string FoldedCodePoints(std::string_view Text);
// Whether Text begins with Start, both folded as CompareTextFolded folds
// them and with ё read as е: what a user types to find a name.
bool StartsTextFolded(std::string_view Text, std::string_view Start);

// The date-time form: days since 30 December 1899 plus the time of day as a
// fraction.
using TDateTime = double;
// A file time (seconds since 1970 UTC) in local time, cut to two seconds as a
// DOS time is; any year gives a proper value.
TDateTime FileTimeToDateTime(int64_t UnixSeconds);
void DecodeDateTime(TDateTime Value, int& Year, int& Month, int& Day, int& Hour, int& Minute, int& Second);
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second);
// The user's short date and long time formats.
std::string FormatShortDate(int Year, int Month, int Day);
std::string FormatLongTime(int Hour, int Minute, int Second);
