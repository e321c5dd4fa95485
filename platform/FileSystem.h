#pragma once
// The system's single-entry copy and move. Neither can lose data: a copy
// writes a temporary file beside the destination and moves it into place
// only when complete; a move never replaces an existing entry; a move to
// another file system copies, flushes, then removes the source.

#include <string>

// Copies one regular file, keeping its permission bits and modification
// time. With FailIfExists the copy never replaces a destination, not even one
// that appears meanwhile. FIFOs, devices and sockets are refused. On failure
// no partial destination remains.
bool CopyFileA(const std::string& Source, const std::string& Destination, bool FailIfExists);
// Renames or moves a file or folder; fails when the destination exists. A
// file may move to another file system; a folder only within its own.
bool MoveFileA(const std::string& Source, const std::string& Destination);
