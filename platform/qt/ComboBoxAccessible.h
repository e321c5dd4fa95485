#pragma once
// What a screen reader reads of the layer's combo boxes, private to the
// layer. The toolkit names a combo box on Linux by the text it holds; these
// keep the name they were given, with the text as their value. Their
// children are the drop-down list and, in an editable box, the edit field,
// which stands for the box while it has the focus.

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

class TComboBoxAccessible : public QAccessibleWidget {
 public:
  explicit TComboBoxAccessible(QComboBox* Box) : QAccessibleWidget(Box, QAccessible::ComboBox) {}
  QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
  QString text(QAccessible::Text Kind) const override {
    if (Kind == QAccessible::Value) return Box()->currentText();
    return QAccessibleWidget::text(Kind);
  }
  int childCount() const override { return Box()->lineEdit() ? 2 : 1; }
  QAccessibleInterface* child(int Index) const override {
    QObject* Child = Index == 0 ? static_cast<QObject*>(Box()->view()) : Index == 1 ? Box()->lineEdit() : nullptr;
    return Child ? QAccessible::queryAccessibleInterface(Child) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* Child) const override {
    if (!Child) return -1;
    if (Child->object() == Box()->view()) return 0;
    return Box()->lineEdit() && Child->object() == Box()->lineEdit() ? 1 : -1;
  }
  QAccessibleInterface* focusChild() const override {
    if (!Box()->lineEdit()) return QAccessibleWidget::focusChild();
    return Box()->hasFocus() ? child(1) : nullptr;
  }
  QStringList actionNames() const override { return {showMenuAction()}; }
  void doAction(const QString& Action) override {
    if (Action == showMenuAction()) Box()->showPopup();
  }
};

// The factory for the toolkit: boxes of class TBox are read as above.
template <class TBox>
QAccessibleInterface* ComboBoxAccessibleFactory(const QString& /*ClassName*/, QObject* Object) {
  auto* Box = qobject_cast<TBox*>(Object);
  return Box ? new TComboBoxAccessible(Box) : nullptr;
}
