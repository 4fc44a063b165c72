#pragma once
// Private to platform/gui: what screen readers see of the layer's windows.
// Qt gives a widget its role from its class, and the layer's frames and
// dialogs are plain widgets: these set the role a window announces, leave
// decoration out of the tree, and name controls the way this desktop's
// screen readers look for names.
#include <QAccessible>
#include <QString>

class QWidget;

namespace platform {

// The role the window announces: a frame (QAccessible::Window), a dialog,
// or the pane a dialog client makes inside its frame. A top-level window
// is named by its caption.
void SetAccessibleRole(QWidget* window, QAccessible::Role role);

// A picture that only decorates (a dialog's icon): its window leaves it out
// of the tree, so a screen reader does not stop at an unnamed image.
void MarkDecorative(QWidget* control);

// The name a screen reader announces for the control. On this desktop Qt
// names a drop-down list by its current row and takes its name from a
// label instead: a list gets a label of its own that is never shown.
void NameForAssistiveTechnology(QWidget* control, const QString& name);

}  // namespace platform
