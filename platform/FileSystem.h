#pragma once
// The system's single-entry copy and move. Neither can lose data: a copy
// writes a temporary file beside the destination and moves it into place
// only when complete; a move never replaces an existing entry; a move to
// another file system copies, flushes, then removes the source.

#include "platform/Progress.h"

#include <string>

// Copies one regular file, keeping its permission bits and modification
// time. With FailIfExists the copy never replaces a destination, not even one
// that appears meanwhile. FIFOs, devices and sockets are refused. On failure
// no partial destination remains.
//
// With a progress, both run in a worker (see RunInWorker) while the caller's
// window keeps painting, report what they write, and stop between chunks
// when it is cancelled: false with errno ECANCELED, and everything as it was
// (a move's source is never removed then). A source that has no data is
// waited for while it can be cancelled; without a progress, a source silent
// for half a minute fails the copy.
bool CopyFileA(const std::string& Source, const std::string& Destination, bool FailIfExists,
               const TProgressPtr& Progress = nullptr);
// Renames or moves a file or folder; fails when the destination exists. A
// file may move to another file system (a copy, flushed to disk, then the
// source removed); a folder only within its own.
bool MoveFileA(const std::string& Source, const std::string& Destination, const TProgressPtr& Progress = nullptr);
