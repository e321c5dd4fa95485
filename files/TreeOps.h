#pragma once
// Copy, move and delete of whole entries (files, folders with everything in
// them, links) and of sets of them, on native paths: the panel's commands on
// a folder and on the marked set. Each entry gets an outcome; nothing is
// shown here. The rules of what is kept, refused and taken back are those of
// platform/FileTree.h.

#include "platform/FileTree.h"

#include <cstdint>
#include <string>
#include <vector>

std::vector<TTreeOutcome> CopyEntries(const std::vector<TTreePair>& Pairs, TProgress& Progress);
std::vector<TTreeOutcome> MoveEntries(const std::vector<TTreePair>& Pairs, TProgress& Progress);
std::vector<TTreeOutcome> DeleteEntries(const std::vector<std::string>& Entries, TProgress& Progress);

// Why an entry was not done, as a line of the summary says it; a plain
// failure gives the text of FailCode.
std::string ProblemText(const TTreeProblem& Problem, int32_t FailCode);
