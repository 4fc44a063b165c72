#include "platform/gui/window.h"

#include <QMessageBox>

#include <functional>
#include <string>

#include "platform/gui/window_impl.h"

namespace platform {

namespace {
std::function<void(const std::string&, const std::string&)> messageBoxObserver;
}  // namespace

void SetMessageBoxObserverForTesting(std::function<void(const std::string&, const std::string&)> observer) {
  messageBoxObserver = std::move(observer);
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
};

}  // namespace platform

using platform::WidgetOf;

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  const std::string captionText = caption ? caption : "Error";
  const std::string bodyText = text ? text : "";
  if (platform::messageBoxObserver) {
    platform::messageBoxObserver(captionText, bodyText);
    return IDOK;
  }
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (type & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    default: break;
  }
  // The program asks nothing of the user in a message box: OK is the one button.
  const QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QWidget* ownerWidget = WidgetOf(owner);
  platform::OnScreenMessageBox box(icon, QString::fromUtf8(captionText), QString::fromUtf8(bodyText), buttons,
                                   ownerWidget ? ownerWidget->window() : nullptr);
  box.exec();
  return IDOK;
}
