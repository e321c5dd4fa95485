#pragma once
// File name masks: "*" any run of characters, "?" one character, compared
// without regard to case. "*.*" matches every name, names without a dot too.

#include <string_view>

bool MatchesMask(std::string_view Name, std::string_view Mask);
