#pragma once
// The application object: start, title, message loop, pending messages.

#include <string>

class QWidget;

// Creates the application (once); sets name, version, description and the
// font mapping of the designs.
void ApplicationInitialize(int& Argc, char** Argv);
void SetApplicationTitle(const std::string& Title);
std::string ApplicationTitle();
int ApplicationRun(QWidget* MainForm);
// Lets the toolkit handle every pending message once (paints included).
void ProcessMessages();
// Centres a window on the screen it is on.
void CenterOnScreen(QWidget* Window);
