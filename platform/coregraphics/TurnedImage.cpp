// Turned image drawing: a picture drawn through a rotating (or shearing) transform with
// bilinear smoothing and antialiased edges, source over the target at full opacity.
//
// Each pixel centre is mapped back into the picture in 16.16 fixed point, stepping along a
// tile's part of a row from the exact position of its first pixel, and smoothed from its four
// neighbours at that position rounded to a 256th of a pixel, with every sum rounded: inside
// the picture, the exact bilinear sample rounded to within a level, no darker or lighter on
// average. Edge pixels take the share of their area the picture covers, as Qt's raster engine
// does for the same drawImage (whose weights are sixteenths rounded down). The target is drawn
// in tiles of rows and columns whose source area stays in the cache, with the blend written
// straight into the target, sixteen pixels at a time where the processor has AVX-512 (eight
// with AVX2), and the tiles go to the drawing pool by one counter. A tile's pixels depend only
// on its position, never on the number of threads, and the plain path draws the same pixels
// as the vector ones.
#include <QImage>
#include <QTransform>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "coregraphics/CoreGraphicsPrivate.h"
#include "quickdraw/GrafPortPrivate.h"

namespace qd = tessivane::platform::quickdraw;

namespace {

constexpr int kTileCols = 256;
constexpr int kTileRows = 64;
// A turned row reads the picture across many of its rows, where the processor cannot guess
// the next line: the picture's lines that the row this many rows below will need are asked
// for ahead, about where they lie (one step from the pixel's own line; a prefetch never
// faults, and one beyond the picture is only a wasted hint).
constexpr int kAhead = 4;

struct Pt {
  double x, y;
};

struct Geometry {
  Pt quad[4];
  double top, bottom;                 // of the quad
  double m11, m12, m21, m22, dx, dy;  // target pixels to picture pixels
  int fdx, fdy;                       // 16.16 step of one target pixel to the right
  qsizetype aheadBytes;               // about kAhead target rows down, in the picture's memory
  const uchar* pixels;
  qsizetype stride;  // in pixels
  int width, height;
  uint32_t alphaOr;  // 0xff000000 for a picture whose alpha is read as opaque
};

// Sutherland-Hodgman against one axis-parallel half-plane; at most n + 1 points come out.
// Every row and every edge pixel clips, so the side is fixed where it is called.
template <bool kAlongY, bool kKeepBelow>
int clipPolygon(const Pt* in, int n, Pt* out, double bound) {
  auto value = [](const Pt& p) { return kAlongY ? p.y : p.x; };
  auto inside = [&](const Pt& p) { return kKeepBelow ? value(p) <= bound : value(p) >= bound; };
  if (n == 0) return 0;
  int m = 0;
  const Pt* prev = &in[n - 1];
  bool prevIn = inside(*prev);
  for (int i = 0; i < n; ++i) {
    const Pt& cur = in[i];
    const bool curIn = inside(cur);
    if (curIn != prevIn) {
      const double t = (bound - value(*prev)) / (value(cur) - value(*prev));
      out[m++] = Pt{prev->x + t * (cur.x - prev->x), prev->y + t * (cur.y - prev->y)};
    }
    if (curIn) out[m++] = cur;
    prev = &cur;
    prevIn = curIn;
  }
  return m;
}

double areaOf(const Pt* p, int n) {
  double twice = 0;
  for (int i = 0; i + 1 < n; ++i) twice += p[i].x * p[i + 1].y - p[i + 1].x * p[i].y;
  twice += p[n - 1].x * p[0].y - p[0].x * p[n - 1].y;
  return std::abs(twice) / 2;
}

// Where the horizontal line at height t crosses the quad.
bool spanAt(const Geometry& g, double t, double& left, double& right) {
  left = INFINITY;
  right = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    const Pt& a = g.quad[i];
    const Pt& b = g.quad[(i + 1) % 4];
    if (a.y == b.y || t < std::min(a.y, b.y) || t > std::max(a.y, b.y)) continue;
    const double x = a.x + (t - a.y) * (b.x - a.x) / (b.y - a.y);
    left = std::min(left, x);
    right = std::max(right, x);
  }
  return left <= right;
}

// One target row: the part of the quad in it, the columns it touches and those it covers
// whole.
struct RowShape {
  Pt strip[8];
  int n = 0;
  double lo = 0, hi = 0, area = 0;  // its leftmost and rightmost x, its area
  int left = 0, right = 0;          // columns touched, [left, right)
  int fullStart = 0, fullEnd = 0;   // columns covered whole, [fullStart, fullEnd)
};

bool shapeOf(const Geometry& g, int y, RowShape& r) {
  Pt half[8];
  const int h = clipPolygon<true, false>(g.quad, 4, half, y);
  r.n = clipPolygon<true, true>(half, h, r.strip, y + 1.0);
  if (r.n < 3) return false;
  r.area = areaOf(r.strip, r.n);
  if (r.area <= 0) return false;
  double lo = INFINITY, hi = -INFINITY;
  for (int i = 0; i < r.n; ++i) {
    lo = std::min(lo, r.strip[i].x);
    hi = std::max(hi, r.strip[i].x);
  }
  r.lo = lo;
  r.hi = hi;
  r.left = int(std::floor(lo));
  r.right = int(std::ceil(hi));
  r.fullStart = r.fullEnd = r.left;
  double l0, r0, l1, r1;
  // The quad is convex: within the row its left edge lies furthest right at the row's top
  // or bottom, and its right edge furthest left.
  if (g.top <= y && g.bottom >= y + 1.0 && spanAt(g, y, l0, r0) && spanAt(g, y + 1.0, l1, r1)) {
    const int start = int(std::ceil(std::max(l0, l1)));
    const int end = int(std::floor(std::min(r0, r1)));
    if (end > start) {
      r.fullStart = std::max(start, r.left);
      r.fullEnd = std::min(end, r.right);
    }
  }
  return true;
}

// The area of the row's part of the quad left of x: none left of it, all of it right of it
// (the clip would keep no point or every one).
double areaLeftOf(const RowShape& r, double x) {
  if (x < r.lo) return 0.0;
  if (x >= r.hi) return r.area;
  Pt part[9];
  const int m = clipPolygon<false, true>(r.strip, r.n, part, x);
  return m < 3 ? 0.0 : areaOf(part, m);
}

// Shares of the columns of one row inside the quad, 0 to 255, taken from left to right: the
// area left of a column's right edge is the next column's area left of its left edge.
class Coverage {
 public:
  explicit Coverage(const RowShape& r) : m_row(r) {}
  unsigned of(int c) {
    const double before = c == m_at ? m_left : areaLeftOf(m_row, c);
    m_at = c + 1;
    m_left = areaLeftOf(m_row, c + 1.0);
    return unsigned(std::clamp(int((m_left - before) * 255 + 0.5), 0, 255));
  }

 private:
  const RowShape& m_row;
  int m_at = INT32_MIN;
  double m_left = 0;
};

inline uint32_t byteMul(uint32_t x, uint32_t a) {
  uint32_t t = (x & 0xff00ffu) * a;
  t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
  x = ((x >> 8) & 0xff00ffu) * a;
  x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
  return x | t;
}

inline void over(uint32_t& d, uint32_t s) {
  if (s >= 0xff000000u)
    d = s;
  else if (s)
    d = s + byteMul(d, 255 - (s >> 24));
}

inline void overCovered(uint32_t& d, uint32_t s, uint32_t cover) {
  s = byteMul(s, cover);
  d = s + byteMul(d, 255 - (s >> 24));
}

// Four neighbours weighted in 256ths, each channel rounded: across each row exactly
// (left x (256 - dx) + right x dx, at most 65280, 16 bits unsigned), halved to 15 bits with
// rounding so that the difference of the two rows is a signed 16-bit value, weighted down
// with rounding, and rounded to 8 bits: before that last rounding, within a 128th of a level
// of exact bilinear weights at these positions, and unbiased. The vector path's steps, two
// channels at a time: its rounded high product of the difference, t + ((b - t) x dy x 128 +
// 2^14) >> 15, is (t x (256 - dy) + b x dy + 128) >> 8, and its last one (v + 64) >> 7.
inline uint32_t interpolate256(uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br, int dx, int dy) {
  const uint32_t wx = uint32_t(dx), wy = uint32_t(dy);
  // Channels 0 and 2 (shift 0) or 1 and 3 (shift 8), in the 32-bit halves of the result.
  auto channels = [&](int shift) {
    auto across = [&](uint32_t left, uint32_t right) {
      const uint32_t sum =
          ((left >> shift) & 0x00ff00ffu) * (256 - wx) + ((right >> shift) & 0x00ff00ffu) * wx;
      const uint32_t half = ((sum + 0x00010001u) >> 1) & 0x7fff7fffu;
      return uint64_t(half & 0xffffu) | uint64_t(half >> 16) << 32;
    };
    const uint64_t down =
        ((across(tl, tr) * (256 - wy) + across(bl, br) * wy + 0x0000008000000080u) >> 8) &
        0x00007fff00007fffu;
    const uint64_t out = ((down + 0x0000004000000040u) >> 7) & 0x000000ff000000ffu;
    return (uint32_t(out) | uint32_t(out >> 32) << 16) << shift;
  };
  return channels(0) | channels(8);
}

// The sample at a 16.16 position (pixel centres at whole numbers), rounded to a 256th of a
// pixel, the picture's edge pixels repeated beyond it.
inline uint32_t sample(const Geometry& g, int fx, int fy) {
  fx += 0x80;
  fy += 0x80;
  int x1 = fx >> 16, y1 = fy >> 16, x2, y2;
  if (x1 < 0)
    x1 = x2 = 0;
  else if (x1 >= g.width - 1)
    x1 = x2 = g.width - 1;
  else
    x2 = x1 + 1;
  if (y1 < 0)
    y1 = y2 = 0;
  else if (y1 >= g.height - 1)
    y1 = y2 = g.height - 1;
  else
    y2 = y1 + 1;
  const auto* row1 = reinterpret_cast<const uint32_t*>(g.pixels) + y1 * g.stride;
  const auto* row2 = reinterpret_cast<const uint32_t*>(g.pixels) + y2 * g.stride;
  const uint32_t a = g.alphaOr;
  return interpolate256(row1[x1] | a, row1[x2] | a, row2[x1] | a, row2[x2] | a, (fx >> 8) & 0xff,
                        (fy >> 8) & 0xff);
}

// One pixel centre mapped into the picture, rounded to 16.16.
inline void positionOf(const Geometry& g, int x, int y, int& fx, int& fy) {
  const double cx = x + 0.5, cy = y + 0.5;
  fx = int(std::floor((g.m21 * cy + g.m11 * cx + g.dx) * 65536 + 0.5)) - 32768;
  fy = int(std::floor((g.m22 * cy + g.m12 * cx + g.dy) * 65536 + 0.5)) - 32768;
}

inline int step(int from, int count, int by) {
  return int(uint32_t(from) + uint32_t(count) * uint32_t(by));  // wraps as the engine's sums do
}

void runScalar(const Geometry& g, uint32_t* d, int n, int fx, int fy) {
  for (int i = 0; i < n; ++i) {
    over(d[i], sample(g, fx, fy));
    fx = step(fx, 1, g.fdx);
    fy = step(fy, 1, g.fdy);
  }
}

#define TESSIVANE_AVX2 __attribute__((target("avx2"), always_inline)) inline

// A pixel's left and right neighbours in one row are one 64-bit load; four pixels' pairs
// fill a vector, pixels 0 and 1 in its low half and 2 and 3 in its high half. Gathers are
// slower than these loads here.
TESSIVANE_AVX2 __m256i pairsOf(const int* row, const int* at) {
  auto pair = [](const int* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  const __m128i lo = _mm_unpacklo_epi64(pair(row + at[0]), pair(row + at[1]));
  const __m128i hi = _mm_unpacklo_epi64(pair(row + at[2]), pair(row + at[3]));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// A row of four pixels' pairs weighted across: each pixel's bytes spread to 16 bits, the left
// and the right neighbour apart, left x (256 - dx) + right x dx (mullo is exact here: the sums
// are at most 65280).
TESSIVANE_AVX2 __m256i across(__m256i pairs, __m256i left, __m256i right, __m256i leftOf,
                              __m256i rightOf) {
  return _mm256_add_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(pairs, leftOf), left),
                          _mm256_mullo_epi16(_mm256_shuffle_epi8(pairs, rightOf), right));
}

// A weight for each pixel, in both 16-bit halves of its lane.
TESSIVANE_AVX2 __m256i bothHalves(__m256i w) {
  return _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
}

// Four pixels smoothed from their pairs in the row above and below, with the arithmetic of
// interpolate256 in 16-bit lanes: weighted across, halved with rounding, weighted down by the
// rounded high product of the rows' difference and rounded to 8 bits. The weights: dx and
// dy x 128 in the four lanes of each pixel. The result: 16-bit channels, pixel by pixel.
TESSIVANE_AVX2 __m256i smoothFour(__m256i top, __m256i bottom, __m256i right, __m256i down,
                                  __m256i leftOf, __m256i rightOf) {
  const __m256i left = _mm256_sub_epi16(_mm256_set1_epi16(256), right);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i t = _mm256_avg_epu16(across(top, left, right, leftOf, rightOf), zero);
  const __m256i b = _mm256_avg_epu16(across(bottom, left, right, leftOf, rightOf), zero);
  const __m256i v = _mm256_add_epi16(t, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, t), down));
  return _mm256_mulhrs_epi16(v, _mm256_set1_epi16(256));
}

// Eight pixels at a time, near the picture's edge and past the run's end as runAvx512 does.
__attribute__((target("avx2"))) void runAvx2(const Geometry& g, uint32_t* d, int n, int fx,
                                             int fy) {
  if (g.width < 2) return runScalar(g, d, n, fx, fy);  // no pair to read
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i vx =
      _mm256_add_epi32(_mm256_set1_epi32(fx), _mm256_mullo_epi32(lane, _mm256_set1_epi32(g.fdx)));
  __m256i vy =
      _mm256_add_epi32(_mm256_set1_epi32(fy), _mm256_mullo_epi32(lane, _mm256_set1_epi32(g.fdy)));
  const __m256i stepX = _mm256_set1_epi32(step(0, 8, g.fdx));
  const __m256i stepY = _mm256_set1_epi32(step(0, 8, g.fdy));
  const __m256i round = _mm256_set1_epi32(0x80);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i minusOne = _mm256_set1_epi32(-1);
  const __m256i whole = _mm256_set1_epi32(256);
  const __m256i lastPair = _mm256_set1_epi32(g.width - 2);
  const __m256i lastY = _mm256_set1_epi32(g.height - 1);
  const __m256i stride = _mm256_set1_epi32(int(g.stride));
  const __m256i fraction = _mm256_set1_epi32(0xff);
  const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
  const __m256i alphaOr = _mm256_set1_epi32(int(g.alphaOr));
  // A pair's left and right pixel, a channel in each 16-bit lane.
  const __m256i leftOf = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1,
                                          0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1);
  const __m256i rightOf =
      _mm256_setr_epi8(4, -1, 5, -1, 6, -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1, 4, -1, 5, -1, 6,
                       -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1);
  // A pixel's weight, in both 16-bit halves of its lane, spread to the 64 bits of its four
  // channels for pixels 0 to 3 and 4 to 7.
  const __m256i firstFour = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i lastFour = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  const int* base = reinterpret_cast<const int*>(g.pixels);
  for (int i = 0; i < n; i += 8) {
    const __m256i rx = _mm256_add_epi32(vx, round), ry = _mm256_add_epi32(vy, round);
    const __m256i x1 = _mm256_srai_epi32(rx, 16), y1 = _mm256_srai_epi32(ry, 16);
    __m256i right = _mm256_and_si256(_mm256_srli_epi32(rx, 8), fraction);
    const __m256i dy = _mm256_and_si256(_mm256_srli_epi32(ry, 8), fraction);
    // 0 <= x1 <= width - 2 (unsigned, for a width of at least 2) and 0 <= y1 < height - 1.
    const __m256i inside = _mm256_and_si256(
        _mm256_cmpeq_epi32(_mm256_min_epu32(x1, lastPair), x1),
        _mm256_and_si256(_mm256_cmpgt_epi32(y1, minusOne), _mm256_cmpgt_epi32(lastY, y1)));
    alignas(32) int top[8], bottom[8];
    if (_mm256_movemask_epi8(inside) == -1) {
      const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(y1, stride), x1);
      _mm256_store_si256(reinterpret_cast<__m256i*>(top), at);
      _mm256_store_si256(reinterpret_cast<__m256i*>(bottom), _mm256_add_epi32(at, stride));
    } else {
      const __m256i x = _mm256_min_epi32(_mm256_max_epi32(x1, zero), lastPair);
      right = _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, x1), right);
      right = _mm256_blendv_epi8(right, whole, _mm256_cmpgt_epi32(x1, lastPair));
      const __m256i y = _mm256_min_epi32(_mm256_max_epi32(y1, zero), lastY);
      const __m256i y2 = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(y1, one), zero), lastY);
      _mm256_store_si256(reinterpret_cast<__m256i*>(top),
                         _mm256_add_epi32(_mm256_mullo_epi32(y, stride), x));
      _mm256_store_si256(reinterpret_cast<__m256i*>(bottom),
                         _mm256_add_epi32(_mm256_mullo_epi32(y2, stride), x));
    }
    // Each pixel's line kAhead rows down (about).
    for (int k = 0; k < 8; ++k)
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(base + top[k]) +
                                                 uintptr_t(g.aheadBytes)),
                   _MM_HINT_T0);
    const __m256i rights = bothHalves(right), down = bothHalves(_mm256_slli_epi32(dy, 7));
    const __m256i low = smoothFour(_mm256_or_si256(pairsOf(base, top), alphaOr),
                                   _mm256_or_si256(pairsOf(base, bottom), alphaOr),
                                   _mm256_permutevar8x32_epi32(rights, firstFour),
                                   _mm256_permutevar8x32_epi32(down, firstFour), leftOf, rightOf);
    const __m256i high = smoothFour(_mm256_or_si256(pairsOf(base, top + 4), alphaOr),
                                    _mm256_or_si256(pairsOf(base, bottom + 4), alphaOr),
                                    _mm256_permutevar8x32_epi32(rights, lastFour),
                                    _mm256_permutevar8x32_epi32(down, lastFour), leftOf, rightOf);
    // Packing leaves pixels 0 1 4 5 | 2 3 6 7; put them back in order.
    const __m256i px = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
    const int left = n - i;
    // An opaque picture's samples are opaque: stored as they are.
    if (left >= 8 && (g.alphaOr || _mm256_movemask_epi8(_mm256_cmpeq_epi32(
                                       _mm256_and_si256(px, alpha), alpha)) == -1)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), px);
    } else {
      alignas(32) uint32_t s[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(s), px);
      for (int k = 0; k < std::min(8, left); ++k) over(d[i + k], s[k]);
    }
    vx = _mm256_add_epi32(vx, stepX);
    vy = _mm256_add_epi32(vy, stepY);
  }
}

// GCC 12's AVX-512 intrinsics start from vectors they leave undefined on purpose.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define TESSIVANE_AVX512 __attribute__((target("avx2,avx512f,avx512bw"), always_inline)) inline

// A row of eight pixels' pairs weighted across, as across() does for four.
TESSIVANE_AVX512 __m512i acrossEight(__m512i pairs, __m512i left, __m512i right, __m512i leftOf,
                                     __m512i rightOf) {
  return _mm512_add_epi16(_mm512_mullo_epi16(_mm512_shuffle_epi8(pairs, leftOf), left),
                          _mm512_mullo_epi16(_mm512_shuffle_epi8(pairs, rightOf), right));
}

// Eight pixels' pairs at their offsets (in pixels), pixel k's in 64-bit lane k. A gather of
// them is slower here.
TESSIVANE_AVX512 __m512i pairsAt(const int* base, const int* o, __m512i alphaOr) {
  const __m256i lo = pairsOf(base, o), hi = pairsOf(base, o + 4);
  return _mm512_or_si512(_mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1), alphaOr);
}

// Eight pixels smoothed with smoothFour's arithmetic: pixel k's pair in 64-bit lane k of top
// and bottom, its weights in the four 16-bit lanes of its channels.
TESSIVANE_AVX512 __m512i smoothEight(__m512i top, __m512i bottom, __m512i right, __m512i down,
                                     __m512i leftOf, __m512i rightOf) {
  const __m512i left = _mm512_sub_epi16(_mm512_set1_epi16(256), right);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i t = _mm512_avg_epu16(acrossEight(top, left, right, leftOf, rightOf), zero);
  const __m512i b = _mm512_avg_epu16(acrossEight(bottom, left, right, leftOf, rightOf), zero);
  const __m512i v = _mm512_add_epi16(t, _mm512_mulhrs_epi16(_mm512_sub_epi16(b, t), down));
  return _mm512_mulhrs_epi16(v, _mm512_set1_epi16(256));
}

// Sixteen pixels at a time. Near the picture's edge its pixels are repeated by clamping: a
// pixel past the right edge takes the pair ending there with all the weight on its right
// pixel, one past the left edge the pair starting there with none, and the row below a last
// row is that row again, the same sums as sample()'s. Past the run's end the pixels are
// worked out the same way (so read inside the picture) and not written.
__attribute__((target("avx2,avx512f,avx512bw"))) void runAvx512(const Geometry& g, uint32_t* d,
                                                                int n, int fx, int fy) {
  if (g.width < 2) return runScalar(g, d, n, fx, fy);  // no pair to read
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m512i vx =
      _mm512_add_epi32(_mm512_set1_epi32(fx), _mm512_mullo_epi32(lane, _mm512_set1_epi32(g.fdx)));
  __m512i vy =
      _mm512_add_epi32(_mm512_set1_epi32(fy), _mm512_mullo_epi32(lane, _mm512_set1_epi32(g.fdy)));
  const __m512i stepX = _mm512_set1_epi32(step(0, 16, g.fdx));
  const __m512i stepY = _mm512_set1_epi32(step(0, 16, g.fdy));
  const __m512i round = _mm512_set1_epi32(0x80);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i whole = _mm512_set1_epi32(256);
  const __m512i lastX = _mm512_set1_epi32(g.width - 1);
  const __m512i lastPair = _mm512_set1_epi32(g.width - 2);
  const __m512i lastY = _mm512_set1_epi32(g.height - 1);
  const __m512i stride = _mm512_set1_epi32(int(g.stride));
  const __m512i fraction = _mm512_set1_epi32(0xff);
  const __m512i alpha = _mm512_set1_epi32(int(0xff000000u));
  const __m512i alphaOr = _mm512_set1_epi32(int(g.alphaOr));
  const __m512i leftOf = _mm512_broadcast_i32x4(
      _mm_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1));
  const __m512i rightOf = _mm512_broadcast_i32x4(
      _mm_setr_epi8(4, -1, 5, -1, 6, -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1));
  // A pixel's weight (the low half of its 32-bit lane) spread to the four 16-bit lanes of its
  // channels, for pixels 0 to 7 and 8 to 15.
  alignas(64) static constexpr uint16_t kSpread[2][32] = {
      {0, 0, 0, 0, 2,  2,  2,  2,  4,  4,  4,  4,  6,  6,  6,  6,
       8, 8, 8, 8, 10, 10, 10, 10, 12, 12, 12, 12, 14, 14, 14, 14},
      {16, 16, 16, 16, 18, 18, 18, 18, 20, 20, 20, 20, 22, 22, 22, 22,
       24, 24, 24, 24, 26, 26, 26, 26, 28, 28, 28, 28, 30, 30, 30, 30}};
  const __m512i firstEight = _mm512_load_si512(kSpread[0]);
  const __m512i lastEight = _mm512_load_si512(kSpread[1]);
  // Packing leaves pixels 0 1 8 9 | 2 3 10 11 | 4 5 12 13 | 6 7 14 15.
  const __m512i inOrder = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  const int* base = reinterpret_cast<const int*>(g.pixels);
  for (int i = 0; i < n; i += 16) {
    const __m512i rx = _mm512_add_epi32(vx, round), ry = _mm512_add_epi32(vy, round);
    const __m512i x1 = _mm512_srai_epi32(rx, 16), y1 = _mm512_srai_epi32(ry, 16);
    __m512i right = _mm512_and_si512(_mm512_srli_epi32(rx, 8), fraction);
    const __m512i down = _mm512_slli_epi32(_mm512_and_si512(_mm512_srli_epi32(ry, 8), fraction), 7);
    __m512i top, bottom;
    if ((_mm512_cmplt_epu32_mask(x1, lastX) & _mm512_cmplt_epu32_mask(y1, lastY)) == 0xffff) {
      top = _mm512_add_epi32(_mm512_mullo_epi32(y1, stride), x1);
      bottom = _mm512_add_epi32(top, stride);
    } else {
      const __m512i x = _mm512_min_epi32(_mm512_max_epi32(x1, zero), lastPair);
      right = _mm512_mask_mov_epi32(right, _mm512_cmplt_epi32_mask(x1, zero), zero);
      right = _mm512_mask_mov_epi32(right, _mm512_cmpge_epi32_mask(x1, lastX), whole);
      const __m512i y = _mm512_min_epi32(_mm512_max_epi32(y1, zero), lastY);
      const __m512i y2 = _mm512_min_epi32(_mm512_max_epi32(_mm512_add_epi32(y1, one), zero), lastY);
      top = _mm512_add_epi32(_mm512_mullo_epi32(y, stride), x);
      bottom = _mm512_add_epi32(_mm512_mullo_epi32(y2, stride), x);
    }
    alignas(64) int tops[16], bottoms[16];
    _mm512_store_si512(tops, top);
    _mm512_store_si512(bottoms, bottom);
    // Every other pixel's line kAhead rows down (about): its neighbours share most of them.
    for (int k = 0; k < 16; k += 2)
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(base + tops[k]) +
                                                 uintptr_t(g.aheadBytes)),
                   _MM_HINT_T0);
    const __m512i low = smoothEight(pairsAt(base, tops, alphaOr), pairsAt(base, bottoms, alphaOr),
                                    _mm512_permutexvar_epi16(firstEight, right),
                                    _mm512_permutexvar_epi16(firstEight, down), leftOf, rightOf);
    const __m512i high =
        smoothEight(pairsAt(base, tops + 8, alphaOr), pairsAt(base, bottoms + 8, alphaOr),
                    _mm512_permutexvar_epi16(lastEight, right),
                    _mm512_permutexvar_epi16(lastEight, down), leftOf, rightOf);
    const __m512i px = _mm512_permutexvar_epi64(inOrder, _mm512_packus_epi16(low, high));
    const int left = n - i;
    const __mmask16 kept = left >= 16 ? __mmask16(0xffff) : __mmask16((1u << left) - 1);
    // An opaque picture's samples are opaque: stored as they are.
    if (g.alphaOr || (_mm512_cmpeq_epi32_mask(_mm512_and_si512(px, alpha), alpha) & kept) == kept) {
      _mm512_mask_storeu_epi32(d + i, kept, px);
    } else {
      alignas(64) uint32_t s[16];
      _mm512_store_si512(s, px);
      for (int k = 0; k < std::min(16, left); ++k) over(d[i + k], s[k]);
    }
    vx = _mm512_add_epi32(vx, stepX);
    vy = _mm512_add_epi32(vy, stepY);
  }
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The drawing's paths, the widest the processor has first.
enum Path : int { kPlain, kAvx2, kAvx512 };
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
const bool kHasAvx512 =
    kHasAvx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
const Path kWidest = kHasAvx512 ? kAvx512 : kHasAvx2 ? kAvx2 : kPlain;
std::atomic<Path> g_path{kWidest};

// Columns [from, to) of a row's whole run, at most a tile wide, stepping from the exact
// position of its first pixel: the rounded step strays by at most half a 65536th of a pixel
// per pixel.
void drawRun(const Geometry& g, uint32_t* row, int y, int from, int to) {
  int fx, fy;
  positionOf(g, from, y, fx, fy);
  switch (g_path.load(std::memory_order_relaxed)) {
    case kAvx512: runAvx512(g, row + from, to - from, fx, fy); break;
    case kAvx2: runAvx2(g, row + from, to - from, fx, fy); break;
    case kPlain: runScalar(g, row + from, to - from, fx, fy); break;
  }
}

// The shapes of the rows of the drawn area, from its top row; n == 0 for a row the picture
// does not reach.
struct Rows {
  const RowShape* shapes;
  int top;
};

// Fills columns [from, to) of a row, clipped to [left, right).
inline void fillSpan(uint32_t* row, int from, int to, int left, int right, uint32_t colour) {
  from = std::max(from, left);
  to = std::min(to, right);
  if (from < to) std::fill(row + from, row + to, colour);
}

// The fill painted under the picture, in target pixels; empty for none.
struct Under {
  QRect area;
  uint32_t colour = 0;
};

void drawTile(const Geometry& g, uchar* bits, qsizetype bytesPerLine, const QRect& tile,
              const Rows& rows, const Under& under) {
  const int fillLeft = std::max(tile.left(), under.area.left());
  const int fillRight = std::min(tile.right(), under.area.right()) + 1;
  for (int y = tile.top(); y <= tile.bottom(); ++y) {
    const RowShape& r = rows.shapes[y - rows.top];
    auto* row = reinterpret_cast<uint32_t*>(bits + y * bytesPerLine);
    if (y >= under.area.top() && y <= under.area.bottom()) {
      // Pixels the picture covers whole and opaquely take its samples whatever lies under
      // them; the rest get the fill first.
      if (r.n != 0 && g.alphaOr && r.fullEnd > r.fullStart) {
        fillSpan(row, fillLeft, r.fullStart, fillLeft, fillRight, under.colour);
        fillSpan(row, r.fullEnd, fillRight, fillLeft, fillRight, under.colour);
      } else {
        fillSpan(row, fillLeft, fillRight, fillLeft, fillRight, under.colour);
      }
    }
    if (r.n == 0) continue;
    const int from = std::max(r.left, tile.left()), to = std::min(r.right, tile.right() + 1);
    if (from >= to) continue;
    Coverage coverage(r);
    for (int x = from; x < to; ++x) {
      if (x >= r.fullStart && x < r.fullEnd) {
        const int end = std::min(r.fullEnd, to);
        drawRun(g, row, y, x, end);
        x = end - 1;
        continue;
      }
      const unsigned cover = coverage.of(x);
      if (!cover) continue;
      int fx, fy;
      positionOf(g, x, y, fx, fy);
      if (cover == 255)
        over(row[x], sample(g, fx, fy));
      else
        overCovered(row[x], sample(g, fx, fy), cover);
    }
  }
}

// Fills rows [top, bottom) of the part of under's area outside reach.
void fillAround(uchar* bits, qsizetype bytesPerLine, const QRect& reach, const Under& under,
                int top, int bottom) {
  const QRect& a = under.area;
  for (int y = top; y < bottom; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bits + y * bytesPerLine);
    const int left = a.left(), right = a.right() + 1;
    if (reach.isEmpty() || y < reach.top() || y > reach.bottom()) {
      fillSpan(row, left, right, left, right, under.colour);
    } else {
      fillSpan(row, left, reach.left(), left, right, under.colour);
      fillSpan(row, reach.right() + 1, right, left, right, under.colour);
    }
  }
}

}  // namespace

namespace tessivane::platform::coregraphics {

void setVectorDrawing(bool on) { g_path.store(on ? kWidest : kPlain); }

bool setDrawingWidth(int width) {
  const Path path = width == 16 ? kAvx512 : width == 8 ? kAvx2 : kPlain;
  if ((path == kAvx512 && !kHasAvx512) || (path == kAvx2 && !kHasAvx2) ||
      (path == kPlain && width != 1))
    return false;
  g_path.store(path);
  return true;
}

bool drawTurnedImage(QImage& target, const QImage& picture, const QTransform& toTarget,
                     const QRect& clip, bool opaque, const FillUnder* fill) {
  if (target.format() != QImage::Format_ARGB32_Premultiplied ||
      picture.format() != QImage::Format_ARGB32_Premultiplied || picture.isNull() ||
      !toTarget.isAffine() || (toTarget.m12() == 0 && toTarget.m21() == 0))
    return false;
  bool invertible = false;
  const QTransform back = toTarget.inverted(&invertible);
  if (!invertible) return false;
  Geometry g;
  const QPointF corners[4] = {{0, 0},
                              {qreal(picture.width()), 0},
                              {qreal(picture.width()), qreal(picture.height())},
                              {0, qreal(picture.height())}};
  g.top = INFINITY;
  g.bottom = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    const QPointF p = toTarget.map(corners[i]);
    g.quad[i] = Pt{p.x(), p.y()};
    g.top = std::min(g.top, p.y());
    g.bottom = std::max(g.bottom, p.y());
  }
  g.m11 = back.m11();
  g.m12 = back.m12();
  g.m21 = back.m21();
  g.m22 = back.m22();
  g.dx = back.dx();
  g.dy = back.dy();
  g.fdx = int(std::lround(g.m11 * 65536));
  g.fdy = int(std::lround(g.m12 * 65536));
  g.aheadBytes = (qsizetype(std::lround(g.m22 * kAhead)) * (picture.bytesPerLine() / 4) +
                  qsizetype(std::lround(g.m21 * kAhead))) *
                 4;
  g.pixels = picture.constBits();
  g.stride = picture.bytesPerLine() / 4;
  g.width = picture.width();
  g.height = picture.height();
  g.alphaOr = opaque ? 0xff000000u : 0;
  const QRect reach =
      toTarget.mapRect(QRectF(picture.rect())).toAlignedRect() & clip & target.rect();
  Under under;
  if (fill) under = Under{fill->area & clip & target.rect(), fill->colour | 0xff000000u};
  if (reach.isEmpty() && under.area.isEmpty()) return true;
  uchar* bits = target.bits();  // detached here, not in the tiles
  const qsizetype bytesPerLine = target.bytesPerLine();
  const int across = reach.isEmpty() ? 0 : (reach.width() + kTileCols - 1) / kTileCols;
  const int down = reach.isEmpty() ? 0 : (reach.height() + kTileRows - 1) / kTileRows;
  const int fills = (under.area.height() + qd::kPieceRows - 1) / qd::kPieceRows;
  // One job on the drawing pool: the shapes of a band's rows, worked out once for all its
  // tiles a band ahead of them, the tiles, then the fill beside them by pieces of rows. The
  // areas written are apart, and what a piece writes does not depend on who runs it.
  struct Piece {
    enum Kind : uint8_t { kShapes, kTile, kFill } kind;
    int index;
  };
  std::vector<Piece> pieces;
  pieces.reserve(std::size_t(down * (across + 1) + fills));
  for (int band = 0; band < down; ++band) {
    if (band == 0) pieces.push_back({Piece::kShapes, 0});
    if (band + 1 < down) pieces.push_back({Piece::kShapes, band + 1});
    for (int x = 0; x < across; ++x) pieces.push_back({Piece::kTile, band * across + x});
  }
  for (int i = 0; i < fills; ++i) pieces.push_back({Piece::kFill, i});
  std::vector<RowShape> shapes(std::size_t(reach.isEmpty() ? 0 : reach.height()));
  std::vector<std::atomic<bool>> shaped(static_cast<std::size_t>(down));
  const Rows rows{shapes.data(), reach.top()};
  qd::runShared(int(pieces.size()), [&](int i) {
    const Piece piece = pieces[std::size_t(i)];
    switch (piece.kind) {
      case Piece::kShapes: {
        const int first = piece.index * kTileRows;
        const int last = std::min(first + kTileRows, reach.height());
        for (int k = first; k < last; ++k) {
          RowShape& r = shapes[std::size_t(k)];
          if (!shapeOf(g, reach.top() + k, r)) r.n = 0;
        }
        shaped[std::size_t(piece.index)].store(true, std::memory_order_release);
        shaped[std::size_t(piece.index)].notify_all();
        break;
      }
      case Piece::kTile: {
        // Its band's shapes were taken before it; another thread may still be on them.
        std::atomic<bool>& ready = shaped[std::size_t(piece.index / across)];
        ready.wait(false, std::memory_order_acquire);
        const QRect tile(reach.left() + (piece.index % across) * kTileCols,
                         reach.top() + (piece.index / across) * kTileRows, kTileCols, kTileRows);
        drawTile(g, bits, bytesPerLine, tile & reach, rows, under);
        break;
      }
      case Piece::kFill: {
        const int top = under.area.top() + piece.index * qd::kPieceRows;
        fillAround(bits, bytesPerLine, reach, under, top,
                   std::min(top + qd::kPieceRows, under.area.bottom() + 1));
        break;
      }
    }
  });
  return true;
}

}  // namespace tessivane::platform::coregraphics
