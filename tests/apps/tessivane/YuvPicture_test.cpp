// Rendered pictures into H.264's planes: known colours in both matrices, the vector path
// against the plain one at widths that leave a tail, and a close match to FFmpeg's converter;
// MLT's 4:2:2 and RGBA bytes as the same sums.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "FfmpegYuv.h"
#include "YuvPicture.h"
#include "support/Guarded.h"

namespace {

using tessivane::host::Chroma;
using tessivane::host::PixelOrder;
using tessivane::host::YuvMatrix;

struct Planes {
  Planes(int width, int height)
      : y(std::size_t(width * height)), u(std::size_t(width * height / 4)),
        v(y.size() / 4), data{y.data(), u.data(), v.data()}, strides{width, width / 2, width / 2} {}
  std::vector<std::uint8_t> y, u, v;
  std::uint8_t* data[3];
  int strides[3];
};

std::vector<std::uint8_t> filled(int width, int height, std::uint32_t bgra) {
  std::vector<std::uint8_t> p(std::size_t(width * height * 4));
  for (std::size_t i = 0; i < p.size(); i += 4)
    for (int c = 0; c < 4; ++c) p[i + std::size_t(c)] = std::uint8_t(bgra >> (8 * c));
  return p;
}

TEST(YuvPicture, KnownColours) {
  struct Case {
    YuvMatrix matrix;
    std::uint32_t bgra;  // B in the low byte
    int y, u, v;
  } cases[] = {
      {YuvMatrix::Bt709, 0xFFFFFFFF, 235, 128, 128}, {YuvMatrix::Bt709, 0xFF000000, 16, 128, 128},
      {YuvMatrix::Bt709, 0xFF808080, 126, 128, 128}, {YuvMatrix::Bt709, 0xFFFF0000, 63, 102, 240},
      {YuvMatrix::Bt709, 0xFF00FF00, 173, 42, 26},   {YuvMatrix::Bt709, 0xFF0000FF, 32, 240, 118},
      {YuvMatrix::Bt601, 0xFFFF0000, 81, 90, 240},   {YuvMatrix::Bt601, 0xFF00FF00, 145, 54, 34},
      {YuvMatrix::Bt601, 0xFF0000FF, 41, 240, 110},  {YuvMatrix::Bt601, 0x00FFFFFF, 235, 128, 128},
  };
  for (const Case& c : cases) {
    const int w = 40, h = 4;
    const std::vector<std::uint8_t> picture = filled(w, h, c.bgra);
    Planes out(w, h);
    tessivane::host::bgraToYuv420(picture.data(), w * 4, w, h, c.matrix, out.data, out.strides);
    for (std::uint8_t y : out.y) ASSERT_EQ(y, c.y) << std::hex << c.bgra;
    for (std::uint8_t u : out.u) ASSERT_EQ(u, c.u) << std::hex << c.bgra;
    for (std::uint8_t v : out.v) ASSERT_EQ(v, c.v) << std::hex << c.bgra;
  }
}

TEST(YuvPicture, VectorAndPlainAgreeAndChromaIsTheMeanOfFour) {
  std::mt19937 random(7);
  // 1400 x 1502 is large enough to be split into pieces of rows, the last one short.
  for (const auto& [w, h] :
       {std::pair{2, 2}, {30, 4}, {32, 2}, {70, 6}, {1920, 8}, {720, 482}, {1400, 1502}}) {
    const int stride = w * 4 + 16;  // rows with a gap after them
    std::vector<std::uint8_t> strided(std::size_t(stride * h));
    for (std::uint8_t& b : strided) b = std::uint8_t(random());
    Planes fast(w, h), plain(w, h);
    tessivane::host::bgraToYuv420(strided.data(), stride, w, h, YuvMatrix::Bt709, fast.data,
                                  fast.strides);
    tessivane::host::bgraToYuv420Plain(strided.data(), stride, w, h, YuvMatrix::Bt709, plain.data,
                                       plain.strides);
    EXPECT_EQ(fast.y, plain.y) << w;
    EXPECT_EQ(fast.u, plain.u) << w;
    EXPECT_EQ(fast.v, plain.v) << w;
  }
  // A 2 x 2 block of two colours gives the chroma of their mean.
  std::vector<std::uint8_t> block = filled(2, 2, 0xFF0000FF);
  std::copy_n(filled(1, 1, 0xFF00FF00).begin(), 4, block.begin() + 4);
  std::copy_n(filled(1, 1, 0xFF00FF00).begin(), 4, block.begin() + 12);
  Planes two(2, 2), mean(2, 2);
  tessivane::host::bgraToYuv420(block.data(), 8, 2, 2, YuvMatrix::Bt709, two.data, two.strides);
  const std::vector<std::uint8_t> grey = filled(2, 2, 0xFF008080);
  tessivane::host::bgraToYuv420(grey.data(), 8, 2, 2, YuvMatrix::Bt709, mean.data, mean.strides);
  EXPECT_NEAR(two.u[0], mean.u[0], 1);
  EXPECT_NEAR(two.v[0], mean.v[0], 1);
}

// Within one step of FFmpeg's own accurate conversion on a smooth picture.
TEST(YuvPicture, MatchesFfmpegsConverter) {
  const int w = 256, h = 64;
  std::vector<std::uint8_t> picture(std::size_t(w * h * 4));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &picture[std::size_t((y * w + x) * 4)];
      p[0] = std::uint8_t(x);
      p[1] = std::uint8_t(y * 4);
      p[2] = std::uint8_t((x + y * 4) / 2);
      p[3] = 255;
    }
  for (YuvMatrix matrix : {YuvMatrix::Bt601, YuvMatrix::Bt709}) {
    Planes ours(w, h), theirs(w, h);
    tessivane::host::bgraToYuv420(picture.data(), w * 4, w, h, matrix, ours.data, ours.strides);
    ASSERT_TRUE(tessivane::test::ffmpegYuv420(picture.data(), w * 4, w, h, matrix, theirs.data,
                                              theirs.strides));
    for (const auto& [a, t] :
         {std::pair{&ours.y, &theirs.y}, {&ours.u, &theirs.u}, {&ours.v, &theirs.v}})
      for (std::size_t i = 0; i < a->size(); ++i)
        ASSERT_LE(std::abs(int((*a)[i]) - int((*t)[i])), 1) << i;
  }
}

// 4:2:2 is 4:2:0 of the picture with every row twice: chroma the mean of two pixels. RGBA bytes
// give what BGRA bytes with red and blue exchanged give. Each path at every width modulo 32
// writes its planes up to the width and not a byte further, one thread or the pool.
TEST(YuvPicture, FourTwoTwoAndRgbaBytesAreTheSameSums) {
  std::mt19937 random(11);
  std::vector<std::pair<int, int>> sizes;
  for (int w = 2; w <= 66; w += 2) sizes.push_back({w, 3});
  sizes.push_back({1920, 5});
  sizes.push_back({1400, 1503});  // pieces of rows on the pool, the last one short
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const int stride = w * 4 + 8;
    std::vector<std::uint8_t> bgra(std::size_t(stride * h)), rgba(bgra.size()),
        doubled(std::size_t(w * 4 * 2 * h));
    for (std::uint8_t& b : bgra) b = std::uint8_t(random());
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
      rgba[i] = bgra[i + 2], rgba[i + 1] = bgra[i + 1], rgba[i + 2] = bgra[i];
      rgba[i + 3] = bgra[i + 3];
    }
    for (int y = 0; y < 2 * h; ++y)
      std::copy_n(&bgra[std::size_t((y / 2) * stride)], w * 4, &doubled[std::size_t(y * w * 4)]);
    Planes twice(w, 2 * h);
    tessivane::host::bgraToYuv420Plain(doubled.data(), w * 4, w, 2 * h, YuvMatrix::Bt601,
                                       twice.data, twice.strides);

    using Convert = void (*)(const std::uint8_t*, int, int, int, PixelOrder, Chroma, YuvMatrix,
                             std::uint8_t* const[3], const int[3]);
    for (const Convert convert :
         {&tessivane::host::toYuvPlanes, &tessivane::host::toYuvPlanesPlain})
      for (const PixelOrder order : {PixelOrder::Bgra, PixelOrder::Rgba}) {
        const int strides[3] = {w, w / 2, w / 2};
        std::vector<tessivane::test::Guarded> planes;
        for (int i = 0; i < 3; ++i) planes.emplace_back(std::size_t(strides[i] * h));
        std::uint8_t* const data[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        convert(order == PixelOrder::Bgra ? bgra.data() : rgba.data(), stride, w, h, order,
                Chroma::Yuv422, YuvMatrix::Bt601, data, strides);
        for (int i = 0; i < 3; ++i) {
          ASSERT_EQ(planes[std::size_t(i)].spoiled(), 0) << "plane " << i;
          for (int y = 0; y < h; ++y) {
            // Luma row y is both rows 2y and 2y + 1 of the doubled picture's; chroma row y is
            // its chroma row y.
            const std::uint8_t* expected =
                i == 0 ? &twice.y[std::size_t(2 * y * w)]
                       : &(i == 1 ? twice.u : twice.v)[std::size_t(y * (w / 2))];
            ASSERT_TRUE(std::equal(expected, expected + strides[i], data[i] + y * strides[i]))
                << "plane " << i << " row " << y;
          }
        }
      }
  }
}

}  // namespace
