#pragma once
// A raised-cosine fade in over the first frames and out over the last:
// the gain is 0 at the first and last frame, rises monotonically to 1 and
// has no corner where it meets the full level, so neither end clicks.
#include <cstdint>

class Fade {
 public:
  // `fadeFrames` at each end; 0 for none. 2 * fadeFrames <= frames.
  Fade(std::int64_t frames, std::int64_t fadeFrames) : Frames(frames), FadeFrames(fadeFrames) {}
  bool None() const { return FadeFrames == 0; }
  // Whether every frame of [start, start + count) is at full level.
  bool Flat(std::int64_t start, std::int64_t count) const {
    return FadeFrames == 0 || (start >= FadeFrames && start + count <= Frames - FadeFrames);
  }
  double Gain(std::int64_t frame) const;

 private:
  std::int64_t Frames;
  std::int64_t FadeFrames;
};
