#pragma once
// Private to platform/gui: hiding a top-level window safely on Wayland.
class QWidget;

namespace platform {

// Call just before `window` (a top-level window) is hidden or deleted.
//
// Qt 6.4.2's Wayland plugin destroys a window's pending frame callback on
// this thread when the window is hidden (QWaylandWindow::reset), while its
// frame-event thread destroys the same callback as the compositor answers
// it, unguarded: when the answer comes at that moment the callback is
// destroyed twice and libwayland-client aborts the program ("wl_proxy_unref:
// Assertion `proxy->refcount > 0' failed"; mended in Qt 6.4.3). A window
// closed within a frame of its last paint (a dialog ended at once, Esc
// pressed as it appears) meets it. So on Wayland this stops the window
// painting and waits, at most a second, until no frame callback is pending:
// Qt hands the window an update request (or exposes it again) only once the
// pending one has come back. User input waits meanwhile; everything else
// runs.
// Elsewhere it does nothing.
void LetFrameSettle(QWidget* window);

}  // namespace platform
