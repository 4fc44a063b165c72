#pragma once
// Waiting for the window system to make a window active. X11 and the
// offscreen platform activate on request; a Wayland compositor decides for
// itself, and QTest::qWaitForWindowActive returns there as soon as the window
// is exposed. Only an active window has the keyboard focus, so a test that
// relies on focus waits for the seat to give it.
class QWidget;

namespace testwindows {

// Asks for `window` (the top-level window of the widget) to be activated
// and waits until it is, at most timeoutMs. False when it never was.
bool WaitUntilActive(QWidget* window, int timeoutMs = 5000);

// The same for the modal dialog that is open now, once there is one.
bool WaitUntilModalDialogActive(int timeoutMs = 5000);

}  // namespace testwindows
