// A picture with the look of a photograph (smooth light, a horizon, texture and fine detail),
// so benchmarks measure what real frames cost rather than flat colour.
#pragma once

#include <cmath>

#include "MacTypes.h"

inline UInt32 naturalPixel(int x, int y, int w, int h) {
  const double u = double(x) / w, v = double(y) / h;
  const double sky = v < 0.45 ? 1.0 : 0.0;
  const double texture = 0.5 + 0.25 * std::sin(x * 0.21 + std::sin(y * 0.05) * 3) *
                                   std::cos(y * 0.17 + std::cos(x * 0.03) * 2);
  const double detail = double((x * 7919 + y * 104729) % 97) / 97.0;
  const double r = sky ? 90 + 120 * v : 60 + 90 * texture + 30 * detail;
  const double g = sky ? 140 + 100 * v : 90 + 80 * texture * (1 - u) + 25 * detail;
  const double b = sky ? 220 - 40 * u : 40 + 50 * texture * u + 20 * detail;
  auto c = [](double value) { return UInt32(value < 0 ? 0 : value > 255 ? 255 : value); };
  return 0xFF000000u | (c(r) << 16) | (c(g) << 8) | c(b);
}
