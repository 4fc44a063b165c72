#include "signals/signal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "signals/coloured_noise.h"
#include "signals/periodic_source.h"
#include "signals/program_wave.h"
#include "signals/stretched_render.h"
#include "synth/decimal.h"
#include "synth/exact_scaling.h"
#include "synth/frequency.h"

namespace {

SignalBuild Refuse(std::string problem) { return {nullptr, std::move(problem)}; }

// The shortest text that reads back as `value` ("1e+308", "0.1"): a
// message never spells out hundreds of digits.
std::string Number(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace

std::optional<std::int64_t> SignalFrames(const SignalRecipe& recipe) {
  if (!recipe.DurationText) return std::nullopt;
  const std::int64_t counted = SampleCountForDuration(ReadDecimal(*recipe.DurationText), static_cast<std::uint32_t>(recipe.Rate));
  return std::max<std::int64_t>(counted, 0);
}

double RmsGain(const SignalSource& source, FileFormat format, double rmsDb) {
  // A full-scale sine reads 0 dB: its RMS is full scale over the square root of 2.
  const double target = FullScale(format) * std::pow(10.0, rmsDb / 20.0) / std::sqrt(2.0);
  const double rms = source.Rms();
  return rms > 0 ? target / rms : 0.0;
}

std::string LiveLevelProblem(const SignalRecipe& recipe) {
  if (recipe.Level == LevelKind::Peak && recipe.IsNoise())
    return "--level sets the peak of a whole render, which live noise does not have: give its level with --rms";
  // The program's noise keeps the program's values; pink and brown are set by their peak.
  if (recipe.Level == LevelKind::Default && recipe.Family != SignalFamily::Program)
    return "live noise has no peak to set its level by: give its level with --rms";
  return "";
}

SignalBuild BuildSignal(const SignalRecipe& recipe, const RenderThreads& workers) {
  const bool noise = recipe.IsNoise();
  if (recipe.Dither && recipe.Format == FileFormat::F32) return Refuse("--dither is for s16 and s24: float samples are not rounded");
  if (recipe.Sweep && !recipe.SweepEndHz) return Refuse("--sweep-kind needs --sweep");
  if (recipe.SweepEndHz && noise) return Refuse("--sweep needs a periodic waveform: noise has no frequency");
  if (recipe.Channels && *recipe.Channels == 1 && recipe.Channel) return Refuse("--channel needs a stereo file (--channels 2)");
  const int channels = recipe.Channel ? 2 : recipe.Channels.value_or(1);
  const WavLayout layout{recipe.Format, channels, recipe.Rate};
  const std::optional<std::int64_t> frames = SignalFrames(recipe);

  std::int64_t fadeFrames = 0;
  if (recipe.FadeMs) {
    const double fade = std::round(*recipe.FadeMs * recipe.Rate / 1000.0);
    const double room = frames ? static_cast<double>(*frames) : 0x1p60;
    if (2 * fade > room)
      return Refuse("--fade is too long: a fade in and a fade out of " + Number(*recipe.FadeMs) +
                    " ms each do not fit the duration");
    fadeFrames = static_cast<std::int64_t>(fade);
  }

  const double startHz = ReadFrequencyText(recipe.FrequencyText);
  const SweepKind sweep = recipe.SweepEndHz ? recipe.Sweep.value_or(SweepKind::Log) : SweepKind::None;
  if (sweep != SweepKind::None) {
    const double nyquist = recipe.Rate / 2.0;
    for (double f : {startHz, *recipe.SweepEndHz})
      if (f < 0 || f > nyquist || (sweep == SweepKind::Log && f == 0))
        return Refuse("--freq and --sweep must lie within 0 and " + std::to_string(recipe.Rate / 2) +
                      " Hz at this rate (above 0 for a log sweep)");
    if (!frames) return Refuse("--sweep needs --duration: the sweep reaches its end frequency at the end");
  }

  std::unique_ptr<SignalSource> source;
  if (recipe.Family == SignalFamily::Pink || recipe.Family == SignalFamily::Brown) {
    source = std::make_unique<ColouredNoise>(recipe.Family == SignalFamily::Pink ? NoiseColour::Pink : NoiseColour::Brown,
                                             recipe.Seed, recipe.Rate);
  } else if (recipe.Kind == WaveformKind::Noise || recipe.ProgramSamples()) {
    source = std::make_unique<ProgramWave>(recipe.Kind, recipe.Seed, recipe.Phase, recipe.FrequencyText, frames.value_or(0),
                                           StretchFrames);
  } else {
    const PhaseLaw law{startHz / recipe.Rate, recipe.SweepEndHz.value_or(0) / recipe.Rate, sweep, frames.value_or(0),
                       static_cast<std::uint64_t>(recipe.Phase & PhaseMask) << 35};
    source = std::make_unique<PeriodicSource>(recipe.Kind, law);
  }

  // A peak level sets the waveform's peak. Noise has no peak of its own, so
  // its peak level is that of the render's largest sample: the signal is
  // made twice, once to find that peak and once to write it, which keeps
  // memory flat however long the render. Without a level the program's
  // noise keeps the program's values. An RMS level needs neither pass.
  double gain;
  if (recipe.Level == LevelKind::Rms) {
    gain = RmsGain(*source, recipe.Format, recipe.LevelDb);
  } else {
    const bool measured = recipe.Family != SignalFamily::Program || (noise && recipe.Level == LevelKind::Peak);
    double reference = 1.0;
    if (measured) {
      if (!frames) return Refuse(LiveLevelProblem(recipe));
      reference = MeasurePeak(*source, *frames, workers);
    }
    const double peakFraction = recipe.Level == LevelKind::Peak ? std::pow(10.0, recipe.LevelDb / 20.0) : 16384.0 / 32767.0;
    gain = reference > 0 ? FullScale(recipe.Format) * peakFraction / reference : 0.0;
  }

  const Encoding encoding{layout, recipe.Channel.value_or(ChannelChoice::Both), gain, recipe.Dither};
  const Fade fade(frames.value_or(std::numeric_limits<std::int64_t>::max()), fadeFrames);
  return {std::make_unique<Signal>(std::move(source), encoding, fade, frames, recipe.Seed), ""};
}

SignalStream::SignalStream(const Signal& signal, std::int64_t stretch, std::int64_t offset)
    : Made(signal),
      Cursor(offset == 0 ? signal.Source->Open(stretch * StretchFrames)
                         : signal.Source->OpenWithin(stretch * StretchFrames, offset)),
      Dither(signal.DitherSeed, static_cast<std::uint64_t>(stretch)),
      Block(static_cast<std::size_t>(RenderBlockFrames)),
      Start(stretch * StretchFrames),
      At(Start + offset) {
  if (offset != 0 && (!CanStartWithin(signal) || offset % RenderBlockFrames != 0))
    throw std::invalid_argument("SignalStream: this signal cannot be started within a stretch there");
}

bool SignalStream::CanStartWithin(const Signal& signal) {
  return !signal.Encoder.Dithers() && signal.Source->OpensWithin();
}

// Blocks start where the file render's start, at every RenderBlockFrames
// from a stretch's first frame: a cursor's values may depend on how it is
// read (the brown filter takes two frames a step).
void SignalStream::Refill() {
  if (At % StretchFrames == 0 && At != Start) {
    if (!Made.Source->Seamless()) Cursor = Made.Source->Open(At);
    Dither = DitherSource(Made.DitherSeed, static_cast<std::uint64_t>(At / StretchFrames));
  }
  std::int64_t n = RenderBlockFrames;
  if (Made.Frames) n = std::min(n, *Made.Frames - At);
  BlockUsed = 0;
  if (n <= 0) {  // past the end: silence
    std::fill(Block.begin(), Block.end(), 0.0);
    BlockFilled = RenderBlockFrames;
    return;
  }
  Cursor->Next(Block.data(), static_cast<int>(n));
  BlockFilled = static_cast<int>(n);
}

void SignalStream::Next(std::uint8_t* out, int count) {
  const int frameBytes = Made.FrameBytes();
  while (count > 0) {
    if (BlockUsed == BlockFilled) Refill();
    const int n = std::min(count, BlockFilled - BlockUsed);
    ClippedFrames += Made.Encoder.Encode(Block.data() + BlockUsed, At, n, out, Dither);
    out += static_cast<std::ptrdiff_t>(n) * frameBytes;
    At += n;
    BlockUsed += n;
    count -= n;
  }
}
