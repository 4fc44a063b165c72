#pragma once
// Endless playback of the oscillator's tone: a ring of seven one-block
// buffers kept queued on the wave-output device, each refilled on the
// program's thread when the device reports it played.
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
 protected:
  ~WaveStreamerHost() = default;
};

class WaveStreamer {
 public:
  static constexpr int BufferCount = 7;
  static constexpr DWORD BufferMemoryBytes = 65536;

  WaveStreamer(Oscillator& oscillator, WaveStreamerHost& host);
  ~WaveStreamer();                 // stops if playing
  WaveStreamer(const WaveStreamer&) = delete;
  WaveStreamer& operator=(const WaveStreamer&) = delete;

  UINT CmStart();                  // returns the open's error code (0 = ok)
  void CmStop();
  LRESULT EvWomDone(WPARAM device, LPARAM header);   // the Refill; returns 0
  void Refresh();
  void EvDeviceChange();

  bool Playing = false;
  HWAVEOUT WaveOut = 0;
  HGLOBAL BufferMemory = 0;
  WAVEHDR Headers[BufferCount] = {};

 private:
  Oscillator& Osc;
  WaveStreamerHost& Host;
};
