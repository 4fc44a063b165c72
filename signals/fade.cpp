/*
 * Measures the distance to the nearer end, so one rising curve serves both the fade in and out.
 */
#include "signals/fade.h"

#include <algorithm>
#include <cmath>

double Fade::Gain(std::int64_t frame) const {
  const std::int64_t fromEdge = std::min(frame, Frames - 1 - frame);
  if (FadeFrames == 0 || fromEdge >= FadeFrames) return 1.0;
  return 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(fromEdge) / static_cast<double>(FadeFrames));
}
