#include "signals/coloured_noise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "signals/target_clones.h"
#include "synth/noise_random.h"

namespace {

constexpr std::int64_t WarmUpFrames = 65536;
// The pink filter's sections (pole, gain), its direct term and the term of
// the draw before.
constexpr double PinkPoles[6] = {0.99886, 0.99332, 0.96900, 0.86650, 0.55000, -0.7616};
constexpr double PinkGains[6] = {0.0555179, 0.0750759, 0.1538520, 0.3104856, 0.5329522, -0.0168980};
constexpr double PinkDirect = 0.5362;
constexpr double PinkDelayed = 0.115926;
constexpr double LeakHz = 10.0;

class WhiteDraws {
 public:
  WhiteDraws(std::uint16_t seed, std::int64_t frame) {
    Generator.Seed(seed);
    Generator.Skip(static_cast<std::uint64_t>(frame));
  }
  // Uniform, zero mean, within ±1.
  static double White(int draw) { return (draw - 16383.5) / 16384.0; }
  double Next() { return White(Generator.Next()); }
  NoiseRandom& Random() { return Generator; }

 private:
  NoiseRandom Generator;
};

// Four pink filters in the four lanes of the vectors, generator and all:
// lane j takes its draws from states[j] and filters them from sections[j]
// (the six sections and the term of the draw before), each lane the
// operations of PinkCursor::Run in Run's order, so each lane gives Run's
// values. Plain IEEE arithmetic on vectors: with AVX2 one instruction for
// four lanes, elsewhere two, and the same values either way.
QELTONE_TARGET_CLONES("avx2", "default")
void PinkFourLanes(std::uint32_t* states, std::array<double, 7>* sections, double* const* out, int count) {
  using Doubles = double __attribute__((vector_size(32)));
  using Words = std::uint32_t __attribute__((vector_size(16)));
  using Ints = std::int32_t __attribute__((vector_size(16)));
  Doubles section[6], pole[6], gain[6];
  for (int k = 0; k < 6; ++k) {
    const auto at = static_cast<std::size_t>(k);
    section[k] = Doubles{sections[0][at], sections[1][at], sections[2][at], sections[3][at]};
    pole[k] = Doubles{PinkPoles[k], PinkPoles[k], PinkPoles[k], PinkPoles[k]};
    gain[k] = Doubles{PinkGains[k], PinkGains[k], PinkGains[k], PinkGains[k]};
  }
  Doubles before = {sections[0][6], sections[1][6], sections[2][6], sections[3][6]};
  Words state = {states[0], states[1], states[2], states[3]};
  const Words multiplier = {NoiseRandom::Multiplier, NoiseRandom::Multiplier, NoiseRandom::Multiplier,
                            NoiseRandom::Multiplier};
  const Words increment = {NoiseRandom::Increment, NoiseRandom::Increment, NoiseRandom::Increment,
                           NoiseRandom::Increment};
  const Doubles middle = {16383.5, 16383.5, 16383.5, 16383.5}, scale = {16384.0, 16384.0, 16384.0, 16384.0};
  const Doubles direct = {PinkDirect, PinkDirect, PinkDirect, PinkDirect};
  const Doubles delayed = {PinkDelayed, PinkDelayed, PinkDelayed, PinkDelayed};
  for (int i = 0; i < count; ++i) {
    state = state * multiplier + increment;  // NoiseRandom::Next in each lane
    const Ints draw = __builtin_convertvector((state >> 16) & 0x7FFFu, Ints);
    const Doubles w = (__builtin_convertvector(draw, Doubles) - middle) / scale;  // WhiteDraws::White
    for (int k = 0; k < 6; ++k) section[k] = pole[k] * section[k] + gain[k] * w;
    // Run's pairs sum sections 0, 2, 4 in one lane and 1, 3, 5 in the other.
    const Doubles even = (section[0] + section[2]) + section[4], odd = (section[1] + section[3]) + section[5];
    const Doubles pink = ((even + odd) + before) + w * direct;
    before = w * delayed;
    for (int j = 0; j < 4; ++j) out[j][i] = pink[j];
  }
  for (int j = 0; j < 4; ++j) {
    states[j] = state[j];
    for (int k = 0; k < 6; ++k) sections[j][static_cast<std::size_t>(k)] = section[k][j];
    sections[j][6] = before[j];
  }
}

// The filters' loops keep their state in locals: a member could alias the
// output, and reloading it every frame would lengthen each recursion.
class PinkCursor : public SignalCursor {
 public:
  // Warmed up, or cold: then it stands WarmUpFrames(frame) frames before
  // `frame`, to be read that far into nothing.
  PinkCursor(std::uint16_t seed, std::int64_t frame, bool warm = true)
      : White(seed, std::max<std::int64_t>(0, frame - WarmUpFrames)) {
    if (warm) Run(nullptr, static_cast<int>(std::min(frame, WarmUpFrames)));
  }
  void Next(double* out, int count) override { Run(out, count); }

 private:
  // Filters `count` draws, writing them to `out` unless it is null. The six
  // sections run in pairs, two lanes of plain IEEE arithmetic, so every
  // machine gives the same values.
  void Run(double* out, int count) {
    using Pair = double __attribute__((vector_size(16)));
    constexpr Pair Pole01 = {PinkPoles[0], PinkPoles[1]}, Pole23 = {PinkPoles[2], PinkPoles[3]},
                   Pole45 = {PinkPoles[4], PinkPoles[5]};
    constexpr Pair Gain01 = {PinkGains[0], PinkGains[1]}, Gain23 = {PinkGains[2], PinkGains[3]},
                   Gain45 = {PinkGains[4], PinkGains[5]};
    NoiseRandom random = White.Random();
    Pair b01 = {B[0], B[1]}, b23 = {B[2], B[3]}, b45 = {B[4], B[5]};
    double b6 = B[6];
    for (int i = 0; i < count; ++i) {
      const double w = WhiteDraws::White(random.Next());
      const Pair wide = {w, w};
      b01 = Pole01 * b01 + Gain01 * wide;
      b23 = Pole23 * b23 + Gain23 * wide;
      b45 = Pole45 * b45 + Gain45 * wide;
      const Pair sum = b01 + b23 + b45;
      const double pink = sum[0] + sum[1] + b6 + w * PinkDirect;
      b6 = w * PinkDelayed;
      if (out) out[i] = pink;
    }
    White.Random() = random;
    B = {b01[0], b01[1], b23[0], b23[1], b45[0], b45[1], b6};
  }

  WhiteDraws White;
  std::array<double, 7> B{};

 public:
  static void RunFour(PinkCursor* const* cursor, double* const* out, int count) {
    std::uint32_t states[4];
    std::array<double, 7> sections[4];
    for (int j = 0; j < 4; ++j) {
      states[j] = cursor[j]->White.Random().State;
      sections[j] = cursor[j]->B;
    }
    PinkFourLanes(states, sections, out, count);
    for (int j = 0; j < 4; ++j) {
      cursor[j]->White.Random().State = states[j];
      cursor[j]->B = sections[j];
    }
  }

  // 2 * Pairs cursors read on in step: lane j of the vectors is cursor j's
  // filter, each lane the operations of Run in Run's order, so each cursor
  // gives Run's values.
  template <int Pairs>
  static void RunLanes(PinkCursor* const* cursor, double* const* out, int count) {
    using Pair = double __attribute__((vector_size(16)));
    constexpr int Lanes = 2 * Pairs;
    Pair section[Pairs][6], pole[6], gain[6], before[Pairs];
    NoiseRandom random[Lanes];
    for (int k = 0; k < 6; ++k) {
      pole[k] = Pair{PinkPoles[k], PinkPoles[k]};
      gain[k] = Pair{PinkGains[k], PinkGains[k]};
    }
    for (int h = 0; h < Pairs; ++h) {
      const PinkCursor &a = *cursor[2 * h], &b = *cursor[2 * h + 1];
      for (int k = 0; k < 6; ++k) section[h][k] = Pair{a.B[static_cast<std::size_t>(k)], b.B[static_cast<std::size_t>(k)]};
      before[h] = Pair{a.B[6], b.B[6]};
    }
    for (int j = 0; j < Lanes; ++j) random[j] = cursor[j]->White.Random();
    const Pair direct = {PinkDirect, PinkDirect}, delayed = {PinkDelayed, PinkDelayed};
    for (int i = 0; i < count; ++i) {
      for (int h = 0; h < Pairs; ++h) {
        const Pair w = {WhiteDraws::White(random[2 * h].Next()), WhiteDraws::White(random[2 * h + 1].Next())};
        Pair* s = section[h];
        for (int k = 0; k < 6; ++k) s[k] = pole[k] * s[k] + gain[k] * w;
        // Run's pairs sum sections 0, 2, 4 in one lane and 1, 3, 5 in the other.
        const Pair even = (s[0] + s[2]) + s[4], odd = (s[1] + s[3]) + s[5];
        const Pair pink = ((even + odd) + before[h]) + w * direct;
        before[h] = w * delayed;
        out[2 * h][i] = pink[0];
        out[2 * h + 1][i] = pink[1];
      }
    }
    for (int j = 0; j < Lanes; ++j) cursor[j]->White.Random() = random[j];
    for (int h = 0; h < Pairs; ++h) {
      PinkCursor &a = *cursor[2 * h], &b = *cursor[2 * h + 1];
      for (int k = 0; k < 6; ++k) {
        a.B[static_cast<std::size_t>(k)] = section[h][k][0];
        b.B[static_cast<std::size_t>(k)] = section[h][k][1];
      }
      a.B[6] = before[h][0];
      b.B[6] = before[h][1];
    }
  }
};

class BrownCursor : public SignalCursor {
 public:
  BrownCursor(std::uint16_t seed, std::int64_t frame, double leak)
      : White(seed, std::max<std::int64_t>(0, frame - WarmUpFrames)), Leak(leak) {
    Run(nullptr, static_cast<int>(std::min(frame, WarmUpFrames)));
  }
  void Next(double* out, int count) override { Run(out, count); }

 private:
  // Two frames a step, the second from the frame before both
  // (y[n+1] = a^2 y[n-1] + a w[n] + w[n+1]), which halves the chain of
  // dependent operations; the values differ from frame-by-frame only in
  // rounding, and every pass reads the same pieces, so the same values.
  void Run(double* out, int count) {
    NoiseRandom random = White.Random();
    const double leak = Leak, leak2 = Leak * Leak;
    double y = Y;
    int i = 0;
    for (; i + 1 < count; i += 2) {
      int d0, d1;
      random.NextPair(d0, d1);
      const double w0 = WhiteDraws::White(d0), w1 = WhiteDraws::White(d1);
      const double y0 = leak * y + w0;
      y = leak2 * y + (leak * w0 + w1);
      if (out) out[i] = y0, out[i + 1] = y;
    }
    if (i < count) {
      y = leak * y + WhiteDraws::White(random.Next());
      if (out) out[i] = y;
    }
    White.Random() = random;
    Y = y;
  }

  WhiteDraws White;
  double Leak;
  double Y = 0;
};

}  // namespace

double ColouredNoise::Rms() const {
  // Draws 0 ... 32767, equally likely, less 16383.5, over 16384.
  const double white = (32768.0 * 32768.0 - 1) / 12 / (16384.0 * 16384.0);
  if (Colour == NoiseColour::Brown) return std::sqrt(white / (1 - Leak * Leak));
  // y[n] = sum of the sections b_i[n] (b_i = p_i b_i + g_i w) + d0 w[n] + d1 w[n-1]:
  // h[k] = sum g_i p_i^k, plus d0 at k = 0 and d1 at k = 1.
  double power = PinkDirect * PinkDirect + PinkDelayed * PinkDelayed;
  double h0 = 0, h1 = 0;
  for (int i = 0; i < 6; ++i) {
    h0 += PinkGains[i];
    h1 += PinkGains[i] * PinkPoles[i];
    for (int j = 0; j < 6; ++j) power += PinkGains[i] * PinkGains[j] / (1 - PinkPoles[i] * PinkPoles[j]);
  }
  power += 2 * PinkDirect * h0 + 2 * PinkDelayed * h1;
  return std::sqrt(white * power);
}

void ColouredNoise::NextTogether(std::span<SignalCursor* const> cursors, std::span<double* const> outs,
                                 int count) const {
  if (Colour != NoiseColour::Pink || cursors.size() < 2 || cursors.size() > 4) {
    SignalSource::NextTogether(cursors, outs, count);
    return;
  }
  // All were opened here, as pink.
  PinkCursor* pink[4];
  for (std::size_t j = 0; j < cursors.size(); ++j) pink[j] = static_cast<PinkCursor*>(cursors[j]);
  if (cursors.size() == 2) {
    PinkCursor::RunLanes<1>(pink, outs.data(), count);
    return;
  }
  // Three (a render's last group) take the fourth lane's place with a
  // copy of the third, whose values go nowhere.
  PinkCursor spare = *pink[2];
  std::vector<double> unused(cursors.size() == 3 ? static_cast<std::size_t>(count) : 0);
  double* lanes[4] = {outs[0], outs[1], outs[2], cursors.size() == 3 ? unused.data() : outs[3]};
  if (cursors.size() == 3) pink[3] = &spare;
  PinkCursor::RunFour(pink, lanes, count);
}

std::vector<std::unique_ptr<SignalCursor>> ColouredNoise::OpenTogether(std::span<const std::int64_t> frames) const {
  const bool sameWarmUp = std::all_of(frames.begin(), frames.end(), [](std::int64_t f) { return f >= WarmUpFrames; });
  if (Colour != NoiseColour::Pink || frames.size() < 2 || !sameWarmUp) return SignalSource::OpenTogether(frames);
  std::vector<std::unique_ptr<SignalCursor>> cursors;
  std::vector<SignalCursor*> read;
  for (std::int64_t frame : frames) {
    cursors.push_back(std::make_unique<PinkCursor>(Seed, frame, false));
    read.push_back(cursors.back().get());
  }
  // The warm-ups side by side too, into one scratch block each.
  constexpr int Block = 4096;
  std::vector<double> scratch(frames.size() * Block);
  std::vector<double*> outs;
  for (std::size_t k = 0; k < frames.size(); ++k) outs.push_back(scratch.data() + k * Block);
  for (std::int64_t done = 0; done < WarmUpFrames; done += Block) NextTogether(read, outs, Block);
  return cursors;
}

ColouredNoise::ColouredNoise(NoiseColour colour, std::uint16_t seed, int rate)
    : Colour(colour), Seed(seed), Leak(std::exp(-2 * M_PI * LeakHz / rate)) {}

std::unique_ptr<SignalCursor> ColouredNoise::Open(std::int64_t frame) const {
  if (Colour == NoiseColour::Pink) return std::make_unique<PinkCursor>(Seed, frame);
  return std::make_unique<BrownCursor>(Seed, frame, Leak);
}
