#pragma once
// Progress and cancel of a long file operation. The thread doing the work
// writes the figures; the window reads them a few times a second and may set
// Cancelled, which the work checks between chunks. Every field may be read
// and written from any thread while the work runs.
//
// An operation takes the progress as a shared pointer (null: none is shown,
// nothing can cancel), so that work a cancel leaves behind on a source that
// does not answer can still write into it after its window is gone.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

enum class TProgressStep {
  Idle,    // nothing written yet (a rename stays here)
  Copy,    // data being written
  Flush,   // the written data being forced to disk; a cancel takes effect when it ends
  Remove,  // a move's sources being removed, each once its copy is on disk
  Undo,    // what the work made being taken back, after a cancel or a failure
};

struct TProgress {
  std::atomic<bool> Cancelled{false};
  std::atomic<TProgressStep> Step{TProgressStep::Idle};
  // Of the whole operation. The work counts what it will carry first and
  // sets the totals, then adds what it writes to BytesDone. A single file
  // that reports no size leaves BytesTotal at -1: the bar is then busy.
  std::atomic<int64_t> BytesDone{0};
  std::atomic<int64_t> BytesTotal{-1};
  // One more for each file in place (or removed, for a delete).
  std::atomic<int64_t> FilesDone{0};
  std::atomic<int64_t> FilesTotal{1};
  // Set by the work when a cancel came too late for some of it: a move
  // still removes the sources of the copies completed before the cancel.
  std::atomic<bool> Finishing{false};

  void Cancel() { Cancelled = true; }

  // A stretch in which the work only reads and writes nothing of the
  // user's (a read of a source that may not answer, data going into a
  // temporary file of its own): the waiting window may give the work up
  // after a cancel instead of waiting for it. EndReadOnly returns false
  // when it was given up meanwhile; the work must then change nothing more
  // and end.
  void BeginReadOnly() {
    int Expected = cWorking;
    FReadState.compare_exchange_strong(Expected, cReadOnly);
  }
  bool EndReadOnly() {
    int Expected = cReadOnly;
    return FReadState.compare_exchange_strong(Expected, cWorking) || Expected != cAbandoned;
  }
  // The window's side: true when the work was in a read-only stretch and
  // is now given up; it then never leaves it.
  bool TryAbandon() {
    int Expected = cReadOnly;
    return FReadState.compare_exchange_strong(Expected, cAbandoned);
  }
  bool Abandoned() const { return FReadState == cAbandoned; }
  // The entry being worked on, as the caller wants it shown.
  void SetEntry(std::string Name) {
    std::lock_guard<std::mutex> Lock(FEntryLock);
    FEntry = std::move(Name);
  }
  std::string Entry() const {
    std::lock_guard<std::mutex> Lock(FEntryLock);
    return FEntry;
  }

 private:
  static constexpr int cWorking = 0, cReadOnly = 1, cAbandoned = 2;
  std::atomic<int> FReadState{cWorking};
  mutable std::mutex FEntryLock;
  std::string FEntry;
};

using TProgressPtr = std::shared_ptr<TProgress>;

// For tests only: called on the working thread after every chunk written,
// after every file done (or removed, or taken back), while a source gives no
// data and as a move's flush starts, so that a test can slow a copy down or hold it. Empty to remove.
void SetProgressTestHook(std::function<void(TProgress&)> Hook);
// Operations call this at each of those points.
void RunProgressTestHook(TProgress& Progress);
