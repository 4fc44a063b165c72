#pragma once
// Private to platform/gui: a dialog's own caption where Qt draws the
// windows' decorations itself. On Wayland without decorations from the
// compositor (weston, GNOME), Qt 6.4 draws one decoration for every window,
// with minimise and maximise buttons whatever its flags; a dialog there
// goes without it and draws a caption of its own: its title and a close
// button.
class QWidget;

namespace platform {

// True on Wayland when Qt draws the decorations: judged by a top-level
// window already shown (`owner`'s window, or any other of the program's),
// since only a shown window has them. False with none shown yet.
bool QtDrawsDecorations(const QWidget* owner);

// The height of the caption AddOwnCaption gives.
int OwnCaptionHeight();

// Gives the frameless top-level `window` a caption across its top,
// OwnCaptionHeight() high and as wide as the window: its title, kept in
// step with the window's; a close button that closes the window as the
// decoration's would; a press and drag on it moves the window. With
// `drawBorder`, also a line around the window, for windows that draw none.
void AddOwnCaption(QWidget* window, bool drawBorder);

}  // namespace platform
