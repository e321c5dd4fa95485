#pragma once
// The word sort: the collator behind CompareText and SortKey. Building it
// from its rules costs several milliseconds of the start, so the build
// makes it once for the locales that tailor nothing of their own, and the
// program opens that ready image; other locales build it from the rules.

#include <unicode/ucol.h>

#include <string>

// The word sort of the user's system on top of the locale's own rules. Other
// symbols come before digits and letters, punctuation in code order and then
// + < = >; hyphen and apostrophe weigh only where nothing else differs, as
// accents do; scripts keep the default order, Latin before Cyrillic, even
// where a locale moves its own script first.
inline constexpr char16_t cWordSortRules[] =
    uR"(&[last primary ignorable]<<'-'<<'')"
    uR"(&' '<'!'<'"'<'#'<'$'<'%'<'&'<'('<')'<'*'<','<'.'<'/'<':'<';'<'?'<'@'<'['<\\<']'<'^'<'_'<'`')"
    uR"(<'{'<'|'<'}'<'~'<'+'<'<'<'='<'>')";

// The collation rules of a locale ("" for the root) as ICU tailors them;
// false when ICU cannot open the locale's collator.
bool LocaleRules(const char* Locale, std::u16string& Rules);
// The word sort for a locale, built from the rules; null
// when ICU cannot open it.
UCollator* OpenWordSortFromRules(const char* Locale);
// The same collator from the image the build made, for a locale whose own
// rules change nothing the word sort keeps; null for other locales, or
// when this ICU does not read the image.
UCollator* OpenReadyWordSort(const char* Locale);
