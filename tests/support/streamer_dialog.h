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
      : Osc(Tables, Random), Streamer(Osc, *this), Frequency(std::move(frequencyText)) {
    BuildWaveTables(Tables, Random, 1);
    SelectWaveform(Osc, kind);
    Window = CreateWindowHandle(*this, true);
  }
  ~StreamerDialog() override {
    Streamer.CmStop();
    DestroyWindowHandle(Window);
  }
  StreamerDialog(const StreamerDialog&) = delete;
  StreamerDialog& operator=(const StreamerDialog&) = delete;

  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_TIMER && wParam == WaveStreamer::ResumeTimer) Streamer.EvResumeTimer();
    if (msg == MM_WOM_DONE) return Streamer.EvWomDone(wParam, lParam);
    return 0;
  }
  HWND StreamerWindow() const override { return Window; }
  int SelectedDevice() const override { return Device; }
  std::string FrequencyText() const override { return Frequency; }

  WaveTables Tables;
  NoiseRandom Random;
  Oscillator Osc;
  WaveStreamer Streamer;
  std::string Frequency;
  int Device = 0;
  HWND Window = 0;
};
