// What a screen reader is told, read through Qt's accessibility interfaces
// the way the desktop's accessibility bridge reads them.
#include "PanelFixture.h"

#include "platform/Keys.h"

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSplitter>

#include <fstream>

namespace {

QAccessibleInterface* Of(QObject* Object) { return QAccessible::queryAccessibleInterface(Object); }

std::string Name(QAccessibleInterface* Iface) {
  return Iface ? Iface->text(QAccessible::Name).toStdString() : "<none>";
}
std::string Name(QObject* Object) { return Name(Of(Object)); }

}  // namespace

TEST_F(PanelTest, ScreenReaderReadsNamesRowsAndMarks) {
  File("a.txt", 3);
  File("b.txt", 5);
  Folder("sub");
  Start();
  for (TfrFilePanel* P : {&Left(), &Right()}) {
    QAccessibleInterface* List = Of(P->lvFiles);
    ASSERT_NE(List, nullptr);
    EXPECT_EQ(Name(List), P == &Left() ? "Левая панель" : "Правая панель");
    EXPECT_EQ(List->text(QAccessible::Description).toStdString(), "C:\\work\\");
    EXPECT_EQ(Name(P->bbRefresh), "Обновить");
    EXPECT_EQ(Name(P->btDirRoot), "Перейти в корень");
    EXPECT_EQ(Name(P->btDirUp), "На уровень вверх");
    EXPECT_EQ(Name(P->dcbxDrive), "Диск C:");
    EXPECT_EQ(Of(P->dcbxDrive)->text(QAccessible::Value), P->dcbxDrive->currentText());
    EXPECT_EQ(Name(P->lbCurrentPath), "Папка C:\\work\\");
    EXPECT_EQ(Name(P->pnDriveInfo), "Диск C: " + P->lbDriveInfo->Caption());
    EXPECT_EQ(Name(P->pnFilesInfo), P->pnFilesInfo->Caption());
  }
  EXPECT_EQ(Name(Window->cmbxCommand), "Командная строка");

  QAccessibleInterface* List = Of(Left().lvFiles);
  QAccessibleTableInterface* Table = List->tableInterface();
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Table->rowCount(), 4);   // "..", [sub], a, b
  EXPECT_EQ(Table->columnCount(), 5);
  const char* Headers[] = {"Имя•", "Тип+", "Размер•", "Дата•", "Атрибуты•"};
  for (int C = 0; C < 5; ++C) EXPECT_EQ(Name(List->child(C)), Headers[C]) << C;
  for (int R = 0; R < Table->rowCount(); ++R) {
    const TListRow Shown = RowOf(Left(), R);
    EXPECT_EQ(Name(Table->cellAt(R, 0)), Shown.Caption);
    for (int C = 1; C < 5; ++C) EXPECT_EQ(Name(Table->cellAt(R, C)), Shown.SubItems[C - 1]) << R << "," << C;
  }

  const int A = RowNamed(Left(), "a", "txt");
  Cursor(Left(), A);
  Key(Left(), VK_INSERT);
  EXPECT_NE(Left().pnFilesInfo->Caption().find(" 3 байт / 8 байт в 1 / 2 файле(ах)"), std::string::npos)
      << Left().pnFilesInfo->Caption();
  EXPECT_EQ(Name(Left().pnFilesInfo), Left().pnFilesInfo->Caption());
  QAccessibleInterface* Marked = Table->cellAt(A, 0);
  EXPECT_TRUE(Marked->state().checkable);
  EXPECT_TRUE(Marked->state().checked);
  EXPECT_FALSE(Table->cellAt(RowNamed(Left(), "b", "txt"), 0)->state().checked);

  QAccessibleInterface* Focused = List->focusChild();
  ASSERT_NE(Focused, nullptr);
  ASSERT_NE(Focused->tableCellInterface(), nullptr);
  EXPECT_EQ(Focused->tableCellInterface()->rowIndex(), A);
  EXPECT_EQ(Name(Focused), "a");

  // Another folder: the description follows it, the rows are the new ones.
  Left().ChangeDirectory("C:\\work\\sub\\");
  EXPECT_EQ(Of(Left().lvFiles)->text(QAccessible::Description).toStdString(), "C:\\work\\sub\\");
  EXPECT_EQ(Of(Left().lvFiles)->tableInterface()->rowCount(), 1);
  EXPECT_EQ(Name(Of(Left().lvFiles)->tableInterface()->cellAt(0, 0)), "[..]");
}

// Every cell of a marked row reads as checked, the first one as a check
// box a reader can toggle; a reader's toggle marks as Space does. A file
// grown on disk is read through the cell objects a reader already holds.
// (What the reader is sent for these changes needs a live accessibility
// bridge: tests/accessibility checks it on the real bus.)
TEST_F(PanelTest, ScreenReaderReadsMarksOnEveryCellAndTogglesTheFirst) {
  File("a.txt", 3);
  File("b.txt", 5);
  Folder("sub");
  Start();
  QAccessibleInterface* List = Of(Left().lvFiles);
  QAccessibleTableInterface* Table = List->tableInterface();
  const int A = RowNamed(Left(), "a", "txt"), B = RowNamed(Left(), "b", "txt");
  Cursor(Left(), A);
  auto RowCells = [&](int Row) {
    std::vector<QAccessibleInterface*> Cells;
    for (int C = 0; C < 5; ++C) Cells.push_back(Table->cellAt(Row, C));
    return Cells;
  };
  const std::vector<QAccessibleInterface*> CellsOfA = RowCells(A), CellsOfB = RowCells(B);
  for (int C = 0; C < 5; ++C) {
    SCOPED_TRACE(C);
    EXPECT_TRUE(CellsOfA[C]->state().checkable);
    EXPECT_EQ(List->child(List->indexOfChild(CellsOfA[C])), CellsOfA[C]);
    QAccessibleActionInterface* Actions = CellsOfA[C]->actionInterface();
    ASSERT_NE(Actions, nullptr);
    EXPECT_EQ(Actions->actionNames(), C == 0 ? QStringList{"toggle"} : QStringList{});
  }

  const struct {
    const char* What;
    std::function<void()> Act;
    int Row;
    bool Checked;
  } Marks[] = {
      {"Space marks", [&] { Key(Left(), VK_SPACE); }, A, true},
      {"Space unmarks", [&] { Key(Left(), VK_SPACE); }, A, false},
      {"Insert marks", [&] { Key(Left(), VK_INSERT); }, A, true},
      {"toggle marks another row", [&] { CellsOfB[0]->actionInterface()->doAction("toggle"); }, B, true},
      {"toggle unmarks it", [&] { CellsOfB[0]->actionInterface()->doAction("toggle"); }, B, false},
      {"toggle on a later cell does nothing", [&] { CellsOfB[2]->actionInterface()->doAction("toggle"); }, B, false},
  };
  for (const auto& M : Marks) {
    SCOPED_TRACE(M.What);
    M.Act();
    EXPECT_EQ(RowOf(Left(), M.Row).Checked, M.Checked);
    for (QAccessibleInterface* Cell : M.Row == A ? CellsOfA : CellsOfB) EXPECT_EQ(Cell->state().checked, M.Checked);
  }
  EXPECT_EQ(Left().MarkedCount(), 1);
  EXPECT_EQ(List->focusChild(), CellsOfA[0]);
  EXPECT_TRUE(CellsOfA[0]->state().focused);
  EXPECT_FALSE(Of(Right().lvFiles)->tableInterface()->cellAt(0, 0)->state().focused)
      << "the inactive panel's cursor row is not the focus";

  // b.txt grows outside: the row is updated in place, and the cells held stay.
  std::ofstream(Base / "c" / "work" / "b.txt", std::ios::app) << "12345";
  RunEventsUntil([&] { return CellsOfB[2]->text(QAccessible::Name) == "10"; }, 3000);
  EXPECT_EQ(CellsOfB[2]->text(QAccessible::Name).toStdString(), "10");
  EXPECT_EQ(Table->cellAt(B, 2), CellsOfB[2]);
  EXPECT_EQ(CellsOfB[0]->text(QAccessible::Name).toStdString(), "b");
  EXPECT_TRUE(CellsOfA[0]->state().checked);
}

// The command line keeps its name whatever it holds, and so does its edit
// field; a label the window only keeps a value in is no child a reader meets.
TEST_F(PanelTest, ScreenReaderFindsTheCommandLineByNameAndNoHiddenLabel) {
  Folder("sub");
  Start();
  QAccessibleInterface* Box = Of(Window->cmbxCommand);
  Window->cmbxCommand->SetText("ls -l");
  EXPECT_EQ(Name(Box), "Командная строка");
  EXPECT_EQ(Box->text(QAccessible::Value).toStdString(), "ls -l");
  QAccessibleInterface* Field = Of(Window->cmbxCommand->lineEdit());
  EXPECT_EQ(Name(Field), "Командная строка");
  EXPECT_EQ(Box->indexOfChild(Field), 1);
  EXPECT_EQ(Box->child(1), Field);

  QAccessibleInterface* Bottom = Of(Window->pnBottom);
  std::vector<std::string> Children;
  for (int I = 0; I < Bottom->childCount(); ++I) Children.push_back(Name(Bottom->child(I)));
  EXPECT_EQ(Children, (std::vector<std::string>{Name(Window->lbPath), "Командная строка"}));
  EXPECT_EQ(Bottom->indexOfChild(Of(Window->lbItem)), -1);

  // It still holds the cursor's entry for the command line.
  Cursor(Left(), 1);
  EXPECT_EQ(Window->lbItem->Caption(), "sub");

  // The panels in their order on screen, each list labelled by its folder strip.
  QAccessibleInterface* Panes = Of(Window->splPanelsSplitter);
  EXPECT_LT(Panes->indexOfChild(Of(&Left())), Panes->indexOfChild(Of(&Right())));
  for (TfrFilePanel* P : {&Left(), &Right()}) {
    const auto Labels = Of(P->lvFiles)->relations(QAccessible::Label);
    ASSERT_EQ(Labels.size(), 1);
    EXPECT_EQ(Labels[0].first->object(), P->lbCurrentPath);
  }
}

TEST_F(PanelTest, QueryFieldIsLabelledByItsPromptAndMessagesReadTheirText) {
  File("a.txt", 1);
  Start();
  Cursor(Left(), RowNamed(Left(), "a", "txt"));
  std::string FieldName;
  bool Labelled = false;
  WhenModal([&](QWidget* W) {
    auto* Q = qobject_cast<TfmNameQuery*>(W);
    ASSERT_NE(Q, nullptr);
    QAccessibleInterface* Field = Of(Q->edQueryData);
    FieldName = Name(Field);
    for (const auto& [Other, Relation] : Field->relations(QAccessible::Label))
      Labelled = Labelled || Other->object() == Q->lbQueryText;
    Q->bbCancel->click();
  });
  Key(Left(), VK_F6);
  EXPECT_EQ(FieldName, "Переместить \"a.txt\" в:");
  EXPECT_TRUE(Labelled);

  SetMessageBoxHook(nullptr);   // the real box this time
  std::string Role, Text, Button;
  WhenModal([&](QWidget* W) {
    QAccessibleInterface* Box = Of(W);
    Role = Box->role() == QAccessible::AlertMessage ? "alert" : "other";
    Text = Box->text(QAccessible::Value).toStdString();
    auto* Real = qobject_cast<QMessageBox*>(W);
    ASSERT_NE(Real, nullptr);
    Button = Name(Real->buttons().value(0));
    Real->buttons().value(0)->click();
  });
  Cursor(Left(), 0);
  Left().CopyCurrent();
  EXPECT_EQ(Role, "alert");
  EXPECT_EQ(Text, "Нельзя скопировать папку");
  EXPECT_EQ(Button, "OK");
}

// The inactive panel's cursor row takes the inactive highlight, one that
// differs from the active one even where the style draws both alike.
TEST_F(PanelTest, InactivePanelDrawsItsCursorRowMuted) {
  Start();
  auto Highlight = [](TfrFilePanel& P, QPalette::ColorGroup Group) {
    return P.lvFiles->palette().color(Group, QPalette::Highlight);
  };
  const QColor Active = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
  ASSERT_TRUE(Left().Active());
  for (QPalette::ColorGroup G : {QPalette::Active, QPalette::Inactive}) {
    EXPECT_EQ(Highlight(Left(), G), Active);
    EXPECT_NE(Highlight(Right(), G), Active);
  }
  Right().Activate();
  EXPECT_EQ(Highlight(Right(), QPalette::Inactive), Active);
  EXPECT_NE(Highlight(Left(), QPalette::Active), Active);
  EXPECT_EQ(Highlight(Left(), QPalette::Active), Highlight(Left(), QPalette::Inactive));
}

// The toolkit's own texts (context menus, standard buttons) are Russian
// whatever the locale: the tests run under C.UTF-8.
TEST(ToolkitTexts, AreRussian) {
  TestApp();
  EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Paste").toStdString(), "В&ставить");
  EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo").toStdString(), "&Отменить действие");
}
