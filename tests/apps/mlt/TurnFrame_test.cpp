// One frame from plain values: what DoEffect is told, that frames the service leaves alone are
// those DoEffect would give back unchanged, and that drawing straight into the host's output
// touches nothing outside it at any frame size.
#include "TurnFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/DataHandling.h"
#include "quickdraw/QuickDraw.h"
#include "render/callpixelfx.h"

namespace {

using tessivane::mlt::FrameSettings;

pluginDataRec defaults() {
  pluginDataRec config{};
  ResetConfig(&config, true);
  return config;
}

// A picture that is a function of (x, y), in RGBA bytes.
std::vector<std::uint8_t> picture(int width, int height) {
  std::vector<std::uint8_t> p(std::size_t(width) * std::size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* px = &p[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
      px[0] = std::uint8_t(x * 7 + y);
      px[1] = std::uint8_t(y * 5);
      px[2] = std::uint8_t(x ^ y);
      px[3] = 255;
    }
  return p;
}

struct ConfigCase {
  const char* name;
  FrameSettings settings;
  SInt16 start, end;
  SInt32 index, count;
};

// The renderer turns counter-clockwise: the service's clockwise angles reach it negated, and
// fractions as a position between the two whole degrees around them.
TEST(FrameConfig, TellsTheRendererTheAngleTheRectangleAndTheFill) {
  FrameSettings quarter;
  quarter.degrees = 90;
  FrameSettings fraction;
  fraction.degrees = 44.5;
  FrameSettings law;
  law.degrees = 10;
  law.startDegrees = 0;
  law.endDegrees = 90;
  law.position = 3;
  law.span = 12;
  FrameSettings noSpan = law;
  noSpan.span = 0;
  const ConfigCase cases[] = {
      {"quarter turn clockwise", quarter, -90, -90, 0, 1},
      {"half a degree", fraction, -45, -44, 1 << 19, 1 << 20},
      {"start to end over the span", law, -10, -100, 1, 4},
      {"no span holds the start", noSpan, -10, -100, 0, 1},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fc = tessivane::mlt::frameConfig(c.settings, defaults());
    EXPECT_EQ(fc.config.sliders[0], c.start);
    EXPECT_EQ(fc.config.sliders[1], c.end);
    EXPECT_EQ(fc.at.index, c.index);
    EXPECT_EQ(fc.at.count, c.count);
  }

  FrameSettings s;
  s.x = 0.1, s.y = 0.2, s.width = 0.5, s.height = 0.25;
  s.fill = {0x10, 0x20, 0xf0};
  s.outside = true;
  s.confine = true;
  const auto fc = tessivane::mlt::frameConfig(s, defaults());
  EXPECT_DOUBLE_EQ(fc.config.startRel.left, 0.1);
  EXPECT_DOUBLE_EQ(fc.config.startRel.right, 0.6);
  EXPECT_DOUBLE_EQ(fc.config.startRel.top, 0.2);
  EXPECT_DOUBLE_EQ(fc.config.startRel.bottom, 0.45);
  // The renderer reads the host's RGBA bytes as B, G, R, A: red and blue change places.
  EXPECT_EQ(fc.config.colors[0].red, 0xf0 * 257);
  EXPECT_EQ(fc.config.colors[0].green, 0x20 * 257);
  EXPECT_EQ(fc.config.colors[0].blue, 0x10 * 257);
  EXPECT_TRUE(fc.config.outside);
  EXPECT_TRUE(fc.config.clipActive);
}

// The service skips frames it leaves alone: DoEffect must give those back bit for bit.
TEST(RenderFrame, GivesTheInputBackWhereTheServiceLeavesItAlone) {
  struct Case {
    const char* name;
    double x, y, w, h;
    bool confine;
    double start, end, degrees;
  } const cases[] = {
      {"middle", 0.25, 0.25, 0.5, 0.5, false, 0, 0, 0},
      {"confined", 0.25, 0.25, 0.5, 0.5, true, 0, 0, 0},
      {"past the edges", -0.3, 0.5, 0.9, 0.9, false, 0, 0, 0},
      {"whole frame", 0, 0, 1, 1, true, 0, 0, 0},
      {"angles that cancel", 0.1, 0.1, 0.6, 0.7, false, 20, 20, -20},
  };
  const int width = 61, height = 37;
  const std::vector<std::uint8_t> in = picture(width, height);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSettings s;
    s.x = c.x, s.y = c.y, s.width = c.w, s.height = c.h;
    s.confine = c.confine;
    s.startDegrees = c.start, s.endDegrees = c.end, s.degrees = c.degrees;
    s.fill = {200, 10, 30};
    ASSERT_TRUE(tessivane::mlt::leavesFrameAlone(s));
    std::vector<std::uint8_t> out(in.size(), 0x5a);
    ASSERT_TRUE(tessivane::mlt::renderFrame(s, defaults(), in.data(), out.data(), width, height));
    EXPECT_TRUE(out == in);
  }
  FrameSettings filled;
  filled.outside = true;
  EXPECT_FALSE(tessivane::mlt::leavesFrameAlone(filled));
  FrameSettings turned;
  turned.degrees = 0.25;
  EXPECT_FALSE(tessivane::mlt::leavesFrameAlone(turned));
}

// The output is the host's own buffer, drawn into in place: guard bytes on either side stay as
// they were, and the input is only read, at every row length.
TEST(RenderFrame, TouchesNothingOutsideTheOutputAtAnySize) {
  constexpr std::size_t kGuard = 256;
  const int sizes[][2] = {{1, 1},   {2, 3},   {3, 2},   {7, 5},    {15, 16}, {16, 15},
                          {17, 9},  {33, 1},  {1, 33},  {63, 4},   {65, 3},  {127, 2},
                          {161, 7}, {641, 3}, {854, 2}, {1080, 2}, {1928, 1}};
  for (const auto& size : sizes) {
    const int width = size[0], height = size[1];
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    for (const bool outside : {false, true})
      for (const bool confine : {false, true}) {
        FrameSettings s;
        s.x = -0.1, s.y = 0.1, s.width = 0.8, s.height = 1.2;
        s.degrees = 33.3;
        s.outside = outside;
        s.confine = confine;
        s.fill = {1, 2, 3};
        const std::vector<std::uint8_t> source = picture(width, height);
        std::vector<std::uint8_t> in(kGuard * 2 + source.size(), 0xa5);
        std::memcpy(in.data() + kGuard, source.data(), source.size());
        const std::vector<std::uint8_t> inBefore = in;
        std::vector<std::uint8_t> out(kGuard * 2 + source.size(), 0x3c);
        ASSERT_TRUE(tessivane::mlt::renderFrame(s, defaults(), in.data() + kGuard,
                                                out.data() + kGuard, width, height));
        EXPECT_TRUE(in == inBefore);
        for (std::size_t i = 0; i < kGuard; ++i) {
          ASSERT_EQ(out[i], 0x3c) << "before, byte " << i;
          ASSERT_EQ(out[out.size() - 1 - i], 0x3c) << "after, byte " << i;
        }
      }
  }
}

// A rectangle far larger than one image may hold is cropped by the renderer to the part that
// can reach the frame: such frames are drawn, the same as DoEffect draws them.
TEST(RenderFrame, DrawsARectangleFarBeyondTheFrameAsTheRendererCropsIt) {
  const int width = 1920, height = 1080;
  const std::vector<std::uint8_t> in = picture(width, height);
  FrameSettings far;
  far.x = far.y = -6;
  far.width = far.height = 13;  // 24960 x 14040 pixels, more than one image may hold
  far.degrees = 30;
  std::vector<std::uint8_t> out(in.size(), 0x5a);
  ASSERT_TRUE(tessivane::mlt::renderFrame(far, defaults(), in.data(), out.data(), width, height));
  tessivane::mlt::FrameConfig fc = tessivane::mlt::frameConfig(far, defaults());
  const Rect frame{0, 0, SInt16(height), SInt16(width)};
  GWorldPtr src = nil, dst = nil;
  ASSERT_EQ(NewGWorld(&src, 32, &frame, nil, nil, 0), noErr);
  ASSERT_EQ(NewGWorld(&dst, 32, &frame, nil, nil, 0), noErr);
  std::memcpy(GetPixBaseAddr(GetGWorldPixMap(src)), in.data(), in.size());
  SInt16 opacity = 0;
  DoEffect(&fc.config, nullptr, src, dst, fc.at.index, 0, 0, fc.at.count, 0, 0, 0, &opacity);
  EXPECT_EQ(std::memcmp(GetPixBaseAddr(GetGWorldPixMap(dst)), out.data(), out.size()), 0);
  DisposeGWorld(src);
  DisposeGWorld(dst);
}

TEST(RenderFrame, RefusesFramesItCannotDraw) {
  FrameSettings s;
  s.degrees = 10;
  std::vector<std::uint8_t> in(16 * 4), out(16 * 4, 7);
  EXPECT_FALSE(tessivane::mlt::renderFrame(s, defaults(), in.data(), out.data(), 0, 16));
  EXPECT_FALSE(tessivane::mlt::renderFrame(s, defaults(), in.data(), out.data(), 40000, 1));
  EXPECT_FALSE(tessivane::mlt::renderFrame(s, defaults(), in.data(), in.data(), 4, 4));
  EXPECT_TRUE(out == std::vector<std::uint8_t>(16 * 4, 7));
}

}  // namespace
