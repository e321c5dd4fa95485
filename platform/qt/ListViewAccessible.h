#pragma once
// What a screen reader reads of a list view, private to the layer: a table
// whose first children are the column headers and then the cells row by
// row, numbered as the view numbers them in its own events. A cell reads
// its text and the row's mark as its checked state; a row's first cell
// offers "toggle", the name readers look for on a checkable cell.

#include <vector>

class QAbstractItemView;

// Makes the list views' readers these; called before the first is read.
void InstallListViewAccessible();

// Tells a reader of the cells of a row that it may hold: the new texts of
// the columns named, and the changed checked state on all of the row.
void TellRowChange(QAbstractItemView* View, int Row, const std::vector<int>& Renamed, bool CheckedChanged);
