#include "cli/play/stream_title.h"

#include <cstdio>

#include "synth/waveform.h"

namespace {

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::string StreamTitle(const SignalSpec& spec) {
  std::string title;
  switch (spec.Family) {
    case SignalFamily::Pink: title = "Pink noise"; break;
    case SignalFamily::Brown: title = "Brown noise"; break;
    case SignalFamily::Program:
      title = SoundName(spec.Kind);
      if (spec.Kind != WaveformKind::Noise) {
        title += ", " + spec.FrequencyText + " Hz";
        if (spec.SweepEndHz) title += " to " + Number(*spec.SweepEndHz) + " Hz";
      }
      break;
  }
  switch (spec.Level) {
    case LevelKind::Rms: title += ", " + Number(spec.LevelDb) + " dBFS RMS"; break;
    case LevelKind::Peak: title += ", " + Number(spec.LevelDb) + " dBFS peak"; break;
    case LevelKind::Default: break;
  }
  if (spec.Channel == ChannelChoice::Left) title += ", left";
  if (spec.Channel == ChannelChoice::Right) title += ", right";
  return title;
}
