#pragma once
// A signal built from its options (signals/signal_recipe.h), ready to be made:
// its source, its level, its fade and its sample encoding.
//
// A file render makes it in stretches on several threads
// (signals/stretched_render.h); a live player makes it with a SignalStream
// from its start, block by block, without end when it has no duration.
// Both give the same bytes for the same options and seed: a SignalStream
// makes the same stretches one after the other.
//
// For a player:
//
//   SignalRecipe recipe;                      // from ReadCommandLine (cli/common)
//   if (auto problem = LiveLevelProblem(recipe); !problem.empty()) fail(problem);
//   SignalBuild built = BuildSignal(recipe, 1);
//   if (!built.Value) fail(built.Problem);      // a usage problem, in words
//   SignalStream stream(*built.Value);
//   stream.Next(buffer, frames);          // FrameBytes() each, the WAV data's layout
//   if (stream.Clipped() > 0) ...         // say so once
//
// The level of an endless noise can only be an RMS level (--rms): a peak
// level is the largest sample of the whole render, which a signal without
// end does not have.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "signals/sample_encoder.h"
#include "signals/signal_source.h"
#include "signals/stretched_render.h"
#include "signals/signal_recipe.h"
#include "signals/wav_layout.h"

class Signal {
 public:
  Signal(std::unique_ptr<SignalSource> source, const Encoding& encoding, const Fade& fade,
         std::optional<std::int64_t> frames, std::uint64_t ditherSeed)
      : Source(std::move(source)), Encoder(encoding, fade), Layout(encoding.Layout), Frames(frames),
        DitherSeed(ditherSeed) {}

  int FrameBytes() const { return Encoder.FrameBytes(); }

  std::unique_ptr<SignalSource> Source;
  SampleEncoder Encoder;
  WavLayout Layout;
  std::optional<std::int64_t> Frames;  // none: endless
  std::uint64_t DitherSeed;
};

struct SignalBuild {
  std::unique_ptr<Signal> Value;  // null when the options are refused
  std::string Problem;            // then why, naming the option, e.g. "--sweep needs a periodic waveform: ..."
};

// The frame count of `recipe`'s duration at its rate (0 for a negative one),
// or none for an endless signal.
std::optional<std::int64_t> SignalFrames(const SignalRecipe& recipe);

// Why noise made live cannot take the level `recipe` gives, naming --rms, or
// empty when it can: a peak level of noise (and pink's or brown's default
// one) is the largest sample of a whole render.
std::string LiveLevelProblem(const SignalRecipe& recipe);

// Checks the combination and builds the signal. A peak level of noise is
// the largest sample of the render, measured first on `workers` threads.
SignalBuild BuildSignal(const SignalRecipe& recipe, const RenderThreads& workers);

// The factor from the source's values (±1 at the waveform's peak) to file
// units that puts `source` at `rmsDb` dBFS RMS, relative to a full-scale
// sine (AES17): from the source's known long-run RMS, so the same for any
// duration and from the first sample on.
double RmsGain(const SignalSource& source, FileFormat format, double rmsDb);

// Makes a signal from its start: exactly the frames a file render of the
// same signal writes, in any block sizes.
class SignalStream {
 public:
  explicit SignalStream(const Signal& signal) : SignalStream(signal, 0) {}
  // From the start of stretch `stretch` (signals/stretched_render.h), or
  // `offset` frames into it, a whole number of RenderBlockFrames, where the
  // source can open there (SignalSource::OpenWithin) and the encoder draws
  // no dither: CanStartWithin.
  SignalStream(const Signal& signal, std::int64_t stretch, std::int64_t offset = 0);
  static bool CanStartWithin(const Signal& signal);
  // Encodes the next `count` frames into `out` (count * FrameBytes()
  // bytes). A finite signal must not be read past its end.
  void Next(std::uint8_t* out, int count);
  std::int64_t Position() const { return At; }
  // How many frames so far were beyond full scale and were held at it.
  std::int64_t Clipped() const { return ClippedFrames; }

 private:
  void Refill();

  const Signal& Made;
  std::unique_ptr<SignalCursor> Cursor;
  DitherSource Dither;
  std::vector<double> Block;
  int BlockUsed = 0;   // frames of Block already encoded
  int BlockFilled = 0; // frames of Block made
  std::int64_t Start;  // where Cursor was opened
  std::int64_t At;
  std::int64_t ClippedFrames = 0;
};
