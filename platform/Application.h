#pragma once
// The application object: start, title, message loop.

#include <string>

class QWidget;

// The program's command line, read before any window: --help and --version
// print to standard output, at most one folder may follow. Returns -1 to go
// on, with the folder argument in Folder (empty when none); otherwise the
// exit code, its one line already printed (2 for a bad argument).
int ParseCommandLine(int Argc, char** Argv, std::string& Folder);
// Creates the application (once); sets name, version, description, the font
// mapping of the designs, the font of the look-alike signs in edit boxes and
// the toolkit's own texts in Russian; a write
// past the file size limit then fails instead of ending the program. Without
// a display it prints one line and ends the program with exit code 1.
void ApplicationInitialize(int& Argc, char** Argv);
void SetApplicationTitle(const std::string& Title);
std::string ApplicationTitle();
int ApplicationRun(QWidget* MainForm);
// Centres a window on the screen it is on, the same place at every showing,
// and makes a dialog belong to the main window that ApplicationRun showed.
void CenterOnScreen(QWidget* Window);
