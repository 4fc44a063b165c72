#pragma once
// From the frequency text to the oscillator's state.
#include <cstdint>
#include <string_view>

#include "synth/exact_scaling.h"
#include "synth/oscillator.h"

// Reads the text as the frequency box is read: its first nine characters,
// as a decimal number (white space, sign, digits, one point, exponent);
// no leading number gives 0. Independent of the C locale.
double ReadFrequencyText(std::string_view text);

// PhaseIncrement from the frequency text. What the tone dialog's UpdateIncrement does.
void UpdateIncrement(Oscillator& oscillator, std::string_view frequencyText);

// Table and Kind together; nothing else.
void SelectWaveform(Oscillator& oscillator, WaveformKind kind);
