#pragma once
// The report-style list view: columns with captions, widths and minimum
// widths; rows of a caption, four sub-items, a picture and a state picture.
// Rows are not widgets or stored texts: the owner announces how many there
// are and the view asks for the rows it paints, so a million rows cost
// nothing until they are seen; the view keeps no layout of its own for a
// row, as every row has one height and is placed by arithmetic. The focused row (the cursor) is distinct from
// the selected row; one row at most is selected, and the selection is drawn
// without focus too.

#include "platform/Keys.h"

#include <QPointer>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

class TImageList;
class TListModel;
class TRowDelegate;
class QHeaderView;
class QTimer;

struct TListRow {
  std::string Caption;
  std::string SubItems[4];
  int ImageIndex = -1;
  int StateIndex = -1;   // -1: no state picture
  bool Checked = false;  // told to a screen reader as the row's checked state; nothing is drawn for it
};

class TListView : public QTableView {
  Q_OBJECT
 public:
  explicit TListView(QWidget* Parent = nullptr);
  ~TListView() override;

  // Columns.
  void AddColumn(const std::string& Caption, int Width, int MinWidth);
  int ColumnCount() const;
  std::string ColumnCaption(int Column) const;
  void SetColumnCaption(int Column, const std::string& Caption);
  int ColumnWidth(int Column) const;
  // -1 fits the column to its widest row text (the caption not counted).
  void SetColumnWidth(int Column, int Width);
  int ColumnMinWidth(int Column) const;

  void SetImages(const TImageList* Images);   // pictures and state pictures

  // Rows: announce the count (a reset), then rows are asked for on demand.
  // False, and no rows, when there is no memory to lay that many rows out.
  bool SetRowCount(int Count);
  // The rows give way to Count others of the same listing, updated: the
  // cursor and the selection go to Focused (-1: none) and the view keeps
  // its scroll position, so nothing moves that the user did not move. With
  // the count unchanged the rows themselves stay. False, and no rows, as
  // SetRowCount.
  bool ReplaceRows(int Count, int Focused);
  int RowCount() const;
  std::function<void(int Row, TListRow& Out)> OnGetRow;
  void RowChanged(int Row);            // the row's texts or pictures changed
  void AllRowsChanged();
  TListRow Row(int Row) const;         // what the view shows for a row

  // Cursor and selection; -1 for none.
  int ItemFocused() const;
  void SetItemFocused(int Row);
  int Selected() const;
  void SetSelected(int Row);
  void MakeVisible(int Row);
  // The left end of the cursor row's lower edge in the view's coordinates,
  // where a menu for that row opens; the top left of the rows without one.
  void CursorPoint(int& X, int& Y) const;
  void SetFocus();                     // raises OnEnter only if focus moves in
  // The control whose text a screen reader says with the list's name, when
  // it enters the list (the folder strip above it).
  void SetLabel(QWidget* Label);
  QWidget* Label() const;
  // The list of the active panel draws its cursor row in the highlight
  // colours; any other in the inactive highlight colours, focus or not.
  void SetActiveLook(bool Active);
  // The column captions, where clicks and widths are taken.
  QHeaderView* header() const;

  // Notifications. OnChange: a row's text, picture, state, focus or
  // selection changed. OnEnter/OnExit: keyboard focus moved in or out.
  // OnEditing: an in-place edit was asked for; Allow starts false.
  std::function<void()> OnChange;
  std::function<void()> OnEnter;
  std::function<void()> OnExit;
  std::function<void(int Column)> OnColumnClick;
  std::function<void(int Column)> OnColumnRightClick;
  std::function<void()> OnDblClick;
  std::function<void(int Row, bool& Allow)> OnEditing;
  // A screen reader asked to toggle the row's checked state.
  std::function<void(int Row)> OnToggle;
  // Key down, before the list's own handling of the key.
  std::function<void(uint16_t& Key, TShiftState Shift)> OnKeyDown;
  // A key that types Text (printable, without Ctrl or Alt), before OnKeyDown;
  // Key is its code (0 when it has none). True: the owner took it, and
  // OnKeyDown does not hear of it.
  std::function<bool(const std::string& Text, uint16_t Key)> OnTyped;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void focusInEvent(QFocusEvent* Event) override;
  void focusOutEvent(QFocusEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;
  bool edit(const QModelIndex& Index, EditTrigger Trigger, QEvent* Event) override;
  void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;
  void selectionChanged(const QItemSelection& Selected, const QItemSelection& Deselected) override;
  void paintEvent(QPaintEvent* Event) override;
  bool viewportEvent(QEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void scrollContentsBy(int Dx, int Dy) override;
  void updateGeometries() override;
  void dataChanged(const QModelIndex& TopLeft, const QModelIndex& BottomRight,
                   const QList<int>& Roles = QList<int>()) override;
  // The cursor keys and the scroll to a row as a list moves over its rows:
  // a page is the rows the view shows whole, and a row out of view comes to
  // the edge it was beyond.
 public:
  void scrollTo(const QModelIndex& Index, ScrollHint Hint = EnsureVisible) override;
  void doItemsLayout() override;

 protected:
  QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override;

 private:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void RaiseChange();
  void AnnounceCurrentRow();
  void FitRowHeight(int Rows);
  int RowHeight() const;
  void UpdateRow(int Row);
  bool KeepTopRow();
  TListModel* FModel;
  // Row 0 alone, for the row height of a listing not yet announced.
  TListModel* FProbe;
  TRowDelegate* FDelegate;
  std::vector<int> FMinWidths;
  // A click on the row that was already selected asks for an in-place edit
  // once the double-click interval has passed without a second click.
  QTimer* FEditTimer;
  int FEditRow = -1;
  int FPressedSelectedRow = -1;
  QPointer<QWidget> FLabel;
};
