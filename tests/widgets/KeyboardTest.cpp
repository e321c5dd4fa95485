// Keys for what the mouse reaches: typing into the command line, the drive
// lists, the panel's menu, the reload and the quick search.
#include "PanelFixture.h"

#include "platform/FolderWatch.h"
#include "platform/Menu.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QTest>

namespace {

// A key as the display sends it: a letter's key code is its upper case, and
// the text is what it types.
void Press(QWidget* Target, QChar C, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
  const auto Code = static_cast<Qt::Key>(C.isLetter() ? C.toUpper().unicode() : C.unicode());
  QTest::sendKeyEvent(QTest::Click, Target, Code, QString(C), Modifiers);
}

// Each character goes where the focus is when it is typed.
void TypeText(QWidget* Window, const QString& Text) {
  for (const QChar C : Text) Press(FocusIn(Window), C);
}

std::string Focused(TfrFilePanel& P) { return P.lvFiles->Row(P.lvFiles->ItemFocused()).Caption; }

// Watches refused for the test's length: only a reload shows a change.
struct TNoWatches {
  TNoWatches() { RefuseFolderWatches(true); }
  ~TNoWatches() { RefuseFolderWatches(false); }
};

class KeyboardTest : public PanelTest {
 protected:
  void TearDown() override {
    SetMenuHook(nullptr);
    PanelTest::TearDown();
  }
  void StartActive() {
    Start();
    QApplication::setActiveWindow(Window);
    Right().Activate();
    ASSERT_TRUE(Right().lvFiles->hasFocus());
  }
  QLineEdit* Line() { return Window->cmbxCommand->lineEdit(); }
};

}  // namespace

// What a key types goes on at the command line's cursor and the focus goes
// with it; the panel's own keys and the keys with Ctrl or Alt stay in the
// panel. Esc comes back to the panel that was active, the line as it was.
TEST_F(KeyboardTest, TypingInAPanelGoesToTheCommandLine) {
  File("a.txt");
  StartActive();
  const struct {
    const char* What;
    QChar Char;
    Qt::KeyboardModifiers Modifiers;
    const char* Line;   // what the line holds after the key
  } Cases[] = {
      {"a letter", 'x', Qt::NoModifier, "ls x"},
      {"a capital", 'Q', Qt::ShiftModifier, "ls Q"},
      {"a Cyrillic letter", QChar(0x0416), Qt::NoModifier, "ls Ж"},
      {"the main keyboard's minus", '-', Qt::NoModifier, "ls -"},
      {"a dot", '.', Qt::NoModifier, "ls ."},
      {"a keypad digit", '7', Qt::KeypadModifier, "ls 7"},
      {"space marks", ' ', Qt::NoModifier, nullptr},
      {"the keypad's star", '*', Qt::KeypadModifier, nullptr},
      {"Ctrl with a letter", 'x', Qt::ControlModifier, nullptr},
      {"Alt with a letter", 'x', Qt::AltModifier, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    Right().Activate();
    Window->cmbxCommand->SetText("ls ");
    Press(Right().lvFiles, C.Char, C.Modifiers);
    if (C.Line) {
      EXPECT_EQ(Window->cmbxCommand->Text(), C.Line);
      EXPECT_TRUE(Window->cmbxCommand->hasFocus());
      EXPECT_EQ(Line()->selectedText(), "");
    } else {
      EXPECT_EQ(Window->cmbxCommand->Text(), "ls ");
      EXPECT_TRUE(Right().lvFiles->hasFocus());
    }
    EXPECT_TRUE(Right().Active());
  }
  EXPECT_EQ(Right().MarkedCount(), 0) << "space on [..] marks nothing, and no more than once";

  // The keypad's plus asks for its mask, as before.
  std::string Prompt;
  AnswerQuery("*.*", false, &Prompt);
  Press(Right().lvFiles, '+', Qt::KeypadModifier);
  EXPECT_EQ(Prompt, "Выделить файлы:");
  EXPECT_EQ(Window->cmbxCommand->Text(), "ls ");
  QApplication::setActiveWindow(Window);

  // Esc keeps the line; what is typed next goes on where its cursor stood.
  Window->cmbxCommand->SetText("cp  b");
  Window->cmbxCommand->setFocus();
  Line()->setCursorPosition(3);
  QTest::keyClick(Window->cmbxCommand, Qt::Key_Escape);
  EXPECT_TRUE(Right().lvFiles->hasFocus());
  EXPECT_TRUE(Right().Active());
  EXPECT_EQ(Window->cmbxCommand->Text(), "cp  b");
  TypeText(Window, "a.txt");
  EXPECT_EQ(Window->cmbxCommand->Text(), "cp a.txt b");
  EXPECT_EQ(Line()->cursorPosition(), 8);
  EXPECT_EQ(Window->cmbxCommand->HistoryCount(), 0) << "nothing ran";
}

// Alt+F1 and Alt+F2 open the left and the right drive list from anywhere in
// the window and make that panel the active one; the arrows and Enter pick
// a drive, Esc picks nothing and gives the keys back to the panel.
TEST_F(KeyboardTest, DriveListsOpenFromTheKeyboard) {
  StartActive();
  const struct {
    const char* What;
    QWidget* From;
    Qt::Key Key;
    TfrFilePanel* Panel;
    bool Pick;
  } Cases[] = {
      {"Alt+F1 from the right list, Esc", Right().lvFiles, Qt::Key_F1, &Left(), false},
      {"Alt+F2 from the left list, Down and Enter", Left().lvFiles, Qt::Key_F2, &Right(), true},
      {"Alt+F1 from the command line, Down and Enter", Window->cmbxCommand, Qt::Key_F1, &Left(), true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    C.From->setFocus();
    const std::string Before = C.Panel->Path();
    QTest::keyClick(C.From, C.Key, Qt::AltModifier);
    QAbstractItemView* List = C.Panel->dcbxDrive->view();
    ASSERT_TRUE(List->isVisible()) << "the list is open";
    EXPECT_TRUE(C.Panel->Active());
    EXPECT_EQ(C.Panel->Path(), Before) << "opening moves nothing";
    if (C.Pick) {
      QTest::keyClick(List, Qt::Key_Down);
      QTest::keyClick(List, Qt::Key_Return);
      EXPECT_EQ(C.Panel->Path(), "D:\\");
    } else {
      QTest::keyClick(List, Qt::Key_Escape);
      EXPECT_EQ(C.Panel->Path(), Before);
    }
    EXPECT_FALSE(List->isVisible());
    EXPECT_TRUE(C.Panel->Active());
    EXPECT_TRUE(C.Panel->lvFiles->hasFocus());
    EXPECT_EQ(Window->lbPath->Caption(), C.Panel->Path());
  }
  EXPECT_TRUE(Boxes.empty());
}

// Shift+F10 and the menu key open the panel's menu, which names the sort in
// force; each sort item acts as a click on its header (the second reverses),
// and no choice changes nothing.
TEST_F(KeyboardTest, PanelMenuSortsAsTheHeadersDo) {
  File("a.txt", 3);
  File("b.log", 1);
  StartActive();
  std::vector<TMenuItem> Shown;
  int Choice = -1;
  SetMenuHook([&](const std::vector<TMenuItem>& Items) {
    Shown = Items;
    return Choice;
  });
  const struct {
    const char* What;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    int Choice;
    size_t CheckedBefore;
    TColumn Column;
    bool Ascending;
  } Cases[] = {
      {"Shift+F10, by size", Qt::Key_F10, Qt::ShiftModifier, 2, 1, colSize, true},
      {"the menu key, by size again", Qt::Key_Menu, Qt::NoModifier, 2, 2, colSize, false},
      {"by name", Qt::Key_Menu, Qt::NoModifier, 0, 2, colName, true},
      {"closed without a choice", Qt::Key_F10, Qt::ShiftModifier, -1, 0, colName, true},
      {"by attributes", Qt::Key_F10, Qt::ShiftModifier, 4, 0, colAttr, true},
      {"by date", Qt::Key_F10, Qt::ShiftModifier, 3, 4, colDate, true},
      {"by type", Qt::Key_F10, Qt::ShiftModifier, 1, 3, colExt, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    Cursor(Right(), RowNamed(Right(), "a", "txt"));
    Shown.clear();
    Choice = C.Choice;
    QTest::keyClick(Right().lvFiles, C.Key, C.Modifiers);
    ASSERT_EQ(Shown.size(), 7u) << "the menu was shown";
    for (size_t I = 0; I < Shown.size(); ++I) EXPECT_EQ(Shown[I].Checked, I == C.CheckedBefore) << I;
    EXPECT_EQ(Right().SortColumn(), C.Column);
    EXPECT_EQ(Right().SortAscending(), C.Ascending);
    EXPECT_EQ(Right().lvFiles->ColumnCaption(C.Column).back(), C.Ascending ? '+' : '-');
    EXPECT_EQ(Focused(Right()), "a") << "the cursor stays on its entry";
  }
  const std::vector<std::string> Captions = {"Сортировать по имени", "Сортировать по типу", "Сортировать по размеру",
                                             "Сортировать по дате",  "Сортировать по атрибутам", "", "Обновить"};
  for (size_t I = 0; I < Captions.size(); ++I) EXPECT_EQ(Shown[I].Caption, Captions[I]);
  EXPECT_EQ(Left().SortColumn(), colExt) << "the other panel keeps its order";
}

// Ctrl+R and the menu's reload read the folder again: a file that no watch
// reported is listed, as the refresh button lists it.
TEST_F(KeyboardTest, ReloadKeysShowWhatNoWatchReported) {
  TNoWatches Refused;
  StartActive();
  SetMenuHook([](const std::vector<TMenuItem>& Items) { return static_cast<int>(Items.size()) - 1; });
  const struct {
    const char* What;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
  } Cases[] = {
      {"Ctrl+R", Qt::Key_R, Qt::ControlModifier},
      {"the menu's reload", Qt::Key_F10, Qt::ShiftModifier},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Name = std::string("new-") + std::to_string(&C - Cases);
    File(Name + ".txt");
    ASSERT_LT(RowNamed(Right(), Name, "txt"), 0) << "listed without a reload";
    QTest::keyClick(Right().lvFiles, C.Key, C.Modifiers);
    EXPECT_GE(RowNamed(Right(), Name, "txt"), 0);
    EXPECT_LT(RowNamed(Left(), Name, "txt"), 0) << "only the panel with the focus reloads";
    EXPECT_TRUE(Right().lvFiles->hasFocus());
  }
}

// Ctrl+S: each character moves the cursor to the first entry in the shown
// order whose name starts with the text, in any letter case and with е for
// ё; a character that matches nothing is refused with a beep; Backspace
// takes one back. Space is text here.
TEST_F(KeyboardTest, QuickSearchFindsByTheStartOfAName) {
  Folder("Ёлка");
  for (const char* Name : {"елочка.txt", "Alpha.txt", "alps.log", "my notes.txt"}) File(Name);
  StartActive();
  const std::string Path = Right().Path();
  QTest::keyClick(Right().lvFiles, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(Right().Searching());
  EXPECT_TRUE(Right().edSearch->isVisible());
  EXPECT_EQ(Window->cmbxCommand->Text(), "");

  const struct {
    const char* Typed;   // a character, or "\b" for Backspace
    const char* Text;    // the search's text after it
    const char* Cursor;  // the cursor row's caption
    size_t Beeps;
  } Steps[] = {
      {"е", "е", "[Ёлка]", 0},        {"Л", "еЛ", "[Ёлка]", 0},        {"о", "еЛо", "елочка", 0},
      {"z", "еЛо", "елочка", 1},      {"\b", "еЛ", "[Ёлка]", 1},       {"\b", "е", "[Ёлка]", 1},
      {"\b", "", "[Ёлка]", 1},        {"\b", "", "[Ёлка]", 1},         {"A", "A", "alps", 1},
      {"l", "Al", "alps", 1},         {"P", "AlP", "alps", 1},         {"h", "AlPh", "Alpha", 1},
      {"\b", "AlP", "alps", 1},       {"\b", "Al", "alps", 1},         {"\b", "A", "alps", 1},
      {"\b", "", "alps", 1},          {"M", "M", "my notes", 1},       {"y", "My", "my notes", 1},
      {" ", "My ", "my notes", 1},    {"N", "My N", "my notes", 1},    {"x", "My N", "my notes", 2},
  };
  for (const auto& S : Steps) {
    SCOPED_TRACE(std::string(S.Typed) + " -> " + S.Text);
    if (std::string(S.Typed) == "\b") QTest::keyClick(Right().lvFiles, Qt::Key_Backspace);
    else TypeText(Window, QString::fromUtf8(S.Typed));
    EXPECT_EQ(Right().SearchText(), S.Text);
    EXPECT_EQ(Focused(Right()), S.Cursor);
    EXPECT_EQ(Beeps.size(), S.Beeps);
  }
  EXPECT_EQ(Right().Path(), Path) << "Backspace did not go up";
  EXPECT_EQ(Right().MarkedCount(), 0) << "space did not mark";
  EXPECT_EQ(Window->cmbxCommand->Text(), "");
}

// Esc and Enter end the search and do nothing more (Enter opens nothing);
// an arrow ends it and moves as usual; so does the focus leaving the list.
TEST_F(KeyboardTest, QuickSearchEnds) {
  Folder("dir");
  File("a.txt");
  File("b.txt");
  StartActive();
  const std::string Path = Right().Path();
  const struct {
    const char* What;
    std::function<void()> End;
    const char* Cursor;
  } Cases[] = {
      {"Esc", [&] { QTest::keyClick(Right().lvFiles, Qt::Key_Escape); }, "[dir]"},
      {"Enter", [&] { QTest::keyClick(Right().lvFiles, Qt::Key_Return); }, "[dir]"},
      {"Down", [&] { QTest::keyClick(Right().lvFiles, Qt::Key_Down); }, "a"},
      {"Right", [&] { QTest::keyClick(Right().lvFiles, Qt::Key_Right); }, "b"},
      {"Tab to the other panel", [&] { QTest::keyClick(Right().lvFiles, Qt::Key_Tab); }, "[dir]"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    Right().Activate();
    QTest::keyClick(Right().lvFiles, Qt::Key_S, Qt::ControlModifier);
    TypeText(Window, "d");
    ASSERT_EQ(Focused(Right()), "[dir]");
    C.End();
    EXPECT_FALSE(Right().Searching());
    EXPECT_FALSE(Right().edSearch->isVisible());
    EXPECT_EQ(Focused(Right()), C.Cursor);
    EXPECT_EQ(Right().Path(), Path);
    // Typing after the end goes to the command line again.
    Window->cmbxCommand->SetText("");
    Right().Activate();
    TypeText(Window, "q");
    EXPECT_EQ(Window->cmbxCommand->Text(), "q");
  }
  EXPECT_TRUE(Boxes.empty());
}
