#pragma once
// Drives and paths. The logic sees Windows paths (a letter, a colon,
// backslashes); the layer maps each letter to a native directory through the
// drive table and converts at its boundary. Native names holding "\" or ":"
// travel through Windows paths as the private-use characters U+F05C and
// U+F03A and are shown with their real characters on screen. The mapping is
// one-to-one: a name that really holds U+F05C, U+F03A or the escape U+F025
// has that character written after the escape, so every native byte string
// has a text of its own and comes back from it whole.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct TDriveEntry {
  char Letter;        // upper case, 'A'..'Z'
  std::string Root;   // native directory; "/" or a path without trailing "/"
};
// A drive table is never changed once made: a new one replaces it whole, and
// whoever holds the old one keeps reading it safely, on any thread.
using TDriveTable = std::shared_ptr<const std::vector<TDriveEntry>>;

// By default C: is "/", D: onwards are the mounted volumes under /media,
// /run/media and /mnt in mount-table order.
std::vector<TDriveEntry> DefaultDriveTable();
// The table after volumes came and went: C: and the drives still mounted keep
// their letters, new volumes take the first free letters from D: on.
std::vector<TDriveEntry> MergeDrives(const std::vector<TDriveEntry>& Known, const std::vector<std::string>& Volumes);
// Reads the mount table again when the drive table is the system's own (not
// one a test installed); a drive that left forgets its remembered folder.
void RescanDrives();
// Installs a table (tests install their own) and forgets every remembered
// current directory; the drive that holds the process's working directory
// remembers it.
void SetDriveTable(std::vector<TDriveEntry> Table);
TDriveTable DriveTable();
// A folder where volumes that users plug in or mount are mounted.
bool IsRemovableRoot(const std::string& Root);
// The letter has an entry and its directory is there; a drive under one of
// those folders only while its volume is mounted.
bool DriveReady(char Letter);

// A Windows path as a full one: a relative path is taken in the current
// directory, "X:name" in the drive's remembered directory, "\name" in the
// root of the current drive. "." and ".." are resolved by text, as the user
// navigated, and never climb above a drive's root. No trailing backslash
// except for a root. Empty when the path names no drive of the table.
std::string ExpandWinPath(std::string_view WinPath);
// The native form of ExpandWinPath; false when it names no drive.
bool WinToNative(std::string_view WinPath, std::string& Native);
// The current directory in Windows form, as the user reached it.
std::string CurrentWinDir();
// A native absolute path as a Windows path on the drive with the longest
// root that holds it; empty when no drive holds it.
std::string NativeToWin(std::string_view Native);
// A path as the user types it where a path is asked for: a text that starts
// with "/" or "~/" is native and becomes the Windows path of the drive whose
// root holds it ("." and ".." resolved, a trailing "/" kept as "\"); false
// when no drive holds it. Any other text is a Windows path or a name and is
// given back unchanged.
bool TypedPathToWin(std::string_view Text, std::string& WinPath);
// A folder named on the command line: "X:..." is a Windows path, anything
// else a native one, taken in the working directory when relative. Empty
// when no drive holds it.
std::string ArgumentPathToWin(std::string_view Text);
// One name (no separators) between the two forms. Bytes that are not UTF-8
// pass unchanged both ways.
std::string NativeNameToWin(std::string_view Name);
std::string WinNameToNative(std::string_view Name);
// A Windows-side text as the user should see it: the stand-ins become "\"
// and ":" again, and a private-use character that a name really holds shows
// as its code ("<U+F05C>"), since no font draws it.
std::string DisplayText(std::string_view Text);

// Makes the directory the process's current one and the remembered
// directory of its drive. 0 or the errno (ENODEV when no drive holds it or
// the drive is not ready).
// Only the window's thread changes the working directory: a worker gets
// native paths resolved before it starts.
int EnterDirectory(std::string_view WinPath);
// What EnterDirectory would answer, without entering: the working directory
// and the remembered ones stay as they are.
int CheckDirectory(std::string_view WinPath);
// The folder itself when it can be entered, else its nearest parent that
// can; for a drive that left, the nearest native parent of its folder that
// a ready drive holds; else the remembered directory or the root of the
// first drive that can be entered. Empty when no drive can.
std::string NearestDirectory(std::string_view WinPath);
// The remembered directory of a drive (Windows form, "X:\" for a root);
// empty when none was entered yet.
std::string RememberedDir(char Letter);
