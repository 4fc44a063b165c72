// The adapter from the device layer's reports to window messages.
#include "platform/gui/wave_out.h"

#include "platform/gui/messages.h"

namespace {

void PostDevicesChanged(DWORD_PTR window) {
  PostMessage(static_cast<HWND>(window), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
}

}  // namespace

void platform::NotifyWaveOutDevices(HWND window, bool notify) {
  WatchWaveOutDevices(&PostDevicesChanged, window, notify);
}
