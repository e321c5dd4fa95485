#pragma once
// The application's message box and the beep.

#include <functional>
#include <string>

constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_YESNO = 0x04;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Modal, owned by the application; returns the button pressed. With
// MB_YESNO, Yes is the default button, No with MB_DEFBUTTON2.
int ApplicationMessageBox(const std::string& Text, const std::string& Caption, unsigned Flags);
void MessageBeep(unsigned Type);

// Tests answer boxes and count beeps here; an unset hook restores the real one.
using TMessageBoxHook = std::function<int(const std::string& Text, const std::string& Caption, unsigned Flags)>;
void SetMessageBoxHook(TMessageBoxHook Hook);
using TBeepHook = std::function<void(unsigned Type)>;
void SetBeepHook(TBeepHook Hook);
