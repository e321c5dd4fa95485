// The start folder read ahead of the window: taken by the panels when the
// folder is as it was read, read afresh when anything in it changed or the
// panels show another folder.

#include "PanelFixture.h"
#include "panel/StartListing.h"
#include "Waiting.h"

#include <QTest>

#include <chrono>
#include <thread>

TEST_F(PanelTest, StartFolderReadAheadIsTakenOnlyAsItWasRead) {
  struct TCase {
    const char* What;
    const char* AheadFolder;                  // under C:, as the program would read it
    std::function<void(const fs::path&)> Change;   // made after the reading
    std::vector<std::string> Rows;
    std::string SizeOfA;
  };
  const TCase Cases[] = {
      {"unchanged: taken", "work", [](const fs::path&) {}, {"[..]", "a", "b"}, "1"},
      // A file's new size leaves the folder as it was: the records read ahead stand.
      {"file written: taken", "work", [](const fs::path& W) { std::ofstream(W / "a.txt") << "12345"; },
       {"[..]", "a", "b"}, "1"},
      {"entry made: read afresh", "work", [](const fs::path& W) { std::ofstream(W / "c.txt"); },
       {"[..]", "a", "b", "c"}, "1"},
      {"entry removed: read afresh", "work", [](const fs::path& W) { fs::remove(W / "b.txt"); }, {"[..]", "a"},
       "1"},
      {"another folder: read", "other", [](const fs::path&) {}, {"[..]", "a", "b"}, "1"},
      {"no such folder: read", "gone", [](const fs::path&) {}, {"[..]", "a", "b"}, "1"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const fs::path Work = Base / "c" / "work";
    fs::remove_all(Work);
    fs::create_directories(Work);
    fs::create_directories(Base / "c" / "other");
    std::ofstream(Work / "a.txt") << "1";
    std::ofstream(Work / "b.txt");
    TStartListing Ahead;
    Ahead.Begin((Base / "c" / Case.AheadFolder).string());
    // The folder's times are coarse: a change must come in a later tick than the set-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Case.Change(Work);
    Window = new TfmMorvaleCommander();
    Window->SetStartListing(&Ahead);
    Window->show();
    Window->FormActivate();
    QApplication::processEvents();
    for (TfrFilePanel* P : {&Left(), &Right()}) {
      EXPECT_EQ(Captions(*P), Case.Rows);
      EXPECT_EQ(RowOf(*P, RowNamed(*P, "a", "txt")).SubItems[1], Case.SizeOfA);
    }
    EXPECT_TRUE(Boxes.empty());
    delete Window;
    Window = nullptr;
  }
}

// A small folder already read is set up before the window first paints, so
// that one paint shows the rows; a large one never keeps the window from the
// screen, whose frames come first.
TEST_F(PanelTest, StartFolderReadAheadIsSetUpBeforeThePaintOnlyWhenSmall) {
  for (int Files : {3, 2500}) {
    SCOPED_TRACE(Files);
    const fs::path Work = Base / "c" / "work";
    fs::remove_all(Work);
    fs::create_directories(Work);
    for (int I = 0; I < Files; ++I) std::ofstream(Work / ("f" + std::to_string(I) + ".txt"));
    TStartListing Ahead;
    Ahead.Begin(Work.string());
    WaitUntil([&] { return Ahead.ReadAtMost(Files); });
    ASSERT_TRUE(Ahead.ReadAtMost(Files));
    Window = new TfmMorvaleCommander();
    Window->SetStartListing(&Ahead);
    Window->show();
    EXPECT_EQ(!Left().Path().empty(), Files < 100) << "set up at show";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Right().Path() == "C:\\work\\"; }, 400)) << Right().Path();
    EXPECT_EQ(Captions(Left()).size(), static_cast<size_t>(Files) + 1);
    delete Window;
    Window = nullptr;
  }
}
