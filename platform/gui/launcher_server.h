#pragma once
// Program Manager's part on this desktop: a DDE server for application and
// topic "PROGMAN" that carries out CreateGroup and AddItem as a freedesktop
// menu, laid out as `xdg-desktop-menu install --mode user` lays it out:
//   $XDG_DATA_HOME/desktop-directories/<group>-<group>.directory
//   $XDG_CONFIG_HOME/menus/applications-merged/<group>-<group>.menu
//   $XDG_DATA_HOME/applications/<group>-<item>.desktop
// where <group> and <item> are the names made into lower-case file-name words.
#include <string>
#include <string_view>

#include "platform/gui/messages.h"

namespace platform {

class LauncherServer : public MessageTarget {
 public:
  LauncherServer();  // a top-level window, so that initiate broadcasts reach it
  ~LauncherServer() override;
  LauncherServer(const LauncherServer&) = delete;
  LauncherServer& operator=(const LauncherServer&) = delete;

  HWND Handle() const { return window; }
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  // Carries out a command text such as
  //   [CreateGroup("Qelsonic",1)][AddItem("\qeltone\qeltoner.exe","Tone Generator")]
  // Every command is checked before any file is written: an unknown or
  // malformed one, or an item outside the install directory, writes nothing.
  // False when nothing was done or a file could not be written.
  bool Execute(std::string_view commands);

 private:
  void EvDdeInitiate(HWND client, LPARAM lParam);
  void EvDdeExecute(HWND client, LPARAM lParam);

  HWND window = 0;
  // Program Manager adds items to the group made or shown last.
  std::string currentGroup;
};

// Starts this process's one launcher server; later calls do nothing.
void StartLauncherServer();

}  // namespace platform
