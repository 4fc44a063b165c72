#pragma once
// What a signal is, as the command-line programs' options say it. Texts are
// kept as typed (the frequency and the duration are read the way the
// dialog reads them, and messages quote them); everything else is checked
// when the signal is built (signals/signal.h).
#include <cstdint>
#include <optional>
#include <string>

#include "signals/phase_law.h"
#include "signals/sample_encoder.h"
#include "signals/wav_layout.h"
#include "synth/waveform.h"

// The program's six waveforms, and two noises of the signal library's own.
enum class SignalFamily { Program, Pink, Brown };

// Default: the program's own level (the dialog's, 6.02 dB below full
// scale at the waveform's peak). Peak: dBFS at the waveform's peak, for
// noise at the largest sample of the whole render. Rms: dBFS RMS relative
// to a full-scale sine (AES17), so that a full-scale sine reads 0 dB.
enum class LevelKind { Default, Peak, Rms };

struct SignalRecipe {
  WaveformKind Kind = WaveformKind::Sine;  // the program's waveform; Noise for pink and brown too
  SignalFamily Family = SignalFamily::Program;
  std::string FrequencyText = "1000";
  std::optional<std::string> DurationText;  // none: endless (a live signal)
  std::optional<double> SweepEndHz;
  std::optional<SweepKind> Sweep;
  std::optional<double> FadeMs;
  std::optional<int> Channels;
  std::optional<ChannelChoice> Channel;
  int Rate = 44100;
  FileFormat Format = FileFormat::S16;
  bool Dither = false;
  LevelKind Level = LevelKind::Default;
  double LevelDb = 0;
  std::uint16_t Seed = 0;
  std::uint32_t Phase = 0;
  // Whether any option beyond the waveform, frequency, duration, seed and
  // phase was given: without one, a program waveform is the program's own
  // 16-bit mono 44100 Hz samples, as "Save As..." writes them.
  bool SignalOptions = false;

  bool IsNoise() const { return Family != SignalFamily::Program || Kind == WaveformKind::Noise; }
  // The program's own samples (its tables and oscillator), not the
  // double-precision signals.
  bool ProgramSamples() const { return Family == SignalFamily::Program && !SignalOptions; }
};
