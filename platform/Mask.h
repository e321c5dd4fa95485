#pragma once
// File name masks: "*" any run of characters, "?" one character, compared
// without regard to case. "*.*" matches every name, names without a dot too.

#include <string>
#include <string_view>

class TNameMask {
 public:
  explicit TNameMask(std::string_view Mask);
  bool Matches(std::string_view Name) const;

 private:
  bool FAll;
  std::u32string FMask;   // case-folded once
};
