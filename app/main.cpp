#include "app/About.h"
#include "app/Main.h"
#include "dialogs/fmAnyMessageU.h"
#include "dialogs/fmErrorDriveU.h"
#include "dialogs/fmNameQueryU.h"
#include "platform/Application.h"

int main(int argc, char** argv) {
  ApplicationInitialize(argc, argv);
  SetApplicationTitle("Morvale Commander v0.95");
  fmMorvaleCommander = new TfmMorvaleCommander();
  fmErrorDrive = new TfmErrorDrive();
  fmNameQuery = new TfmNameQuery();
  fmAnyMessage = new TfmAnyMessage();
  fmAbout = new TfmAbout();
  int Result = ApplicationRun(fmMorvaleCommander);
  delete fmAbout;
  delete fmAnyMessage;
  delete fmNameQuery;
  delete fmErrorDrive;
  delete fmMorvaleCommander;
  return Result;
}
