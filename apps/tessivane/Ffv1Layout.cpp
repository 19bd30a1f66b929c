#include "Ffv1Layout.h"

#include <algorithm>
#include <cstdint>

namespace tessivane::host {
namespace {

// FFV1 from version 2 on cuts a picture into a grid of h x v slices, v <= h < 2v and v < 32. It
// takes a grid only where every slice has at least one column and one row and holds at most
// 8 << 24 bits of samples: for BGR0, three planes of 9 bits after its colour transform. Left to
// itself it takes the first such grid from v = 2 (1 for a picture one row high); asked for a
// count, the first grid of that count.
constexpr std::int64_t kSliceBits = std::int64_t(8) << 24;
constexpr std::int64_t kBitsPerPixel = 3 * 9;
constexpr int kMaxSlices = 1024;

bool takesGrid(int width, int height, int h, int v) {
  if (h > width || v > height || h * v > kMaxSlices) return false;
  const std::int64_t columns = (width + h - 1) / h, rows = (height + v - 1) / v;
  return columns * rows * kBitsPerPixel <= kSliceBits;
}

}  // namespace

Ffv1Layout ffv1Layout(int width, int height, int cores) {
  // Slices a pixel or two thin come back garbled from FFmpeg's decoder (2 x 2, 4100 x 2) and
  // 1 x 64 is refused: a small picture goes whole, in version 1.
  if (width < 32 || height < 32) return Ffv1Layout{1, 0};
  int own = 0;
  for (int v = std::min(2, height); v < 32 && own == 0; ++v)
    for (int h = v; h < 2 * v && own == 0; ++h)
      if (takesGrid(width, height, h, v)) own = h * v;
  // No grid fits a picture too thin for its height: version 1, which has one slice.
  if (own == 0) return Ffv1Layout{1, 0};
  int most = 0;
  for (int v = 2; v < 32; ++v)
    for (int h = v; h < 2 * v; ++h) {
      if (width / h < 64 || height / v < 64) break;
      if (!takesGrid(width, height, h, v)) continue;
      most = std::max(most, h * v);
      if (most >= cores) return Ffv1Layout{3, most > own ? most : 0};
    }
  return Ffv1Layout{3, most > own ? most : 0};
}

}  // namespace tessivane::host
