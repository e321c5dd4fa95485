/*
 * Tests file names against a mask folded once at construction; each name is folded the same way,
 * so the loop compares plain code points.
 */
#include "platform/Mask.h"

#include "platform/Text.h"

namespace {

// Iterative glob match with single-star backtracking: linear in practice.
bool Match(const std::u32string& Name, const std::u32string& Mask) {
  size_t N = 0, M = 0, StarM = std::u32string::npos, StarN = 0;
  while (N < Name.size()) {
    if (M < Mask.size() && (Mask[M] == U'?' || Mask[M] == Name[N])) {
      ++N, ++M;
    } else if (M < Mask.size() && Mask[M] == U'*') {
      StarM = M++;
      StarN = N;
    } else if (StarM != std::u32string::npos) {
      // Let the last star take one more character and retry: "*ab" on "aab" fails at the second a,
      // then matches from there.
      M = StarM + 1;
      N = ++StarN;
    } else {
      return false;
    }
  }
  while (M < Mask.size() && Mask[M] == U'*') ++M;
  return M == Mask.size();
}

}  // namespace

TNameMask::TNameMask(std::string_view Mask) : FAll(Mask == "*.*"), FMask(FoldedCodePoints(Mask)) {}

bool TNameMask::Matches(std::string_view Name) const { return FAll || Match(FoldedCodePoints(Name), FMask); }
