#include "platform/Drives.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mntent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>

#include <unicode/utf8.h>

namespace {

constexpr std::string_view cNativeBackslash = "\xEF\x81\x9C";   // U+F05C
constexpr std::string_view cNativeColon = "\xEF\x80\xBA";       // U+F03A
constexpr std::string_view cNativeEscape = "\xEF\x80\xA5";      // U+F025

// Every character of the Windows form's own starts with this byte.
constexpr char cPrivateLead = '\xEF';
constexpr std::string_view cSpecialBytes = "\\:\xEF";

// The length of the character of the Windows form's own (a stand-in or the
// escape) that starts Text, or 0.
size_t PrivateLength(std::string_view Text) {
  for (std::string_view C : {cNativeBackslash, cNativeColon, cNativeEscape})
    if (Text.substr(0, C.size()) == C) return C.size();
  return 0;
}

// "<U+F05C>" for one of the private-use characters above.
std::string PrivateCode(std::string_view Character) {
  const auto C = static_cast<uint8_t>(Character[1]), D = static_cast<uint8_t>(Character[2]);
  const unsigned Code = 0xF000u | ((C & 0x3Fu) << 6) | (D & 0x3Fu);
  char Text[16];
  std::snprintf(Text, sizeof Text, "<U+%04X>", Code);
  return Text;
}

// The length of the valid UTF-8 character that starts Text, or 0.
size_t CharacterLength(std::string_view Text) {
  int32_t Length = 0;
  UChar32 C;
  U8_NEXT(Text.data(), Length, static_cast<int32_t>(std::min<size_t>(Text.size(), 4)), C);
  return C < 0 ? 0 : static_cast<size_t>(Length);
}

// The native form of a Windows-side text, or with Shown the form a user
// reads, where two names never look alike: no font draws the private-use
// characters, so one that a name really holds shows as its code, and a byte
// that is not UTF-8 shows as its value ("<FF>"), not as a replacement
// character that every such byte would share.
std::string Decode(std::string_view Text, bool Shown) {
  auto Plain = [&] {
    if (!Shown) return Text.find(cPrivateLead) == std::string_view::npos;
    return std::all_of(Text.begin(), Text.end(), [](char C) { return static_cast<uint8_t>(C) < 0x80; });
  };
  if (Plain()) return std::string(Text);
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    std::string_view Rest = Text.substr(I);
    if (Rest.substr(0, cNativeEscape.size()) == cNativeEscape) {
      // The escape takes the one character after it literally; a typed
      // escape that escapes nothing stands for itself.
      std::string_view After = Rest.substr(cNativeEscape.size());
      size_t Length = PrivateLength(After);
      std::string_view Real = Length ? After.substr(0, Length) : cNativeEscape;
      Out += Shown ? PrivateCode(Real) : std::string(Real);
      I += cNativeEscape.size() + Length;
    } else if (Rest.substr(0, cNativeBackslash.size()) == cNativeBackslash) {
      Out += '\\';
      I += cNativeBackslash.size();
    } else if (Rest.substr(0, cNativeColon.size()) == cNativeColon) {
      Out += ':';
      I += cNativeColon.size();
    } else if (Shown && static_cast<uint8_t>(Text[I]) >= 0x80) {
      size_t Length = CharacterLength(Rest);
      if (Length == 0) {
        char Code[8];
        std::snprintf(Code, sizeof Code, "<%02X>", static_cast<unsigned>(static_cast<uint8_t>(Text[I])));
        Out += Code;
        Length = 1;
      } else {
        Out += Rest.substr(0, Length);
      }
      I += Length;
    } else {
      Out += Text[I++];
    }
  }
  return Out;
}

// The table is replaced whole and never changed in place, so a reader on
// any thread keeps a consistent one for as long as it holds it. The rest is
// guarded by the lock; the working directory itself changes only on the
// window's thread.
struct TDriveState {
  std::mutex Lock;
  bool Loaded = false;
  bool SystemTable = false;   // read from the mounts, so it may be read again
  TDriveTable Table = std::make_shared<const std::vector<TDriveEntry>>();
  std::array<std::string, 26> Remembered;
  std::string Current;   // Windows form of the working directory, as entered
};

TDriveState& State() {
  static TDriveState S;
  return S;
}

char Upper(char C) { return (C >= 'a' && C <= 'z') ? char(C - 'a' + 'A') : C; }

bool IsLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

std::string NativeCwd() {
  std::unique_ptr<char, decltype(&free)> Cwd(getcwd(nullptr, 0), &free);
  return Cwd ? std::string(Cwd.get()) : std::string();
}

bool SameInode(const std::string& A, const std::string& B) {
  struct stat Sa, Sb;
  return stat(A.c_str(), &Sa) == 0 && stat(B.c_str(), &Sb) == 0 && Sa.st_dev == Sb.st_dev && Sa.st_ino == Sb.st_ino;
}

// The entry of a letter in the given table, which the caller holds.
const TDriveEntry* FindDrive(const TDriveTable& Table, char Letter) {
  Letter = Upper(Letter);
  for (const TDriveEntry& D : *Table)
    if (D.Letter == Letter) return &D;
  return nullptr;
}

std::vector<std::string_view> SplitNames(std::string_view Path, char Separator) {
  std::vector<std::string_view> Names;
  size_t Start = 0;
  while (Start <= Path.size()) {
    size_t End = Path.find(Separator, Start);
    if (End == std::string_view::npos) End = Path.size();
    if (End > Start) Names.push_back(Path.substr(Start, End - Start));
    Start = End + 1;
  }
  return Names;
}

// "X:\a\b" from a drive letter and names, resolving "." and ".." by text.
std::string JoinWin(char Letter, const std::vector<std::string_view>& Names) {
  std::vector<std::string_view> Kept;
  for (std::string_view N : Names) {
    if (N == ".") continue;
    if (N == "..") {
      if (!Kept.empty()) Kept.pop_back();
      continue;
    }
    Kept.push_back(N);
  }
  std::string Out{Upper(Letter), ':', '\\'};
  for (size_t i = 0; i < Kept.size(); ++i) {
    if (i) Out += '\\';
    Out += Kept[i];
  }
  return Out;
}

void EnsureLoaded() {
  {
    std::lock_guard<std::mutex> Lock(State().Lock);
    if (State().Loaded) return;
  }
  SetDriveTable(DefaultDriveTable());
  std::lock_guard<std::mutex> Lock(State().Lock);
  State().SystemTable = true;
}

// The roots of the mounted volumes users plug in or mount, in mount order.
std::vector<std::string> MountedVolumes() {
  std::vector<std::string> Volumes;
  FILE* Mounts = setmntent("/proc/self/mounts", "r");
  if (!Mounts) return Volumes;
  while (mntent* M = getmntent(Mounts))
    if (IsRemovableRoot(M->mnt_dir)) Volumes.emplace_back(M->mnt_dir);
  endmntent(Mounts);
  return Volumes;
}

// Whether a volume is mounted on Root now. Its mount-point folder stays
// when it leaves, empty, on the file system above.
bool VolumeMounted(const std::string& Root) {
  FILE* Mounts = setmntent("/proc/self/mounts", "r");
  if (!Mounts) return true;
  bool Found = false;
  while (mntent* M = getmntent(Mounts))
    if (Root == M->mnt_dir) Found = true;
  endmntent(Mounts);
  return Found;
}

std::string HomeDir() {
  if (const char* Home = std::getenv("HOME"); Home && Home[0] == '/') return Home;
  const passwd* User = getpwuid(getuid());
  return User && User->pw_dir ? std::string(User->pw_dir) : std::string("/");
}

// An absolute native path as a Windows one, resolved by text as a shell
// user reads it; a trailing "/" (a folder meant) stays a trailing "\".
std::string AbsoluteNativeToWin(const std::string& Native) {
  const std::string Normal = std::filesystem::path(Native).lexically_normal().native();
  std::string Win = NativeToWin(Normal);
  if (!Win.empty() && Normal.size() > 1 && Normal.back() == '/' && Win.back() != '\\') Win += '\\';
  return Win;
}

}  // namespace

std::vector<TDriveEntry> DefaultDriveTable() { return MergeDrives({{'C', "/"}}, MountedVolumes()); }

std::vector<TDriveEntry> MergeDrives(const std::vector<TDriveEntry>& Known, const std::vector<std::string>& Volumes) {
  auto Mounted = [&](const std::string& Root) { return std::find(Volumes.begin(), Volumes.end(), Root) != Volumes.end(); };
  std::vector<TDriveEntry> Table;
  for (const TDriveEntry& D : Known)
    if (D.Letter == 'C' || Mounted(D.Root)) Table.push_back(D);
  for (const std::string& Root : Volumes) {
    bool Listed = false;
    for (const TDriveEntry& D : Table) Listed = Listed || D.Root == Root;
    if (Listed) continue;
    char Letter = 'D';
    for (bool Taken = true; Taken && Letter <= 'Z';) {
      Taken = false;
      for (const TDriveEntry& D : Table) Taken = Taken || D.Letter == Letter;
      if (Taken) ++Letter;
    }
    if (Letter > 'Z') break;
    Table.push_back({Letter, Root});
  }
  std::sort(Table.begin(), Table.end(), [](const TDriveEntry& A, const TDriveEntry& B) { return A.Letter < B.Letter; });
  return Table;
}

void RescanDrives() {
  TDriveState& S = State();
  TDriveTable Known;
  {
    std::lock_guard<std::mutex> Lock(S.Lock);
    if (!S.Loaded || !S.SystemTable) return;
    Known = S.Table;
  }
  auto Fresh = std::make_shared<const std::vector<TDriveEntry>>(MergeDrives(*Known, MountedVolumes()));
  std::lock_guard<std::mutex> Lock(S.Lock);
  for (const TDriveEntry& Old : *S.Table) {
    bool Kept = false;
    for (const TDriveEntry& D : *Fresh) Kept = Kept || (D.Letter == Old.Letter && D.Root == Old.Root);
    if (!Kept) S.Remembered[Old.Letter - 'A'].clear();
  }
  S.Table = std::move(Fresh);
}

void SetDriveTable(std::vector<TDriveEntry> Table) {
  TDriveState& S = State();
  for (TDriveEntry& D : Table) {
    D.Letter = Upper(D.Letter);
    while (D.Root.size() > 1 && D.Root.back() == '/') D.Root.pop_back();
  }
  {
    std::lock_guard<std::mutex> Lock(S.Lock);
    S.Loaded = true;
    S.SystemTable = false;
    S.Table = std::make_shared<const std::vector<TDriveEntry>>(std::move(Table));
    S.Remembered = {};
    S.Current.clear();
  }
  const std::string Current = NativeToWin(NativeCwd());
  std::lock_guard<std::mutex> Lock(S.Lock);
  S.Current = Current;
  if (!S.Current.empty()) S.Remembered[Upper(S.Current[0]) - 'A'] = S.Current;
}

TDriveTable DriveTable() {
  EnsureLoaded();
  std::lock_guard<std::mutex> Lock(State().Lock);
  return State().Table;
}

bool IsRemovableRoot(const std::string& Root) {
  return Root.rfind("/media/", 0) == 0 || Root.rfind("/run/media/", 0) == 0 || Root.rfind("/mnt/", 0) == 0;
}

bool DriveReady(char Letter) {
  const TDriveTable Table = DriveTable();
  const TDriveEntry* D = FindDrive(Table, Letter);
  struct stat St;
  return D && stat(D->Root.c_str(), &St) == 0 && S_ISDIR(St.st_mode) &&
         (!IsRemovableRoot(D->Root) || VolumeMounted(D->Root));
}

std::string CurrentWinDir() {
  EnsureLoaded();
  TDriveState& S = State();
  std::string Current;
  {
    std::lock_guard<std::mutex> Lock(S.Lock);
    Current = S.Current;
  }
  // Someone may have changed the working directory behind our back; trust
  // the remembered form only while it still names the same directory.
  std::string Native;
  std::string Cwd = NativeCwd();
  if (!Current.empty() && WinToNative(Current + "\\.", Native) && SameInode(Native, Cwd)) return Current;
  Current = NativeToWin(Cwd);
  std::lock_guard<std::mutex> Lock(S.Lock);
  S.Current = Current;
  return Current;
}

std::string RememberedDir(char Letter) {
  EnsureLoaded();
  Letter = Upper(Letter);
  if (Letter < 'A' || Letter > 'Z') return {};
  std::lock_guard<std::mutex> Lock(State().Lock);
  return State().Remembered[Letter - 'A'];
}

std::string ExpandWinPath(std::string_view Path) {
  if (Path.size() >= 2 && Path[0] == '\\' && Path[1] == '\\') return {};   // no network shares here
  char Letter;
  std::string Base;
  if (Path.size() >= 2 && Path[1] == ':' && IsLetter(Path[0])) {
    Letter = Upper(Path[0]);
    Path.remove_prefix(2);
    if (Path.empty() || Path[0] != '\\') {
      Base = RememberedDir(Letter);
      if (Base.empty()) Base = std::string{Letter, ':', '\\'};
    }
  } else {
    std::string Current = CurrentWinDir();
    if (Current.empty()) return {};
    Letter = Current[0];
    if (Path.empty() || Path[0] != '\\') Base = Current;
  }
  if (!FindDrive(DriveTable(), Letter)) return {};
  std::vector<std::string_view> Names;
  if (!Base.empty()) Names = SplitNames(std::string_view(Base).substr(2), '\\');
  for (std::string_view N : SplitNames(Path, '\\')) Names.push_back(N);
  return JoinWin(Letter, Names);
}

bool WinToNative(std::string_view WinPath, std::string& Native) {
  std::string Full = ExpandWinPath(WinPath);
  if (Full.empty()) return false;
  const TDriveTable Table = DriveTable();
  const TDriveEntry* D = FindDrive(Table, Full[0]);
  if (!D) return false;
  Native = D->Root;
  for (std::string_view N : SplitNames(std::string_view(Full).substr(3), '\\')) {
    if (Native.back() != '/') Native += '/';
    Native += WinNameToNative(N);
  }
  return true;
}

std::string NativeToWin(std::string_view Native) {
  if (Native.empty() || Native[0] != '/') return {};
  const TDriveTable Table = DriveTable();
  const TDriveEntry* Best = nullptr;
  for (const TDriveEntry& D : *Table) {
    std::string_view Root = D.Root;
    bool Holds = Root == "/" || (Native.substr(0, Root.size()) == Root &&
                                 (Native.size() == Root.size() || Native[Root.size()] == '/'));
    if (Holds && (!Best || Root.size() > Best->Root.size())) Best = &D;
  }
  if (!Best) return {};
  std::string_view Rest = Native.substr(Best->Root == "/" ? 0 : Best->Root.size());
  std::string Out{Best->Letter, ':', '\\'};
  bool First = true;
  for (std::string_view N : SplitNames(Rest, '/')) {
    if (!First) Out += '\\';
    Out += NativeNameToWin(N);
    First = false;
  }
  return Out;
}

bool TypedPathToWin(std::string_view Text, std::string& WinPath) {
  std::string Native;
  if (Text.substr(0, 1) == "/") Native = Text;
  else if (Text.substr(0, 2) == "~/") Native = HomeDir() + "/" + std::string(Text.substr(2));
  else {
    WinPath = Text;
    return true;
  }
  WinPath = AbsoluteNativeToWin(Native);
  return !WinPath.empty();
}

std::string ArgumentPathToWin(std::string_view Text) {
  if (Text.size() >= 2 && Text[1] == ':' && IsLetter(Text[0])) return ExpandWinPath(Text);
  if (Text.substr(0, 1) == "/" || Text.substr(0, 2) == "~/") {
    std::string Win;
    return TypedPathToWin(Text, Win) ? Win : std::string();
  }
  return AbsoluteNativeToWin(NativeCwd() + "/" + std::string(Text));
}

// A native name in Windows form: "\\" and ":" become their stand-ins, and
// a stand-in or the escape that the name really holds is written after the
// escape, so that every byte string has its own text and comes back whole.
// Bytes that are not UTF-8 pass as they are.
std::string NativeNameToWin(std::string_view Name) {
  if (Name.find_first_of(cSpecialBytes) == std::string_view::npos) return std::string(Name);
  std::string Out;
  Out.reserve(Name.size());
  for (size_t I = 0; I < Name.size();) {
    if (Name[I] == '\\') {
      Out += cNativeBackslash;
      ++I;
    } else if (Name[I] == ':') {
      Out += cNativeColon;
      ++I;
    } else if (size_t Length = Name[I] == cPrivateLead ? PrivateLength(Name.substr(I)) : 0) {
      Out += cNativeEscape;
      Out += Name.substr(I, Length);
      I += Length;
    } else {
      Out += Name[I++];
    }
  }
  return Out;
}

std::string WinNameToNative(std::string_view Name) { return Decode(Name, false); }

// Separators and colons of a path are themselves, so a whole path converts
// as one name does.
std::string DisplayText(std::string_view Text) { return Decode(Text, true); }

namespace {

// The full Windows path and its native form of a folder on a ready drive;
// ENODEV otherwise.
int ResolveDirectory(std::string_view WinPath, std::string& Full, std::string& Native) {
  Full = ExpandWinPath(WinPath);
  if (Full.empty() || !WinToNative(Full, Native) || !DriveReady(Full[0])) return ENODEV;
  return 0;
}

// "C:\a\b" -> "C:\a" -> "C:\"; false at the root.
bool ParentWinDir(std::string& Dir) {
  const size_t Last = Dir.find_last_of('\\');
  if (Dir.size() <= 3 || Last == std::string::npos) return false;
  Dir.resize(std::max<size_t>(Last, 3));
  return true;
}

}  // namespace

int CheckDirectory(std::string_view WinPath) {
  std::string Full, Native;
  if (int Error = ResolveDirectory(WinPath, Full, Native)) return Error;
  struct stat Info;
  if (stat(Native.c_str(), &Info) != 0) return errno;
  if (!S_ISDIR(Info.st_mode)) return ENOTDIR;
  // As chdir judges it: by the effective user.
  if (faccessat(AT_FDCWD, Native.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

std::string NearestDirectory(std::string_view WinPath) {
  std::string Full = ExpandWinPath(WinPath);
  if (Full.empty()) Full = std::string(WinPath);
  for (std::string Dir = Full; !Dir.empty() && DriveReady(Dir[0]);) {
    if (CheckDirectory(Dir) == 0) return Dir;
    if (!ParentWinDir(Dir)) break;
  }
  // The drive left: its mount point's parents may still be on another drive.
  std::string Native;
  if (WinToNative(Full, Native)) {
    while (Native.size() > 1) {
      const size_t Slash = Native.find_last_of('/');
      if (Slash == std::string::npos) break;
      Native.resize(std::max<size_t>(Slash, 1));
      const std::string Win = NativeToWin(Native);
      if (!Win.empty() && CheckDirectory(Win) == 0) return Win;
    }
  }
  for (const TDriveEntry& Drive : *DriveTable()) {
    const std::string Remembered = RememberedDir(Drive.Letter);
    if (!Remembered.empty() && CheckDirectory(Remembered) == 0) return Remembered;
    const std::string Root{Drive.Letter, ':', '\\'};
    if (CheckDirectory(Root) == 0) return Root;
  }
  return {};
}

int EnterDirectory(std::string_view WinPath) {
  std::string Full, Native;
  if (int Error = ResolveDirectory(WinPath, Full, Native)) return Error;
  if (chdir(Native.c_str()) != 0) return errno;
  TDriveState& S = State();
  std::lock_guard<std::mutex> Lock(S.Lock);
  S.Current = Full;
  S.Remembered[Upper(Full[0]) - 'A'] = Full;
  return 0;
}
