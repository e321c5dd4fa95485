/*
 * Translates between drive-letter paths and native directories around one process-wide state: the
 * table, a remembered folder for each letter, and the current directory in the form it was
 * entered. The table loads itself from the mounts on first use unless SetDriveTable has installed
 * one. ExpandWinPath makes a path full, WinToNative then swaps the letter for its root, and
 * NativeToWin goes back through the longest matching root. EnterDirectory records a successful
 * change, and CurrentWinDir checks that record against the real working directory before relying
 * on it.
 */
#include "platform/Drives.h"

#include <cerrno>
#include <cstdio>
#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

namespace {

constexpr std::string_view cNativeBackslash = "\xEF\x81\x9C";   // U+F05C
constexpr std::string_view cNativeColon = "\xEF\x80\xBA";       // U+F03A

struct TDriveState {
  bool Loaded = false;
  bool SystemTable = false;   // read from the mounts, so it may be read again
  std::vector<TDriveEntry> Table;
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

// Compares device and inode, so two spellings of one directory, through a symbolic link for
// instance, match. A path that cannot be examined, the empty one included, matches nothing.
bool SameInode(const std::string& A, const std::string& B) {
  struct stat Sa, Sb;
  return stat(A.c_str(), &Sa) == 0 && stat(B.c_str(), &Sb) == 0 && Sa.st_dev == Sb.st_dev && Sa.st_ino == Sb.st_ino;
}

// The pointer leads into the live table and is good only until the table is replaced.
const TDriveEntry* FindDrive(char Letter) {
  Letter = Upper(Letter);
  for (const TDriveEntry& D : DriveTable())
    if (D.Letter == Letter) return &D;
  return nullptr;
}

// The views point into Path, whose text must outlive them. Empty names are dropped, so doubled,
// leading and trailing separators vanish.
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
      // At the root there is nothing left to drop, so ".." is ignored: the names "..", "a" on C
      // give "C:\a".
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

void ReplaceAll(std::string& Text, std::string_view From, std::string_view To) {
  // The search resumes behind the inserted text, so a replacement is never itself replaced.
  for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size()))
    Text.replace(At, From.size(), To);
}

void EnsureLoaded() {
  if (State().Loaded) return;
  SetDriveTable(DefaultDriveTable());
  // Comes after SetDriveTable, which clears the flag; otherwise RescanDrives would take this table
  // for an installed one and leave it alone.
  State().SystemTable = true;
}

// The roots of the mounted volumes users plug in or mount, in mount order.
std::vector<std::string> MountedVolumes() {
  std::vector<std::string> Volumes;
  FILE* Mounts = setmntent("/proc/self/mounts", "r");
  if (!Mounts) return Volumes;
  // The entry lives in a buffer that the next getmntent call overwrites, so the directory name is
  // copied at once.
  while (mntent* M = getmntent(Mounts))
    if (IsRemovableRoot(M->mnt_dir)) Volumes.emplace_back(M->mnt_dir);
  endmntent(Mounts);
  return Volumes;
}

}  // namespace

std::vector<TDriveEntry> DefaultDriveTable() { return MergeDrives({{'C', "/"}}, MountedVolumes()); }

// With D on /media/a and E on /media/b known, and /media/b and /media/c now mounted, D is dropped,
// E stays, and /media/c takes the freed D.
std::vector<TDriveEntry> MergeDrives(const std::vector<TDriveEntry>& Known, const std::vector<std::string>& Volumes) {
  auto Mounted = [&](const std::string& Root) { return std::find(Volumes.begin(), Volumes.end(), Root) != Volumes.end(); };
  std::vector<TDriveEntry> Table;
  for (const TDriveEntry& D : Known)
    if (D.Letter == 'C' || Mounted(D.Root)) Table.push_back(D);
  for (const std::string& Root : Volumes) {
    bool Listed = false;
    for (const TDriveEntry& D : Table) Listed = Listed || D.Root == Root;
    // A root that already has a letter, or is mounted twice, gets no second one.
    if (Listed) continue;
    char Letter = 'D';
    for (bool Taken = true; Taken && Letter <= 'Z';) {
      Taken = false;
      for (const TDriveEntry& D : Table) Taken = Taken || D.Letter == Letter;
      if (Taken) ++Letter;
    }
    // The letters have run out; the remaining volumes stay unlisted.
    if (Letter > 'Z') break;
    Table.push_back({Letter, Root});
  }
  std::sort(Table.begin(), Table.end(), [](const TDriveEntry& A, const TDriveEntry& B) { return A.Letter < B.Letter; });
  return Table;
}

void RescanDrives() {
  TDriveState& S = State();
  if (!S.Loaded || !S.SystemTable) return;
  std::vector<TDriveEntry> Fresh = MergeDrives(S.Table, MountedVolumes());
  for (const TDriveEntry& Old : S.Table) {
    bool Kept = false;
    // Letter and root must both match: a freed letter may already belong to another volume, where
    // the old remembered folder would mean nothing.
    for (const TDriveEntry& D : Fresh) Kept = Kept || (D.Letter == Old.Letter && D.Root == Old.Root);
    if (!Kept) S.Remembered[Old.Letter - 'A'].clear();
  }
  S.Table = std::move(Fresh);
}

void SetDriveTable(std::vector<TDriveEntry> Table) {
  TDriveState& S = State();
  // Set before NativeToWin below, which reaches EnsureLoaded through DriveTable and would
  // otherwise load the default table from in here.
  S.Loaded = true;
  S.SystemTable = false;
  // NativeToWin expects a "/" right after the root, so trailing slashes go: "/media/a/" becomes
  // "/media/a". A lone "/" stays.
  for (TDriveEntry& D : Table) {
    D.Letter = Upper(D.Letter);
    while (D.Root.size() > 1 && D.Root.back() == '/') D.Root.pop_back();
  }
  S.Table = std::move(Table);
  S.Remembered = {};
  // Needs the new table in place, as it looks up the drive of the working directory there.
  S.Current = NativeToWin(NativeCwd());
  if (!S.Current.empty()) S.Remembered[Upper(S.Current[0]) - 'A'] = S.Current;
}

const std::vector<TDriveEntry>& DriveTable() {
  EnsureLoaded();
  return State().Table;
}

bool IsRemovableRoot(const std::string& Root) {
  return Root.rfind("/media/", 0) == 0 || Root.rfind("/run/media/", 0) == 0 || Root.rfind("/mnt/", 0) == 0;
}

bool DriveReady(char Letter) {
  const TDriveEntry* D = FindDrive(Letter);
  struct stat St;
  return D && stat(D->Root.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

std::string CurrentWinDir() {
  EnsureLoaded();
  TDriveState& S = State();
  // Someone may have changed the working directory behind our back; trust
  // the remembered form only while it still names the same directory.
  std::string Native;
  std::string Cwd = NativeCwd();
  // S.Current starts with a letter, colon and backslash, so expanding it does not call back into
  // this function. While the check holds, a folder entered through a link keeps the link's name
  // instead of the resolved one.
  if (!S.Current.empty() && WinToNative(S.Current + "\\.", Native) && SameInode(Native, Cwd)) return S.Current;
  S.Current = NativeToWin(Cwd);
  return S.Current;
}

std::string RememberedDir(char Letter) {
  EnsureLoaded();
  Letter = Upper(Letter);
  if (Letter < 'A' || Letter > 'Z') return {};
  return State().Remembered[Letter - 'A'];
}

// With "D:\work" remembered, "d:docs\..\x" gets that folder as its base; the names work, docs,
// "..", x then join to "D:\work\x".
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
  if (!FindDrive(Letter)) return {};
  std::vector<std::string_view> Names;
  // Skips the letter and colon of the base, whose names go ahead of the path's own.
  if (!Base.empty()) Names = SplitNames(std::string_view(Base).substr(2), '\\');
  for (std::string_view N : SplitNames(Path, '\\')) Names.push_back(N);
  return JoinWin(Letter, Names);
}

bool WinToNative(std::string_view WinPath, std::string& Native) {
  std::string Full = ExpandWinPath(WinPath);
  if (Full.empty()) return false;
  const TDriveEntry* D = FindDrive(Full[0]);
  if (!D) return false;
  Native = D->Root;
  // Names are converted after the split, so a backslash restored inside a name cannot act as a
  // separator. On failure Native is left as it was.
  for (std::string_view N : SplitNames(std::string_view(Full).substr(3), '\\')) {
    if (Native.back() != '/') Native += '/';
    Native += WinNameToNative(N);
  }
  return true;
}

std::string NativeToWin(std::string_view Native) {
  if (Native.empty() || Native[0] != '/') return {};
  const TDriveEntry* Best = nullptr;
  for (const TDriveEntry& D : DriveTable()) {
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

std::string NativeNameToWin(std::string_view Name) {
  std::string Out;
  Out.reserve(Name.size());
  for (char C : Name) {
    // Working byte by byte is sound, since neither character's byte occurs inside a multi-byte
    // UTF-8 sequence.
    if (C == '\\') Out += cNativeBackslash;
    else if (C == ':') Out += cNativeColon;
    else Out += C;
  }
  return Out;
}

std::string WinNameToNative(std::string_view Name) {
  std::string Out(Name);
  ReplaceAll(Out, cNativeBackslash, "\\");
  ReplaceAll(Out, cNativeColon, ":");
  return Out;
}

std::string DisplayText(std::string_view Text) { return WinNameToNative(Text); }

int EnterDirectory(std::string_view WinPath) {
  std::string Full = ExpandWinPath(WinPath);
  std::string Native;
  if (Full.empty() || !WinToNative(Full, Native)) return ENODEV;
  // A failed change returns here, before the state is touched, so the current and remembered
  // folders stay as they were.
  if (chdir(Native.c_str()) != 0) return errno;
  TDriveState& S = State();
  S.Current = Full;
  S.Remembered[Upper(Full[0]) - 'A'] = Full;
  return 0;
}
