/*
 * Hands the records to the sort that matches the order's column, passing the direction along.
 */
#include "panel/Columns.h"

#include "files/FileList.h"

void SortBy(TFiles& Files, TSortOrder Order) {
  switch (Order.Column) {
    case colName: FilesSortByName(Files, Order.Ascending); return;
    case colExt: FilesSortByExt(Files, Order.Ascending); return;
    case colSize: FilesSortBySize(Files, Order.Ascending); return;
    case colDate: FilesSortByDate(Files, Order.Ascending); return;
    case colAttr: FilesSortByAttr(Files, Order.Ascending); return;
    // Five, the number of columns and not one itself: the records stay as they are.
    case colCount: return;
  }
}
