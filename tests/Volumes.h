#pragma once
// Volumes of the kinds users plug in, made from an image in a temporary
// folder for one test or benchmark and gone with it. Mounting needs root and
// the file systems' tools; without them a volume is not available and says
// why, so that a test skips instead of failing.
//
// This machine's kernel has no exFAT or FAT of its own: those and NTFS are
// mounted through FUSE, whose mounts appear a moment after their tool
// returns.

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

enum class TVolumeKind { Tmpfs, Ext4Seconds, Exfat, Ntfs, Fat };

inline const char* VolumeKindName(TVolumeKind Kind) {
  switch (Kind) {
    case TVolumeKind::Tmpfs: return "tmpfs";
    case TVolumeKind::Ext4Seconds: return "ext4_128";
    case TVolumeKind::Exfat: return "exfat";
    case TVolumeKind::Ntfs: return "ntfs";
    case TVolumeKind::Fat: return "fat";
  }
  return "?";
}

class TVolume {
 public:
  TVolume(TVolumeKind Kind, uint64_t Bytes) : FKind(Kind) {
    if (geteuid() != 0) {
      FReason = "mounting a volume needs root";
      return;
    }
    std::string Pattern = (std::filesystem::temp_directory_path() / "mc-volume-XXXXXX").string();
    if (mkdtemp(Pattern.data()) == nullptr) {
      FReason = "no temporary folder";
      return;
    }
    FFolder = Pattern;
    FRoot = FFolder / "mnt";
    const std::string Image = (FFolder / "image").string(), Root = FRoot.string();
    std::filesystem::create_directory(FRoot);
    if (Kind == TVolumeKind::Tmpfs) {
      const std::string Options = "size=" + std::to_string(Bytes);
      if (mount("tmpfs", Root.c_str(), "tmpfs", 0, Options.c_str()) != 0) {
        FReason = "tmpfs: " + std::string(strerror(errno));
        return;
      }
      FMounted = true;
      return;
    }
    const int Fd = open(Image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    const bool Sized = Fd >= 0 && ftruncate(Fd, static_cast<off_t>(Bytes)) == 0;
    if (Fd >= 0) close(Fd);
    if (!Sized) {
      FReason = "no room for the image";
      return;
    }
    switch (Kind) {
      case TVolumeKind::Tmpfs: break;
      case TVolumeKind::Ext4Seconds:
        // Inodes of 128 bytes have no room for sub-second times.
        if (Run({"mkfs.ext4", "-q", "-I", "128", Image}) && Run({"mount", "-o", "loop", Image, Root})) FMounted = true;
        break;
      case TVolumeKind::Exfat:
        // The FUSE driver wants a block device, not a file.
        if (!Run({"mkfs.exfat", Image}) || !Run({"losetup", "-f", "--show", Image}, &FLoop)) break;
        while (!FLoop.empty() && (FLoop.back() == '\n' || FLoop.back() == ' ')) FLoop.pop_back();
        FMounted = Run({"mount.exfat-fuse", FLoop, Root}) && WaitForMount();
        break;
      case TVolumeKind::Ntfs:
        FMounted = Run({"mkntfs", "-F", "-q", Image}) && Run({"ntfs-3g", Image, Root}) && WaitForMount();
        break;
      case TVolumeKind::Fat:
        FMounted = Run({"mkfs.vfat", Image}) && Run({"fusefat", "-o", "rw+", Image, Root}) && WaitForMount();
        break;
    }
  }
  TVolume(const TVolume&) = delete;
  TVolume& operator=(const TVolume&) = delete;
  ~TVolume() {
    if (FMounted) Unmount();
    if (!FLoop.empty()) Run({"losetup", "-d", FLoop});
    std::error_code Ignored;
    // Never into a volume still mounted there.
    if (!FMounted && !FFolder.empty()) std::filesystem::remove_all(FFolder, Ignored);
  }

  bool Available() const { return FMounted; }
  // Why the volume is not available.
  const std::string& Reason() const { return FReason; }
  TVolumeKind Kind() const { return FKind; }
  // The volume's top folder.
  const std::filesystem::path& Root() const { return FRoot; }

 private:
  // Runs a tool to its end, its output kept in Output (or, on a failure, in
  // the reason); true when it ended well.
  bool Run(std::vector<std::string> Arguments, std::string* Output = nullptr) {
    const std::string Tool = Find(Arguments[0]);
    if (Tool.empty()) {
      FReason = Arguments[0] + " is not installed";
      return false;
    }
    const std::string Log = (FFolder / "tool-output").string();
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    std::vector<char*> Argv;
    for (std::string& A : Arguments) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    pid_t Pid = 0;
    int Status = 0;
    const bool Started = posix_spawn(&Pid, Tool.c_str(), &Actions, nullptr, Argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&Actions);
    const bool Ended = Started && waitpid(Pid, &Status, 0) == Pid && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
    std::ostringstream Text;
    Text << std::ifstream(Log).rdbuf();
    if (Output != nullptr) *Output = Text.str();
    if (!Ended) FReason = Arguments[0] + " failed: " + Text.str();
    return Ended;
  }
  // Tools of root live in sbin, which a test's PATH may lack.
  static std::string Find(const std::string& Tool) {
    std::string Path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    Path += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream Folders(Path);
    for (std::string Folder; std::getline(Folders, Folder, ':');)
      if (!Folder.empty() && access((Folder + "/" + Tool).c_str(), X_OK) == 0) return Folder + "/" + Tool;
    return {};
  }
  bool Mounted() const {
    std::ifstream Table("/proc/self/mountinfo");
    for (std::string Line; std::getline(Table, Line);) {
      std::istringstream Fields(Line);
      std::string Id, Parent, Device, Inside, Point;
      if (Fields >> Id >> Parent >> Device >> Inside >> Point && Point == FRoot.string()) return true;
    }
    return false;
  }
  bool WaitForMount() {
    for (int Try = 0; Try < 500; ++Try) {
      if (Mounted()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FReason = "the volume did not appear in the mount table";
    return false;
  }
  // A FUSE volume can stay busy a moment after its last file is closed.
  void Unmount() {
    for (int Try = 0; Try < 100; ++Try) {
      if (umount2(FRoot.c_str(), 0) == 0 || errno == EINVAL || errno == ENOENT) {
        FMounted = Mounted();
        if (!FMounted) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FMounted = umount2(FRoot.c_str(), MNT_DETACH) != 0;
  }

  TVolumeKind FKind;
  std::filesystem::path FFolder, FRoot;
  std::string FLoop, FReason;
  bool FMounted = false;
};
