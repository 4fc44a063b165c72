/*
 * Shows a modal Qt message box behind the Windows-style MessageBox call and turns the pressed
 * button back into an ID code. If a test hook is installed, MessageBox hands it the caption and
 * text and returns its answer before any widget is built. Otherwise the type bits pick the icon,
 * buttons and default, and the box runs until it is dismissed.
 */
#include "platform/gui/window.h"

#include <QCloseEvent>
#include <QLayout>
#include <QMessageBox>

#include <functional>
#include <string>

#include "platform/gui/frame_settle.h"
#include "platform/gui/own_caption.h"
#include "platform/gui/window_impl.h"

namespace platform {

namespace {
// Answers with 0 stand for the box's default answer.
std::function<int(const std::string&, const std::string&)> messageBoxAnswer;
}  // namespace

void SetMessageBoxObserverForTesting(std::function<void(const std::string&, const std::string&)> observer) {
  // An empty observer has to clear the hook: wrapped in the lambda it would make a non-empty
  // function that throws when called.
  if (!observer) {
    messageBoxAnswer = nullptr;
    return;
  }
  messageBoxAnswer = [observer = std::move(observer)](const std::string& caption, const std::string& text) {
    observer(caption, text);
    return 0;
  };
}

void SetMessageBoxAnswerForTesting(std::function<int(const std::string&, const std::string&)> answer) {
  messageBoxAnswer = std::move(answer);
}

// A message box takes its final size only while it is being shown, after Qt
// has centred it on its owner; it is kept on the screen from there.
class OnScreenMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    MoveOnScreen(this, pos(), parentWidget());
  }
  // Every way of ending the box (a button, Esc, the caption's close) comes
  // here just before it hides.
  void closeEvent(QCloseEvent* event) override {
    QMessageBox::closeEvent(event);
    // Only the base handler settles whether the close is accepted; an ignored close leaves the box
    // showing.
    if (event->isAccepted()) LetFrameSettle(this);
  }
};

}  // namespace platform

using platform::WidgetOf;

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  const std::string captionText = caption ? caption : "Error";
  const std::string bodyText = text ? text : "";
  const bool question = (type & 0x0F) == MB_YESNO;
  // MB_YESNO | MB_DEFBUTTON2 gives IDNO, MB_YESNO alone IDYES, and any other button set IDOK.
  const int defaultAnswer = !question ? IDOK : (type & MB_DEFBUTTON2) ? IDNO : IDYES;
  if (platform::messageBoxAnswer) {
    const int answer = platform::messageBoxAnswer(captionText, bodyText);
    return answer ? answer : defaultAnswer;
  }
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (type & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    default: break;
  }
  const QMessageBox::StandardButtons buttons = question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
  QWidget* ownerWidget = WidgetOf(owner);
  platform::OnScreenMessageBox box(icon, QString::fromUtf8(captionText), QString::fromUtf8(bodyText), buttons,
                                   ownerWidget ? ownerWidget->window() : nullptr);
  if (platform::QtDrawsDecorations(ownerWidget)) {
    box.setWindowFlag(Qt::FramelessWindowHint);
    if (QLayout* layout = box.layout()) {
      // The caption is drawn inside the frameless box, so the layout makes room for it: margins of
      // 9 become 10 at the sides and bottom, and 9 plus the caption height on top.
      QMargins margins = layout->contentsMargins() + QMargins(1, 0, 1, 1);
      margins.setTop(margins.top() + platform::OwnCaptionHeight());
      layout->setContentsMargins(margins);
    }
    platform::AddOwnCaption(&box, true);
  }
  if (question) {
    box.setDefaultButton(defaultAnswer == IDNO ? QMessageBox::No : QMessageBox::Yes);
    // Esc answers No even when Yes is the default button.
    box.setEscapeButton(QMessageBox::No);
  }
  const int pressed = box.exec();
  if (!question) return IDOK;
  return pressed == QMessageBox::Yes ? IDYES : IDNO;
}
