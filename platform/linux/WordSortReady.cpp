#include "platform/linux/WordSort.h"

#include <string_view>

namespace {

#include "WordSortImage.inc"

// Rules that only reorder scripts change nothing here: the word sort puts
// the scripts back in their default order.
bool TailorsNothing(std::u16string_view Rules) {
  size_t I = 0;
  while (I < Rules.size()) {
    const char16_t C = Rules[I];
    if (C == u' ' || C == u'\t' || C == u'\n' || C == u'\r') {
      ++I;
      continue;
    }
    if (Rules.compare(I, 9, u"[reorder ") != 0) return false;
    const size_t End = Rules.find(u']', I);
    if (End == std::u16string_view::npos) return false;
    I = End + 1;
  }
  return true;
}

}  // namespace

UCollator* OpenReadyWordSort(std::u16string_view LocaleRules) {
  if (!TailorsNothing(LocaleRules)) return nullptr;
  // The image is read against the root collator, and refused when this ICU
  // is not the one that wrote it.
  UErrorCode Error = U_ZERO_ERROR;
  UCollator* Root = ucol_open("", &Error);
  UCollator* C = U_SUCCESS(Error) ? ucol_openBinary(cWordSortImage, sizeof cWordSortImage, Root, &Error) : nullptr;
  if (Root != nullptr) ucol_close(Root);
  if (U_FAILURE(Error)) {
    if (C != nullptr) ucol_close(C);
    return nullptr;
  }
  return C;
}
