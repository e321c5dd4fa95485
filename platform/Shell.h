#pragma once
// The shell's "open". A program (a regular file with an execute bit that is
// an ELF image or starts with "#!"; one that cannot be read is tried too) is
// started directly (posix_spawn, no shell), in Directory, with Parameters
// split into words as SplitCommandLine splits them; anything else opens with
// the desktop's associated application through GIO. A bare FileName is looked
// for in Directory first, then on PATH. The result follows the shell's
// convention: above 32 started, otherwise 0, 2 no file, 3 no folder, 5 access,
// 8 memory, 11 bad format, 31 no association. Returns as soon as the program
// has started; a started program inherits no descriptor of ours and never
// becomes a zombie.

#include <string>
#include <vector>

constexpr int SW_SHOWNORMAL = 1;

int ShellExecuteA(void* Owner, const std::string& Verb, const std::string& FileName,
                  const std::string& Parameters, const std::string& Directory, int ShowCmd);

// The words of a command line, as typed: blanks (space, tab, CR, LF) part
// them, and a double quote opens a group, up to the next double quote, in
// which blanks are plain; inside a group "" stands for one ". Nothing else is
// special: #, \, $, *, ; and ' are plain characters. A group still open at
// the end of the text ends there; "" on its own is one empty word.
std::vector<std::string> SplitCommandLine(const std::string& Text);
// The first word of Text as SplitCommandLine gives it, and in Rest the text
// after it, less the one blank that ends it.
std::string FirstCommandWord(const std::string& Text, std::string& Rest);
// Word written so that SplitCommandLine gives it back as one word, unchanged:
// as it is when nothing in it is special, otherwise in a quoted group.
std::string QuoteCommandWord(const std::string& Word);

// Runs a program in a terminal window of the desktop that stays open until
// the user closes it: $TERMINAL, else x-terminal-emulator, else xterm, each
// started in Directory with "-e" and then the command as separate arguments.
// FileName is found as ShellExecuteA finds a program (in Directory, then on
// PATH) and gets the words of Parameters as SplitCommandLine splits them; the
// shell in the window only runs them as they are ("$@") and waits for Enter.
// With no FileName the user's shell starts in Directory. Result as
// ShellExecuteA's: above 32 the terminal started; 2 no terminal was found;
// 3 or 5 Directory is missing or closed.
int RunInTerminal(const std::string& Directory, const std::string& FileName, const std::string& Parameters);

// Sets up the process once at start: a write past the file size limit
// fails with EFBIG instead of ending the program, so the copy that made it
// reports it and cleans up. Started programs get the default back.
void PrepareProcessSignals();
