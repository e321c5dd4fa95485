#pragma once
// The panel's five columns, in the order they show, and the sort by each.
// Sorting touches only the records it is given: it may run on any thread.

#include <cstdint>

struct TFiles;

enum TColumn : uint8_t { colName, colExt, colSize, colDate, colAttr, colCount };

struct TSortOrder {
  TColumn Column = colName;
  bool Ascending = true;
  bool operator==(const TSortOrder&) const = default;
};

void SortBy(TFiles& Files, TSortOrder Order);
