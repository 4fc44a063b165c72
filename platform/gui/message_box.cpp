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
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  if ((type & 0x0F) == MB_OKCANCEL) buttons = QMessageBox::Ok | QMessageBox::Cancel;
  if ((type & 0x0F) == MB_YESNO) buttons = QMessageBox::Yes | QMessageBox::No;
  QWidget* ownerWidget = WidgetOf(owner);
  platform::OnScreenMessageBox box(icon, QString::fromUtf8(captionText), QString::fromUtf8(bodyText), buttons,
                                   ownerWidget ? ownerWidget->window() : nullptr);
  switch (box.exec()) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDOK;
  }
}
