// The about box's links go to the shell's "open": here a recording handler
// that private XDG folders make the default for web and mail addresses.
#include "app/About.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// Clicks both links, then opens them again from the keyboard, and compares what the handler was
// given with the addresses the box should pass on. The desktop entry, its defaults and the
// environment are set up before the application starts. Handlers run as separate processes, so
// each round polls a record file, which is removed before the next round.
TEST(AboutLinks, ReachTheShell) {
  fs::path Base = fs::temp_directory_path() / ("about-" + std::to_string(getpid()));
  fs::path Record = Base / "opened.txt";
  fs::create_directories(Base / "data" / "applications");
  fs::create_directories(Base / "config");
  // Writes one argument per line and appends, so the two launches of a round add up in one file.
  std::ofstream(Base / "rec") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << Record.string() << "'\n";
  fs::permissions(Base / "rec", fs::perms::owner_all);
  std::ofstream(Base / "data" / "applications" / "recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << (Base / "rec").string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
  std::ofstream(Base / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=recorder.desktop\nx-scheme-handler/mailto=recorder.desktop\n";
  // Before anything reads them: the XDG folders are read once per process.
  setenv("XDG_DATA_HOME", (Base / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (Base / "config").c_str(), 1);
  // A folder that is never created, so system-wide handlers cannot compete with the recorder.
  setenv("XDG_DATA_DIRS", (Base / "none").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (Base / "none").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Static because QApplication needs argc and argv to stay valid as long as it lives.
  static int Argc = 1;
  static char Name[] = "window_tests";
  static char* Argv[] = {Name, nullptr};
  ApplicationInitialize(Argc, Argv);

  int Boxes = 0;
  SetMessageBoxHook([&](const std::string&, const std::string&, unsigned) { return ++Boxes, IDOK; });
  TfmAbout About;
  About.show();
  const std::string Expected = std::string(cAboutSite) + "\nmailto:" + cAboutMail + "\n";
  const auto Opened = [&] {
    std::string Got;
    // At most 200 waits of 25 ms, five seconds; a missing or half-written record just means
    // another pass.
    for (int i = 0; i < 200 && Got.size() < Expected.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::ifstream In(Record);
      Got.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    fs::remove(Record);
    return Got;
  };
  QTest::mouseClick(About.lbSite, Qt::LeftButton);
  QTest::mouseClick(About.lbemail, Qt::LeftButton);
  EXPECT_EQ(Opened(), Expected);
  // From the keyboard: Tab from OK past the text to each link, Enter or Space.
  About.bbOk->setFocus();
  // The focused widget is asked for anew at each step, since the first Tab has already moved it.
  for (int Step = 0; Step < 2; ++Step) QTest::keyClick(About.focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(About.focusWidget(), About.lbSite);
  QTest::keyClick(About.lbSite, Qt::Key_Return);
  QTest::keyClick(About.lbSite, Qt::Key_Tab);
  EXPECT_EQ(About.focusWidget(), About.lbemail);
  QTest::keyClick(About.lbemail, Qt::Key_Space);
  EXPECT_EQ(Opened(), Expected);
  EXPECT_TRUE(About.isVisible()) << "the box stays open";
  EXPECT_EQ(Boxes, 0) << "the box shows no message of its own";
  // The hook holds a reference to Boxes, so it is cleared before that local goes.
  SetMessageBoxHook(nullptr);
  fs::remove_all(Base);
}
