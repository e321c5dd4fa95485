/*
 * Builds a collator from the locale's rules with the word sort's appended, so the later ones win;
 * the caller closes it.
 */
#include "platform/WordSort.h"

#include <string>

UCollator* OpenWordSortFromRules(const char* Locale) {
  UErrorCode Error = U_ZERO_ERROR;
  UCollator* Base = ucol_open(Locale, &Error);
  if (U_FAILURE(Error)) {
    if (Base != nullptr) ucol_close(Base);
    return nullptr;
  }
  int32_t Length = 0;
  const UChar* LocaleRules = ucol_getRules(Base, &Length);
  // Copied because the rules belong to Base, closed next.
  std::u16string Rules(LocaleRules, static_cast<size_t>(Length));
  ucol_close(Base);
  Rules += cWordSortRules;
  UParseError Where;
  // Secondary strength tells accents apart but not case.
  UCollator* C = ucol_openRules(Rules.data(), static_cast<int32_t>(Rules.size()), UCOL_DEFAULT, UCOL_SECONDARY,
                                &Where, &Error);
  // Undoes any script reordering the locale's rules brought in.
  const int32_t DefaultScripts = UCOL_REORDER_CODE_NONE;
  if (U_SUCCESS(Error)) ucol_setReorderCodes(C, &DefaultScripts, 1, &Error);
  if (U_FAILURE(Error)) {
    if (C != nullptr) ucol_close(C);
    return nullptr;
  }
  return C;
}
