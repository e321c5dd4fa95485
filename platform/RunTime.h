#pragma once
// The run-time library's file, path and text routines. None of them raises.
// The I/O error indicator is the pending error of file-system steps that do
// not report otherwise (ChDir, the metadata read of a listed file): a failed
// step sets it to the system's error number, IOResult reads and clears it.
// Each thread has an indicator of its own.

#include <cstdint>
#include <string>

// Current directories. GetDir gives the directory that the layer remembers
// for a drive (1 = A, 3 = C): a root as "X:\", any other directory without
// a trailing backslash; the working directory when the drive is not ready.
std::string GetDir(int Drive);
void ChDir(const std::string& Path);              // sets the indicator on failure
bool SetCurrentDirectoryA(const std::string& Path);
int IOResult();
void SetInOutRes(int Code);                        // for the layer's own steps

// Existence. A symbolic link counts as what it points to; a dangling one as
// a file, so that it can still be removed.
bool FileExists(const std::string& Path);
bool DirectoryExists(const std::string& Path);

// Single system operations on one entry.
int FileSetAttr(const std::string& Path, uint32_t Attr);   // 0 or errno
bool DeleteFile(const std::string& Path);                   // a link, never its target
bool RemoveDir(const std::string& Path);                    // empty folder or link to one
bool CreateDir(const std::string& Path);
int64_t DiskSize(int Drive);                                // -1 when it cannot be queried
int64_t DiskFree(int Drive);

// Path texts, by the Windows rules ("\" and ":" are separators).
std::string ExtractFileName(const std::string& Path);
std::string ExtractFileExt(const std::string& Path);      // ".txt", dot included
std::string ExtractFileDrive(const std::string& Path);    // "C:" or "\\srv\share"
std::string IncludeTrailingBackslash(const std::string& Path);
std::string ExcludeTrailingBackslash(const std::string& Path);
std::string Trim(const std::string& Text);                // codes 0..32 at both ends
char UpCase(char C);                                       // a..z only
