#pragma once
// What the file system of a destination folder can hold, as far as it can be
// told; for platform/ only. USB sticks and Windows disks are the reason:
// their file systems refuse some names, keep no holes and, for FAT, no file
// of 4 GiB.

#include <cstdint>
#include <string>

struct TVolumeTraits {
  bool WindowsNames = false;   // refuses \ : * ? " < > |, control characters and a trailing dot or space
  bool Holes = true;           // keeps the holes of a sparse file
  bool Modes = true;           // keeps permission bits
  bool Splices = true;         // takes data from sendfile as fast as from write (FUSE does not)
  bool FolderRenames = true;   // a renamed folder keeps its contents (FAT through FUSE loses them)
  int64_t LargestFile = 0;     // the largest file it holds; 0: no limit of its own
};

// Of the file system that the open folder Folder lies on. One that cannot be
// told (a FUSE mount whose device cannot be read) is taken to keep no holes
// and to refuse nothing: its own refusals still show when names are made.
TVolumeTraits VolumeTraitsOf(int Folder);

// Whether a rename keeps the contents of the folder at the native path
// Entry, as far as the file system that holds it tells.
bool RenamesKeepFolders(const std::string& Entry);

// The folder where the mount with this id (statx's stx_mnt_id) is mounted.
bool MountPointOf(uint64_t Id, std::string& Point);

// A name that a file system for Windows may refuse.
bool WindowsMayRefuse(const char* Name);
