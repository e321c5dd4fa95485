#pragma once
// The desktop's trash, as the freedesktop.org trash standard (1.0) lays it
// out, so that other programs list and restore what this one put there.
//
// Entries of the home file system go to the home trash,
// $XDG_DATA_HOME/Trash; entries of another volume go to that volume's own,
// $topdir/.Trash/$uid when $topdir/.Trash is a sticky folder and no link,
// else $topdir/.Trash-$uid. An entry is only ever renamed into a trash on
// its own mount, never copied: a volume without one has no trash.
//
// Each entry gets its info file (the original path, percent-encoded, and
// the deletion date) before it is moved, under a name that neither files/
// nor info/ holds yet; a trashed folder gets a line in the trash's
// directorysizes cache, counted on the pool after the command has ended.

#include "platform/FileTree.h"

#include <string>
#include <string_view>
#include <vector>

// Where the entries of one folder go.
struct TTrashPlace {
  std::string Trash;      // the trash's folder, which holds files/ and info/
  std::string Original;   // the entries' folder as their info files give it: its real
                          // path, or in a volume's trash its path from the top folder
};

// The trash that entries of the native folder Folder go to, made when it
// is missing. False when the volume has none that this user can write
// (read-only, or its top folder not writable), and when Folder itself
// cannot be read.
bool FindTrash(const std::string& Folder, TTrashPlace& Place);

// True when the native path Entry lies directly in the files/ folder of a
// trash: it is a trashed entry, and deleting it again can only be for good.
bool IsTrashed(const std::string& Entry);

// Moves each entry (native paths, all in the folder Place was found for)
// into that trash. An entry is Done once it is in files/ with its info; one that
// could not be moved is left exactly where it was, with no info of its own
// left behind. A cancel takes effect between entries. Trashed, when given,
// gets each entry's path in files/ (empty where it was not moved).
std::vector<TTreeOutcome> TrashEntries(const TTrashPlace& Place, const std::vector<std::string>& Entries,
                                       TProgress& Progress, std::vector<std::string>* Trashed = nullptr);

// A path as an info file keeps it: every byte but the unreserved ones and
// the slash percent-encoded, so that any name, UTF-8 or not, comes back.
std::string EscapedForTrash(std::string_view Path);

// Entries that have left a trash's files/ (moved out, or deleted for good):
// their info files and their lines in directorysizes go too. Paths of
// entries that were in no trash are passed over.
void ForgetTrashed(const std::vector<std::string>& Entries);
