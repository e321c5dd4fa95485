/*
 * Presents a list view to the accessibility layer as a table. A factory wraps each TListView in
 * one table object, which makes header and cell objects on demand; these hold only a position and
 * read text, state and geometry from the live view at each call. Headers and cells share one flat
 * numbering, used both for the table's children and for the events that announce a changed row, so
 * the two must agree. QAccessible's registry owns the header and cell objects, while the table
 * keeps their ids and deletes them when the model changes shape or the table itself goes.
 */
#include "platform/qt/ListViewAccessible.h"

#include "platform/ListView.h"
#include "platform/Worker.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QPointer>
#include <QWindow>

namespace {

// The toolkit's own cells say "Toggle", which a reader does not take for a
// check box's action, and its bridge drops their checkable state: with
// neither, a marked row is never said to be checked. Only the first cell
// offers it: a reader reads each cell with an action as a check box, and
// the row would say its mark five times.
const QString cToggle = QStringLiteral("toggle");

// The headers take the numbers of a row -1, hence the + 1. With 5 columns, row 2 and column 3 give
// (2 + 1) * 5 + 3 = 18; child() undoes it as 18 / 5 - 1 = 2 and 18 % 5 = 3.
int ChildOf(int Row, int Column, int Columns) { return (Row + 1) * Columns + Column; }

// Also null while the top-level widget has no native window yet.
QWindow* WindowOf(const QWidget* Widget) { return Widget ? Widget->window()->windowHandle() : nullptr; }

// What the cells and the headers share: no children, no texts to set.
class TLeafAccessible : public QAccessibleInterface {
 public:
  explicit TLeafAccessible(TListView* View) : FView(View) {}
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return WindowOf(FView); }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  // Gives the table object registered for the view, the same one each time, which is what lets
  // indexOfChild() compare pointers.
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(FView); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  void setText(QAccessible::Text, const QString&) override {}

 protected:
  // Turns null when the view is destroyed, as a reader may still hold the object then; isValid()
  // therefore tests it before touching the model.
  QPointer<TListView> FView;
};

class THeaderAccessible : public TLeafAccessible {
 public:
  THeaderAccessible(TListView* View, int Column) : TLeafAccessible(View), FColumn(Column) {}
  int Column() const { return FColumn; }
  bool isValid() const override { return FView && FColumn < FView->model()->columnCount(); }
  QString text(QAccessible::Text Kind) const override {
    if (!isValid() || Kind != QAccessible::Name) return {};
    return FView->model()->headerData(FColumn, Qt::Horizontal, Qt::DisplayRole).toString();
  }
  QRect rect() const override {
    if (!isValid() || FView->header()->isHidden()) return {};
    const QHeaderView* Header = FView->header();
    // The viewport position takes horizontal scrolling into account, so the rectangle follows the
    // section on the screen.
    const QPoint Origin = Header->mapToGlobal(QPoint(Header->sectionViewportPosition(FColumn), 0));
    return QRect(Origin, QSize(Header->sectionSize(FColumn), Header->height()));
  }
  QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
  QAccessible::State state() const override {
    QAccessible::State State;
    State.invisible = !isValid() || FView->header()->isHidden();
    return State;
  }

 private:
  int FColumn;
};

class TCellAccessible : public TLeafAccessible,
                        public QAccessibleTableCellInterface,
                        public QAccessibleActionInterface {
 public:
  TCellAccessible(TListView* View, int Row, int Column) : TLeafAccessible(View), FRow(Row), FColumn(Column) {}
  // Only upper bounds are tested: child() makes no cell with a negative row or column. The cell
  // stands for a position, not for an item, so after a change of data it reads whatever that
  // position now holds.
  bool isValid() const override {
    return FView && FRow < FView->model()->rowCount() && FColumn < FView->model()->columnCount();
  }
  QModelIndex Index() const { return isValid() ? FView->model()->index(FRow, FColumn) : QModelIndex(); }
  QString text(QAccessible::Text Kind) const override {
    // A cell out of range has an invalid index, whose data is empty, so the name comes out empty
    // without a test here.
    return Kind == QAccessible::Name ? Index().data(Qt::DisplayRole).toString() : QString();
  }
  QRect rect() const override {
    const QModelIndex I = Index();
    if (!I.isValid()) return {};
    // visualRect() is relative to the viewport, not to the view with its header and frame, so the
    // viewport must do the mapping.
    const QRect Area = FView->visualRect(I);
    return QRect(FView->viewport()->mapToGlobal(Area.topLeft()), Area.size());
  }
  QAccessible::Role role() const override { return QAccessible::Cell; }
  QAccessible::State state() const override {
    QAccessible::State State;
    const QModelIndex I = Index();
    if (!I.isValid()) {
      State.invalid = true;
      return State;
    }
    // A cell scrolled partly into view still counts as visible; one wholly outside keeps its
    // object and number.
    State.invisible = !FView->visualRect(I).intersects(FView->viewport()->rect());
    State.selectable = State.focusable = true;
    State.selected = FView->selectionModel()->isSelected(I);
    // The inactive panel's cursor row is not where the user stands.
    State.focused = FView->hasFocus() && FView->currentIndex() == I;
    State.checkable = true;
    // A model without a check state gives 0 here, which is Qt::Unchecked.
    State.checked = I.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    return State;
  }
  // The caller casts the void pointer straight back to the interface it asked for, so each must be
  // cast to its own base first: the bases lie at different addresses in the object.
  void* interface_cast(QAccessible::InterfaceType Type) override {
    if (Type == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
    if (Type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  bool isSelected() const override { return state().selected; }
  QList<QAccessibleInterface*> columnHeaderCells() const override {
    QAccessibleInterface* Table = parent();
    // A header's number among the children is simply its column.
    QAccessibleInterface* Header = Table ? Table->child(FColumn) : nullptr;
    return Header ? QList<QAccessibleInterface*>{Header} : QList<QAccessibleInterface*>{};
  }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return FColumn; }
  int rowIndex() const override { return FRow; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

  QStringList actionNames() const override { return FColumn == 0 ? QStringList{cToggle} : QStringList{}; }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
  // As Space on the row, and not while a command runs or asks its question.
  void doAction(const QString& Action) override {
    if (Action != cToggle || FColumn != 0 || !isValid() || !FView->OnToggle) return;
    // The input gate that holds back keys and clicks during work sees only events. A reader's
    // action arrives as a direct call, so it has to be refused here.
    if (WorkerRunning() || QApplication::activeModalWidget()) return;
    FView->OnToggle(FRow);
  }

 private:
  int FRow;
  int FColumn;
};

// Cells are made when a reader asks for them and kept until the rows are
// laid out anew, so that an object a reader holds stays the same cell.
class TListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit TListAccessible(TListView* View) : QAccessibleWidget(View, QAccessible::Table) {}
  ~TListAccessible() override { Forget(); }

  // The cast holds because the factory makes this object only for a TListView.
  TListView* View() const { return static_cast<TListView*>(widget()); }
  int Rows() const { return View()->model()->rowCount(); }
  int Columns() const { return View()->model()->columnCount(); }

  // The headers count even while hidden, so the cells' numbers do not depend on that. With 10 rows
  // and 5 columns there are 55 children; an empty list still has 5.
  int childCount() const override { return (Rows() + 1) * Columns(); }
  QAccessibleInterface* child(int Index) const override {
    // This also covers a model without columns: the count is 0 then, and the divisions by
    // Columns() below are not reached.
    if (Index < 0 || Index >= childCount()) return nullptr;
    auto Known = FChildren.constFind(Index);
    if (Known != FChildren.constEnd()) return QAccessible::accessibleInterface(*Known);
    const int Row = Index / Columns() - 1;
    const int Column = Index % Columns();
    QAccessibleInterface* Made = Row < 0 ? static_cast<QAccessibleInterface*>(new THeaderAccessible(View(), Column))
                                         : new TCellAccessible(View(), Row, Column);
    // Registering hands ownership to QAccessible; only the id is kept, for finding the object
    // again and for Forget().
    FChildren.insert(Index, QAccessible::registerAccessibleInterface(Made));
    return Made;
  }
  int indexOfChild(const QAccessibleInterface* Child) const override {
    if (!Child || Child->parent() != this) return -1;
    // Of the table's children only headers have this role, so it decides which cast is right.
    if (Child->role() == QAccessible::ColumnHeader) return static_cast<const THeaderAccessible*>(Child)->Column();
    auto* Cell = static_cast<const TCellAccessible*>(Child);
    return ChildOf(Cell->rowIndex(), Cell->columnIndex(), Columns());
  }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation Match = QAccessible::AllRelations) const override {
    auto Found = QAccessibleWidget::relations(Match);
    QAccessibleInterface* Label = View()->Label() ? QAccessible::queryAccessibleInterface(View()->Label()) : nullptr;
    if (Label && (Match & QAccessible::Label)) Found.append({Label, QAccessible::Label});
    return Found;
  }
  QAccessibleInterface* childAt(int X, int Y) const override {
    // The point is in screen coordinates, while indexAt() expects those of the viewport.
    const QModelIndex I = View()->indexAt(View()->viewport()->mapFromGlobal(QPoint(X, Y)));
    if (I.isValid()) return child(ChildOf(I.row(), I.column(), Columns()));
    const QHeaderView* Header = View()->header();
    const QPoint OnHeader = Header->mapFromGlobal(QPoint(X, Y));
    if (Header->isHidden() || !Header->rect().contains(OnHeader)) return nullptr;
    const int Column = Header->logicalIndexAt(OnHeader.x());
    // Beyond the last section there is no column and the result is -1. Otherwise the logical
    // column is the child number, whatever the order on screen.
    return Column >= 0 ? child(Column) : nullptr;
  }
  // The cursor's cell, which takes the focus with the list.
  QAccessibleInterface* focusChild() const override {
    const QModelIndex I = View()->currentIndex();
    return I.isValid() ? child(ChildOf(I.row(), I.column(), Columns())) : nullptr;
  }
  void* interface_cast(QAccessible::InterfaceType Type) override {
    if (Type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(Type);
  }

  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int Row, int Column) const override {
    // Without this check a wrong position would name another child: column 7 of 5 in row 0 gives
    // number 12, which is row 1, column 2.
    if (Row < 0 || Row >= Rows() || Column < 0 || Column >= Columns()) return nullptr;
    return child(ChildOf(Row, Column, Columns()));
  }
  // Selection goes by whole rows, so 3 selected rows of 5 columns make 15 cells.
  int selectedCellCount() const override { return selectedRowCount() * Columns(); }
  QList<QAccessibleInterface*> selectedCells() const override {
    QList<QAccessibleInterface*> Cells;
    for (int Row : selectedRows())
      for (int Column = 0; Column < Columns(); ++Column) Cells.append(cellAt(Row, Column));
    return Cells;
  }
  QString columnDescription(int Column) const override {
    return View()->model()->headerData(Column, Qt::Horizontal, Qt::DisplayRole).toString();
  }
  QString rowDescription(int) const override { return {}; }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return int(selectedRows().size()); }
  int columnCount() const override { return Columns(); }
  int rowCount() const override { return Rows(); }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override {
    QList<int> Rows;
    // selectedRows() gives one index for each row selected in full, so no row appears twice.
    for (const QModelIndex& I : View()->selectionModel()->selectedRows()) Rows.append(I.row());
    return Rows;
  }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int Row) const override { return View()->selectionModel()->isRowSelected(Row, QModelIndex()); }
  // The selected row is the cursor's, which only the user moves.
  bool selectRow(int) override { return false; }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }

  // Rows that come or go, or a new listing: the cells a reader held go,
  // rather than read as another row. A change of texts keeps them.
  void modelChange(QAccessibleTableModelChangeEvent* Event) override {
    // Any other kind of change can shift positions, so all objects go and child() makes new ones
    // when asked.
    if (Event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged) Forget();
  }

 private:
  // The ids are dead once their objects are deleted, so the table of them must be emptied too, or
  // child() would look up objects that are gone.
  void Forget() {
    for (QAccessible::Id Id : std::as_const(FChildren)) QAccessible::deleteAccessibleInterface(Id);
    FChildren.clear();
  }
  // Keyed by the number from ChildOf(); mutable because child() is const yet fills it.
  mutable QHash<int, QAccessible::Id> FChildren;
};

QAccessibleInterface* ListViewAccessibleFactory(const QString& ClassName, QObject* Object) {
  (void)ClassName;
  // The cast, not the class name, decides, so subclasses are served too. A null result leaves the
  // object to other factories.
  auto* View = qobject_cast<TListView*>(Object);
  return View ? new TListAccessible(View) : nullptr;
}

}  // namespace

void InstallListViewAccessible() {
  // The static's initializer runs once, so repeated calls do not install the factory again.
  static const bool Installed = (QAccessible::installFactory(ListViewAccessibleFactory), true);
  (void)Installed;
}

// With 5 columns, row 2 and Renamed {1}, the name event goes to child 16; a changed mark goes to
// children 15 to 19, since every cell of the row reports it.
void TellRowChange(QAbstractItemView* View, int Row, const std::vector<int>& Renamed, bool CheckedChanged) {
  if (!QAccessible::isActive() || (Renamed.empty() && !CheckedChanged)) return;
  const int Columns = View->model()->columnCount();
  for (int Column : Renamed) {
    QAccessibleEvent Name(View, QAccessible::NameChanged);
    Name.setChild(ChildOf(Row, Column, Columns));
    QAccessible::updateAccessibility(&Name);
  }
  if (!CheckedChanged) return;
  QAccessible::State Checked;
  // The flag says which state changed, not its new value. A reader asks the cell for that, so the
  // model must hold the new mark before this is called.
  Checked.checked = true;
  for (int Column = 0; Column < Columns; ++Column) {
    QAccessibleStateChangeEvent State(View, Checked);
    State.setChild(ChildOf(Row, Column, Columns));
    QAccessible::updateAccessibility(&State);
  }
}
