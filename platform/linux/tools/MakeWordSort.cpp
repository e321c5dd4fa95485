// Writes the word sort's collator image as a C++ array, for the program to
// open at start instead of building it from the rules.

#include "platform/linux/WordSort.h"

#include <cstdio>
#include <vector>

int main(int Argc, char** Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", Argv[0]);
    return 2;
  }
  UCollator* C = OpenWordSortFromRules(u"");   // the root's rules are empty
  if (C == nullptr) {
    std::fprintf(stderr, "the word sort does not open\n");
    return 1;
  }
  UErrorCode Error = U_ZERO_ERROR;
  const int32_t Length = ucol_cloneBinary(C, nullptr, 0, &Error);
  if (Error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(Error)) return 1;
  Error = U_ZERO_ERROR;
  std::vector<uint8_t> Image(static_cast<size_t>(Length));
  ucol_cloneBinary(C, Image.data(), Length, &Error);
  ucol_close(C);
  if (U_FAILURE(Error)) return 1;
  FILE* Out = std::fopen(Argv[1], "w");
  if (Out == nullptr) return 1;
  // Aligned as ICU reads its data in place.
  std::fprintf(Out, "// Made by MakeWordSort at build time.\nalignas(16) const unsigned char cWordSortImage[] = {");
  for (size_t I = 0; I < Image.size(); ++I) std::fprintf(Out, "%s%u,", I % 24 == 0 ? "\n" : "", Image[I]);
  std::fprintf(Out, "\n};\n");
  return std::fclose(Out) == 0 ? 0 : 1;
}
