// What a screen reader sees of the real windows, through Qt's accessibility
// interfaces (what its AT-SPI bridge hands to Orca): the role, name, group
// and label of every control, in the order the tree lists them.
#include <QAccessible>
#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "res/resource_ids.h"
#include "tests/support/tone_dialog_fixture.h"

namespace {

struct Node {
  QAccessible::Role Role;
  std::string Name;
  std::string LabelledBy;  // the label's name, "" for none
  int Depth;               // 0: a child of the window's pane, 1: of a group inside it
};

std::string Name(QAccessibleInterface* iface) { return iface->text(QAccessible::Name).toStdString(); }

std::string LabelOf(QAccessibleInterface* iface) {
  const auto labels = iface->relations(QAccessible::Label);
  return labels.isEmpty() ? std::string() : Name(labels.front().first);
}

// The tree below `pane`, flattened; nodes that are not showing (a list's
// own label) are left out, as a screen reader's review leaves them out.
void Flatten(QAccessibleInterface* pane, int depth, std::vector<Node>& out) {
  for (int i = 0; i < pane->childCount(); ++i) {
    QAccessibleInterface* child = pane->child(i);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent(), pane) << Name(child);
    EXPECT_EQ(pane->indexOfChild(child), i) << Name(child);
    if (child->state().invisible) continue;
    out.push_back({child->role(), Name(child), LabelOf(child), depth});
    if (child->role() == QAccessible::Grouping) Flatten(child, depth + 1, out);
  }
}

void ExpectTree(QAccessibleInterface* pane, const std::vector<Node>& expected) {
  std::vector<Node> seen;
  Flatten(pane, 0, seen);
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("node " + std::to_string(i) + " \"" + expected[i].Name + "\"");
    EXPECT_EQ(seen[i].Role, expected[i].Role);
    EXPECT_EQ(seen[i].Name, expected[i].Name);
    EXPECT_EQ(seen[i].LabelledBy, expected[i].LabelledBy);
    EXPECT_EQ(seen[i].Depth, expected[i].Depth);
  }
}

class AccessibilityTest : public ToneDialogTest {
 protected:
  void SetUp() override {
    setenv("PULSE_SERVER", "unix:/nonexistent/qeltone-no-server", 1);  // an empty output list
    ToneDialogTest::SetUp();
  }
};

TEST_F(AccessibilityTest, FrameIsNamedAndEveryControlHasItsRoleNameAndGroup) {
  Open();
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(platform::WidgetOf(FrameHandle));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(Name(window), "Qel Tone Generator");
  ASSERT_EQ(window->childCount(), 1);
  QAccessibleInterface* pane = window->child(0);
  EXPECT_EQ(pane->role(), QAccessible::Pane);
  EXPECT_EQ(pane->object(), platform::WidgetOf(Tone->HWindow));

  using R = QAccessible::Role;
  ExpectTree(pane, {
                       {R::StaticText, "Hz", "", 0},
                       {R::EditableText, "Hz", "Hz", 0},
                       {R::Button, "Semitone up", "", 0},
                       {R::Button, "Semitone down", "", 0},
                       {R::Grouping, "Wave Form", "", 0},
                       {R::RadioButton, "Sine Wave", "Wave Form", 1},
                       {R::RadioButton, "Square Wave", "Wave Form", 1},
                       {R::RadioButton, "Triangle", "Wave Form", 1},
                       {R::RadioButton, "Sawtooth", "Wave Form", 1},
                       {R::RadioButton, "Impulse", "Wave Form", 1},
                       {R::RadioButton, "White Noise", "Wave Form", 1},
                       {R::Button, "Start", "", 0},
                       {R::ComboBox, "Output device", "Output device", 0},
                       {R::Button, "Stop", "", 0},
                       {R::Button, "Save As...", "", 0},
                       {R::Button, "Help", "", 0},
                       {R::Button, "Exit", "", 0},
                       {R::StaticText, "", "", 0},  // the status line, before its first text
                   });

  // The radio buttons say which one is checked, and only one is.
  QAccessibleInterface* group = pane->child(4);
  int checked = 0;
  for (int i = 0; i < group->childCount(); ++i) {
    EXPECT_TRUE(group->child(i)->state().checkable);
    checked += group->child(i)->state().checked ? 1 : 0;
  }
  EXPECT_EQ(checked, 1);
  Click(IDC_NOISE);
  EXPECT_TRUE(group->child(5)->state().checked);
  EXPECT_FALSE(group->child(0)->state().checked);
}

TEST_F(AccessibilityTest, SaveToneDialogIsADialogNamedByItsCaptionWithLabelledFields) {
  Open();
  bool seen = false;
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    seen = true;
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(modal);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(Name(dialog), "Save Tone As...");
    using R = QAccessible::Role;
    ExpectTree(dialog, {
                           {R::StaticText, "File Name:", "", 0},
                           {R::EditableText, "File Name:", "File Name:", 0},
                           {R::StaticText, "Duration:", "", 0},
                           {R::EditableText, "Duration:", "Duration:", 0},
                           {R::StaticText, "seconds", "", 0},
                           {R::Button, "OK", "", 0},
                           {R::Button, "Cancel", "", 0},
                       });
    SendMessage(platform::HandleOf(modal), WM_COMMAND, IDCANCEL, 0);
  });
  Click(IDC_SAVE_AS);
  EXPECT_TRUE(seen);
}

}  // namespace
