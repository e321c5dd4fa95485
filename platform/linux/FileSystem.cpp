#include "platform/FileSystem.h"

// The single-entry copy and move: runs of the tree engine for one pair, so
// that one file goes the way a file inside a folder does. Here only the
// Windows paths become native, the run goes to a worker when there is a
// progress, and its outcome becomes a result and an errno.

#include "platform/Drives.h"
#include "platform/FileTree.h"
#include "platform/Worker.h"

#include <cerrno>
#include <new>
#include <string>

namespace {

// The errno of a pair's outcome; 0 when it was done.
int ErrorOf(const std::vector<TTreeOutcome>& Outcomes, const TProgress& Progress) {
  if (Outcomes.empty()) return ENOMEM;
  if (Outcomes[0].Done) return 0;
  if (Outcomes[0].Problems.empty()) return Progress.Cancelled ? ECANCELED : EIO;
  const TTreeProblem& Problem = Outcomes[0].Problems[0];
  switch (Problem.Kind) {
    case TTreeProblem::tpExists: return EEXIST;
    case TTreeProblem::tpSkipped:
    case TTreeProblem::tpBadName:
    case TTreeProblem::tpIntoItself: return EINVAL;
    case TTreeProblem::tpTooLarge: return EFBIG;
    case TTreeProblem::tpNoSpace: return ENOSPC;
    case TTreeProblem::tpPartlyMoved: return ECANCELED;
    case TTreeProblem::tpFailed: break;
  }
  return Problem.Error != 0 ? Problem.Error : EIO;
}

// Runs one pair here, or as a job while the caller's window follows its
// progress; false with errno when it was not done. A run that a cancel gave
// up counts as cancelled.
template <class TRun>
bool RunPair(TRun Run, const TProgressPtr& Progress) {
  try {
    if (!Progress) {
      TProgress Quiet;
      const int Error = ErrorOf(Run(Quiet), Quiet);
      errno = Error;
      return Error == 0;
    }
    using TOutcomes = std::vector<TTreeOutcome>;
    auto Job = MakeJob<TOutcomes>([Run](TJobOf<TOutcomes>& Self) { Self.Outcome = Run(*Self.Progress()); }, Progress);
    if (const int Error = RunInWorker(Job); Error != 0) {
      errno = Error;
      return false;
    }
    const int Error = ErrorOf(Job->Outcome, *Progress);
    errno = Error;
    return Error == 0;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
}

}  // namespace

// The paths are resolved here, on the caller's thread; the worker gets only
// native paths and owns its copies of them.
bool CopyFileA(const std::string& Source, const std::string& Destination, bool FailIfExists,
               const TProgressPtr& Progress) {
  TTreePair Pair;
  if (!WinToNative(Source, Pair.Source) || !WinToNative(Destination, Pair.Destination)) return false;
  TTreeOptions Options;
  Options.Replace = !FailIfExists;
  Options.FollowTopLink = true;
  Options.Unattended = !Progress;
  Options.OneEntry = true;
  return RunPair([Pair, Options](TProgress& P) { return CopyTrees({Pair}, P, Options); }, Progress);
}

bool MoveFileA(const std::string& Source, const std::string& Destination, const TProgressPtr& Progress) {
  TTreePair Pair;
  if (!WinToNative(Source, Pair.Source) || !WinToNative(Destination, Pair.Destination)) return false;
  TTreeOptions Options;
  Options.FoldersAcross = false;
  Options.Unattended = !Progress;
  Options.OneEntry = true;
  return RunPair([Pair, Options](TProgress& P) { return MoveTrees({Pair}, P, Options); }, Progress);
}
