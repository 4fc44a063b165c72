// The renderer makes a file in stretches, each opened at its first frame:
// every signal opened anywhere must continue the uninterrupted signal, and a
// signal made live from its start must be the file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "signals/coloured_noise.h"
#include "signals/periodic_source.h"
#include "signals/phase_law.h"
#include "signals/program_wave.h"
#include "signals/signal.h"
#include "signals/stretched_render.h"

namespace {

// Reaches the same samples by different routes and compares them. At the lower level, cursors and
// phase cursors opened partway, read in blocks or read side by side are held against one plain run
// from the start. At the upper level, Recipe, AtRms and Build turn a description into a Signal,
// whose bytes from RenderStretches on several worker counts must equal those of a SignalStream.
// The remaining tests cover how a render ends early, how clipping is counted and which levels live
// noise accepts.
std::vector<double> Read(const SignalSource& source, std::int64_t from, int count) {
  std::vector<double> out(static_cast<size_t>(count));
  auto cursor = source.Open(from);
  // In uneven pieces, as a cursor may be read.
  for (int done = 0; done < count;) {
    // The sizes alternate: 0 done gives 1000, 1000 done gives 1001, 2001 done gives 1000 again.
    // The last piece is whatever remains.
    const int n = std::min(count - done, 1000 + done % 3);
    cursor->Next(out.data() + done, n);
    done += n;
  }
  return out;
}

// The program's noise is made from its own samples, never by the periodic
// shapes: asked for it, a periodic source says so instead of playing
// something else. A value outside the six is the table path's sine.
TEST(PeriodicSource, RefusesNoiseAndMakesASineOfAKindOutsideTheSix) {
  // Rates are in cycles per frame, so 1000 Hz at 44100 frames a second is 1000.0 / 44100.
  const PhaseLaw law{1000.0 / 44100, 0, SweepKind::None, 44100, 0};
  EXPECT_THROW(PeriodicSource(WaveformKind::Noise, law), std::invalid_argument);
  const std::vector<double> sine = Read(PeriodicSource(WaveformKind::Sine, law), 0, 2000);
  for (int value : {WaveformCount, -1}) {
    const PeriodicSource outside(static_cast<WaveformKind>(value), law);
    EXPECT_EQ(Read(outside, 0, 2000), sine) << value;
    EXPECT_EQ(outside.Rms(), PeriodicSource(WaveformKind::Sine, law).Rms()) << value;
  }
}

// A log sweep's phases are made several runs at a time, and stepped over
// without being made: they must be the phases of one frame after another,
// from any frame, over any count, and the cursor must go on from where
// they end.
TEST(PhaseCursor, PhasesMadeRunsAtATimeAreThoseOfOneFrameAfterAnother) {
  // The extra 123 frames make the sweep end inside a run instead of on a run's edge.
  constexpr std::int64_t Frames = 20 * LogRunFrames + 123;
  // A rising log sweep with a start phase, a falling one from close to half a cycle per frame, one
  // whose two ends are equal so that its rate never changes, and a linear sweep, which must obey
  // the same rule.
  const PhaseLaw laws[] = {{20.0 / 96000, 20000.0 / 96000, SweepKind::Log, Frames, std::uint64_t{0x9876543} << 35},
                           {0.49, 1e-4, SweepKind::Log, Frames, 0},
                           {1000.0 / 48000, 1000.0 / 48000, SweepKind::Log, Frames, 1},
                           {300.0 / 44100, 20.0 / 44100, SweepKind::Linear, Frames, 0}};
  // The reads cover the whole sweep, a start and end on run edges, an end one frame short of an
  // edge, a start five frames into a run, and a single frame.
  const struct {
    std::int64_t From;
    int Count;
  } reads[] = {{0, static_cast<int>(Frames)}, {3 * LogRunFrames, 8 * LogRunFrames}, {LogRunFrames, 9 * LogRunFrames - 1},
               {5, 9 * LogRunFrames}, {12 * LogRunFrames, 1}};
  for (const PhaseLaw& law : laws) {
    for (const auto& r : reads) {
      SCOPED_TRACE(testing::Message() << "law from " << law.StartCycles << ", read " << r.From << " + " << r.Count);
      // Both start at the same frame; `single` gives the reference by stepping one frame at a
      // time.
      PhaseCursor together(law, r.From), single(law, r.From);
      std::vector<std::uint64_t> phases(static_cast<std::size_t>(r.Count));
      together.Phases(phases.data(), r.Count);
      // Differences are counted, so a broken law gives one failure and not one for each frame.
      std::int64_t differ = 0;
      for (std::uint64_t phase : phases) {
        differ += phase != single.Phase();
        single.Step();
      }
      EXPECT_EQ(differ, 0);
      // After r.Count phases both must stand on the next one, or a following read would start in
      // the wrong place.
      EXPECT_EQ(together.Phase(), single.Phase());
      PhaseCursor skipped(law, r.From);
      // Skip makes no phases, yet has to land on the same one as stepping through them.
      skipped.Skip(r.Count);
      EXPECT_EQ(skipped.Phase(), single.Phase());
    }
  }
}

TEST(RenderStretch, AStretchOpenedAnywhereContinuesTheSignal) {
  // One stretch more than the last start compared, so the signal has not ended within the part
  // read.
  constexpr std::int64_t Frames = 3 * StretchFrames;
  constexpr int Compare = 5000;
  // A start phase other than zero, so that a cursor which lost it on opening partway would give
  // different samples.
  const std::uint64_t phase = std::uint64_t{0x1234567} << 35;
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<SignalSource>()> Make;
    // The coloured noises warm up before a later start and so come within 1e-12; the sweeps are
    // allowed 1e-7. The steady sine and the program's noise must give equal values.
    double Tolerance;  // of ±1 at the peak; 0 for the same values
  } cases[] = {
      {"pink", [] { return std::make_unique<ColouredNoise>(NoiseColour::Pink, 17, 44100); }, 1e-12},
      {"brown", [] { return std::make_unique<ColouredNoise>(NoiseColour::Brown, 17, 96000); }, 1e-12},
      {"program noise", [&] { return std::make_unique<ProgramWave>(WaveformKind::Noise, 17, 99, "1000", Frames, StretchFrames); }, 0},
      {"sine", [&] { return std::make_unique<PeriodicSource>(WaveformKind::Sine, PhaseLaw{1000.0 / 48000, 0, SweepKind::None, Frames, phase}); }, 0},
      {"log sweep", [&] { return std::make_unique<PeriodicSource>(WaveformKind::Sine, PhaseLaw{20.0 / 44100, 20000.0 / 44100, SweepKind::Log, Frames, phase}); }, 1e-7},
      {"linear sweep", [&] { return std::make_unique<PeriodicSource>(WaveformKind::Triangle, PhaseLaw{20000.0 / 44100, 20.0 / 44100, SweepKind::Linear, Frames, phase}); }, 1e-7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto source = c.Make();
    // One unbroken read that reaches 5000 frames into the third stretch, so it holds both ranges
    // compared below.
    const std::vector<double> whole = Read(*source, 0, static_cast<int>(2 * StretchFrames + Compare));
    for (std::int64_t stretch : {std::int64_t{1}, std::int64_t{2}}) {
      const std::vector<double> part = Read(*source, stretch * StretchFrames, Compare);
      double worst = 0;
      for (int i = 0; i < Compare; ++i)
        worst = std::max(worst, std::fabs(part[static_cast<size_t>(i)] - whole[static_cast<size_t>(stretch * StretchFrames + i)]));
      EXPECT_LE(worst, c.Tolerance) << "stretch " << stretch;
    }
  }
}

TEST(RenderStretch, CursorsReadSideBySideGiveEachCursorsOwnValues) {
  const ColouredNoise pink(NoiseColour::Pink, 23, 48000), brown(NoiseColour::Brown, 23, 48000);
  for (const SignalSource* source : {static_cast<const SignalSource*>(&pink), static_cast<const SignalSource*>(&brown)}) {
    // From the first stretch on (its cursor needs no warm-up) and from the
    // second (every cursor warms up, side by side too).
    for (auto [together, first] : {std::pair{2, 0}, std::pair{4, 0}, std::pair{2, 1}, std::pair{3, 1}, std::pair{4, 1}}) {
      SCOPED_TRACE(std::string(source == &pink ? "pink" : "brown") + ", " + std::to_string(together) +
                   " together from stretch " + std::to_string(first));
      std::vector<std::int64_t> starts;
      for (int k = 0; k < together; ++k) starts.push_back((first + k) * StretchFrames);
      // `owned` keeps the cursors alive, while `cursors` only borrows them for NextTogether.
      std::vector<std::unique_ptr<SignalCursor>> owned = source->OpenTogether(starts);
      std::vector<SignalCursor*> cursors;
      // Sized here and not resized later, so the pointers stored in `outs` stay valid.
      std::vector<std::vector<double>> blocks(static_cast<size_t>(together), std::vector<double>(4096));
      std::vector<double*> outs;
      for (int k = 0; k < together; ++k) {
        cursors.push_back(owned[static_cast<size_t>(k)].get());
        outs.push_back(blocks[static_cast<size_t>(k)].data());
      }
      std::vector<std::vector<double>> side(static_cast<size_t>(together));
      // Three blocks show that each cursor's state carries over from one call to the next. The
      // blocks are reused, so each is copied to `side` before the next call.
      for (int block = 0; block < 3; ++block) {
        source->NextTogether(cursors, outs, 4096);
        for (int k = 0; k < together; ++k)
          side[static_cast<size_t>(k)].insert(side[static_cast<size_t>(k)].end(), outs[static_cast<size_t>(k)],
                                              outs[static_cast<size_t>(k)] + 4096);
      }
      for (int k = 0; k < together; ++k) {
        // The reference is a fresh cursor at the same start, read alone in the same blocks of
        // 4096.
        auto alone = source->Open(starts[static_cast<size_t>(k)]);
        std::vector<double> own(3 * 4096);
        for (int block = 0; block < 3; ++block) alone->Next(own.data() + block * 4096, 4096);
        EXPECT_TRUE(own == side[static_cast<size_t>(k)]) << "cursor " << k;  // the same doubles, to the bit
      }
    }
  }
}

// The seed is fixed, so two builds of one recipe make the same noise. Level is left at its
// default; AtRms or the test sets it where it matters.
SignalRecipe Recipe(SignalFamily family, WaveformKind kind, const char* seconds) {
  SignalRecipe recipe;
  recipe.Family = family;
  recipe.Kind = kind;
  recipe.DurationText = seconds;
  recipe.Seed = 1;
  recipe.SignalOptions = true;
  return recipe;
}

// Takes the recipe by value, so the caller's own recipe stays as it was.
SignalRecipe AtRms(SignalRecipe recipe, double db) {
  recipe.Level = LevelKind::Rms;
  recipe.LevelDb = db;
  return recipe;
}

// A refused recipe is recorded as a failure but does not stop the test, and the result is then
// null. Callers must check it before use.
std::unique_ptr<Signal> Build(const SignalRecipe& recipe) {
  SignalBuild built = BuildSignal(recipe, 3);
  EXPECT_TRUE(built.Value) << built.Problem;
  return std::move(built.Value);
}

TEST(SignalStream, MadeFromItsStartInAnyPiecesItIsTheFileRender) {
  SignalRecipe left = Recipe(SignalFamily::Program, WaveformKind::Sine, "13");
  left.Channel = ChannelChoice::Left;
  left.Level = LevelKind::Peak;
  left.LevelDb = -3;
  SignalRecipe sweep = Recipe(SignalFamily::Program, WaveformKind::Sine, "13");
  sweep.FrequencyText = "20";
  sweep.SweepEndHz = 20000;
  sweep.Dither = true;
  sweep.FadeMs = 30;
  // Copied once `sweep` is complete, so it keeps the range and the fade; only the dither and the
  // length change.
  SignalRecipe undithered = sweep;
  undithered.Dither = false;
  undithered.DurationText = "12.3";
  SignalRecipe impulses = Recipe(SignalFamily::Program, WaveformKind::Impulse, "12.3");
  impulses.FrequencyText = "2000";
  impulses.SweepEndHz = 20;
  impulses.Sweep = SweepKind::Linear;
  SignalRecipe brown = AtRms(Recipe(SignalFamily::Brown, WaveformKind::Noise, "12.5"), -20);
  brown.Format = FileFormat::S24;
  brown.Rate = 48000;
  SignalRecipe programNoise = Recipe(SignalFamily::Program, WaveformKind::Noise, "13");
  // The only recipe here with the signal options off.
  programNoise.SignalOptions = false;
  const struct {
    const char* Name;
    SignalRecipe Recipe;
  } cases[] = {
      // Five stretches: on one worker, two pairs made side by side and one alone.
      {"pink at -20 dB RMS", AtRms(Recipe(SignalFamily::Pink, WaveformKind::Noise, "50"), -20)},
      {"sine in the left channel", left},
      {"log sweep, dithered and faded", sweep},
      {"log sweep, faded", undithered},
      {"linear sweep of impulses", impulses},
      {"brown in 24 bits at 48 kHz", brown},
      {"the program's noise", programNoise},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::unique_ptr<Signal> signal = Build(c.Recipe);
    if (!signal) continue;
    std::string file;
    // The render on one worker is the reference for all the others. Its sink appends the bytes as
    // they come, so a stretch delivered out of order would show.
    const RenderResult result = RenderStretches(*signal, 1, [&](const std::uint8_t* bytes, std::size_t size) {
      file.append(reinterpret_cast<const char*>(bytes), size);
      return true;
    });
    ASSERT_TRUE(result.Complete);
    // This must stop the test on failure: `live` takes its size from `file`, and the stream below
    // writes every frame of the signal into it.
    ASSERT_EQ(file.size(), static_cast<std::size_t>(*signal->Frames * signal->FrameBytes()));
    std::string onFour;
    RenderStretches(*signal, 4, [&](const std::uint8_t* bytes, std::size_t size) {
      onFour.append(reinterpret_cast<const char*>(bytes), size);
      return true;
    });
    // Compared inside EXPECT_TRUE, so that a difference does not print two whole files.
    EXPECT_TRUE(onFour == file);
    // Three threads for five stretches: the last two are cut in pieces
    // where the signal can be started partway.
    std::string onThree;
    RenderStretches(*signal, 3, [&](const std::uint8_t* bytes, std::size_t size) {
      onThree.append(reinterpret_cast<const char*>(bytes), size);
      return true;
    });
    EXPECT_TRUE(onThree == file);

    SignalStream stream(*signal);
    std::string live(file.size(), '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(live.data());
    // The piece sizes run 1, 8, 57, 400, 2801, 9601, 7166 and so on, between 1 and 10007, so the
    // calls begin at scattered places within the stretches.
    for (std::int64_t at = 0, piece = 1; at < *signal->Frames; piece = piece * 7 % 10007 + 1) {
      const int n = static_cast<int>(std::min(piece, *signal->Frames - at));
      stream.Next(out + at * signal->FrameBytes(), n);
      at += n;
    }
    EXPECT_TRUE(live == file);
    // Samples held at full scale must be counted alike however the signal is divided.
    EXPECT_EQ(stream.Clipped(), result.ClippedFrames);
  }
}

// The sink is called in order from whichever thread made the stretch; a
// sink that stops, or throws, ends the render on every thread.
TEST(RenderStretch, ASinkThatStopsOrThrowsEndsTheRender) {
  // Long enough that stretches are still to be made when the sink stops at the third.
  const std::unique_ptr<Signal> signal = Build(Recipe(SignalFamily::Program, WaveformKind::Sine, "100"));
  ASSERT_TRUE(signal);
  const std::size_t stretchBytes = static_cast<std::size_t>(StretchFrames * signal->FrameBytes());
  for (int workers : {1, 3, 8}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    std::string first;
    SignalStream stream(*signal);
    // The expected bytes are the first three stretches, made live without the renderer's threads.
    first.resize(3 * stretchBytes);
    stream.Next(reinterpret_cast<std::uint8_t*>(first.data()), static_cast<int>(3 * StretchFrames));

    std::string got;
    // A plain int, as is the string above: both rely on the sink's calls never overlapping.
    int calls = 0;
    const RenderResult stopped = RenderStretches(*signal, workers, [&](const std::uint8_t* bytes, std::size_t size) {
      got.append(reinterpret_cast<const char*>(bytes), size);
      // The third call takes its bytes and then returns false, so `got` holds three stretches.
      return ++calls < 3;
    });
    EXPECT_FALSE(stopped.Complete);
    // No worker may call the sink again after it has refused, even with other stretches already
    // made.
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(got == first);

    calls = 0;
    // The exception must come out of RenderStretches in the calling thread, whichever worker ran
    // the sink.
    EXPECT_THROW(RenderStretches(*signal, workers,
                                 [&](const std::uint8_t*, std::size_t) -> bool {
                                   if (++calls == 2) throw std::runtime_error("sink failed");
                                   return true;
                                 }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);
  }
}

TEST(SignalStream, SamplesBeyondFullScaleAreHeldThereAndCounted) {
  struct Case {
    const char* Name;
    SignalRecipe Recipe;
    // Here 0 dB RMS is the RMS of a full-scale sine, 3.01 dB below its peak. A sine at that level
    // just reaches full scale, a square stays 3.01 dB under it, and a triangle goes 4.77 - 3.01 =
    // 1.76 dB over. Both bounds at 0 mean that no frame may clip.
    double Least, Most;  // clipped share of the frames
  } cases[] = {
      // A triangle's peak lies 4.77 dB above its RMS, 1.76 dB above full
      // scale at 0 dB RMS: the 18.4 % of its frames beyond 1 / 1.2247 clip.
      {"triangle at 0 dB RMS", AtRms(Recipe(SignalFamily::Program, WaveformKind::Triangle, "1"), 0), 0.18, 0.19},
      {"sine at 0 dB RMS", AtRms(Recipe(SignalFamily::Program, WaveformKind::Sine, "1"), 0), 0, 0},
      {"square at 0 dB RMS", AtRms(Recipe(SignalFamily::Program, WaveformKind::Square, "1"), 0), 0, 0},
      {"pink at -3 dB RMS", AtRms(Recipe(SignalFamily::Pink, WaveformKind::Noise, "5"), -3), 1e-4, 0.05},
      {"pink at -20 dB RMS", AtRms(Recipe(SignalFamily::Pink, WaveformKind::Noise, "5"), -20), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The limit applies to floating-point files too, although that format could store larger
    // values.
    for (FileFormat format : {FileFormat::S16, FileFormat::F32}) {
      SignalRecipe recipe = c.Recipe;
      recipe.Format = format;
      const std::unique_ptr<Signal> signal = Build(recipe);
      if (!signal) continue;
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*signal->Frames * signal->FrameBytes()));
      SignalStream stream(*signal);
      stream.Next(bytes.data(), static_cast<int>(*signal->Frames));
      const double share = static_cast<double>(stream.Clipped()) / static_cast<double>(*signal->Frames);
      EXPECT_GE(share, c.Least);
      EXPECT_LE(share, c.Most);
      if (format == FileFormat::S16) {
        // Held at full scale, not wrapped.
        std::int16_t high = 0, low = 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
          // The low byte comes first: 0x00 then 0x80 makes 0x8000, which is -32768 as a signed
          // value.
          const auto v = static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8);
          high = std::max(high, v);
          low = std::min(low, v);
        }
        // Where clipping is expected, it has to reach both ends of the range.
        if (c.Least > 0) {
          EXPECT_EQ(high, 32767);
          EXPECT_EQ(low, -32768);
        }
      }
    }
  }
}

TEST(SignalStream, LiveNoiseTakesOnlyAnRmsLevel) {
  SignalRecipe noiseAtPeak = Recipe(SignalFamily::Program, WaveformKind::Noise, "1");
  noiseAtPeak.Level = LevelKind::Peak;
  SignalRecipe sineAtPeak = Recipe(SignalFamily::Program, WaveformKind::Sine, "1");
  sineAtPeak.Level = LevelKind::Peak;
  SignalRecipe programNoise = Recipe(SignalFamily::Program, WaveformKind::Noise, "1");
  // With the options off the program's noise plays at its own level, so the rule about RMS does
  // not refuse it.
  programNoise.SignalOptions = false;
  const struct {
    const char* Name;
    SignalRecipe Recipe;
    bool Refused;
  } cases[] = {
      {"noise at a peak level", noiseAtPeak, true},
      {"pink at its default level", Recipe(SignalFamily::Pink, WaveformKind::Noise, "1"), true},
      {"pink at an RMS level", AtRms(Recipe(SignalFamily::Pink, WaveformKind::Noise, "1"), -20), false},
      {"a sine at a peak level", sineAtPeak, false},
      {"the program's noise at its own level", programNoise, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // An empty answer means that the recipe can be played live. The recipes still have a length
    // here, and the answer must not depend on that.
    const std::string problem = LiveLevelProblem(c.Recipe);
    EXPECT_EQ(!problem.empty(), c.Refused) << problem;
    if (c.Refused) {
      // The message has to name the option that would make the recipe acceptable.
      EXPECT_NE(problem.find("--rms"), std::string::npos) << problem;
      // Without an end, the build refuses it in the same words.
      SignalRecipe endless = c.Recipe;
      endless.DurationText.reset();
      EXPECT_EQ(BuildSignal(endless, 1).Problem, problem);
    }
  }
}

}  // namespace
