/*
 * Steers Qt's accessibility tree through dynamic properties on the widgets. SetAccessibleRole
 * stores a role that WindowFactory reads back when Qt asks for an interface, and the
 * WindowAccessible it returns gathers its child widgets afresh on each query, minus the decorative
 * ones. Combo boxes are named through a hidden buddy label as well.
 */
#include "platform/gui/accessibility.h"

#include <QAccessibleWidget>
#include <QComboBox>
#include <QFocusFrame>
#include <QLabel>
#include <QWidget>

namespace {

const char* const RoleProperty = "qeltoneAccessibleRole";
const char* const DecorativeProperty = "qeltoneDecorative";
const char* const NameLabelName = "qeltone_name_label";

// An unset property reads as an invalid QVariant, whose toBool() is false, so a child control is
// listed unless marked.
bool Listed(const QWidget* w) {
  return w && !w->isWindow() && !qobject_cast<const QFocusFrame*>(w) && !w->property(DecorativeProperty).toBool();
}

// A frame or dialog of the layer: Qt's interface for a plain widget with
// the window's role, whose children are its controls without decoration.
class WindowAccessible : public QAccessibleWidget {
 public:
  WindowAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

  int childCount() const override { return static_cast<int>(Children().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> children = Children();
    return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children[index]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    return static_cast<int>(Children().indexOf(qobject_cast<QWidget*>(child->object())));
  }

 private:
  QList<QWidget*> Children() const {
    QList<QWidget*> out;
    for (QObject* o : widget()->children())
      if (auto* w = qobject_cast<QWidget*>(o); Listed(w)) out.append(w);
    return out;
  }
};

QAccessibleInterface* WindowFactory(const QString&, QObject* object) {
  auto* w = qobject_cast<QWidget*>(object);
  if (!w) return nullptr;
  const QVariant role = w->property(RoleProperty);
  // On null Qt goes on to its other factories, so widgets without a stored role keep their usual
  // interface.
  if (!role.isValid()) return nullptr;
  return new WindowAccessible(w, static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void platform::SetAccessibleRole(QWidget* window, QAccessible::Role role) {
  // The static's initializer installs the factory once, on the first call. Qt caches the interface
  // made for an object, so the role must be set before anything queries that window.
  static const bool installed = (QAccessible::installFactory(WindowFactory), true);
  (void)installed;
  window->setProperty(RoleProperty, static_cast<int>(role));
}

void platform::MarkDecorative(QWidget* control) { control->setProperty(DecorativeProperty, true); }

void platform::NameForAssistiveTechnology(QWidget* control, const QString& name) {
  control->setAccessibleName(name);
  auto* combo = qobject_cast<QComboBox*>(control);
  if (!combo || !combo->parentWidget()) return;
  QLabel* label = nullptr;
  // Looked up by object name and buddy, so naming the same combo again changes its one label
  // instead of adding another.
  for (QLabel* l : combo->parentWidget()->findChildren<QLabel*>(NameLabelName, Qt::FindDirectChildrenOnly))
    if (l->buddy() == combo) label = l;
  if (!label) {
    label = new QLabel(combo->parentWidget());
    label->setObjectName(NameLabelName);
    label->setBuddy(combo);
    label->hide();
  }
  label->setText(name);
}
