/*
 * Builds the stream's title from the recipe alone, in a fixed order: the sound, its frequency or
 * sweep, the level if one was asked for, then the side.
 */
#include "cli/play/stream_title.h"

#include <cstdio>

#include "synth/waveform.h"

namespace {

std::string Number(double value) {
  // %g keeps six significant digits and drops trailing zeros: -20.0 gives "-20".
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::string StreamTitle(const SignalRecipe& recipe) {
  std::string title;
  switch (recipe.Family) {
    case SignalFamily::Pink: title = "Pink noise"; break;
    case SignalFamily::Brown: title = "Brown noise"; break;
    case SignalFamily::Program:
      title = SoundName(recipe.Kind);
      if (recipe.Kind != WaveformKind::Noise) {
        // The start frequency is shown as typed, the sweep's end as a formatted number.
        title += ", " + recipe.FrequencyText + " Hz";
        if (recipe.SweepEndHz) title += " to " + Number(*recipe.SweepEndHz) + " Hz";
      }
      break;
  }
  switch (recipe.Level) {
    case LevelKind::Rms: title += ", " + Number(recipe.LevelDb) + " dBFS RMS"; break;
    case LevelKind::Peak: title += ", " + Number(recipe.LevelDb) + " dBFS peak"; break;
    case LevelKind::Default: break;
  }
  if (recipe.Channel == ChannelChoice::Left) title += ", left";
  if (recipe.Channel == ChannelChoice::Right) title += ", right";
  return title;
}
