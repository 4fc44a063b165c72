/*
 * Constant table that main_window::EvTimer walks by an index taken modulo StatusTextCount, so
 * entry 5 is followed by entry 0.
 */
#include "app/status_texts.h"

const std::array<const char*, StatusTextCount> StatusTexts = {
    "Sine wave\nhttps://en.wikipedia.org/wiki/Sine_wave",
    "Waveforms\nhttps://en.wikipedia.org/wiki/Waveform",
    "Noise\nhttps://en.wikipedia.org/wiki/White_noise",
    "Octaves\nhttps://en.wikipedia.org/wiki/Octave",
    "Hearing\nhttps://en.wikipedia.org/wiki/Hearing_range",
    "Audacity\nhttps://www.audacityteam.org/",
};
