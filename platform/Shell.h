#pragma once
// The shell's "open". A program (a regular file with an execute bit that is
// an ELF image or starts with "#!"; one that cannot be read is tried too) is
// started directly (posix_spawn, no shell), in Directory, with Parameters
// split by shell quoting rules and nothing expanded; anything else opens with
// the desktop's associated application through GIO. A bare FileName is looked
// for in Directory first, then on PATH. The result follows the shell's
// convention: above 32 started, otherwise 0, 2 no file, 3 no folder, 5 access,
// 8 memory, 11 bad format, 31 no association. Returns as soon as the program
// has started; a started program inherits no descriptor of ours and never
// becomes a zombie.

#include <string>

constexpr int SW_SHOWNORMAL = 1;

int ShellExecuteA(void* Owner, const std::string& Verb, const std::string& FileName,
                  const std::string& Parameters, const std::string& Directory, int ShowCmd);

// Sets up the process once at start: a write past the file size limit
// fails with EFBIG instead of ending the program, so the copy that made it
// reports it and cleans up. Started programs get the default back.
void PrepareProcessSignals();
