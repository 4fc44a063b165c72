#pragma once
// The part of the tone dialog that the streamer sees: its window, the
// device list's selection and the frequency text, with the tables and
// oscillator it owns. The streamer's tests derive from it to watch what
// the streamer does.
#include <string>
#include <utility>

#include "audio/wave_streamer.h"
#include "platform/gui/messages.h"
#include "synth/frequency.h"
#include "synth/wave_tables.h"

class StreamerDialog : public MessageTarget, public WaveStreamerHost {
 public:
  explicit StreamerDialog(WaveformKind kind = WaveformKind::Sine, std::string frequencyText = "1000")
      : oscillator(tables, random), streamer(oscillator, *this), frequency(std::move(frequencyText)) {
    BuildWaveTables(tables, random, 1);
    SelectWaveform(oscillator, kind);
    window = CreateWindowHandle(*this, true);
  }
  ~StreamerDialog() override {
    streamer.CmStop();
    DestroyWindowHandle(window);
  }
  StreamerDialog(const StreamerDialog&) = delete;
  StreamerDialog& operator=(const StreamerDialog&) = delete;

  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_TIMER && wParam == WaveStreamer::ResumeTimer) streamer.EvResumeTimer();
    if (msg == MM_WOM_DONE) return streamer.EvWomDone(wParam, lParam);
    return 0;
  }
  HWND StreamerWindow() const override { return window; }
  int SelectedDevice() const override { return device; }
  std::string FrequencyText() const override { return frequency; }

  WaveTables tables;
  NoiseRandom random;
  Oscillator oscillator;
  WaveStreamer streamer;
  std::string frequency;
  int device = 0;
  HWND window = 0;
};
