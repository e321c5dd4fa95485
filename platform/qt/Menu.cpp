/*
 * Shows a popup menu and returns the chosen item's index in the caller's list, or -1 when nothing
 * was chosen. A hook, when set, answers instead of a real menu.
 */
#include "platform/Menu.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace {

TMenuHook MenuHook;

}  // namespace

int PopupMenu(QWidget* Owner, int X, int Y, const std::vector<TMenuItem>& Items) {
  if (MenuHook) return MenuHook(Items);
  QMenu Menu(Owner);
  std::vector<QAction*> Actions;
  for (const TMenuItem& Item : Items) {
    if (Item.Caption.empty()) {
      // Separators take a place too, so that positions in Actions match those in Items.
      Actions.push_back(Menu.addSeparator());
      continue;
    }
    QAction* Action = Menu.addAction(QString::fromUtf8(Item.Caption));
    Action->setCheckable(Item.Checked);
    Action->setChecked(Item.Checked);
    Actions.push_back(Action);
  }
  const QPoint At = Owner ? Owner->mapToGlobal(QPoint(X, Y)) : QPoint(X, Y);
  QAction* Chosen = Menu.exec(At, Actions.empty() ? nullptr : Actions.front());
  for (size_t I = 0; I < Actions.size(); ++I)
    if (Chosen != nullptr && Actions[I] == Chosen) return static_cast<int>(I);
  return -1;
}

void SetMenuHook(TMenuHook Hook) { MenuHook = std::move(Hook); }
