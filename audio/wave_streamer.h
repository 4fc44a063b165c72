#pragma once
// Endless playback of the oscillator's tone: a ring of seven one-block
// buffers kept queued on the wave-output device, each refilled on the
// program's thread when the device reports it played.
#include <chrono>
#include <string>

#include "platform/core/global_memory.h"
#include "platform/core/types.h"
#include "platform/sound/wave_out.h"
#include "synth/oscillator.h"

// What the tone dialog lends the streamer.
class WaveStreamerHost {
 public:
  virtual HWND StreamerWindow() const = 0;         // receives MM_WOM_DONE
  virtual int SelectedDevice() const = 0;          // the device list's selected row; negative when none
  virtual std::string FrequencyText() const = 0;   // the frequency box's text
  // Playback has stopped by itself, as Stop stops it: the output `device`
  // went away (MMSYSERR_BADDEVICEID), the server stopped answering and did
  // not come back with it in time (MMSYSERR_NODRIVER), or the device
  // failed otherwise (its error).
  virtual void PlaybackFailed(int device, UINT reason) {
    (void)device;
    (void)reason;
  }
 protected:
  ~WaveStreamerHost() = default;
};

// A tone plays until Stop: when the server goes away the streamer opens
// the same output again as soon as it is back, and plays on from the
// oscillator's phase; when the output goes, or the server stays away for
// ResumeWindow, playback stops and the host hears why.
class WaveStreamer {
 public:
  static constexpr int BufferCount = 7;
  static constexpr DWORD BufferMemoryBytes = 65536;
  // The timer of the host's window that drives the tries to open again.
  static constexpr UINT_PTR ResumeTimer = 2;
  static constexpr UINT ResumeEveryMs = 250;
  static constexpr auto ResumeWindow = platform::ServerReturnWindow;

  WaveStreamer(Oscillator& oscillator, WaveStreamerHost& host);
  ~WaveStreamer();                 // stops if playing
  WaveStreamer(const WaveStreamer&) = delete;
  WaveStreamer& operator=(const WaveStreamer&) = delete;

  UINT CmStart();                  // returns the open's error code (0 = ok)
  void CmStop();
  LRESULT EvWomDone(WPARAM device, LPARAM header);   // the Refill; returns 0
  void Refresh();
  void EvDeviceChange();
  void EvResumeTimer();            // WM_TIMER ResumeTimer

  bool Playing = false;
  HWAVEOUT WaveOut = 0;            // 0 while playback waits for the server to come back
  int PlayingDevice = -1;          // the device number that plays
  HGLOBAL BufferMemory = 0;
  WAVEHDR Headers[BufferCount] = {};

 private:
  void QueueAll();
  void DeviceFailed(MMRESULT reason);
  void CloseDevice();

  Oscillator& Osc;
  WaveStreamerHost& Host;
  std::chrono::steady_clock::time_point FailedAt;
};
