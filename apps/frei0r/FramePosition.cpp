#include "FramePosition.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tessivane::frei0r {

FramePosition framePosition(double time, double length) {
  if (!std::isfinite(time) || !std::isfinite(length) || length <= 0.0) return {0, 1};
  const double ratio = time / length;
  if (!std::isfinite(ratio)) return {0, 1};
  const bool negative = ratio < 0.0;
  const double target = std::fabs(ratio);
  constexpr double kMaxIndex = double(std::numeric_limits<SInt32>::max());
  if (target >= kMaxIndex) return {negative ? -std::numeric_limits<SInt32>::max()
                                            : std::numeric_limits<SInt32>::max(), 1};

  // Convergents of the continued fraction of the ratio, up to the largest count allowed. A
  // ratio of small whole numbers ends its fraction (or meets a huge term, the rounding of
  // the host's and the user's numbers) long before that.
  std::int64_t p0 = 0, q0 = 1;  // the convergent before last
  std::int64_t p1 = 1, q1 = 0;  // the last one
  double x = target;
  for (int step = 0; step < 64; ++step) {
    const double a = std::floor(x);
    if (a > kMaxIndex) break;
    const auto term = std::int64_t(a);
    const std::int64_t p2 = term * p1 + p0;
    const std::int64_t q2 = term * q1 + q0;
    if (q2 > kMaxFrameCount || double(p2) > kMaxIndex) break;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    const double rest = x - a;
    if (rest < 1e-12) break;
    x = 1.0 / rest;
  }
  if (q1 == 0) return {SInt32(negative ? -std::llround(target) : std::llround(target)), 1};
  return {SInt32(negative ? -p1 : p1), SInt32(q1)};
}

}  // namespace tessivane::frei0r
