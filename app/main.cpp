#include "app/About.h"
#include "app/Main.h"
#include "panel/StartListing.h"
#include "dialogs/fmAnyMessageU.h"
#include "dialogs/fmErrorDriveU.h"
#include "dialogs/fmNameQueryU.h"
#include "platform/Application.h"
#include "platform/Drives.h"
#include "platform/RunTime.h"

#include <cstdio>

int main(int argc, char** argv) {
  std::string Folder;
  if (int Exit = ParseCommandLine(argc, argv, Folder); Exit >= 0) return Exit;
  // A folder argument is entered before the windows exist, so that both
  // panels start in it as they otherwise start in the working directory.
  char StartDrive = 'C';
  if (!Folder.empty()) {
    const std::string WinFolder = ArgumentPathToWin(Folder);
    if (WinFolder.empty() || !DirectoryExists(WinFolder)) {
      std::fprintf(stderr, "morvale-commander: нет такой папки (no such folder): %s\n", Folder.c_str());
      return 2;
    }
    ChDir(WinFolder);
    if (IOResult() != 0) {
      std::fprintf(stderr, "morvale-commander: нельзя войти в папку (cannot enter the folder): %s\n", Folder.c_str());
      return 2;
    }
    StartDrive = WinFolder[0];
  }
  // Both panels start in the working folder: its reading begins now, while
  // the toolkit starts.
  TStartListing StartListing;
  std::string StartNative;
  if (WinToNative(CurrentWinDir(), StartNative)) StartListing.Begin(StartNative);
  ApplicationInitialize(argc, argv);
  SetApplicationTitle("Morvale Commander v0.95");
  fmMorvaleCommander = new TfmMorvaleCommander();
  fmMorvaleCommander->SetStartDrive(StartDrive);
  fmMorvaleCommander->SetStartListing(&StartListing);
  int Result = ApplicationRun(fmMorvaleCommander);
  // The dialogs are made on first use; those that were go before the window.
  fmAbout.reset();
  fmAnyMessage.reset();
  fmNameQuery.reset();
  fmErrorDrive.reset();
  delete fmMorvaleCommander;
  return Result;
}
