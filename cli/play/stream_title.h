#pragma once
// What the desktop's mixer shows for the player's stream (media.name).
#include <string>

#include "signals/signal_recipe.h"

// The signal in a few words, e.g. "Pink noise, -20 dBFS RMS" or
// "Sine wave, 1000 Hz, left".
std::string StreamTitle(const SignalRecipe& recipe);
