#pragma once
// Program Manager's part on this desktop: a DDE server for application and
// topic "PROGMAN" that carries out CreateGroup and AddItem as a freedesktop
// menu, laid out as `xdg-desktop-menu install --mode user` lays it out:
//   $XDG_DATA_HOME/desktop-directories/<group>-<group>.directory
//   $XDG_CONFIG_HOME/menus/applications-merged/<group>-<group>.menu
//   $XDG_DATA_HOME/applications/<group>-<item>.desktop
// where <group> and <item> are the names made into lower-case file-name words.
// The program's own item (see LauncherIdentity) is named by its desktop id
// instead, carries its icon, installed into the user's icon theme,
//   $XDG_DATA_HOME/icons/hicolor/<size>x<size>/apps/<id>.png, .../scalable/apps/<id>.svg
// and the class of its windows, so that the taskbar finds the entry.
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/messages.h"

namespace platform {

class LauncherServer : public MessageTarget {
 public:
  LauncherServer();  // a top-level window, so that initiate broadcasts reach it
  ~LauncherServer() override;
  LauncherServer(const LauncherServer&) = delete;
  LauncherServer& operator=(const LauncherServer&) = delete;

  HWND Handle() const { return Window; }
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

  HWND Window = 0;
  // Program Manager adds items to the group made or shown last.
  std::string CurrentGroup;
};

// What the launcher knows of the program it runs in, handed over at start-up.
struct LauncherIdentity {
  std::string DesktopId;    // the entry's file name without ".desktop", and its Icon=
  std::string WindowClass;  // StartupWMClass=
  std::string ProgramFile;  // the item whose program file has this name is the program's own
  int IconId = 0;           // the icon resource whose files go into the icon theme
};
void SetLauncherIdentity(LauncherIdentity identity);

// Starts this process's one launcher server; later calls do nothing.
void StartLauncherServer();

// Takes the program's own entry (named by its desktop id) and its icon files
// off the desktop, and out of the menus that list it; a menu that lists
// nothing else goes, with its directory file. Files that are already gone
// count as removed. The failures, as sentences; empty when all went.
std::vector<std::string> RemoveProgramEntry();

}  // namespace platform
