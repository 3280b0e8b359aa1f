#include "app/drop_down_accessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace batchtool {
namespace {

// Qt's own interface for drop-downs lives in its private headers; this one
// gives the same children (the list, then the text part), states and actions.
class DropDownAccessible final : public QAccessibleWidget {
  public:
    explicit DropDownAccessible(QComboBox* combo)
        : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return combo()->currentText();
        // The name: the accessible name, else the label whose buddy it is,
        // else, as Qt does, the current text.
        const QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty()) return combo()->currentText();
        return text;
    }

    // child() and indexOfChild() must keep to the same numbering: the list is 0, the line edit 1.
    // Without a line edit only the list counts.
    int childCount() const override { return combo()->lineEdit() != nullptr ? 2 : 1; }

    QAccessibleInterface* child(int index) const override {
        if (index == 0) return QAccessible::queryAccessibleInterface(combo()->view());
        if (index == 1 && combo()->lineEdit() != nullptr)
            return QAccessible::queryAccessibleInterface(combo()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        if (child->object() == combo()->view()) return 0;
        if (combo()->lineEdit() != nullptr && child->object() == combo()->lineEdit()) return 1;
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        QLineEdit* edit = combo()->lineEdit();
        // x and y are screen coordinates, while rect() starts at 0,0. With the edit's corner at
        // (100, 50) on screen, the point (110, 55) is tested as (10, 5).
        if (edit != nullptr && edit->rect().contains(edit->mapFromGlobal(QPoint(x, y))))
            return child(1);
        return nullptr;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = combo()->view()->isVisible();
        s.editable = combo()->isEditable();
        return s;
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        // Both actions toggle the list: they close it when it is visible and open it otherwise.
        if (name == showMenuAction() || name == pressAction()) {
            if (combo()->view()->isVisible()) {
                combo()->hidePopup();
            } else {
                combo()->showPopup();
            }
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    // The cast holds because the constructor accepts nothing but a QComboBox.
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* named_drop_downs(const QString& class_name, QObject* object) {
    // Qt also asks with the names of an object's base classes, so subclasses of QComboBox can
    // match here too.
    if (class_name != QLatin1String("QComboBox")) return nullptr;
    auto* combo = qobject_cast<QComboBox*>(object);
    if (combo == nullptr || !combo->isEditable()) return nullptr;
    return new DropDownAccessible(combo);
}

}  // namespace

void install_drop_down_accessibility() {
    // A function-local static runs its initializer once, even when two threads arrive together.
    static const bool installed = [] {
        QAccessible::installFactory(named_drop_downs);
        return true;
    }();
    (void)installed;
}

}  // namespace batchtool
