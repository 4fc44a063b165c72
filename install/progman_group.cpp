#include "install/progman_group.h"

#include <cstring>

#include "platform/core/atoms.h"
#include "platform/core/global_memory.h"
#include "platform/gui/messages.h"

namespace {

constexpr char ApplicationName[] = "PROGMAN";
constexpr char TopicName[] = "PROGMAN";
constexpr char CommandText[] =
    "[CreateGroup(\"Qelsonic\",1)][AddItem(\"\\qeltone\\qeltoner.exe\",\"Tone Generator\")]";

}  // namespace

void RegisterProgmanGroup(HWND dialogWindow, const HWND& progmanWindow) {
  const ATOM application = GlobalAddAtom(ApplicationName);
  const ATOM topic = GlobalAddAtom(TopicName);

  // Servers answer with WM_DDE_ACK while this call runs; the dialog's
  // handler leaves the last one's window in progmanWindow.
  SendMessage(HWND_BROADCAST, WM_DDE_INITIATE, dialogWindow, MAKELPARAM(application, topic));

  GlobalDeleteAtom(topic);
  GlobalDeleteAtom(application);

  if (progmanWindow == 0) return;

  const HGLOBAL commands = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, sizeof CommandText);
  if (commands == 0) return;
  void* text = GlobalLock(commands);
  if (text == nullptr) {
    GlobalFree(commands);
    return;
  }
  std::memcpy(text, CommandText, sizeof CommandText);
  GlobalUnlock(commands);

  // The server owns the block from here on.
  PostMessage(progmanWindow, WM_DDE_EXECUTE, dialogWindow, MAKELPARAM(0, commands));
}
