#pragma once
// Whole trees on native paths: counting, copying, moving and deleting
// entries with everything inside them. These run in a worker: they touch no
// layer state, only the paths they are given.
//
// Nothing is ever replaced or merged: an entry whose name is taken at the
// destination is skipped. A file is written to a temporary file and given
// its name only when complete, so no file at the destination is ever
// partial, on any file system. Symbolic links are copied as links and never
// followed; FIFOs, sockets and devices are skipped. A folder gets its
// permission bits and times after its contents, so a read-only folder can
// still be filled. Holes stay holes, and names of one file inside a tree
// stay one file. What a destination cannot store of an entry (its owner,
// its bits, finer times) is left out; a name it refuses, a file larger than
// it holds and a set larger than its free space are problems of their own,
// found before anything is written. Trees of any depth are carried with a
// bounded number of open folders.
//
// No routine throws. Every top-level entry gets an outcome: Done when it was
// handled completely, and a problem for each entry inside that was not.
//
// The work of a set spreads over threads of the pool where the file systems
// gain from it (none in user space): the entries of a folder that are no
// folders, and top-level entries that are no folders, go at once. What is
// seen stays that of one thread: folders are made before their entries,
// outcomes come in the order of the set and their problems in one order
// (within a folder, those of its other entries before its folders'), the
// entries of a set end in their order, and the figures are exact.
//
// Progress: each routine first counts what it will carry into FilesTotal
// (every entry that is not a folder) and BytesTotal, then adds to FilesDone
// and BytesDone as it goes. The entry at work is set as its path from the
// folder that holds the top-level entry, in Windows form ("a\b.txt"). A
// cancel takes effect between chunks and between files, and the work then
// takes back what the entry at work made (Step Undo) before it returns.

#include "platform/Progress.h"

#include <cstdint>
#include <string>
#include <vector>

struct TTreeProblem {
  enum TKind : uint8_t {
    tpExists,    // the name is taken at the destination; skipped
    tpSkipped,   // a FIFO, socket or device; skipped
    tpFailed,    // the system refused; Error holds its errno
    tpIntoItself, // a folder into itself or one of its own subfolders
    tpBadName,   // the destination's file system refuses the name
    tpTooLarge,  // the file is larger than the destination's file system holds
    tpNoSpace,   // the set does not fit in the destination's free space
    tpPartlyMoved // a cancel stopped the removal of this source: its copy is whole, part of it stays
  };
  std::string Path;   // native path of the entry at the source
  TKind Kind = tpFailed;
  int Error = 0;
};

struct TTreeOutcome {
  bool Done = false;
  std::vector<TTreeProblem> Problems;
};

// One source and the full native name it gets at the destination.
struct TTreePair {
  std::string Source;
  std::string Destination;
};

// True when Folder is Source itself or lies anywhere inside it.
bool IsInsideTree(const std::string& Source, const std::string& Folder);
// A folder that holds at least one entry; a link to a folder is no folder.
bool IsFolderWithContents(const std::string& Path);

// How a run treats its pairs; the tree commands take the defaults. The
// single-file copy and move are runs of one pair with their own options.
struct TTreeOptions {
  bool Replace = false;          // a copied file may replace a file at its destination
  bool FollowTopLink = false;    // a copy of a link to a file copies that file
  bool FoldersAcross = true;     // a move may carry a folder to another file system
  bool Unattended = false;       // nobody can cancel: a source silent for half a minute fails
  bool OneEntry = false;         // the window shows no entry and file count, and no size for a file that reports none
};

// Copies each source to its destination. Nothing is written when any folder
// would go into itself: every outcome then reports it or nothing. A cancel
// keeps the entries completed before it; of the entry at work it leaves
// nothing (a folder's partial tree is removed, deepest first), and of the
// entries after it nothing is made. Such an entry is not Done and has no
// problems.
std::vector<TTreeOutcome> CopyTrees(const std::vector<TTreePair>& Pairs, TProgress& Progress,
                                    const TTreeOptions& Options = {});
// Moves each source: one rename within a file system; to another, the whole
// tree is copied and flushed to disk, and only then is the source removed,
// each entry only while it is still as it was when it was read. A source
// whose copy failed, or was cancelled, stays whole and its partial copy is
// taken back. A cancel is honoured in every step:
// - while copying, the entries completed before it are still moved
//   (Progress.Finishing is then set) and the rest stay whole;
// - during the flush, which cannot be stopped, it takes effect when the
//   flush ends: every copy is taken back and every source stays;
// - while the sources are removed, the removal stops: the sources not yet
//   begun stay and their copies are taken back, those removed keep their
//   copies, and the one it stopped in keeps its whole copy and the part of
//   it not yet removed (tpPartlyMoved).
// An entry cancelled with nothing of it moved is not Done and has no
// problems.
std::vector<TTreeOutcome> MoveTrees(const std::vector<TTreePair>& Pairs, TProgress& Progress,
                                    const TTreeOptions& Options = {});
// Removes each entry, a folder bottom-up with everything in it, links as
// links. An entry that cannot be removed stops nothing else.
std::vector<TTreeOutcome> DeleteTrees(const std::vector<std::string>& Entries, TProgress& Progress);
