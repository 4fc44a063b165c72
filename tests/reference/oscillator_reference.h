#pragma once
// The oscillator's per-sample rule written out literally, one sample at a
// time and step by step: the yardstick that the fast paths of
// Oscillator::GenerateBlock are tested and measured against.
#include "synth/oscillator.h"

// Fills `buffer` with BlockSamples samples and advances the state exactly
// as GenerateBlock must.
void GenerateBlockReference(Oscillator& oscillator, Sample* buffer);
