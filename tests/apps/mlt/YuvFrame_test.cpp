// MLT's YUV frames as the service converts them itself: known colours in both matrices, a round
// trip that gives back what it was given at every width modulo 32 without a byte written
// outside MLT's images, and through MLT the same picture as a frame asked for in RGBA, with the
// frames it cannot convert handed to MLT's own conversion.
#include "YuvFrame.h"

#include <framework/mlt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "support/Guarded.h"
#include "support/MltInProcess.h"

namespace {

using tessivane::host::YuvMatrix;
using tessivane::mlt::YuvFrames;
using tessivane::mlt::YuvImage;
using tessivane::mlt::YuvLayout;
using tessivane::test::Guarded;

AVPixelFormat formatOf(YuvLayout layout) {
  return layout == YuvLayout::Packed422 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_YUV420P;
}

// An image in FFmpeg's layout of the format, which MLT's own converter uses, between guard
// bytes.
struct MltImage {
  MltImage(YuvLayout layout, int width, int height)
      : memory(std::size_t(av_image_get_buffer_size(formatOf(layout), width, height, 1))) {
    image.layout = layout;
    image.width = width;
    image.height = height;
    uint8_t* planes[4] = {};
    int strides[4] = {};
    av_image_fill_arrays(planes, strides, memory.data(), formatOf(layout), width, height, 1);
    for (int i = 0; i < 3; ++i) image.planes[i] = planes[i], image.strides[i] = strides[i];
  }
  std::size_t bytes() const {
    return std::size_t(
        av_image_get_buffer_size(formatOf(image.layout), image.width, image.height, 1));
  }
  // The samples of pixel (x, y).
  std::uint8_t* luma(int x, int y) const {
    return image.layout == YuvLayout::Packed422 ? image.planes[0] + y * image.strides[0] + 2 * x
                                                : image.planes[0] + y * image.strides[0] + x;
  }
  std::uint8_t* chroma(int plane, int x, int y) const {
    if (image.layout == YuvLayout::Packed422)
      return image.planes[0] + y * image.strides[0] + 4 * (x / 2) + (plane == 1 ? 1 : 3);
    return image.planes[plane] + (y / 2) * image.strides[plane] + x / 2;
  }
  void fill(int y, int u, int v) const {
    for (int row = 0; row < image.height; ++row)
      for (int x = 0; x < image.width; ++x) {
        *luma(x, row) = std::uint8_t(y);
        *chroma(1, x, row) = std::uint8_t(u);
        *chroma(2, x, row) = std::uint8_t(v);
      }
  }
  Guarded memory;
  YuvImage image;
};

TEST(YuvFrames, ConvertKnownColoursInEitherMatrix) {
  struct Case {
    YuvMatrix matrix;
    int y, u, v;
    int r, g, b;
  } cases[] = {
      {YuvMatrix::Bt709, 235, 128, 128, 255, 255, 255}, {YuvMatrix::Bt709, 16, 128, 128, 0, 0, 0},
      {YuvMatrix::Bt709, 63, 102, 240, 255, 0, 0},      {YuvMatrix::Bt709, 173, 42, 26, 0, 255, 0},
      {YuvMatrix::Bt709, 32, 240, 118, 0, 0, 255},      {YuvMatrix::Bt601, 81, 90, 240, 255, 0, 0},
      {YuvMatrix::Bt601, 145, 54, 34, 0, 255, 0},       {YuvMatrix::Bt601, 41, 240, 110, 0, 0, 255},
  };
  for (const YuvLayout layout : {YuvLayout::Packed422, YuvLayout::Planar420})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.y) + " " + std::to_string(c.u) + " " + std::to_string(c.v));
      MltImage in(layout, 36, 4);
      in.image.matrix = c.matrix;
      in.fill(c.y, c.u, c.v);
      YuvFrames frames;
      ASSERT_TRUE(frames.toRgba(in.image));
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 36; ++x) {
          const std::uint8_t* p = frames.source() + y * frames.rowBytes() + 4 * x;
          ASSERT_NEAR(p[0], c.r, 2);
          ASSERT_NEAR(p[1], c.g, 2);
          ASSERT_NEAR(p[2], c.b, 2);
          ASSERT_EQ(p[3], 255);
        }
    }
}

// A picture whose colours stay inside RGB's range in both matrices, so that a round trip has
// nothing to clip.
void paint(const MltImage& m) {
  for (int y = 0; y < m.image.height; ++y)
    for (int x = 0; x < m.image.width; ++x) {
      *m.luma(x, y) = std::uint8_t(60 + (x * 7 + y * 3) % 120);
      *m.chroma(1, x, y) = std::uint8_t(118 + (x / 2 + y) % 20);
      *m.chroma(2, x, y) = std::uint8_t(120 + (x / 2 * 3 + y * 2) % 16);
    }
}

TEST(YuvFrames, GiveBackWhatTheyAreGivenAndWriteNothingOutsideTheImages) {
  std::vector<std::pair<int, int>> sizes;
  for (int w = 2; w <= 66; w += 2) sizes.push_back({w, 2});
  sizes.push_back({34, 3});  // 4:2:2 only
  sizes.push_back({642, 360});
  sizes.push_back({1920, 1080});
  YuvFrames frames;  // one converter, as a thread keeps it, over sizes and layouts in turn
  for (const YuvLayout layout : {YuvLayout::Packed422, YuvLayout::Planar420})
    for (const YuvMatrix matrix : {YuvMatrix::Bt601, YuvMatrix::Bt709})
      for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        if (layout == YuvLayout::Planar420 && h % 2) continue;
        ASSERT_TRUE(tessivane::mlt::convertsYuv(layout, w, h));
        MltImage in(layout, w, h), out(layout, w, h), copy(layout, w, h);
        in.image.matrix = out.image.matrix = matrix;
        paint(in);
        paint(copy);
        ASSERT_TRUE(frames.toRgba(in.image));
        EXPECT_TRUE(frames.sourceGuardKept()) << "swscale wrote past the RGBA rows' room";
        // The renderer leaving every pixel as it is.
        for (int y = 0; y < h; ++y)
          std::copy_n(frames.source() + y * frames.rowBytes(), w * 4,
                      frames.target() + y * frames.rowBytes());
        frames.fromRgba(out.image);
        EXPECT_EQ(in.memory.spoiled(), 0);
        EXPECT_EQ(out.memory.spoiled(), 0);
        EXPECT_TRUE(std::equal(in.memory.data(), in.memory.data() + in.bytes(), copy.memory.data()))
            << "the input is only read";
        int worst = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            worst = std::max(worst, std::abs(*out.luma(x, y) - *in.luma(x, y)));
            for (int p = 1; p < 3; ++p)
              worst = std::max(worst, std::abs(*out.chroma(p, x, y) - *in.chroma(p, x, y)));
          }
        EXPECT_LE(worst, 2);
      }
  // Sizes the conversion does not take, which the service leaves to MLT.
  EXPECT_FALSE(tessivane::mlt::convertsYuv(YuvLayout::Packed422, 641, 360));
  EXPECT_FALSE(tessivane::mlt::convertsYuv(YuvLayout::Planar420, 640, 361));
  EXPECT_TRUE(tessivane::mlt::convertsYuv(YuvLayout::Packed422, 640, 361));
  EXPECT_FALSE(tessivane::mlt::convertsYuv(YuvLayout::Packed422, 40000, 2));
}

// The service in MLT, on frames a producer makes in packed 4:2:2. MLT loads every module of the
// build's folder into a process that has our platform library already, as an editor may:
// MLT's glaxnimate module, on Qt 5, crashed there while our library exported its Qt 6 copies
// of Qt's inline functions.
class ServiceFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(tessivane::test::startMlt(TESSIVANE_MLT_DIR), nullptr); }

  void SetUp() override {
    m_profile = mlt_profile_init("atsc_720p_25");
    ASSERT_NE(m_profile, nullptr);
    m_filter = mlt_factory_filter(m_profile, "tessivane", nullptr);
    ASSERT_NE(m_filter, nullptr) << "MLT has no service tessivane";
    // The converter every MLT consumer puts before its filters.
    m_converter = mlt_factory_filter(m_profile, "avcolour_space", nullptr);
    ASSERT_NE(m_converter, nullptr);
    // The frames' producer, whose profile MLT's conversion takes the colour matrix from.
    m_producer = mlt_factory_producer(m_profile, "color", "black");
    ASSERT_NE(m_producer, nullptr);
    mlt_properties p = MLT_FILTER_PROPERTIES(m_filter);
    mlt_properties_set(p, "rect", "20%/10%:50%x60%");
    mlt_properties_set(p, "angle", "30");
    mlt_properties_set(p, "fill_colour", "0xc06030ff");
    mlt_properties_set_int(p, "outside", 1);
  }
  void TearDown() override {
    mlt_producer_close(m_producer);
    mlt_filter_close(m_converter);
    mlt_filter_close(m_filter);
    mlt_profile_close(m_profile);
  }

  struct Source {
    int width = 320, height = 180;
    bool alpha = false;
    int fullRange = 0;
  };

  static int sourceImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width,
                         int* height, int) {
    mlt_properties fp = MLT_FRAME_PROPERTIES(frame);
    const int w = mlt_properties_get_int(fp, "_source_width");
    const int h = mlt_properties_get_int(fp, "_source_height");
    const int size = mlt_image_format_size(mlt_image_yuv422, w, h, nullptr);
    auto* data = static_cast<uint8_t*>(mlt_pool_alloc(size));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = data + (y * w + x) * 2;
        // Colours inside RGB's range, so that neither path clips.
        p[0] = uint8_t(80 + (x * 3 + y) % 100);
        p[1] = uint8_t(x % 2 ? 120 + (y % 16) : 118 + (x / 2 % 20));  // U, then V, by pair
      }
    mlt_frame_set_image(frame, data, size, mlt_pool_release);
    if (mlt_properties_get_int(fp, "_source_alpha")) {
      auto* alpha = static_cast<uint8_t*>(mlt_pool_alloc(w * h));
      std::fill_n(alpha, w * h, uint8_t(200));
      mlt_frame_set_alpha(frame, alpha, w * h, mlt_pool_release);
    }
    *image = data;
    *format = mlt_image_yuv422;
    *width = w;
    *height = h;
    mlt_properties_set_int(fp, "width", w);
    mlt_properties_set_int(fp, "height", h);
    mlt_properties_set_int(fp, "format", mlt_image_yuv422);
    return 0;
  }

  // The frame after the service, asked for in `format`; the format it comes in.
  struct Frame {
    std::vector<uint8_t> bytes, alpha;
    mlt_image_format format = mlt_image_none;
    YuvMatrix matrix = YuvMatrix::Bt709;  // as the frame says after MLT's conversions
  };
  Frame render(const Source& source, mlt_image_format format) {
    mlt_frame frame = mlt_frame_init(MLT_FILTER_SERVICE(m_filter));
    mlt_properties fp = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(fp, "_source_width", source.width);
    mlt_properties_set_int(fp, "_source_height", source.height);
    mlt_properties_set_int(fp, "_source_alpha", source.alpha);
    mlt_properties_set_int(fp, "full_range", source.fullRange);
    mlt_properties_set_int(fp, "colorspace", 709);
    mlt_properties_set_data(fp, "_producer", m_producer, 0, nullptr, nullptr);
    mlt_frame_push_get_image(frame, sourceImage);
    mlt_filter_process(m_converter, frame);
    mlt_filter_process(m_filter, frame);
    uint8_t* image = nullptr;
    int w = source.width, h = source.height;
    Frame out;
    out.format = format;
    EXPECT_EQ(mlt_frame_get_image(frame, &image, &out.format, &w, &h, 0), 0);
    EXPECT_EQ(w, source.width);
    EXPECT_EQ(h, source.height);
    if (image) {
      const int size = mlt_image_format_size(out.format, w, h, nullptr);
      out.bytes.assign(image, image + size);
    }
    out.matrix =
        mlt_properties_get_int(fp, "colorspace") == 709 ? YuvMatrix::Bt709 : YuvMatrix::Bt601;
    int alphaSize = 0;
    if (const uint8_t* alpha = mlt_frame_get_alpha_size(frame, &alphaSize))
      out.alpha.assign(alpha, alpha + alphaSize);
    mlt_frame_close(frame);
    return out;
  }

  mlt_profile m_profile = nullptr;
  mlt_filter m_filter = nullptr, m_converter = nullptr;
  mlt_producer m_producer = nullptr;
};

// Luma of RGBA bytes, limited range, as the service's conversion back forms it.
int luma(const uint8_t* p, YuvMatrix matrix) {
  const double kr = matrix == YuvMatrix::Bt709 ? 0.2126 : 0.299;
  const double kb = matrix == YuvMatrix::Bt709 ? 0.0722 : 0.114;
  return int(std::lround(16 + (kr * p[0] + (1 - kr - kb) * p[1] + kb * p[2]) * 219.0 / 255.0));
}

TEST_F(ServiceFormats, TurnYuvFramesAsTheyTurnRgbaOnesAndHandTheRestToMlt) {
  const Source plain;
  const Frame rgba = render(plain, mlt_image_rgba);
  ASSERT_EQ(rgba.format, mlt_image_rgba);
  const Frame packed = render(plain, mlt_image_yuv422);
  ASSERT_EQ(packed.format, mlt_image_yuv422);
  const Frame planar = render(plain, mlt_image_yuv420p);
  ASSERT_EQ(planar.format, mlt_image_yuv420p);
  ASSERT_FALSE(rgba.bytes.empty());
  const int w = plain.width, h = plain.height;
  // The fill colour where the frame is filled, in its own order: RGB c0 60 30.
  EXPECT_EQ(int(rgba.bytes[0]), 0xc0);
  EXPECT_EQ(int(rgba.bytes[1]), 0x60);
  EXPECT_EQ(int(rgba.bytes[2]), 0x30);
  for (const Frame* f : {&packed, &planar}) {
    MltImage yuv(f == &packed ? YuvLayout::Packed422 : YuvLayout::Planar420, w, h);
    yuv.image.matrix = f->matrix;
    std::copy(f->bytes.begin(), f->bytes.end(), yuv.image.planes[0]);
    YuvFrames frames;
    ASSERT_TRUE(frames.toRgba(yuv.image));
    EXPECT_EQ(f->matrix, YuvMatrix::Bt709);
    EXPECT_NEAR(frames.source()[0], 0xc0, 3);
    EXPECT_NEAR(frames.source()[1], 0x60, 3);
    EXPECT_NEAR(frames.source()[2], 0x30, 3);
  }
  // The whole picture, its chroma planes as well: the two paths differ only in how chroma is
  // taken between samples and at the edges the turn draws.
  for (const Frame* f : {&packed, &planar}) {
    MltImage yuv(f == &packed ? YuvLayout::Packed422 : YuvLayout::Planar420, w, h);
    yuv.image.matrix = f->matrix;
    ASSERT_EQ(f->bytes.size(), yuv.bytes());
    std::copy(f->bytes.begin(), f->bytes.end(), yuv.image.planes[0]);
    YuvFrames frames;
    ASSERT_TRUE(frames.toRgba(yuv.image));
    double difference = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          difference += std::abs(int(frames.source()[y * frames.rowBytes() + 4 * x + c]) -
                                 int(rgba.bytes[std::size_t((y * w + x) * 4 + c)]));
    EXPECT_LE(difference / (3.0 * w * h), 3.0) << (f == &packed ? "4:2:2" : "4:2:0");
  }
  // Luma pixel for pixel.
  int worst = 0;
  double total = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgba.bytes[std::size_t((y * w + x) * 4)];
      const int a = packed.bytes[std::size_t((y * w + x) * 2)] - luma(p, packed.matrix);
      const int b = planar.bytes[std::size_t(y * w + x)] - luma(p, planar.matrix);
      worst = std::max({worst, std::abs(a), std::abs(b)});
      total += std::abs(a) + std::abs(b);
    }
  EXPECT_LE(worst, 3);
  EXPECT_LE(total / (2 * w * h), 0.6);

  // An alpha mask, full range or an odd width: MLT's conversion to RGBA and back, the frame
  // rendered all the same, and its alpha kept.
  Source alpha = plain;
  alpha.alpha = true;
  Source full = plain;
  full.fullRange = 1;
  Source odd = plain;
  odd.width = 321;
  for (const Source& s : {alpha, full, odd}) {
    const Frame f = render(s, mlt_image_yuv422);
    ASSERT_EQ(f.bytes.size(), std::size_t(s.width * s.height * 2));
    EXPECT_NEAR(f.bytes[0], 115, 4) << "the fill colour's luma";
    if (s.alpha) {
      ASSERT_EQ(f.alpha.size(), std::size_t(s.width * s.height));
      EXPECT_EQ(f.alpha[0], 255) << "filled";
    }
  }

  // Left alone, a frame goes on in the format asked, as it came.
  mlt_properties_set(MLT_FILTER_PROPERTIES(m_filter), "angle", "0");
  mlt_properties_set_int(MLT_FILTER_PROPERTIES(m_filter), "outside", 0);
  const Frame alone = render(plain, mlt_image_yuv422);
  EXPECT_EQ(alone.format, mlt_image_yuv422);
  ASSERT_EQ(alone.bytes.size(), std::size_t(w * h * 2));
  for (int x = 0; x < w; ++x) ASSERT_EQ(int(alone.bytes[std::size_t(2 * x)]), 80 + (x * 3) % 100);
}

}  // namespace
