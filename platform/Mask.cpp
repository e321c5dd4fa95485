#include "platform/Mask.h"

#include <QList>
#include <QString>
#include <vector>

namespace {

std::vector<char32_t> Folded(std::string_view Text) {
  QString S = QString::fromUtf8(Text.data(), qsizetype(Text.size())).toCaseFolded();
  std::vector<char32_t> Out;
  for (char32_t C : S.toUcs4()) Out.push_back(C);
  return Out;
}

// Iterative glob match with single-star backtracking: linear in practice.
bool Match(const std::vector<char32_t>& Name, const std::vector<char32_t>& Mask) {
  size_t N = 0, M = 0, StarM = std::string_view::npos, StarN = 0;
  while (N < Name.size()) {
    if (M < Mask.size() && (Mask[M] == U'?' || Mask[M] == Name[N])) {
      ++N, ++M;
    } else if (M < Mask.size() && Mask[M] == U'*') {
      StarM = M++;
      StarN = N;
    } else if (StarM != std::string_view::npos) {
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

bool MatchesMask(std::string_view Name, std::string_view Mask) {
  if (Mask == "*.*") return true;
  return Match(Folded(Name), Folded(Mask));
}
