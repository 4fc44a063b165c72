#pragma once
// Wave output under the old desktop's names: device count and names, open
// for one PCM format with a window as receiver of reports, a queue of
// buffers that plays in order without gaps on a device thread of its own,
// and MM_WOM_DONE for every buffer played or handed back by a reset.
// Runs over libpulse, which PulseAudio and PipeWire's pulse server both
// speak. No call waits on the sound server for longer than about 200 ms.
#include <cstdint>

#include "platform/core/types.h"
#include "platform/core/wave_format.h"

using DWORD_PTR = std::uintptr_t;
using HWAVEOUT = std::uint16_t;
using MMRESULT = UINT;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;

constexpr DWORD WHDR_DONE = 0x00000001;
constexpr DWORD WHDR_PREPARED = 0x00000002;
constexpr DWORD WHDR_INQUEUE = 0x00000010;

// The native layout; callers pass sizeof(WAVEHDR). lpNext and reserved
// belong to the device while the header is queued.
struct WAVEHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  DWORD_PTR reserved;
};

constexpr int MAXPNAMELEN = 32;

struct WAVEOUTCAPS {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  char szPname[MAXPNAMELEN];  // the device's description, cut to fit, always terminated
  DWORD dwFormats;
  WORD wChannels;
  DWORD dwSupport;
};

// Device 0 is the server's default output, the others follow. A number
// keeps naming the same output for the whole run: outputs that appear later
// are numbered after the others, and one that goes away keeps its number
// and fails to open (MMSYSERR_BADDEVICEID; MMSYSERR_NODRIVER when the
// server does not answer). 0 when no server was ever reached.
UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCaps(UINT device, WAVEOUTCAPS* caps, UINT size);

// Only 16-bit mono/stereo PCM is accepted. With CALLBACK_WINDOW, `callback`
// is the window handle that receives MM_WOM_DONE (wParam: the device
// handle, lParam: the header's address), posted after WHDR_DONE is set.
MMRESULT waveOutOpen(HWAVEOUT* out, UINT device, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size);
// Appends to the queue; the header must stay put until it is reported.
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size);
// Silences the device at once and reports every queued buffer, in order.
MMRESULT waveOutReset(HWAVEOUT device);
// Fails with WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveOutClose(HWAVEOUT device);

// Posted to the windows that asked for it when new outputs have appeared;
// waveOutGetNumDevs then counts them.
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;

namespace platform {

// Whether `window` gets WM_DEVICECHANGE (DBT_DEVNODES_CHANGED).
void NotifyWaveOutDevices(HWND window, bool notify);

// How the sound server's mixer shows the program's streams: the program's
// name, its application id, its icon's name and the streams' media role.
// Before the first wave-output call.
void SetSoundIdentity(const char* applicationName, const char* applicationId, const char* iconName,
                      const char* mediaRole);
// What plays, e.g. "Sine wave, 1000 Hz": the media name of every stream
// opened from now on and of those open.
void SetSoundTitle(const char* title);

}  // namespace platform
