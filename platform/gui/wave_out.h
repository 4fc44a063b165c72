#pragma once
// Wave output for windows: the device layer (platform/sound) with its
// reports turned into window messages. MM_WOM_DONE comes through the
// layer's CALLBACK_WINDOW; WM_DEVICECHANGE is posted from here.
#include "platform/core/types.h"
#include "platform/sound/wave_out.h"

// Posted to the windows that asked for it when new outputs have appeared
// (waveOutGetNumDevs then counts them) or known ones have gone or come back.
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;

namespace platform {

// Whether `window` gets WM_DEVICECHANGE (DBT_DEVNODES_CHANGED).
void NotifyWaveOutDevices(HWND window, bool notify);

}  // namespace platform
