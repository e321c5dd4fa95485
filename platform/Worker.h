#pragma once
// Long work off the window's thread, and the busy cursor.

#include "platform/Progress.h"
#include "platform/Work.h"

#include <functional>

// Runs the job on the pool (see Work.h) and returns when it has ended, with
// 0 or the errno it failed with (ENOMEM when memory ran out). Meanwhile the
// calling thread, when it is the window's, keeps painting and running its
// timers. Without a progress, user input waits until the job is done (keys
// typed ahead still arrive afterwards); with one, user input reaches only a
// modal window that is up (the progress window and its cancel button) and
// is dropped elsewhere. No window can be closed meanwhile.
//
// After a cancel, a job that has stayed for half a second in a stretch it
// declared read-only (TProgress::BeginReadOnly: a read the system does not
// interrupt) is given up: ECANCELED, and its outcome is the job's alone. Any
// other job is waited for to its end, however long, so that nothing that
// can change the user's files goes on behind a closed window. Called on any
// other thread or without an application, the job is simply waited for.
int RunInWorker(const TJobPtr& Job);
// Work with no progress and no cancel: it is always waited for to its end,
// so it may use the caller's frame. Returns as above.
int RunInWorker(std::function<void()> Work);
// True while the window's thread waits in RunInWorker: a timer that would
// start a command or a reload must wait for the work to end.
bool WorkerRunning();
// True while a modal window (a question, a progress window) is up.
bool ModalWindowOpen();

// Marks a stretch of work on the window's thread, such as a reload: once it
// has lasted about 0.3 s, the mouse cursor over the windows is the busy
// cursor until it ends. Stretches nest; the outermost one counts.
class TBusyCursor {
 public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
  // Shows the busy cursor now if the stretch has lasted long enough; waits
  // in RunInWorker do this by themselves.
  static void Check();
};
