#include "YuvPicture.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "quickdraw/GrafPortPrivate.h"

namespace qd = tessivane::platform::quickdraw;

// Fixed point in 1/32768: luma from each pixel, chroma from the sum of its four pixels, both
// rounded to nearest. The vector path forms exactly the same integer sums as the plain one.
// 4:2:2 takes each row as both rows of a pair, its luma once: the sum of four is twice the sum
// of two, so its chroma is the rounded mean of two.

namespace tessivane::host {
namespace {

struct Coefficients {
  int yb, yg, yr;
  int ub, ug, ur;
  int vb, vg, vr;
};

constexpr int kShift = 15;
constexpr int kLumaBias = (16 << kShift) + (1 << (kShift - 1));
constexpr int kChromaBias = (128 << (kShift + 2)) + (1 << (kShift + 1));

Coefficients coefficientsFor(YuvMatrix matrix, PixelOrder order) {
  const double kr = matrix == YuvMatrix::Bt709 ? 0.2126 : 0.299;
  const double kb = matrix == YuvMatrix::Bt709 ? 0.0722 : 0.114;
  auto fixed = [](double v) { return int(std::lround(v * (1 << kShift))); };
  const double luma = 219.0 / 255.0;
  const double chroma = 112.0 / 255.0;
  Coefficients c{};
  // Each row sums to its exact total, so that white gives 235 and every grey 128.
  c.yb = fixed(kb * luma);
  c.yr = fixed(kr * luma);
  c.yg = fixed(luma) - c.yb - c.yr;
  c.ub = fixed(chroma);
  c.ur = fixed(-chroma * kr / (1 - kb));
  c.ug = -c.ub - c.ur;
  c.vr = fixed(chroma);
  c.vb = fixed(-chroma * kb / (1 - kr));
  c.vg = -c.vr - c.vb;
  // The sums take the first byte as blue.
  if (order == PixelOrder::Rgba) {
    std::swap(c.yb, c.yr);
    std::swap(c.ub, c.ur);
    std::swap(c.vb, c.vr);
  }
  return c;
}

std::uint8_t toByte(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// Columns [from, width) of a pair of rows; without kPair, of row a taken as both (yb unused).
template <bool kPair>
void plainRows(const std::uint8_t* a, const std::uint8_t* b, int from, int width,
               const Coefficients& c, std::uint8_t* ya, std::uint8_t* yb, std::uint8_t* u,
               std::uint8_t* v) {
  auto luma = [&](const std::uint8_t* p) {
    return toByte((c.yb * p[0] + c.yg * p[1] + c.yr * p[2] + kLumaBias) >> kShift);
  };
  for (int x = from; x < width; x += 2) {
    const std::uint8_t* a0 = a + 4 * x;
    const std::uint8_t* b0 = b + 4 * x;
    ya[x] = luma(a0);
    ya[x + 1] = luma(a0 + 4);
    if constexpr (kPair) {
      yb[x] = luma(b0);
      yb[x + 1] = luma(b0 + 4);
    }
    const int sb = a0[0] + a0[4] + b0[0] + b0[4];
    const int sg = a0[1] + a0[5] + b0[1] + b0[5];
    const int sr = a0[2] + a0[6] + b0[2] + b0[6];
    u[x / 2] = toByte((c.ub * sb + c.ug * sg + c.ur * sr + kChromaBias) >> (kShift + 2));
    v[x / 2] = toByte((c.vb * sb + c.vg * sg + c.vr * sr + kChromaBias) >> (kShift + 2));
  }
}

#define TESSIVANE_AVX2 __attribute__((target("avx2"))) inline

struct Lanes {
  __m256i y, u, v;  // coefficients per 16-bit B, G, R, A
};

// Eight pixels of two rows: the luma of each (in order; of the second only with kPair) and
// four chroma sums of each channel, as [u0 u1 u2 u3 v0 v1 v2 v3] before the shift.
template <bool kPair>
TESSIVANE_AVX2 void group(const Lanes& k, __m256i va, __m256i vb, __m256i* lumaA, __m256i* lumaB,
                          __m256i* uv) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i la = _mm256_unpacklo_epi8(va, zero);
  const __m256i ha = _mm256_unpackhi_epi8(va, zero);
  const __m256i lb = _mm256_unpacklo_epi8(vb, zero);
  const __m256i hb = _mm256_unpackhi_epi8(vb, zero);
  *lumaA = _mm256_hadd_epi32(_mm256_madd_epi16(la, k.y), _mm256_madd_epi16(ha, k.y));
  if constexpr (kPair)
    *lumaB = _mm256_hadd_epi32(_mm256_madd_epi16(lb, k.y), _mm256_madd_epi16(hb, k.y));
  const __m256i sl = _mm256_add_epi16(la, lb);
  const __m256i sh = _mm256_add_epi16(ha, hb);
  const __m256i tu = _mm256_hadd_epi32(_mm256_madd_epi16(sl, k.u), _mm256_madd_epi16(sh, k.u));
  const __m256i tv = _mm256_hadd_epi32(_mm256_madd_epi16(sl, k.v), _mm256_madd_epi16(sh, k.v));
  *uv = _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(tu, tv),
                                    _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

// Four groups of eight 32-bit values, shifted, to 32 bytes in order.
TESSIVANE_AVX2 __m256i packLuma(const __m256i y[4]) {
  const __m256i bias = _mm256_set1_epi32(kLumaBias);
  __m256i s[4];
  for (int i = 0; i < 4; ++i) s[i] = _mm256_srai_epi32(_mm256_add_epi32(y[i], bias), kShift);
  const __m256i bytes =
      _mm256_packus_epi16(_mm256_packs_epi32(s[0], s[1]), _mm256_packs_epi32(s[2], s[3]));
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

TESSIVANE_AVX2 __m256i pattern(int cb, int cg, int cr) {
  const auto sb = short(cb), sg = short(cg), sr = short(cr);
  return _mm256_setr_epi16(sb, sg, sr, 0, sb, sg, sr, 0, sb, sg, sr, 0, sb, sg, sr, 0);
}

template <bool kPair>
TESSIVANE_AVX2 int avx2Rows(const std::uint8_t* a, const std::uint8_t* b, int width,
                            const Coefficients& c, std::uint8_t* ya, std::uint8_t* yb,
                            std::uint8_t* u, std::uint8_t* v) {
  const Lanes k{pattern(c.yb, c.yg, c.yr), pattern(c.ub, c.ug, c.ur), pattern(c.vb, c.vg, c.vr)};
  const __m256i chromaBias = _mm256_set1_epi32(kChromaBias);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i lumaA[4], lumaB[4], uv[4];
    for (int g = 0; g < 4; ++g) {
      const auto* pa = reinterpret_cast<const __m256i*>(a + 4 * (x + 8 * g));
      const auto* pb = reinterpret_cast<const __m256i*>(b + 4 * (x + 8 * g));
      group<kPair>(k, _mm256_loadu_si256(pa), _mm256_loadu_si256(pb), &lumaA[g], &lumaB[g], &uv[g]);
      uv[g] = _mm256_srai_epi32(_mm256_add_epi32(uv[g], chromaBias), kShift + 2);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ya + x), packLuma(lumaA));
    if constexpr (kPair) _mm256_storeu_si256(reinterpret_cast<__m256i*>(yb + x), packLuma(lumaB));
    // [U0-7 V0-7] and [U8-15 V8-15] as 16 bits, then U0-15 in the low half, V0-15 in the high.
    const __m256i chroma =
        _mm256_packus_epi16(_mm256_packs_epi32(uv[0], uv[1]), _mm256_packs_epi32(uv[2], uv[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(chroma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(chroma, 1));
  }
  return x;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

// Up to 1080p one thread converts a picture as fast as the pool does, and inside a render,
// where the encoder's threads hold the cores, the pool's waits made 720 x 480 three times as
// slow.
constexpr qint64 kOneThreadPixels = 1920 * 1088;

// Rows [top, bottom) of the picture: in pairs from an even top for 4:2:0, one by one for 4:2:2.
void convertRows(const std::uint8_t* pixels, int stride, int width, int top, int bottom,
                 Chroma chroma, const Coefficients& c, std::uint8_t* const planes[3],
                 const int strides[3], bool vector) {
  const int step = chroma == Chroma::Yuv420 ? 2 : 1;
  for (int y = top; y + step <= bottom; y += step) {
    const std::uint8_t* a = pixels + std::ptrdiff_t(y) * stride;
    const std::uint8_t* b = a + std::ptrdiff_t(step - 1) * stride;
    std::uint8_t* ya = planes[0] + std::ptrdiff_t(y) * strides[0];
    std::uint8_t* yb = ya + std::ptrdiff_t(step - 1) * strides[0];
    std::uint8_t* u = planes[1] + std::ptrdiff_t(y / step) * strides[1];
    std::uint8_t* v = planes[2] + std::ptrdiff_t(y / step) * strides[2];
    if (chroma == Chroma::Yuv420) {
      const int done = vector ? avx2Rows<true>(a, b, width, c, ya, yb, u, v) : 0;
      plainRows<true>(a, b, done, width, c, ya, yb, u, v);
    } else {
      const int done = vector ? avx2Rows<false>(a, a, width, c, ya, nullptr, u, v) : 0;
      plainRows<false>(a, a, done, width, c, ya, nullptr, u, v);
    }
  }
}

void convert(const std::uint8_t* pixels, int stride, int width, int height, PixelOrder order,
             Chroma chroma, YuvMatrix matrix, std::uint8_t* const planes[3], const int strides[3],
             bool vector) {
  const Coefficients c = coefficientsFor(matrix, order);
  if (qint64(width) * height <= kOneThreadPixels) {
    convertRows(pixels, stride, width, 0, height, chroma, c, planes, strides, vector);
    return;
  }
  // A 2160p picture is more than one thread can read from memory in time: pieces of rows on
  // the drawing pool, each the same bytes whoever converts it.
  static_assert(qd::kPieceRows % 2 == 0, "pieces start on a pair of rows");
  qd::runShared((height + qd::kPieceRows - 1) / qd::kPieceRows, [&](int i) {
    const int top = i * qd::kPieceRows;
    convertRows(pixels, stride, width, top, std::min(height, top + qd::kPieceRows), chroma, c,
                planes, strides, vector);
  });
}

}  // namespace

void toYuvPlanes(const std::uint8_t* pixels, int stride, int width, int height, PixelOrder order,
                 Chroma chroma, YuvMatrix matrix, std::uint8_t* const planes[3],
                 const int strides[3]) {
  convert(pixels, stride, width, height, order, chroma, matrix, planes, strides, kHasAvx2);
}

void toYuvPlanesPlain(const std::uint8_t* pixels, int stride, int width, int height,
                      PixelOrder order, Chroma chroma, YuvMatrix matrix,
                      std::uint8_t* const planes[3], const int strides[3]) {
  convert(pixels, stride, width, height, order, chroma, matrix, planes, strides, false);
}

}  // namespace tessivane::host
