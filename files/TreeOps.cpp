/*
 * Passes whole batches of copies, moves and deletions to the tree routines, returns their outcomes
 * unchanged, and words a single problem by its kind.
 */
#include "files/TreeOps.h"

#include "files/FileOps.h"

std::vector<TTreeOutcome> CopyEntries(const std::vector<TTreePair>& Pairs, TProgress& Progress) {
  return CopyTrees(Pairs, Progress);
}

std::vector<TTreeOutcome> MoveEntries(const std::vector<TTreePair>& Pairs, TProgress& Progress) {
  return MoveTrees(Pairs, Progress);
}

std::vector<TTreeOutcome> DeleteEntries(const std::vector<std::string>& Entries, TProgress& Progress) {
  return DeleteTrees(Entries, Progress);
}

std::string ProblemText(const TTreeProblem& Problem, int32_t FailCode) {
  switch (Problem.Kind) {
    case TTreeProblem::tpExists: return "уже существует";
    case TTreeProblem::tpSkipped: return "пропущен";
    case TTreeProblem::tpBadName: return "недопустимое имя на этом диске";
    case TTreeProblem::tpTooLarge: return "файл слишком велик для этого диска";
    case TTreeProblem::tpNoSpace: return "недостаточно места на диске";
    case TTreeProblem::tpPartlyMoved: return "перемещение отменено: копия цела, часть источника осталась на месте";
    // These kinds have no wording of their own and leave the switch, so the caller's FailCode
    // picks the text: foCopyFailed gives the general copy error, while foOk or foCancelled gives
    // an empty string.
    case TTreeProblem::tpFailed:
    case TTreeProblem::tpIntoItself: break;
  }
  return FileErrorText(FailCode);
}
