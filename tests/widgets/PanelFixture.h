#pragma once
// A main window over two temporary drives, with the modal dialogs and
// message boxes answered by the test.

#include "app/Main.h"
#include "dialogs/fmErrorDriveU.h"
#include "dialogs/fmNameQueryU.h"
#include "panel/frFilePanelU.h"
#include "platform/Controls.h"
#include "platform/DriveBox.h"
#include "platform/Drives.h"
#include "platform/ListView.h"
#include "platform/MessageBox.h"
#include "TestApp.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// The next name query gets Text and OK, or Cancel; Prompt receives its prompt.
inline void AnswerQuery(std::string Text, bool Ok = true, std::string* Prompt = nullptr, std::string* Proposal = nullptr) {
  WhenModal([=](QWidget* W) {
    auto* Q = qobject_cast<TfmNameQuery*>(W);
    ASSERT_NE(Q, nullptr);
    if (Prompt) *Prompt = Q->lbQueryText->Caption();
    if (Proposal) *Proposal = Q->edQueryData->Text();
    Q->edQueryData->SetText(Text);
    (Ok ? Q->bbOk : Q->bbCancel)->click();
  });
}

// Root reads everything: a test of a refused read runs itself again as an
// ordinary user. True when it did, its result being the child's; the test
// then returns.
inline bool RanAsOrdinaryUser() {
  if (geteuid() != 0) return false;
  const ::testing::TestInfo* Test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string Filter = std::string("--gtest_filter=") + Test->test_suite_name() + "." + Test->name();
  const pid_t Child = fork();
  if (Child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    execl("/proc/self/exe", "widgets_tests", Filter.c_str(), nullptr);
    _exit(4);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "as an ordinary user: " << Status;
  return true;
}

struct TBox {
  std::string Text, Caption;
  unsigned Flags;
};

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    // A folder no other test has, even one that left its own behind.
    std::string Pattern = (fs::temp_directory_path() / "panel-XXXXXX").string();
    ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
    Base = Pattern;
    fs::create_directories(Base / "c" / "work");
    fs::create_directories(Base / "d");
    fs::current_path(Base / "c" / "work");
    SetDriveTable({{'C', (Base / "c").string()}, {'D', (Base / "d").string()}, {'E', (Base / "nodisk").string()}});
    // The home trash of the test's own, beside its drives.
    setenv("XDG_DATA_HOME", (Base / "data").c_str(), 1);
    Boxes.clear();
    Beeps.clear();
    SetMessageBoxHook([this](const std::string& Text, const std::string& Caption, unsigned Flags) {
      Boxes.push_back({Text, Caption, Flags});
      return (Flags & MB_YESNO) ? BoxAnswer : IDOK;
    });
    SetBeepHook([this](unsigned Type) { Beeps.push_back(Type); });
  }
  void TearDown() override {
    delete Window;
    Window = nullptr;
    SetMessageBoxHook(nullptr);
    SetBeepHook(nullptr);
    fs::current_path(fs::temp_directory_path());
    // Folders a test locked must not keep the rest from going.
    std::error_code Ignored;
    fs::permissions(Base, fs::perms::all, fs::perm_options::add, Ignored);
    for (auto It = fs::recursive_directory_iterator(Base, Ignored); It != fs::recursive_directory_iterator();
         It.increment(Ignored))
      if (It->is_directory(Ignored) && !It->is_symlink(Ignored))
        fs::permissions(It->path(), fs::perms::owner_all, fs::perm_options::add, Ignored);
    fs::remove_all(Base, Ignored);
  }

  void File(const fs::path& Relative, size_t Size = 0) {
    std::ofstream(Base / "c" / "work" / Relative) << std::string(Size, 'x');
  }
  void Folder(const fs::path& Relative) { fs::create_directories(Base / "c" / "work" / Relative); }
  fs::path Trashed(const std::string& Name) const { return Base / "data" / "Trash" / "files" / Name; }

  // Starts the window as the program does: both panels list C's current directory.
  void Start() {
    Window = new TfmMorvaleCommander();
    Window->show();
    Window->FormActivate();
    QApplication::processEvents();
  }

  TfrFilePanel& Left() { return *Window->frFilePanelLeft; }
  TfrFilePanel& Right() { return *Window->frFilePanelRight; }

  static TListRow RowOf(TfrFilePanel& P, int Row) { return P.lvFiles->Row(Row); }
  static std::vector<std::string> Captions(TfrFilePanel& P) {
    std::vector<std::string> Out;
    for (int R = 0; R < P.lvFiles->RowCount(); ++R) Out.push_back(P.lvFiles->Row(R).Caption);
    return Out;
  }
  static int RowNamed(TfrFilePanel& P, const std::string& Caption, const std::string& Ext = "") {
    for (int R = 0; R < P.lvFiles->RowCount(); ++R) {
      TListRow Row = P.lvFiles->Row(R);
      if (Row.Caption == Caption && Row.SubItems[0] == Ext) return R;
    }
    return -1;
  }
  static void Cursor(TfrFilePanel& P, int Row) {
    P.lvFiles->SetItemFocused(Row);
    P.lvFiles->SetSelected(Row);
  }
  static void Key(TfrFilePanel& P, uint16_t Code, TShiftState Shift = 0) { P.lvFilesKeyDown(Code, Shift); }

  fs::path Base;
  TfmMorvaleCommander* Window = nullptr;
  std::vector<TBox> Boxes;
  std::vector<unsigned> Beeps;
  int BoxAnswer = IDYES;
};
