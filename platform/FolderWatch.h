#pragma once
// Watching the folder a panel shows. The kernel's inotify reports entries
// made, removed, renamed, written to and touched, and the folder's own
// removal, move or unmounting; the reports are read on the window's thread
// by its event loop. Each names its entry, so a panel can update just
// those names; a watcher that only says "the folder changed" would have it
// read a million entries again for each. Reports the kernel had to drop
// are told as a change of the folder as a whole. One watch per object; a
// new folder replaces the old watch, so nothing is left behind.

#include "platform/Listing.h"

#include <functional>
#include <memory>
#include <string>

// For tests: while refused, no watch can be made, as when the system has
// none left to give.
void RefuseFolderWatches(bool Refuse);

class TFolderWatch {
 public:
  TFolderWatch();
  ~TFolderWatch();
  TFolderWatch(const TFolderWatch&) = delete;
  TFolderWatch& operator=(const TFolderWatch&) = delete;

  // Watches the native folder instead of the one before; the watch of the
  // same folder goes on as it is. Every change made after Watch returns is
  // reported, so a folder watched before it is listed loses nothing made
  // while it is listed. False, and no watch, when the system cannot watch
  // it. Adding a watch makes the kernel walk the entries of the folder it
  // holds in memory (about 50 ms for 300 000), so the watch is added from
  // a thread of its own while the windows repaint (RunInWorker).
  bool Watch(const std::string& NativeDir);
  // As Watch, for a folder about to be listed, without the wait while the
  // folder is quiet: the kernel's pass runs beside the listing. A watch
  // that could not be added shows in Watching. Found is the folder's state
  // from which on nothing is lost: every later change is reported, or
  // InPlaceInTime says it may not be (empty when it cannot be read).
  bool WatchAhead(const std::string& NativeDir, TFolderState& Found);
  // Once the listing is done: waits for a watch ahead, and false when the
  // folder changed before that watch was in place, so that the listing may
  // lack the change and is to be read again.
  bool InPlaceInTime();
  void Stop();
  bool Watching() const;

  // On the window's thread, once per entry a report names: Name is the
  // native name of an entry of the folder that was made, removed, renamed
  // (a rename reports both names) or changed; empty when the report is about
  // the folder as a whole. FolderGone: the folder itself was removed, moved
  // away or unmounted.
  std::function<void(bool FolderGone, const std::string& Name)> OnChange;

 private:
  bool Begin(const std::string& NativeDir, bool Ahead, TFolderState& Found);

  struct TState;
  std::shared_ptr<TState> FState;
};
