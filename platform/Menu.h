#pragma once
// A pop-up menu of plain items, for a control's commands: the caller builds
// the items and acts on the one chosen. Nothing is thrown; no choice is -1.

#include <functional>
#include <string>
#include <vector>

class QWidget;

struct TMenuItem {
  std::string Caption;   // empty: a separator line
  bool Checked = false;  // drawn with a check mark, and told to a screen reader
};

// Shows the menu with its top left corner at X, Y of Owner and waits for
// the user. The index of the item chosen, -1 when the menu was closed
// without a choice.
int PopupMenu(QWidget* Owner, int X, int Y, const std::vector<TMenuItem>& Items);

// Tests choose here instead of the user; an unset hook restores the real menu.
using TMenuHook = std::function<int(const std::vector<TMenuItem>& Items)>;
void SetMenuHook(TMenuHook Hook);
