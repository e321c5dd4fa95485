#pragma once
// What the real-window tests share: a command's output, a wait, and an X
// server of their own.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

// The command's output, trailing blanks and newlines cut; its errors dropped.
inline std::string Shell(const std::string& Command) {
  std::string Out;
  if (FILE* P = popen((Command + " 2>/dev/null").c_str(), "r")) {
    char Buffer[256];
    while (fgets(Buffer, sizeof Buffer, P)) Out += Buffer;
    pclose(P);
  }
  while (!Out.empty() && (Out.back() == '\n' || Out.back() == ' ')) Out.pop_back();
  return Out;
}

inline bool WaitFor(const std::function<bool()>& Done,
                    std::chrono::milliseconds Limit = std::chrono::seconds(10)) {
  auto End = std::chrono::steady_clock::now() + Limit;
  while (std::chrono::steady_clock::now() < End) {
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Done();
}

// The program's main window on Display once it shows, as xdotool names it;
// empty when it never did.
inline std::string WaitForMainWindow(const std::string& Display) {
  std::string Found;
  WaitFor([&] {
    Found = Shell("DISPLAY=" + Display + " xdotool search --onlyvisible --name '^Morvale Commander v0.95$'");
    return !Found.empty();
  });
  return Found.substr(0, Found.find('\n'));
}

// Starts Xvfb on a display it picks itself; returns it as ":N", or empty
// when the server did not start. Server is its process, -1 when none.
inline std::string StartXServer(pid_t& Server) {
  Server = -1;
  int Pipe[2];
  if (pipe(Pipe) != 0) return {};
  Server = fork();
  if (Server == 0) {
    dup2(Pipe[1], 3);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  close(Pipe[1]);
  char Number[16] = {};
  const ssize_t Got = Server > 0 ? read(Pipe[0], Number, sizeof Number - 1) : -1;
  close(Pipe[0]);
  if (Got <= 0) return {};
  return ":" + std::string(Number, strcspn(Number, "\n"));
}
