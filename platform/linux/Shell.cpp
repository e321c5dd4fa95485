#include "platform/Shell.h"

// The shell's "open" on Linux. Programs are started with posix_spawn, never
// through a shell, so nothing the user typed is expanded; documents, folders
// and addresses go to the desktop's associated application through GIO,
// which is loaded the first time one is opened.
//
// The editor name "notepad.exe" is found as the shell finds it: a program of
// that name in Directory or on PATH. Where there is none, the file named by
// Parameters opens in the desktop's default application for text/plain.

#include "platform/Drives.h"
#include "platform/linux/LazyGio.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The shell's codes.
constexpr int cStarted = 42;
constexpr int cOutOfResources = 0;
constexpr int cFileNotFound = 2;
constexpr int cPathNotFound = 3;
constexpr int cAccessDenied = 5;
constexpr int cNoMemory = 8;
constexpr int cBadFormat = 11;
constexpr int cShareViolation = 26;
constexpr int cAssocIncomplete = 27;
constexpr int cNoAssociation = 31;
constexpr int cOtherFailure = 1;

constexpr const char* cEditorName = "notepad.exe";

int CodeOfErrno(int Error) {
  switch (Error) {
    case ENOENT: return cFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return cPathNotFound;
    case EACCES:
    case EPERM: return cAccessDenied;
    case ENOMEM:
    case E2BIG: return cNoMemory;
    case EAGAIN:
    case EMFILE:
    case ENFILE: return cOutOfResources;
    case ENOEXEC:
    case ELIBBAD:
    case EISDIR: return cBadFormat;
    case ETXTBSY: return cShareViolation;
    default: return cOtherFailure;
  }
}

template <typename T, void (*Free)(T*)>
class TGPtr {
 public:
  explicit TGPtr(T* P = nullptr) : FP(P) {}
  TGPtr(const TGPtr&) = delete;
  TGPtr& operator=(const TGPtr&) = delete;
  ~TGPtr() {
    if (FP != nullptr) Free(FP);
  }
  T* Get() const { return FP; }
  T** Out() { return &FP; }

 private:
  T* FP;
};

// Only made once GIO is loaded.
void UnrefObject(void* P) { LoadGio()->ObjectUnref(P); }
void FreeText(char* P) { g_free(P); }
using TGError = TGPtr<GError, g_error_free>;
using TGFree = TGPtr<char, FreeText>;
using TGObject = TGPtr<void, UnrefObject>;

bool IsAbsolute(const std::string& Path) { return !Path.empty() && Path.front() == '/'; }

std::string Join(const std::string& Folder, const std::string& Name) {
  if (IsAbsolute(Name) || Folder.empty()) return Name;
  return Folder.back() == '/' ? Folder + Name : Folder + "/" + Name;
}

std::string WorkingDirectory() {
  char* Cwd = getcwd(nullptr, 0);
  if (Cwd == nullptr) return "/";
  std::string Result(Cwd);
  free(Cwd);
  return Result;
}

std::string Absolute(const std::string& Path) { return IsAbsolute(Path) ? Path : Join(WorkingDirectory(), Path); }

bool IsExecutableFile(const std::string& Path) {
  struct stat Info;
  return stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) && access(Path.c_str(), X_OK) == 0;
}

bool HasExecuteBit(const struct stat& Info) { return (Info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0; }

// An address rather than a path: a scheme of two or more letters before the
// colon, so that "C:" stays a drive.
bool IsAddress(const std::string& Text) {
  const auto Colon = Text.find(':');
  if (Colon == std::string::npos || Colon < 2) return false;
  if (!g_ascii_isalpha(Text[0])) return false;
  for (size_t I = 1; I < Colon; ++I) {
    const char C = Text[I];
    if (!g_ascii_isalnum(C) && C != '+' && C != '-' && C != '.') return false;
  }
  return true;
}

// Code for a path that could not be found: a missing folder on the way is
// "path not found", a missing last name "file not found".
int MissingCode(const std::string& Path, int Error) {
  if (Error != ENOENT) return CodeOfErrno(Error);
  const auto Slash = Path.find_last_of('/');
  if (Slash == std::string::npos || Slash == 0) return cFileNotFound;
  struct stat Info;
  if (stat(Path.substr(0, Slash).c_str(), &Info) != 0) return errno == EACCES ? cAccessDenied : cPathNotFound;
  return S_ISDIR(Info.st_mode) ? cFileNotFound : cPathNotFound;
}

std::string FindOnPath(const std::string& Name) {
  const char* Path = getenv("PATH");
  if (Path == nullptr) return {};
  std::string Entries(Path);
  size_t Start = 0;
  while (Start <= Entries.size()) {
    const size_t End = std::min(Entries.find(':', Start), Entries.size());
    const std::string Folder = Entries.substr(Start, End - Start);
    // An empty entry would mean the process's working directory, which the
    // user does not see; Directory has been searched already.
    if (!Folder.empty()) {
      const std::string Candidate = Join(Folder, Name);
      if (IsExecutableFile(Candidate)) return Candidate;
    }
    Start = End + 1;
  }
  return {};
}

// Waits for one started program so that it never lingers as a zombie. The
// thread exists before the program does, so a program is never started that
// nobody would reap; it learns the process id through a pipe.
class TReaper {
 public:
  bool Start() {
    if (pipe2(FPipe, O_CLOEXEC) != 0) return false;
    pthread_attr_t Attr;
    pthread_attr_init(&Attr);
    pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&Attr, 64 * 1024);
    // The thread must not take signals meant for the user-interface thread.
    sigset_t All, Old;
    sigfillset(&All);
    pthread_sigmask(SIG_SETMASK, &All, &Old);
    pthread_t Thread;
    const int Error = pthread_create(&Thread, &Attr, &Run, reinterpret_cast<void*>(static_cast<intptr_t>(FPipe[0])));
    pthread_sigmask(SIG_SETMASK, &Old, nullptr);
    pthread_attr_destroy(&Attr);
    if (Error != 0) {
      close(FPipe[0]);
      close(FPipe[1]);
      FPipe[0] = FPipe[1] = -1;
      return false;
    }
    return true;
  }

  // Hands over the started program, or nothing (0) when none was started.
  void Hand(pid_t Pid) {
    if (FPipe[1] < 0) return;
    ssize_t Done;
    do Done = write(FPipe[1], &Pid, sizeof Pid);
    while (Done < 0 && errno == EINTR);
    close(FPipe[1]);
    FPipe[1] = -1;
  }

  ~TReaper() { Hand(0); }

 private:
  static void* Run(void* Arg) {
    const int In = static_cast<int>(reinterpret_cast<intptr_t>(Arg));
    pid_t Pid = 0;
    ssize_t Got;
    do Got = read(In, &Pid, sizeof Pid);
    while (Got < 0 && errno == EINTR);
    close(In);
    if (Got == static_cast<ssize_t>(sizeof Pid) && Pid > 0) {
      while (waitpid(Pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    return nullptr;
  }

  int FPipe[2] = {-1, -1};
};

int SpawnProgram(const std::string& Program, const std::vector<std::string>& Arguments, const std::string& Directory) {
  std::vector<char*> Argv;
  Argv.push_back(const_cast<char*>(Program.c_str()));
  for (const std::string& Argument : Arguments) Argv.push_back(const_cast<char*>(Argument.c_str()));
  Argv.push_back(nullptr);

  posix_spawn_file_actions_t Actions;
  if (posix_spawn_file_actions_init(&Actions) != 0) return cNoMemory;
  posix_spawnattr_t Attr;
  if (posix_spawnattr_init(&Attr) != 0) {
    posix_spawn_file_actions_destroy(&Actions);
    return cNoMemory;
  }
  // A program of its own: its own session (it outlives a closed terminal and
  // takes none of our keyboard signals), no input from us, default signal
  // handling and mask, and none of our descriptors beyond the standard ones.
  sigset_t Empty, All;
  sigemptyset(&Empty);
  sigfillset(&All);
  posix_spawnattr_setsigmask(&Attr, &Empty);
  posix_spawnattr_setsigdefault(&Attr, &All);
  posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  int Error = posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  if (Error == 0 && !Directory.empty()) Error = posix_spawn_file_actions_addchdir_np(&Actions, Directory.c_str());
  if (Error == 0) Error = posix_spawn_file_actions_addclosefrom_np(&Actions, 3);

  int Result = cNoMemory;
  if (Error == 0) {
    TReaper Reaper;
    if (!Reaper.Start()) {
      Result = cOutOfResources;
    } else {
      pid_t Pid = 0;
      // glibc reports a failed chdir or exec of the child here, synchronously.
      Error = posix_spawn(&Pid, Program.c_str(), &Actions, &Attr, Argv.data(), environ);
      if (Error == 0) {
        Reaper.Hand(Pid);
        Result = cStarted;
      } else {
        Result = Error == ENOENT ? MissingCode(Program, Error) : CodeOfErrno(Error);
      }
    }
  }
  posix_spawnattr_destroy(&Attr);
  posix_spawn_file_actions_destroy(&Actions);
  return Result;
}

struct TLaunchSetup {
  std::string Directory;
};

// Runs in the child before the application's program replaces it.
void ChangeToDirectory(gpointer Data) {
  const auto* Setup = static_cast<const TLaunchSetup*>(Data);
  if (!Setup->Directory.empty() && chdir(Setup->Directory.c_str()) != 0) _exit(127);
}

int CodeOfLaunchError(const GError* Error) {
  if (Error != nullptr && Error->domain == G_SPAWN_ERROR && Error->code == G_SPAWN_ERROR_NOMEM) return cNoMemory;
  // The association names a program that cannot be started.
  return cAssocIncomplete;
}

// Opens the files (absolute paths; none starts the application alone) with
// the application, in Directory.
// GIO's checked casts would call GObject, which is not linked; the objects
// are of the types named.
int LaunchApp(const TGio& Gio, GAppInfo* App, const std::vector<std::string>& Files, const std::string& Directory) {
  GList* List = nullptr;
  for (auto It = Files.rbegin(); It != Files.rend(); ++It) List = g_list_prepend(List, Gio.FileNewForPath(It->c_str()));
  TGObject Context(Gio.AppLaunchContextNew());
  auto* LaunchContext = static_cast<GAppLaunchContext*>(Context.Get());
  TGError Error;
  gboolean Ok;
  if (Gio.TypeCheckInstanceIsA(reinterpret_cast<GTypeInstance*>(App), Gio.DesktopAppInfoGetType())) {
    GList* Uris = nullptr;
    for (GList* L = List; L != nullptr; L = L->next) Uris = g_list_append(Uris, Gio.FileGetUri(static_cast<GFile*>(L->data)));
    TLaunchSetup Setup{Directory};
    Ok = Gio.DesktopAppInfoLaunchUrisAsManager(reinterpret_cast<GDesktopAppInfo*>(App), Uris, LaunchContext,
                                               G_SPAWN_SEARCH_PATH, &ChangeToDirectory, &Setup, nullptr, nullptr,
                                               Error.Out());
    g_list_free_full(Uris, g_free);
  } else {
    Ok = Gio.AppInfoLaunch(App, List, LaunchContext, Error.Out());
  }
  g_list_free_full(List, Gio.ObjectUnref);
  return Ok ? cStarted : CodeOfLaunchError(Error.Get());
}

enum class THead { Program, Other, Unread };

// What the first bytes of a regular file say: an ELF image or a "#!" script
// is a program. The descriptor is checked again, as the name may have come
// to mean a FIFO or a device since it was looked at.
THead ReadHead(const std::string& Path) {
  const int Fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) return THead::Unread;
  char Head[4] = {};
  size_t Have = 0;
  struct stat Info;
  bool Read = fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode);
  while (Read && Have < sizeof Head) {
    const ssize_t Got = read(Fd, Head + Have, sizeof Head - Have);
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) Read = false;
    if (Got <= 0) break;
    Have += static_cast<size_t>(Got);
  }
  close(Fd);
  if (!Read) return THead::Unread;
  const bool Elf = Have == 4 && std::memcmp(Head, "\x7f" "ELF", 4) == 0;
  const bool Script = Have >= 2 && Head[0] == '#' && Head[1] == '!';
  return Elf || Script ? THead::Program : THead::Other;
}

bool LooksLikeProgram(const std::string& Path) { return ReadHead(Path) == THead::Program; }

// The content type from the name and, for a regular readable file, from its
// first bytes.
std::string GuessContentType(const TGio& Gio, const std::string& Path, const struct stat& Info) {
  if (S_ISDIR(Info.st_mode)) return "inode/directory";
  std::vector<unsigned char> Sample;
  if (S_ISREG(Info.st_mode)) {
    const int Fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd >= 0) {
      Sample.resize(4096);
      const ssize_t Got = read(Fd, Sample.data(), Sample.size());
      Sample.resize(Got > 0 ? static_cast<size_t>(Got) : 0);
      close(Fd);
    }
  }
  TGFree Type(Gio.ContentTypeGuess(Path.c_str(), Sample.empty() ? nullptr : Sample.data(), Sample.size(), nullptr));
  return Type.Get() != nullptr ? Type.Get() : "application/octet-stream";
}

// Without GIO nothing is associated with anything.
int OpenDocument(const std::string& Path, const struct stat& Info, const std::string& Directory) {
  const TGio* Gio = LoadGio();
  TGObject App(Gio != nullptr ? Gio->AppInfoGetDefaultForType(GuessContentType(*Gio, Path, Info).c_str(), FALSE)
                              : nullptr);
  if (App.Get() == nullptr) {
    // A program we may not run is refused as such, not as a document.
    if (S_ISREG(Info.st_mode) && LooksLikeProgram(Path)) return cAccessDenied;
    return cNoAssociation;
  }
  return LaunchApp(*Gio, static_cast<GAppInfo*>(App.Get()), {Absolute(Path)}, Directory);
}

int OpenAddress(const std::string& Address) {
  const TGio* Gio = LoadGio();
  if (Gio == nullptr) return cNoAssociation;
  TGObject Context(Gio->AppLaunchContextNew());
  TGError Error;
  return Gio->AppInfoLaunchDefaultForUri(Address.c_str(), static_cast<GAppLaunchContext*>(Context.Get()), Error.Out())
             ? cStarted
             : cNoAssociation;
}

bool IsRelativeWin(const std::string& Path) {
  if (Path.empty() || Path[0] == '\\') return false;
  return !(Path.size() >= 2 && Path[1] == ':');
}

// A Windows name as typed, with "/" taken as a separator too, in the native
// form; a relative one is taken in Directory.
bool ResolveWin(const std::string& WinDirectory, std::string WinName, std::string& Native) {
  for (char& C : WinName)
    if (C == '/') C = '\\';
  if (!WinDirectory.empty() && IsRelativeWin(WinName)) {
    std::string Base(WinDirectory);
    if (Base.back() != '\\') Base += '\\';
    WinName = Base + WinName;
  }
  return WinToNative(WinName, Native);
}

// The editor of the desktop for the file that Parameters names. Notepad takes
// its whole command line as one file name, so a name with spaces needs no
// quotes; a quoted name is taken as it is quoted.
int OpenInTextEditor(const std::string& Parameters, const std::string& WinDirectory, const std::string& Directory) {
  const TGio* Gio = LoadGio();
  if (Gio == nullptr) return cNoAssociation;
  TGObject App(Gio->AppInfoGetDefaultForType("text/plain", FALSE));
  if (App.Get() == nullptr) return cNoAssociation;
  std::vector<std::string> Files;
  std::string Whole(Parameters);
  while (!Whole.empty() && (Whole.back() == ' ' || Whole.back() == '\t')) Whole.pop_back();
  Whole.erase(0, std::min(Whole.find_first_not_of(" \t"), Whole.size()));
  if (!Whole.empty()) {
    std::vector<std::string> Names{Whole};
    std::string Native;
    struct stat Info;
    if (!ResolveWin(WinDirectory, Whole, Native) || stat(Native.c_str(), &Info) != 0) {
      const std::vector<std::string> Split = SplitCommandLine(Whole);
      if (!Split.empty()) Names = Split;
    }
    for (const std::string& Name : Names) {
      if (!ResolveWin(WinDirectory, Name, Native)) return cPathNotFound;
      Files.push_back(Native);
    }
  }
  return LaunchApp(*Gio, static_cast<GAppInfo*>(App.Get()), Files, Directory);
}

// Directory in native form, or the empty text for none; 0 when it is a
// folder, else the code for it.
int NativeFolder(const std::string& Directory, std::string& Folder) {
  Folder.clear();
  if (Directory.empty()) return 0;
  if (!WinToNative(Directory, Folder)) return cPathNotFound;
  struct stat Info;
  if (stat(Folder.c_str(), &Info) != 0) return errno == EACCES ? cAccessDenied : cPathNotFound;
  return S_ISDIR(Info.st_mode) ? 0 : cPathNotFound;
}

bool IsBareName(const std::string& FileName) { return FileName.find_first_of("\\/:") == std::string::npos; }

// Where FileName leads, as the shell's "open" looks for it: a path as it
// resolves; a bare name in Folder (the working folder when none) when it is
// there, else on PATH, else in Folder still. False when a path does not
// resolve.
bool LocateNamed(const std::string& FileName, const std::string& Directory, const std::string& Folder,
                 std::string& Path) {
  if (!IsBareName(FileName)) return ResolveWin(Directory, FileName, Path);
  const std::string Name = WinNameToNative(FileName);
  Path = Join(Folder.empty() ? WorkingDirectory() : Folder, Name);
  struct stat Probe;
  if (lstat(Path.c_str(), &Probe) != 0) {
    const std::string Found = FindOnPath(Name);
    if (!Found.empty()) Path = Found;
  }
  return true;
}

struct TTerminal {
  std::string Path;
  bool TakesTitle = false;   // -T, which every x-terminal-emulator takes
};

TTerminal FindTerminal() {
  const char* Named = getenv("TERMINAL");
  const std::pair<std::string, bool> Candidates[] = {
      {Named != nullptr ? Named : "", false}, {"x-terminal-emulator", true}, {"xterm", true}};
  for (const auto& [Name, TakesTitle] : Candidates) {
    if (Name.empty()) continue;
    const std::string Path = Name.find('/') != std::string::npos ? (IsExecutableFile(Name) ? Name : "") : FindOnPath(Name);
    if (!Path.empty()) return {Path, TakesTitle};
  }
  return {};
}

// What the terminal runs: the program with its words as separate arguments,
// never re-read by this shell, then the exit code and a wait for Enter, so
// that the window stays until the user has read it. The folder is entered
// again here, as a terminal that hands its window to a running server starts
// elsewhere. With no program the user's own shell starts in the folder.
constexpr const char* cTerminalScript =
    "cd -- \"$1\" && shift && { [ $# -gt 0 ] || exec \"${SHELL:-/bin/sh}\"; \"$@\"; }\n"
    "printf '\\n%s %s\\n' \"Код завершения: $?.\" 'Нажмите Enter, чтобы закрыть окно.'\n"
    "read -r _\n";

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

size_t SkipBlanks(const std::string& Text, size_t At) {
  while (At < Text.size() && IsBlank(Text[At])) ++At;
  return At;
}

// The word that starts at At; At ends on the blank after it, or at the end.
std::string ReadWord(const std::string& Text, size_t& At) {
  std::string Word;
  bool Grouped = false;
  for (; At < Text.size(); ++At) {
    const char C = Text[At];
    if (C == '"' && Grouped && At + 1 < Text.size() && Text[At + 1] == '"') {
      Word += '"';
      ++At;
    } else if (C == '"') {
      Grouped = !Grouped;
    } else if (IsBlank(C) && !Grouped) {
      break;
    } else {
      Word += C;
    }
  }
  return Word;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& Text) {
  std::vector<std::string> Words;
  for (size_t At = SkipBlanks(Text, 0); At < Text.size(); At = SkipBlanks(Text, At)) Words.push_back(ReadWord(Text, At));
  return Words;
}

std::string FirstCommandWord(const std::string& Text, std::string& Rest) {
  size_t At = SkipBlanks(Text, 0);
  std::string Word = ReadWord(Text, At);
  Rest = At < Text.size() ? Text.substr(At + 1) : std::string();
  return Word;
}

std::string QuoteCommandWord(const std::string& Word) {
  if (!Word.empty() && Word.find_first_of(" \t\r\n\"") == std::string::npos) return Word;
  std::string Quoted = "\"";
  for (char C : Word) Quoted += C == '"' ? "\"\"" : std::string(1, C);
  return Quoted + "\"";
}

int ShellExecuteA(void* /*Owner*/, const std::string& Verb, const std::string& FileName,
                  const std::string& Parameters, const std::string& Directory, int /*ShowCmd*/) {
  if (!Verb.empty() && strcasecmp(Verb.c_str(), "open") != 0) return cNoAssociation;
  if (FileName.empty()) return cFileNotFound;
  if (IsAddress(FileName)) return OpenAddress(FileName);

  std::string Folder;
  if (const int Code = NativeFolder(Directory, Folder); Code != 0) return Code;

  std::string Path;
  const std::string Name = WinNameToNative(FileName);
  if (IsBareName(FileName) && strcasecmp(Name.c_str(), cEditorName) == 0) {
    const std::string InFolder = Join(Folder.empty() ? WorkingDirectory() : Folder, Name);
    Path = IsExecutableFile(InFolder) ? InFolder : FindOnPath(Name);
    if (Path.empty()) return OpenInTextEditor(Parameters, Directory, Folder);
  } else if (!LocateNamed(FileName, Directory, Folder, Path)) {
    return cPathNotFound;
  }

  struct stat Info;
  if (stat(Path.c_str(), &Info) != 0) {
    const int Error = errno;
    struct stat Link;
    // A dangling link is there but names nothing.
    if (Error == ENOENT && lstat(Path.c_str(), &Link) == 0) return cFileNotFound;
    return MissingCode(Path, Error);
  }
  // NTFS, exFAT, FAT and SMB volumes give every file the execute bit, so only
  // a file that is also a program is run; one that cannot be read is tried.
  if (S_ISREG(Info.st_mode) && HasExecuteBit(Info) && ReadHead(Path) != THead::Other) {
    if (access(Path.c_str(), X_OK) != 0) return cAccessDenied;
    return SpawnProgram(Absolute(Path), SplitCommandLine(Parameters), Folder);
  }
  if (S_ISREG(Info.st_mode) && access(Path.c_str(), R_OK) != 0) return cAccessDenied;
  return OpenDocument(Path, Info, Folder);
}

int RunInTerminal(const std::string& Directory, const std::string& FileName, const std::string& Parameters) {
  std::string Folder;
  if (const int Code = NativeFolder(Directory, Folder); Code != 0) return Code;
  if (Folder.empty()) Folder = WorkingDirectory();
  const TTerminal Terminal = FindTerminal();
  if (Terminal.Path.empty()) return cFileNotFound;
  std::vector<std::string> Arguments;
  if (Terminal.TakesTitle && !FileName.empty())
    Arguments.insert(Arguments.end(), {"-T", Parameters.empty() ? FileName : FileName + " " + Parameters});
  Arguments.insert(Arguments.end(), {"-e", "/bin/sh", "-c", cTerminalScript, "sh", Folder});
  if (!FileName.empty()) {
    // A name that leads nowhere goes as typed, for the terminal to say so.
    std::string Program;
    Arguments.push_back(LocateNamed(FileName, Directory, Folder, Program) ? Program : FileName);
    for (std::string& Word : SplitCommandLine(Parameters)) Arguments.push_back(std::move(Word));
  }
  return SpawnProgram(Terminal.Path, Arguments, Folder);
}

void PrepareProcessSignals() { signal(SIGXFSZ, SIG_IGN); }
