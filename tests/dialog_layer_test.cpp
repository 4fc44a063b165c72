// The window layer with the program's own templates: real widgets on Qt's
// offscreen platform and on Wayland, keys sent the way the desktop delivers them.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/test_marker.h"
#include "platform/gui/application.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialog.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/window_impl.h"
#include "res/resources.h"
#include "tests/observer/marker_file_observer.h"
#include "tests/support/window_activation.h"

namespace {

// One WM_COMMAND as the dialog received it: the id of the control or accelerator, and the
// notification code. The defaulted comparison lets a test compare a whole vector, so that the
// order and the number of notices are checked along with their presence.
struct Command {
  int Id;
  int Code;
  bool operator==(const Command&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Command; without it a failed comparison would print raw bytes.
void PrintTo(const Command& c, std::ostream* os) { *os << "command " << c.Id << " code " << c.Code; }

// Records every command and timer; stands in for the tone dialog.
class RecordingDialog : public TDialog {
 public:
  // The child objects are made before any window exists and are tied to their controls by id when
  // the dialog is created. The accelerator table turns keys such as Enter and Esc into commands
  // with code 1, which land in the same record as the clicks.
  explicit RecordingDialog(int resourceId = IDD_TONE) : TDialog(nullptr, resourceId) {
    Frequency = MakeChild<TEdit>(IDC_FREQUENCY, 0);
    Devices = MakeChild<TComboBox>(IDC_DEVICE, 0);
    Status = MakeChild<TStatic>(IDC_STATUS, 0);
    SetAcceleratorTable(IDA_TONE);
  }
  // Notes the command first, then reads the frequency box while its EN_CHANGE is still being
  // handled. TextsSeen therefore holds what the program would read inside the handler, not what
  // the box holds some time later.
  LRESULT EvCommand(WPARAM wParam, LPARAM) {
    Commands.push_back({static_cast<short>(LOWORD(wParam)), HIWORD(wParam)});
    if (LOWORD(wParam) == IDC_FREQUENCY && HIWORD(wParam) == EN_CHANGE) {
      char text[64];
      Frequency->GetText(text, sizeof text);
      TextsSeen.push_back(text);
    }
    return 0;
  }
  void EvTimer(UINT id) { Timers.push_back(static_cast<int>(id)); }
  void SetupWindow() override {
    TDialog::SetupWindow();
    SetupRan = true;
  }
  // The handles are tested before the base class cleans up, because a client may still want to
  // read its controls here. Both ways to the control are tried: the look-up by id and the handle
  // kept in the child object.
  void CleanupWindow() override {
    ControlsAliveAtCleanup = IsWindow(GetDlgItem(HWindow, IDC_FREQUENCY)) && IsWindow(Frequency->HWindow);
    CleanupRan = true;
    TDialog::CleanupWindow();
  }
  const ResponseTable& GetResponseTable() const override { return Responses; }
  static const ResponseTable Responses;

  TEdit* Frequency;
  TComboBox* Devices;
  TStatic* Status;
  std::vector<Command> Commands;
  std::vector<std::string> TextsSeen;
  std::vector<int> Timers;
  bool SetupRan = false;
  bool CleanupRan = false;
  bool ControlsAliveAtCleanup = false;
};

constexpr ResponseEntry RecordingEntries[] = {
    EvMessage<&RecordingDialog::EvCommand>(WM_COMMAND),
    EvMessage<&RecordingDialog::EvTimer>(WM_TIMER),
};
// The table of the base class is named as the parent, so the entries above add to TDialog's own
// handling instead of replacing it.
const ResponseTable RecordingDialog::Responses{&TDialog::Responses, RecordingEntries};

// Rounds to the nearest whole number, halves away from zero: MulDiv(10, 7, 4) is 17.5 and gives
// 18. The product is formed as a double, so it cannot overflow an int on the way.
int MulDiv(int v, int n, int d) { return static_cast<int>(std::lround(static_cast<double>(v) * n / d)); }

// The text as the user reads it, without the mark for the Alt letter; a null pointer counts as
// empty text.
QString Plain(const char* text) { return platform::StripMnemonic(QString::fromUtf8(text ? text : "")); }

// A control's rectangle in its dialog (a group box's members are its children).
QRect InDialog(const QWidget* control) {
  // Steps over one group box at most. Without that step a radio button's position would be
  // relative to its box and could not be compared with template coordinates or with controls
  // outside the box.
  const QWidget* dialog = control->parentWidget();
  if (qobject_cast<const QGroupBox*>(dialog)) dialog = dialog->parentWidget();
  return QRect(control->mapTo(dialog, QPoint(0, 0)), control->size());
}

// The tone dialog in its frame, shown and active.
class ToneDialogTest : public ::testing::Test {
 protected:
  // Builds the frame around the dialog. The raw pointer is taken before the move, since the frame
  // owns the dialog from then on and Dialog only refers to it. Style and icons are set before
  // Create. The wait at the end matters to the tests that follow: focus and Alt keys work only in
  // an active window.
  void SetUp() override {
    platform::RegisterResources(ProgramResources());
    auto dialog = std::make_unique<RecordingDialog>();
    Dialog = dialog.get();
    Frame = std::make_unique<TFrameWindow>(nullptr, "Qel Tone Generator", std::move(dialog), true);
    Frame->Attr.Style &= ~WS_MAXIMIZEBOX;
    Frame->SetIcon(IDI_PROGRAM);
    Frame->SetIconSm(IDI_PROGRAM_SMALL);
    ASSERT_TRUE(Frame->Create());
    Frame->Show(SW_SHOWNORMAL);
    ASSERT_TRUE(testwindows::WaitUntilActive(platform::WidgetOf(Frame->GetHandle())));
  }
  // Destroying the frame takes the dialog with it, so Dialog must not be used afterwards.
  // Deletions that Qt has put off are carried out here, because no event loop runs between tests
  // and the old widgets would otherwise live on into the next one.
  void TearDown() override {
    Frame.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QWidget* Widget(int id) const { return platform::WidgetOf(GetDlgItem(Dialog->GetHandle(), id)); }
  const std::vector<platform::ControlRecord>& Controls() const { return Dialog->Impl()->Controls; }
  // Hands over the commands and leaves the record empty, so each check sees just what came since
  // the last call. Checks therefore depend on their order: a command nobody took shows up in the
  // next comparison. TextsSeen and Timers are not cleared.
  std::vector<Command> Take() { return std::exchange(Dialog->Commands, {}); }
  // 0 stands for no focused control, so a lost focus fails a comparison with a real id instead of
  // crashing.
  int FocusedId() const {
    const HWND h = platform::HandleOf(QApplication::focusWidget());
    return h ? GetDlgCtrlID(h) : 0;
  }

  std::unique_ptr<TFrameWindow> Frame;
  RecordingDialog* Dialog = nullptr;
};

// The tone dialog's controls as a user meets them, each found by its id:
// the text it shows, its Alt key, and what using it tells the program.
TEST_F(ToneDialogTest, EveryControlShowsItsTextAndReportsItsUseUnderItsId) {
  enum Kind { Button, Radio, Edit, List };
  // One row for each control with an id that the user can operate. The loop goes through them in
  // this order on one dialog, so a row starts from the state that the earlier rows left behind.
  const struct {
    int Id;
    Kind What;
    const char* Shown;
    char Alt;  // the letter of its Alt key, 0 for none
  } controls[] = {
      {IDC_FREQUENCY, Edit, "", 'Z'},       {IDC_SEMITONE_UP, Button, "+", 0},  {IDC_SEMITONE_DOWN, Button, "-", 0},
      {IDC_SINE, Radio, "Sine Wave", 'W'},  {IDC_SQUARE, Radio, "Square Wave", 0}, {IDC_TRIANGLE, Radio, "Triangle", 0},
      {IDC_SAWTOOTH, Radio, "Sawtooth", 0}, {IDC_IMPULSE, Radio, "Impulse", 0},    {IDC_NOISE, Radio, "White Noise", 0},
      {IDC_START, Button, "Start", 'S'},    {IDC_DEVICE, List, "", 0},             {IDC_STOP, Button, "Stop", 0},
      {IDC_SAVE_AS, Button, "Save As...", 0}, {IDC_HELP, Button, "Help", 'H'},     {IDC_EXIT, Button, "Exit", 'X'},
  };
  const HWND h = Dialog->GetHandle();
  EXPECT_EQ(FocusedId(), IDC_FREQUENCY) << "the set-up puts the focus on the first tab stop";
  for (const auto& c : controls) {
    SCOPED_TRACE(testing::Message() << "control " << c.Id << " \"" << c.Shown << '"');
    QWidget* w = Widget(c.Id);
    ASSERT_NE(w, nullptr) << "no control with this id";
    EXPECT_TRUE(w->isVisible());
    switch (c.What) {
      case Button: {
        auto* button = qobject_cast<QPushButton*>(w);
        ASSERT_NE(button, nullptr) << "not a push button";
        EXPECT_EQ(Plain(button->text().toUtf8()).toStdString(), c.Shown);
        // One click must give exactly one command; a notice sent twice would make the vector
        // longer and fail here.
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        EXPECT_EQ(Take(), (std::vector<Command>{{c.Id, BN_CLICKED}}));
        break;
      }
      case Radio: {
        auto* radio = qobject_cast<QRadioButton*>(w);
        ASSERT_NE(radio, nullptr) << "not a radio button";
        EXPECT_EQ(radio->text().toStdString(), c.Shown);
        // Clicks near the left edge, on the indicator. A radio button answers on its indicator and
        // text, not over its whole rectangle, so a click in the centre of a wide one could miss.
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
        EXPECT_EQ(Take(), (std::vector<Command>{{c.Id, BN_CLICKED}}));
        // Looks at the whole group, since checking one button also has to uncheck the one the
        // previous row left checked.
        for (int other : {IDC_SINE, IDC_SQUARE, IDC_TRIANGLE, IDC_SAWTOOTH, IDC_IMPULSE, IDC_NOISE})
          EXPECT_EQ(IsDlgButtonChecked(h, other), other == c.Id ? BST_CHECKED : BST_UNCHECKED) << other;
        break;
      }
      case Edit: {
        auto* edit = qobject_cast<QLineEdit*>(w);
        ASSERT_NE(edit, nullptr) << "not an edit box";
        EXPECT_EQ(edit->text().toStdString(), c.Shown);
        QTest::keyClick(edit, Qt::Key_4);
        EXPECT_EQ(edit->text().toStdString(), "4");
        EXPECT_EQ(Take(), (std::vector<Command>{{c.Id, EN_CHANGE}}));
        break;
      }
      case List: {
        auto* list = qobject_cast<QComboBox*>(w);
        ASSERT_NE(list, nullptr) << "not a list";
        EXPECT_FALSE(list->isEditable()) << "a drop-down list takes no typing";
        EXPECT_EQ(list->count(), 0);
        break;
      }
    }
    if (c.Alt) {
      // The focus is first put on Stop, so that arriving at the control can be the work of the Alt
      // key alone. The cast holds because Qt's key codes for A to Z equal the capital letters'
      // character codes; a small letter in the table would name no such key.
      Widget(IDC_STOP)->setFocus();
      QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(c.Alt), Qt::AltModifier);
      if (c.What == Button) EXPECT_EQ(Take(), (std::vector<Command>{{c.Id, BN_CLICKED}}));
      else EXPECT_EQ(FocusedId(), c.Id) << "Alt moves the focus here and clicks nothing";
      // For a button the line above has emptied the record, so this catches a second command; for
      // the others it shows that Alt raised no command at all.
      EXPECT_TRUE(Take().empty());
    }
  }
  // The controls without an id: the label of the frequency box, the frame
  // around the waveforms, the program's icon; and the status line.
  const QWidget* dialog = platform::WidgetOf(h);
  // Labels with a picture are counted as icons, the rest are kept by text. The text is the raw
  // one, with the "&" still in it, which is why "H&z" is looked for below.
  QStringList labels;
  int icons = 0;
  for (const QLabel* label : dialog->findChildren<QLabel*>()) {
    if (label->pixmap().isNull()) labels << label->text();
    else ++icons;
  }
  EXPECT_TRUE(labels.contains("H&z")) << labels.join('|').toStdString();
  EXPECT_EQ(icons, 1) << "the program's icon is shown once";
  auto* box = qobject_cast<QGroupBox*>(Widget(IDC_SINE)->parentWidget());
  ASSERT_NE(box, nullptr) << "the waveforms are in no group box";
  EXPECT_EQ(Plain(box->title().toUtf8()).toStdString(), "Wave Form");
  auto* status = qobject_cast<QLabel*>(Widget(IDC_STATUS));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text().toStdString(), "");
  // The mask is needed because the alignment also carries a vertical flag, which would spoil a
  // plain comparison.
  EXPECT_EQ(status->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

  // The control objects are the controls' own targets.
  EXPECT_EQ(Dialog->Frequency->HWindow, GetDlgItem(h, IDC_FREQUENCY));
  // Goes the other way round: from the window handle back to the C++ object that receives its
  // messages.
  EXPECT_EQ(WindowTarget(Dialog->Devices->HWindow), Dialog->Devices);
  EXPECT_TRUE(Dialog->SetupRan);
}

// Recomputes each control's place from the template and the font in use: 4 horizontal units make
// one average character width, 8 vertical units one character height. With a base of 7 by 16, X =
// 10 lies at 17.5, rounded to 18, and Y = 5 at 10. No pixel values are written down, so the test
// holds for whatever font the machine has.
TEST_F(ToneDialogTest, PlacesControlsInDialogUnitsOfTheDialogFont) {
  const QFontMetrics fm(platform::WidgetOf(Dialog->GetHandle())->font());
  // The average is taken over the 52 letters and rounded once: an advance of 380 gives 7.3 and so
  // a base of 7.
  const int bx = static_cast<int>(std::lround(fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0));
  const int by = fm.height();
  EXPECT_EQ(Dialog->Impl()->BaseX, bx);
  EXPECT_EQ(Dialog->Impl()->BaseY, by);
  // Children are placed inside the dialog's own border, so its width is added to each expected
  // edge.
  const int edge = static_cast<QFrame*>(platform::WidgetOf(Dialog->GetHandle()))->frameWidth();
  for (const platform::ControlRecord& c : Controls()) {
    if (qobject_cast<QComboBox*>(c.Widget.data())) continue;  // its height is the closed box's
    const ControlTemplate& t = *c.Template;
    SCOPED_TRACE(t.Id);
    const QRect r = InDialog(c.Widget);
    EXPECT_EQ(r.left(), MulDiv(t.X, bx, 4) + edge);
    EXPECT_EQ(r.top(), MulDiv(t.Y, by, 8) + edge);
    // The right edge is rounded as a whole, not the width, so that controls sharing an edge in the
    // template meet without a gap. With a base of 7, X = 2 and Cx = 1 run from 3.5 to 5.25, so
    // from 4 to 5: a width of 1, where rounding Cx alone would give 2. Left plus width is used
    // because QRect::right() is one less.
    EXPECT_EQ(r.left() + r.width(), MulDiv(t.X + t.Cx, bx, 4) + edge);
    EXPECT_EQ(r.top() + r.height(), MulDiv(t.Y + t.Cy, by, 8) + edge);
  }
  // The frame's client area just holds the dialog.
  EXPECT_EQ(platform::WidgetOf(Frame->GetHandle())->size(), platform::WidgetOf(Dialog->GetHandle())->size());
}

// The painted part of a control: a radio button's line of text is centred
// in its rectangle, which the template lets run 1 unit into the next one.
QRect Content(QWidget* w) {
  QRect r = InDialog(w);
  if (qobject_cast<QRadioButton*>(w)) {
    const int h = QFontMetrics(w->font()).height();
    // For a rectangle 20 high from 0 the centre is at 9; with text 14 high the result covers rows
    // 2 to 15, and the spare rows no longer count as overlap.
    r = QRect(r.left(), r.center().y() - h / 2, r.width(), h);
  }
  return r;
}

// Checks each text against its control's own size, in that control's own font, and then each pair
// of controls against each other. It takes records instead of the fixture, so that other dialogs
// can be checked as well.
void ExpectNoOverlapAndTextsFit(const std::vector<platform::ControlRecord>& controls) {
  for (size_t i = 0; i < controls.size(); ++i) {
    QWidget* a = controls[i].Widget;
    const QFontMetrics fm(a->font());
    const QRect r = a->rect();
    SCOPED_TRACE(controls[i].Template->Id);
    if (auto* b = qobject_cast<QPushButton*>(a)) {
      // The "&" is stripped before measuring, as it is not drawn and would make the text look
      // wider than it is.
      EXPECT_LE(fm.horizontalAdvance(platform::StripMnemonic(b->text())), r.width());
      EXPECT_LE(fm.height(), r.height());
    } else if (auto* radio = qobject_cast<QRadioButton*>(a)) {
      const int indicator = a->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, a);
      EXPECT_LE(indicator + fm.horizontalAdvance(radio->text()), r.width());
      EXPECT_LE(fm.height(), r.height());
    } else if (auto* label = qobject_cast<QLabel*>(a); label && !label->text().isEmpty()) {
      // Labels may wrap, so the text is laid out within the label's width; a text that needs more
      // lines than fit gives a rectangle higher than the label. Empty labels and the icon never
      // come here.
      const QRect need = fm.boundingRect(r, Qt::TextWordWrap, platform::StripMnemonic(label->text()));
      EXPECT_LE(need.width(), r.width());
      EXPECT_LE(need.height(), r.height());
    } else if (auto* group = qobject_cast<QGroupBox*>(a)) {
      EXPECT_LE(fm.horizontalAdvance(platform::StripMnemonic(group->title())), r.width());
    }
    // Starts after i, so that a pair is compared once. Group boxes are left out because they are
    // meant to enclose their radio buttons.
    for (size_t j = i + 1; j < controls.size(); ++j) {
      if (qobject_cast<QGroupBox*>(a) || qobject_cast<QGroupBox*>(controls[j].Widget.data())) continue;
      EXPECT_FALSE(Content(a).intersects(Content(controls[j].Widget)))
          << controls[i].Template->Id << " overlaps " << controls[j].Template->Id;
    }
  }
}

TEST_F(ToneDialogTest, NoControlOverlapsAnotherAndEveryTextFits) {
  ExpectNoOverlapAndTextsFit(Controls());
  // The group box holds its radio buttons.
  QWidget* box = Widget(IDC_SINE)->parentWidget();
  ASSERT_TRUE(qobject_cast<QGroupBox*>(box));
  for (int id : {IDC_SINE, IDC_SQUARE, IDC_TRIANGLE, IDC_SAWTOOTH, IDC_IMPULSE, IDC_NOISE}) {
    EXPECT_EQ(Widget(id)->parentWidget(), box) << id;
    EXPECT_TRUE(InDialog(box).contains(InDialog(Widget(id)))) << id;
  }
}

// Qt reads the scale factor when the application starts, so it cannot be changed within this
// process. The test binary runs itself again as a child with scale 2 and two layout tests, and the
// child's exit status is the result.
TEST(DialogScale, NoOverlapAndTextsFitAtScaleTwo) {
  // When the variable is set, this process already runs scaled, and starting another child would
  // prove nothing new.
  if (std::getenv("QT_SCALE_FACTOR")) GTEST_SKIP() << "already the child";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // The path is quoted for the shell in case it holds spaces. The child's output is thrown away;
  // to see which check failed, run the same filter by hand with the same variables.
  const std::string command = "QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 '" + self +
                              "' --gtest_filter='ToneDialogTest.NoControlOverlapsAnotherAndEveryTextFits:"
                              "ToneDialogTest.PlacesControlsInDialogUnitsOfTheDialogFont' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// Starts from the frequency box, 106, where the set-up left the focus; eight steps either way lead
// back to it. While no waveform is checked, the radio group is entered at 101 from both sides and
// left again with one key.
TEST_F(ToneDialogTest, TabVisitsTheTabStopsInTemplateOrderAndTheRadioGroupOnce) {
  const std::vector<int> forward = {113, 114, 101, 107, 109, 108, 115, 106};
  for (int id : forward) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(FocusedId(), id);
  }
  const std::vector<int> backward = {115, 108, 109, 107, 101, 114, 113, 106};
  for (int id : backward) {
    // Qt delivers Shift+Tab as a key of its own, Backtab, so Tab with the Shift modifier would not
    // be what the desktop sends.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(FocusedId(), id);
  }
  // The group is entered at its checked button.
  CheckDlgButton(Dialog->GetHandle(), IDC_SAWTOOTH, BST_CHECKED);
  // The tab stop just before the group, so the next Tab has to enter it.
  Widget(IDC_SEMITONE_DOWN)->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(FocusedId(), IDC_SAWTOOTH);
  EXPECT_TRUE(Take().empty());
}

// Sends the keys to each control that can take the focus, because buttons, lists and edit boxes
// each have their own use for Enter or Esc. Code 1 marks a command from an accelerator; a click
// would carry BN_CLICKED, which is 0.
TEST_F(ToneDialogTest, AcceleratorsComeBeforeTheControlsAndTheDialogManager) {
  for (const platform::ControlRecord& c : Controls()) {
    if (!c.Widget->focusPolicy()) continue;
    SCOPED_TRACE(c.Template->Id);
    QTest::keyClick(c.Widget, Qt::Key_Return);
    QTest::keyClick(c.Widget, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(c.Widget, Qt::Key_Escape);
    EXPECT_EQ(Take(), (std::vector<Command>{{107, 1}, {107, 1}, {108, 1}}));
  }
  QTest::keyClick(platform::WidgetOf(Dialog->GetHandle()), Qt::Key_F1);
  EXPECT_EQ(Take(), (std::vector<Command>{{111, 1}}));

  Dialog->Frequency->SetText("1000");
  // Drops the EN_CHANGE that SetText has just caused, or it would head the next comparison.
  Take();
  QWidget* edit = Widget(IDC_FREQUENCY);
  QTest::keyClick(edit, Qt::Key_Plus, Qt::KeypadModifier);
  QTest::keyClick(edit, Qt::Key_Minus, Qt::KeypadModifier);
  QTest::keyClick(edit, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  QTest::keyClick(edit, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(Take(), (std::vector<Command>{{113, 1}, {114, 1}, {213, 1}, {214, 1}}));
  // The unchanged text shows that the keys were used up as accelerators and did not reach the edit
  // box as characters as well.
  EXPECT_EQ(qobject_cast<QLineEdit*>(edit)->text(), "1000");
  // The main keyboard's minus is no accelerator: it types.
  QTest::keyClick(edit, Qt::Key_Minus);
  EXPECT_EQ(qobject_cast<QLineEdit*>(edit)->text(), "1000-");
  EXPECT_EQ(Take(), (std::vector<Command>{{106, EN_CHANGE}}));
}

TEST_F(ToneDialogTest, RadioButtonsCheckThemselvesButCheckDlgButtonClicksNothing) {
  const HWND h = Dialog->GetHandle();
  EXPECT_TRUE(CheckDlgButton(h, IDC_SQUARE, BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(h, IDC_SQUARE), BST_CHECKED);
  EXPECT_TRUE(Take().empty());
  // A click by the user, unlike the call above, both reports a command and moves the check mark
  // away from the square wave.
  QTest::mouseClick(Widget(IDC_IMPULSE), Qt::LeftButton, {}, QPoint(6, Widget(IDC_IMPULSE)->height() / 2));
  EXPECT_EQ(Take(), (std::vector<Command>{{105, BN_CLICKED}}));
  EXPECT_EQ(IsDlgButtonChecked(h, IDC_IMPULSE), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(h, IDC_SQUARE), BST_UNCHECKED);
  // Arrows move within the group, wrapping, and click where they land.
  Widget(IDC_IMPULSE)->setFocus();
  // Each key goes to the button where the last one landed. Down moves from Impulse to Noise (110),
  // Down again wraps round to Sine (101), and Up wraps back to Noise, so three commands are
  // expected.
  QTest::keyClick(Widget(IDC_IMPULSE), Qt::Key_Down);
  QTest::keyClick(Widget(IDC_NOISE), Qt::Key_Down);
  QTest::keyClick(Widget(IDC_SINE), Qt::Key_Up);
  EXPECT_EQ(Take(), (std::vector<Command>{{110, BN_CLICKED}, {101, BN_CLICKED}, {110, BN_CLICKED}}));
  EXPECT_EQ(FocusedId(), IDC_NOISE);
  EXPECT_EQ(IsDlgButtonChecked(h, IDC_NOISE), BST_CHECKED);
  // Unchecking the last checked button leaves none checked.
  CheckDlgButton(h, IDC_NOISE, BST_UNCHECKED);
  for (int id : {101, 102, 103, 104, 105, 110}) EXPECT_EQ(IsDlgButtonChecked(h, id), BST_UNCHECKED) << id;
}

TEST_F(ToneDialogTest, ComboBoxSelectionsByTheProgramRaiseNoNotice) {
  TComboBox& list = *Dialog->Devices;
  EXPECT_EQ(list.GetSelIndex(), -1);
  EXPECT_EQ(list.AddString("Default"), 0);
  EXPECT_EQ(list.AddString("Test-Sink"), 1);
  EXPECT_EQ(list.GetSelIndex(), -1);  // appending selects nothing
  EXPECT_EQ(list.SetSelIndex(1), 1);
  EXPECT_EQ(list.GetSelIndex(), 1);
  // There are two rows, 0 and 1, so 2 is out of range. The failed call still has an effect: it
  // clears the selection of row 1.
  EXPECT_EQ(list.SetSelIndex(2), CB_ERR);  // names no row: none selected
  EXPECT_EQ(list.GetSelIndex(), -1);
  // Gives the Down key a row to start from; the single notice expected below must then come from
  // the key, not from this call.
  list.SetSelIndex(0);
  EXPECT_TRUE(Take().empty());
  QTest::keyClick(Widget(IDC_DEVICE), Qt::Key_Down);  // the user's choice
  EXPECT_EQ(list.GetSelIndex(), 1);
  EXPECT_EQ(Take(), (std::vector<Command>{{109, CBN_SELCHANGE}}));
}

// The dialog works on its text inside the EN_CHANGE handler, so the notice has to arrive within
// SetText itself, with no event loop turning in between. That is why TextsSeen is compared
// directly after the call.
TEST_F(ToneDialogTest, EditTextChangesAreReportedBeforeSetTextReturns) {
  TEdit& edit = *Dialog->Frequency;
  edit.SetText("1000");
  EXPECT_EQ(Dialog->TextsSeen, std::vector<std::string>{"1000"});
  edit.SetText("1000");  // unchanged: no notice
  EXPECT_EQ(Take(), (std::vector<Command>{{106, EN_CHANGE}}));
  char small[4];
  // Four bytes hold three characters and the terminating zero. The text is cut to fit, and the
  // returned length leaves the zero out.
  EXPECT_EQ(edit.GetText(small, sizeof small), 3);
  EXPECT_STREQ(small, "100");
  // Setting the text leaves the cursor at its end, so the 5 is appended and gives "10005".
  QTest::keyClick(Widget(IDC_FREQUENCY), Qt::Key_5);
  EXPECT_EQ(Dialog->TextsSeen.back(), "10005");
  Dialog->Status->SetText("Qel Tone Generator\nhttps://example.org/");
  char status[64];
  Dialog->Status->GetText(status, sizeof status);
  EXPECT_STREQ(status, "Qel Tone Generator\nhttps://example.org/");
  ExpectNoOverlapAndTextsFit(Controls());  // two lines fit the status line
}

// The clock is put in place before the timer is set and moves only by Advance, so the test needs
// no real waiting. After 249 ms nothing may have fired; one more makes the 250 and must give
// exactly one call with timer id 1.
TEST_F(ToneDialogTest, TimersOnTheManualClockReachTheResponseTable) {
  platform::ManualTimerClock clock;
  ASSERT_EQ(SetTimer(Dialog->GetHandle(), 1, 250, nullptr), 1u);
  clock.Advance(249);
  EXPECT_TRUE(Dialog->Timers.empty());
  clock.Advance(1);
  EXPECT_EQ(Dialog->Timers, std::vector<int>{1});
  KillTimer(Dialog->GetHandle(), 1);
}

TEST_F(ToneDialogTest, TheFrameCannotBeMaximisedButKeepsMinimizeAndItsIcons) {
  auto* top = platform::WidgetOf(Frame->GetHandle());
  EXPECT_FALSE(top->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(top->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(top->windowTitle(), "Qel Tone Generator");
  // Taking the button away does not stop a program or window manager from asking, so the request
  // itself is made here and must have no lasting effect once its events are handled.
  top->showMaximized();
  QCoreApplication::processEvents();
  EXPECT_FALSE(top->isMaximized());
  top->showNormal();
  const QList<QSize> sizes = top->windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
}

// Nothing may rest on where the window system puts a window: a modal dialog
// and a message box are children of their owner's window, so that the
// compositor keeps them with it and above it, and block it while they are up.
TEST_F(ToneDialogTest, ModalDialogsAndMessageBoxesAreChildrenOfTheirOwnersWindow) {
  QWindow* frameWindow = platform::WidgetOf(Frame->GetHandle())->windowHandle();
  ASSERT_NE(frameWindow, nullptr);
  // What was true of the modal window while it was up, copied because the window is gone when the
  // checks run. The defaults are values that the checks reject, so a window that never appeared
  // fails them.
  struct Seen {
    bool Open = false;
    Qt::WindowModality Modality = Qt::NonModal;
    QWindow* Parent = nullptr;
  };
  auto look = [](Seen& seen) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    seen = {true, modal->windowModality(), modal->windowHandle() ? modal->windowHandle()->transientParent() : nullptr};
  };

  Seen saveAs;
  TDialog dialog(Dialog, IDD_SAVE_AS);
  // Must be queued before Execute, which does not return until the dialog has ended; the timer
  // then fires inside the dialog's own loop.
  QTimer::singleShot(0, [&] {
    look(saveAs);
    dialog.CloseWindow(IDCANCEL);
  });
  EXPECT_EQ(dialog.Execute(), IDCANCEL);
  EXPECT_TRUE(saveAs.Open);
  EXPECT_EQ(saveAs.Modality, Qt::ApplicationModal);
  EXPECT_EQ(saveAs.Parent, frameWindow);

  Seen box;
  QTimer::singleShot(0, [&] {
    look(box);
    // Ends the box as its OK button would, so that MessageBox returns IDOK and the test does not
    // hang.
    if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) shown->done(QMessageBox::Ok);
  });
  EXPECT_EQ(MessageBox(Dialog->GetHandle(), "The tone could not be saved.", "Qel Tone Generator", MB_OK | MB_ICONERROR), IDOK);
  EXPECT_TRUE(box.Open);
  EXPECT_NE(box.Modality, Qt::NonModal);
  EXPECT_EQ(box.Parent, frameWindow);
  EXPECT_TRUE(Take().empty());
}

TEST_F(ToneDialogTest, ClosingTheFrameDestroysItAndCleansUpTheClientFirst) {
  // The handles are saved first, because after the close there are no windows left to ask for
  // them. The old values must then be known as dead.
  const HWND frame = Frame->GetHandle();
  const HWND dialog = Dialog->GetHandle();
  const HWND edit = Dialog->Frequency->HWindow;
  // As the window manager's close button does it.
  platform::WidgetOf(frame)->close();
  EXPECT_TRUE(Dialog->CleanupRan);
  EXPECT_TRUE(Dialog->ControlsAliveAtCleanup);
  EXPECT_FALSE(IsWindow(frame));
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_FALSE(IsWindow(GetDlgItem(dialog, IDC_START)));
}

// The Save Tone dialog's template, run modally with no accelerator table.
class ModalTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::RegisterResources(ProgramResources()); }
  void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // Runs the dialog and presses key on the given control once it is up.
  int RunWithKey(int controlId, Qt::Key key, std::string* fileText = nullptr) {
    TDialog dialog(nullptr, IDD_SAVE_AS);
    TEdit* file = dialog.MakeChild<TEdit>(IDC_SAVE_FILE, 0);
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(IsWindow(dialog.GetHandle()));
      EXPECT_TRUE(testwindows::WaitUntilActive(platform::WidgetOf(dialog.GetHandle())));
      FirstFocus = FocusedIdIn(dialog.GetHandle());
      file->SetText("sin1000.wav");
      QTest::keyClick(platform::WidgetOf(GetDlgItem(dialog.GetHandle(), controlId)), key);
    });
    const int code = dialog.Execute();
    EXPECT_FALSE(IsWindow(dialog.GetHandle()));
    if (fileText) *fileText = "";
    return code;
  }
  static int FocusedIdIn(HWND dialog) {
    // Looks at just the controls that can have the focus here; 0 means that none of them has it.
    for (int id : {IDC_SAVE_FILE, IDC_SAVE_DURATION, IDOK, IDCANCEL})
      if (platform::WidgetOf(GetDlgItem(dialog, id))->hasFocus()) return id;
    return 0;
  }
  int FirstFocus = 0;
};

// With no accelerator table the dialog manager alone decides: Enter in a field means OK, Esc means
// Cancel from anywhere, and a button that gets Enter or Space itself answers with its own id.
TEST_F(ModalTest, EnterIsOkAndEscIsCancel) {
  EXPECT_EQ(RunWithKey(IDC_SAVE_FILE, Qt::Key_Return), IDOK);
  EXPECT_EQ(FirstFocus, IDC_SAVE_FILE);
  EXPECT_EQ(RunWithKey(IDC_SAVE_DURATION, Qt::Key_Escape), IDCANCEL);
  EXPECT_EQ(RunWithKey(IDCANCEL, Qt::Key_Return), IDCANCEL);  // a focused button is the default
  EXPECT_EQ(RunWithKey(IDOK, Qt::Key_Space), IDOK);
}

TEST_F(ModalTest, TheCaptionAndTheFieldThatTakesOnlyWhatFits) {
  TDialog dialog(nullptr, IDD_SAVE_AS);
  TEdit* duration = dialog.MakeChild<TEdit>(IDC_SAVE_DURATION, 0);
  QTimer::singleShot(0, [&] {
    QWidget* w = platform::WidgetOf(dialog.GetHandle());
    EXPECT_EQ(w->windowTitle(), "Save Tone As...");
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);  // no system menu
    auto* edit = qobject_cast<QLineEdit*>(platform::WidgetOf(duration->HWindow));
    // Types 18 digits. Fewer than 18 must be kept, as the field stops taking them when full, but
    // more than one, so that a field that takes next to nothing fails too. The exact number
    // depends on the font.
    QTest::keyClicks(edit, "123456789012345678");
    EXPECT_LT(edit->text().size(), 18);
    EXPECT_GT(edit->text().size(), 1);
    dialog.CloseWindow(IDCANCEL);
  });
  EXPECT_EQ(dialog.Execute(), IDCANCEL);
}

TEST(InstallingNotice, IsAVisibleTopLevelWindowWithASerifFont) {
  platform::RegisterResources(ProgramResources());
  TDialog notice(nullptr, IDD_INSTALLING);
  // Created without a modal loop, so the call returns at once and the notice stays up until
  // Destroy.
  ASSERT_TRUE(notice.Create());
  QWidget* w = platform::WidgetOf(notice.GetHandle());
  EXPECT_TRUE(w->isWindow());
  EXPECT_TRUE(w->isVisible());
  // Either sign is enough, because the font found on the machine may report its style hint or
  // merely say it in its family name.
  EXPECT_EQ(QFontInfo(w->font()).styleHint() == QFont::Serif || QFontInfo(w->font()).family().contains("Serif"), true);
  ASSERT_EQ(notice.Impl()->Controls.size(), 2u);
  EXPECT_EQ(qobject_cast<QLabel*>(notice.Impl()->Controls[0].Widget.data())->text(),
            "Installing the Qel Tone Generator. Please wait...");
  ExpectNoOverlapAndTextsFit(notice.Impl()->Controls);
  notice.Destroy();
  EXPECT_FALSE(IsWindow(notice.GetHandle()));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The smallest application around the recording dialog. The frame owns the dialog, and the test
// reads Dialog after Run has returned, so the object has to outlive its window.
class ToneApplication : public TApplication {
 public:
  void InitMainWindow() override {
    auto dialog = std::make_unique<RecordingDialog>();
    Dialog = dialog.get();
    SetMainWindow(std::make_unique<TFrameWindow>(nullptr, "Qel Tone Generator", std::move(dialog), true));
  }
  RecordingDialog* Dialog = nullptr;
};

TEST(Application, RunShowsTheMainWindowAndEndsWhenItIsDestroyed) {
  platform::RegisterResources(ProgramResources());
  // The process id keeps test runs going on side by side from writing to the same file. A leftover
  // is removed because the observer appends.
  const std::filesystem::path marker = std::filesystem::temp_directory_path() / ("qeltone-marker-" + std::to_string(getpid()));
  std::filesystem::remove(marker);
  // The layer notes the window's first paint to the test's observer, which
  // adds the milliseconds since Run began; the window is closed once it has
  // been painted (a compositor may take a while to let it), or after 5 s.
  ToneApplication app;
  bool shownWhileRunning = false;
  bool closed = false;
  // Reached from the first paint and from the 5 s timer, whichever comes first; the flag makes the
  // second call do nothing, since the window may be gone by then.
  auto close = [&] {
    if (closed) return;
    closed = true;
    shownWhileRunning = app.GetMainWindow()->IsWindowVisible();
    // Exit posts WM_CLOSE to the frame, as the tone dialog's Exit does.
    PostMessage(app.GetMainWindow()->GetHandle(), WM_CLOSE, 0, 0);
  };
  const auto began = std::chrono::steady_clock::now();
  platform::SetTestObserver([&](std::string_view line) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    std::ofstream(marker, std::ios::app) << line << ' ' << ms.count() << '\n';
    // Closing is put off to the next turn of the event loop, so that the window is not torn down
    // in the middle of its own paint.
    if (line == "shown") QTimer::singleShot(0, close);
  });
  QTimer::singleShot(5000, close);
  EXPECT_EQ(app.Run(), 0);
  // The observer above refers to local variables of this test, so it has to be replaced before
  // they go out of scope.
  platform::SetTestObserver(testmarker::MarkerFileObserver());
  EXPECT_TRUE(shownWhileRunning);
  EXPECT_TRUE(app.Dialog->CleanupRan);
  std::ifstream in(marker);
  std::string word;
  // Stays -1 when the file is missing and nothing can be read, which the check below then rejects.
  long long ms = -1;
  in >> word >> ms;
  EXPECT_EQ(word, "shown");
  EXPECT_GE(ms, 0);
  std::filesystem::remove(marker);
}

TEST(Help, ShowsTheManualOrFailsWhenItIsMissing) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qeltone-help-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto old = std::filesystem::current_path();
  // The manual is named without a directory, so it is looked for in the current one. An empty
  // directory makes the first call fail for certain, until the file is written.
  std::filesystem::current_path(dir);
  EXPECT_EQ(WinHelp(0, "qeltone.hlp", HELP_INDEX, 0), FALSE);
  std::ofstream(dir / "qeltone.hlp") << "<html><head><title>Manual</title></head><body><h1>Index</h1></body></html>";
  EXPECT_EQ(WinHelp(0, "qeltone.hlp", HELP_INDEX, 0), TRUE);
  EXPECT_EQ(platform::OpenHelpFileForTesting(), (dir / "qeltone.hlp").string());
  WinHelp(0, nullptr, HELP_QUIT, 0);
  EXPECT_EQ(platform::OpenHelpFileForTesting(), "");
  // Goes back before the directory is deleted; otherwise later tests would run in a directory that
  // no longer exists.
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}

// With an observer set, MessageBox hands it the texts and returns IDOK at once, so no modal loop
// waits for a user. The observer is taken away again because it writes to a local variable.
TEST(MessageBoxes, TheObserverSeesCaptionAndTextAndNothingIsShown) {
  std::string seen;
  platform::SetMessageBoxObserverForTesting([&](const std::string& caption, const std::string& text) { seen = caption + "|" + text; });
  EXPECT_EQ(MessageBox(0, "Disk full", "Qel Tone Generator Setup", MB_OK | MB_ICONERROR), IDOK);
  platform::SetMessageBoxObserverForTesting({});
  EXPECT_EQ(seen, "Qel Tone Generator Setup|Disk full");
}

TEST(Lstrcmpi, ComparesWithoutRegardToCase) {
  const struct {
    const char* A;
    const char* B;
    int Sign;
  } cases[] = {{"SETUP", "setup", 0}, {"/Start", "/start", 0}, {"/start2", "/start", 1}, {"abc", "abd", -1}, {"", "", 0}};
  for (const auto& c : cases) {
    const int r = lstrcmpi(c.A, c.B);
    // Only the sign of the result is promised, so it is reduced to -1, 0 or 1: a result of 50
    // gives 1 - 0 = 1. The "/start2" case makes sure that a longer text with the same beginning
    // does not count as equal.
    EXPECT_EQ((r > 0) - (r < 0), c.Sign) << c.A << " " << c.B;
  }
}

}  // namespace
