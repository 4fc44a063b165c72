#pragma once
// Wave output under the old desktop's names: device count and names, open
// for one PCM format, a queue of buffers that plays in order without gaps
// on a device thread of its own, and a report for every buffer played or
// handed back by a reset: to a function (CALLBACK_FUNCTION), or posted to
// a window (CALLBACK_WINDOW) through the poster the window layer gives.
// Runs over libpulse, which PulseAudio and PipeWire's pulse server both
// speak; no Qt here. No call waits on the sound server for longer than
// about 200 ms.
#include <chrono>
#include <cstdint>
#include <string>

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
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;

// The reports: WOM_DONE to a callback function, MM_WOM_DONE to a window.
constexpr UINT WOM_DONE = 0x03BD;
constexpr UINT MM_WOM_DONE = WOM_DONE;

// A CALLBACK_FUNCTION receiver: WOM_DONE with dwParam1 the header's
// address. It runs on the device thread, after WHDR_DONE is set, and must
// neither block nor call a waveOut function.
using WAVEOUTPROC = void (*)(HWAVEOUT device, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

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

// Only 16-bit mono/stereo PCM is accepted. With CALLBACK_FUNCTION,
// `callback` is a WAVEOUTPROC, called with `instance`; with
// CALLBACK_WINDOW, it is the window handle that receives MM_WOM_DONE
// (wParam: the device handle, lParam: the header's address), posted after
// WHDR_DONE is set (refused with MMSYSERR_INVALFLAG while no window
// poster is given).
MMRESULT waveOutOpen(HWAVEOUT* out, UINT device, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size);
// Appends to the queue; the header must stay put until it is reported.
// Once the device's output has gone (every queued buffer then comes back)
// it fails with the reason: MMSYSERR_BADDEVICEID when the output went away
// while the server answers, MMSYSERR_NODRIVER when the server went away,
// MMSYSERR_ERROR when the server ended the stream for another reason.
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size);
// Reports every queued buffer at once, in order. What the server still
// holds is faded to silence within a few milliseconds (5 ms of raised
// cosine, a little past where it reads), so that the sound ends without a
// click; what is written next plays after that.
MMRESULT waveOutReset(HWAVEOUT device);
// Fails with WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveOutClose(HWAVEOUT device);

namespace platform {

// What the device list says beyond WAVEOUTCAPS, for a program that names
// outputs as the server does: the sink's name, its whole description,
// whether it is there now, and whether it is the server's default output.
struct WaveOutSink {
  std::string Name;
  std::string Description;
  bool Present = false;
  bool Default = false;
};
// MMSYSERR_BADDEVICEID beyond the list; MMSYSERR_NODRIVER while the
// server does not answer (as waveOutOpen), so that a program can tell a
// server that went away from an output that did.
MMRESULT GetWaveOutSink(UINT device, WaveOutSink* sink);

// How reports reach a window: the window layer's PostMessage, which is
// safe from any thread.
using WindowPoster = BOOL (*)(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
void SetWaveOutWindowPoster(WindowPoster poster);

// Called on the device thread when new outputs have appeared
// (waveOutGetNumDevs then counts them) or known ones have gone or come
// back (IsWaveOutDeviceGone); it must not block. Registered once per
// (proc, instance) pair; `watch` false takes it back.
using WaveOutDevicesProc = void (*)(DWORD_PTR instance);
void WatchWaveOutDevices(WaveOutDevicesProc proc, DWORD_PTR instance, bool watch);

// Whether the output of a device number has gone while the server
// answers: the number stays, and the device does not open until it is back.
bool IsWaveOutDeviceGone(UINT device);

// How long a program that plays waits for a server that went away
// (MMSYSERR_NODRIVER) to come back with its output before it gives up: a
// restart takes a second or two, and PipeWire lists its outputs a little
// after it answers.
constexpr auto ServerReturnWindow = std::chrono::seconds(10);

// How the sound server's mixer shows the program's streams: the program's
// name, its application id, its icon's name and the streams' media role.
// Before the first wave-output call.
void SetSoundIdentity(const char* applicationName, const char* applicationId, const char* iconName,
                      const char* mediaRole);
// What plays, e.g. "Sine wave, 1000 Hz": the media name of every stream
// opened from now on and of those open.
void SetSoundTitle(const char* title);

}  // namespace platform
