#pragma once
// The word sort: the collator behind CompareText and SortKey. Building it
// from its rules costs several milliseconds of the start, so the build
// makes it once for the locales that tailor nothing of their own, and the
// program opens that ready image; other locales build it from the rules.

#include <unicode/ucol.h>

#include <string>
#include <string_view>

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
// The word sort on top of a locale's rules, built from them; null when ICU
// cannot build it.
UCollator* OpenWordSortFromRules(std::u16string_view LocaleRules);
// The same collator from the image the build made, for locale rules that
// change nothing the word sort keeps; null for other rules, or when this
// ICU does not read the image.
UCollator* OpenReadyWordSort(std::u16string_view LocaleRules);
