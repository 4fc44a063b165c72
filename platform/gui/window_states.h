#pragma once
// Private to platform/gui: a top-level window with no maximize box stays
// out of the maximised state.
#include <QObject>
#include <QTimer>

class QWidget;

namespace platform {

// Installed on `window` (and owned by it): undoes any maximising, however
// it was asked for (a double click on the caption, the window manager's
// keys, the maximise button that Qt's Wayland decoration draws on every
// window). A Wayland compositor may pass over a request to leave the
// maximised state that comes before the client has drawn that state (weston
// does), so there it asks again for a second, which costs nothing once it
// took.
class KeepUnmaximised : public QObject {
 public:
  explicit KeepUnmaximised(QWidget* window);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* Window;
  QTimer Retry;
  int Tries = 0;
};

}  // namespace platform
