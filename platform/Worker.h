#pragma once
// Long work off the window's thread, and the busy cursor.

#include "platform/Progress.h"

#include <functional>

// Runs Work on a thread of its own and returns when it has ended. Meanwhile
// the calling thread, when it is the window's, keeps painting and running
// its timers. Without a progress, user input waits until Work is done (keys
// typed ahead still arrive afterwards); with one, user input reaches only a
// modal window that is up (the progress window and its cancel button) and
// is dropped elsewhere. No window can be closed meanwhile. Once the progress
// is cancelled, a Work that does not end within half a second (a read that
// the system does not interrupt) is left to end alone; it must then own
// everything it touches. Returns false when Work was left so. Called on any
// other thread, without an application, or when no thread can be started,
// Work simply runs.
bool RunInWorker(std::function<void()> Work, const TProgressPtr& Progress = nullptr);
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
