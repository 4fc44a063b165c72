/*
 * Turns typed text into a phase increment and switches waveforms, writing straight into the
 * oscillator and leaving its phase where it is.
 */
#include "synth/frequency.h"

#include "synth/decimal.h"

namespace {
constexpr std::size_t FrequencyTextLimit = 9;  // the box is read through a ten-character buffer
}

// Leading spaces count towards the nine; "1234567890" reads as 123456789.
double ReadFrequencyText(std::string_view text) { return ReadDecimal(text.substr(0, FrequencyTextLimit)); }

void UpdateIncrement(Oscillator& oscillator, std::string_view frequencyText) {
  oscillator.PhaseIncrement = IncrementForFrequency(ReadFrequencyText(frequencyText));
}

void SelectWaveform(Oscillator& oscillator, WaveformKind kind) {
  oscillator.Table = &TableFor(oscillator.Tables, kind);
  oscillator.Kind = kind;
}
