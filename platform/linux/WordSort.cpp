/*
 * Reads a locale's collation rules from ICU and builds a collator from such rules with the word
 * sort's own appended; the caller closes it.
 */
#include "platform/linux/WordSort.h"

#include <string>

bool LocaleRules(const char* Locale, std::u16string& Rules) {
  UErrorCode Error = U_ZERO_ERROR;
  UCollator* Base = ucol_open(Locale, &Error);
  if (U_FAILURE(Error)) {
    if (Base != nullptr) ucol_close(Base);
    return false;
  }
  int32_t Length = 0;
  // Own points into the collator's memory, so the rules are copied before ucol_close.
  const UChar* Own = ucol_getRules(Base, &Length);
  Rules.assign(Own, static_cast<size_t>(Length));
  ucol_close(Base);
  return true;
}

UCollator* OpenWordSortFromRules(std::u16string_view LocaleRules) {
  std::u16string Rules(LocaleRules);
  Rules += cWordSortRules;
  UErrorCode Error = U_ZERO_ERROR;
  UParseError Where;
  UCollator* C = ucol_openRules(Rules.data(), static_cast<int32_t>(Rules.size()), UCOL_DEFAULT, UCOL_SECONDARY,
                                &Where, &Error);
  // Set after the build, since the build applies any script order in the locale's rules.
  const int32_t DefaultScripts = UCOL_REORDER_CODE_NONE;
  if (U_SUCCESS(Error)) ucol_setReorderCodes(C, &DefaultScripts, 1, &Error);
  if (U_FAILURE(Error)) {
    if (C != nullptr) ucol_close(C);
    return nullptr;
  }
  return C;
}
