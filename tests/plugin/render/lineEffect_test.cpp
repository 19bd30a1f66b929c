// The frame renderer, seen through its entry points on small synthetic frames.
#include "render/lineEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Frames.h"
#include "core/DataHandling.h"
#include "core/relrects.h"
#include "dialog/Globals.h"
#include "dialog/sliderHandlers.h"
#include "render/callpixelfx.h"

namespace {

constexpr int kW = 48, kH = 32;
constexpr UInt32 kGreenFill = 0xFF00FF00;

// A frame of 8 x 8 cells, each of its own colour, so where a cell lands shows the turn.
UInt32 cellColour(int cx, int cy) {
  return 0xFF000000u | UInt32(40 + cx * 25) << 16 | UInt32(40 + cy * 25) << 8 |
         UInt32(200 - cx * 10);
}
UInt32 cells(int x, int y) { return cellColour(x / 8, y / 8); }

pluginDataRec defaults() {
  pluginDataRec c{};
  ResetConfig(&c, true);
  c.colors[0] = RGBColor{0, 0xFFFF, 0};
  return c;
}

void render(pluginDataRec& c, const Frame& source, const Frame& dest, SInt32 frame, SInt32 total) {
  SInt16 opacity = 1234;
  DoEffect(&c, nullptr, source.gw(), dest.gw(), frame, 3, 4, total, 0.1, 0.2, 0.3, &opacity);
  EXPECT_EQ(opacity, 1234);  // not written
}

bool inside(const Rect& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

std::string firstDifference(const Frame& a, const Frame& b, const Rect* skip = nullptr) {
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if ((!skip || !inside(*skip, x, y)) && a.at(x, y) != b.at(x, y))
        return std::to_string(x) + "," + std::to_string(y);
  return "";
}

TEST(theLineEffect, AtAngleZeroGivesTheSourceBack) {
  struct Case {
    const char* what;
    relRect rel;
    Boolean outside;
  } cases[] = {
      {"whole frame, outside", {0, 1, 0, 1}, true},
      {"whole frame", {0, 1, 0, 1}, false},
      {"part of the frame", {0.25, 0.7, 0.1, 0.6}, false},
  };
  Frame source(kW, kH, cells);
  for (const Case& k : cases) {
    pluginDataRec c = defaults();
    c.sliders[0] = c.sliders[1] = 0;
    c.startRel = k.rel;
    c.outside = k.outside;
    Frame dest(kW, kH, [](int, int) { return 0xFF123456u; });
    render(c, source, dest, 7, 20);
    EXPECT_EQ(firstDifference(source, dest), "") << k.what;
  }
}

TEST(theLineEffect, TurnsCounterClockwiseAboutTheRectanglesCentre) {
  // A 16 x 16 rectangle of four cells, off the frame's centre, turned a quarter.
  Frame source(kW, kH, cells);
  Frame dest(kW, kH);
  pluginDataRec c = defaults();
  c.sliders[0] = c.sliders[1] = 90;
  c.startRel = Rect2Rel(Rect{8, 24, 24, 40}, source.bounds());
  c.outside = false;
  render(c, source, dest, 0, 10);
  struct Move {
    int toX, toY, fromX, fromY;  // cell coordinates
  } moves[] = {
      {3, 1, 4, 1},  // top-left shows what was top-right
      {3, 2, 3, 1},  // bottom-left shows what was top-left
      {4, 2, 3, 2},  // bottom-right shows what was bottom-left
      {4, 1, 4, 2},  // top-right shows what was bottom-right
  };
  for (const Move& m : moves)
    for (int dy = 2; dy < 6; ++dy)
      for (int dx = 2; dx < 6; ++dx)
        EXPECT_TRUE(
            nearColour(dest.at(m.toX * 8 + dx, m.toY * 8 + dy), cellColour(m.fromX, m.fromY), 2))
            << "cell " << m.toX << "," << m.toY;
  // Outside the rectangle the source stays.
  EXPECT_EQ(dest.at(4, 4), source.at(4, 4));
  EXPECT_EQ(dest.at(47, 31), source.at(47, 31));
}

TEST(theLineEffect, UncoveredCornersShowTheFillColour) {
  Frame source(kW, kH, cells);
  Frame dest(kW, kH);
  pluginDataRec c = defaults();
  c.sliders[0] = c.sliders[1] = 45;
  render(c, source, dest, 0, 1);  // whole frame on green
  for (auto [x, y] : {std::pair{0, 0}, {kW - 1, 0}, {0, kH - 1}, {kW - 1, kH - 1}})
    EXPECT_EQ(dest.at(x, y), kGreenFill) << x << "," << y;
  EXPECT_TRUE(nearColour(dest.at(kW / 2, kH / 2), source.at(kW / 2, kH / 2), 40));

  // A part of the frame on the source: the rectangle's own corners are green.
  const Rect a{4, 8, 28, 40};
  c.startRel = Rect2Rel(a, source.bounds());
  c.outside = false;
  c.clipActive = true;
  render(c, source, dest, 0, 1);
  for (auto [x, y] : {std::pair{a.left, a.top},
                      {a.right - 1, a.top},
                      {a.left, a.bottom - 1},
                      {a.right - 1, a.bottom - 1}})
    EXPECT_EQ(dest.at(x, y), kGreenFill) << x << "," << y;
}

TEST(theLineEffect, ConfinedToTheRectangleNothingOutsideChanges) {
  Frame source(kW, kH, cells);
  const Rect a{6, 10, 26, 38};
  for (Boolean outside : {Boolean(true), Boolean(false)}) {
    for (Boolean clip : {Boolean(true), Boolean(false)}) {
      pluginDataRec c = defaults();
      c.sliders[0] = c.sliders[1] = 30;
      c.startRel = Rect2Rel(a, source.bounds());
      c.outside = outside;
      c.clipActive = clip;
      Frame dest(kW, kH);
      render(c, source, dest, 0, 1);
      // The background of that configuration: green everywhere, or the source.
      Frame background(kW, kH, [&](int x, int y) { return outside ? kGreenFill : cells(x, y); });
      std::string diff = firstDifference(background, dest, &a);
      if (clip)
        EXPECT_EQ(diff, "") << "outside " << int(outside);
      else
        EXPECT_NE(diff, "") << "the turned picture reaches past the rectangle";
    }
  }
}

// A source of another size than the frame is stretched into its background, and confining
// puts that background back beside the rectangle.
TEST(theLineEffect, ConfinedOverAStretchedSourceKeepsItsBackground) {
  Frame source(2 * kW, 2 * kH, cells);
  const Rect a{6, 10, 26, 38};
  pluginDataRec c = defaults();
  c.sliders[0] = c.sliders[1] = 30;
  c.startRel = Rect2Rel(a, Rect{0, 0, kH, kW});
  c.outside = false;
  c.clipActive = true;
  Frame dest(kW, kH);
  render(c, source, dest, 0, 1);
  // Nearest neighbour on pixel centres: target pixel x takes source pixel 2x + 1.
  Frame background(kW, kH, [&](int x, int y) { return cells(2 * x + 1, 2 * y + 1); });
  EXPECT_EQ(firstDifference(background, dest, &a), "");
  EXPECT_NE(firstDifference(background, dest), "");  // the turned picture is there
}

TEST(theLineEffect, AngleMovesLinearlyOverTheClip) {
  // A frame at a given position looks exactly like the frame of a clip whose two angles
  // are both the angle that position should have.
  struct Case {
    SInt32 frame, total;
    SInt16 degrees;
  } cases[] = {
      {0, 100, 10},   {50, 100, 30}, {100, 100, 50},  // sliders 10 to 50
      {0, 0, 10},     {3, 0, 130},   {3, -5, 130},    // a count below 1 counts as 1
      {150, 100, 70},                                 // not clamped
  };
  Frame source(kW, kH, cells);
  for (const Case& k : cases) {
    pluginDataRec c = defaults();
    Frame got(kW, kH), want(kW, kH);
    render(c, source, got, k.frame, k.total);
    pluginDataRec fixed = defaults();
    fixed.sliders[0] = fixed.sliders[1] = k.degrees;
    fixed.sync = true;
    render(fixed, source, want, 0, 1);
    EXPECT_EQ(firstDifference(got, want), "") << "frame " << k.frame << " of " << k.total;
  }
}

TEST(theLineEffect, ARectanglePastTheSourceShowsTheFillColourThere) {
  // The rectangle's left half lies left of the frame; half a turn brings it into view.
  Frame source(kW, kH, cells);
  Frame dest(kW, kH);
  pluginDataRec c = defaults();
  c.sliders[0] = c.sliders[1] = 180;
  c.startRel = relRect{-0.5, 0.5, 0, 1};
  c.outside = false;
  render(c, source, dest, 0, 1);
  for (int y = 2; y < kH - 2; ++y)
    for (int x = 1; x < kW / 2 - 2; ++x)
      ASSERT_TRUE(nearColour(dest.at(x, y), kGreenFill, 2)) << x << "," << y;
  for (int y = 0; y < kH; ++y) ASSERT_EQ(dest.at(kW - 1, y), source.at(kW - 1, y));
}

TEST(theLineEffect, EveryPixelStaysOpaque) {
  Frame source(kW, kH, [](int x, int y) { return 0x40000000u | UInt32(x * 5) << 8 | UInt32(y); });
  Frame dest(kW, kH);
  pluginDataRec c = defaults();
  c.sliders[0] = c.sliders[1] = 17;
  c.startRel = relRect{-0.2, 0.8, 0.1, 1.3};
  render(c, source, dest, 0, 1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_EQ(dest.at(x, y) >> 24, 0xFFu) << x << "," << y;
}

TEST(theLineEffect, StoredRectanglesOfAnyValueRenderSafely) {
  // Fractions that are not numbers, or that make a rectangle without area, leave the
  // background of step one and nothing else.
  Frame source(kW, kH, cells);
  const double nan = std::nan("");
  for (relRect rel :
       {relRect{nan, nan, nan, nan}, relRect{0.5, 0.5, 0, 1}, relRect{0.9, 0.1, 0, 1}}) {
    pluginDataRec c = defaults();
    c.startRel = rel;
    c.outside = false;
    Frame dest(kW, kH);
    render(c, source, dest, 0, 1);
    Rect a = CalcTweenRect(&c, dest.bounds(), 0, 1);
    Frame want(kW, kH, [&](int x, int y) { return inside(a, x, y) ? kGreenFill : cells(x, y); });
    EXPECT_EQ(firstDifference(want, dest), "");
  }
}

// A rectangle far beyond an HD frame (-6 to 7 of it, 24960 x 14040 pixels, more than one
// image may hold) is drawn from the part of it that can reach the frame: at angle 0 the frame
// is its own source again, and turned it is the source turned about the frame's centre over
// the fill, as the whole-frame rectangle draws it (but for the smoothing along the source's
// edge, which the large rectangle blends with the fill around it).
TEST(theLineEffect, ARectangleFarBeyondTheFrameDrawsWhatReachesIt) {
  constexpr int w = 1920, h = 1080;
  // Waves of a few dozen pixels: a sample a pixel off is far off, the smoothing's rounding
  // (a sixteenth of a pixel) a level or two.
  const auto pattern = [](int x, int y) {
    auto wave = [](double t, double period) {
      return UInt32(128 + 100 * std::sin(2 * M_PI * t / period));
    };
    return 0xFF000000u | wave(x, 40) << 16 | wave(y, 36) << 8 | wave(x + y, 50);
  };
  Frame source(w, h, pattern);
  for (const Boolean outside : {false, true}) {
    pluginDataRec c = defaults();
    c.startRel = relRect{-6, 7, -6, 7};
    c.outside = outside;
    c.sliders[0] = c.sliders[1] = 0;
    Frame dest(w, h);
    render(c, source, dest, 0, 1);
    EXPECT_EQ(firstDifference(source, dest), "") << "outside " << int(outside);
  }
  for (const float degrees : {30.0f, -135.0f}) {
    pluginDataRec far = defaults();
    far.startRel = relRect{-6, 7, -6, 7};
    far.sliders[0] = far.sliders[1] = degrees;
    pluginDataRec whole = far;
    whole.startRel = relRect{0, 1, 0, 1};
    Frame got(w, h), want(w, h);
    render(far, source, got, 0, 1);
    render(whole, source, want, 0, 1);
    // Away from the turned source's edge, only the smoothing's rounding may differ.
    const double turn = double(degrees) * M_PI / 180;
    int edge = 0, off = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Where this pixel's centre comes from in the source.
        const double px = x + 0.5 - w / 2.0, py = y + 0.5 - h / 2.0;
        const double sx = px * std::cos(turn) - py * std::sin(turn) + w / 2.0;
        const double sy = px * std::sin(turn) + py * std::cos(turn) + h / 2.0;
        const double fromEdge = std::min({sx, w - sx, sy, h - sy});
        if (std::abs(fromEdge) < 2) {
          ++edge;
          continue;
        }
        if (!nearColour(got.at(x, y), want.at(x, y), 3)) ++off;
      }
    EXPECT_EQ(off, 0) << degrees << " degrees";
    EXPECT_LT(edge, w * h / 50);
  }
}

TEST(DoEffect, RestoresTheDrawingTargetAndFollowsTheWorkspaceInPreview) {
  Frame source(kW, kH, cells);
  Frame dest(kW, kH), preview(kW, kH), other(2, 2);
  pluginDataRec c = defaults();
  SetGWorld(other.gw(), nil);
  render(c, source, dest, 40, 80);
  CGrafPtr port = nil;
  GetGWorld(&port, nil);
  EXPECT_EQ(port, other.gw());

  // The preview renders the frame the workspace shows, with the workspace's configuration, as
  // the render makes that frame of the clip (80 frames: offsets 0 to 79).
  pluginWorkSpace saved = gConfigWorkSpace;
  gConfigWorkSpace.theConfig = &c;
  gConfigWorkSpace.currFrameIndex = 40;
  gConfigWorkSpace.maxFrameIndex = 79;
  CallPixelEffect(source.gw(), preview.gw());
  gConfigWorkSpace = saved;
  EXPECT_EQ(firstDifference(dest, preview), "");
  GetGWorld(&port, nil);
  EXPECT_EQ(port, other.gw());
  SetGWorld(nil, nil);

  Rect first = CalcTweenRect(&c, Rect{0, 0, 480, 720}, 0, 100);
  Rect last = CalcTweenRect(&c, Rect{0, 0, 480, 720}, 100, 100);
  EXPECT_TRUE(EqualRect(&first, &last));
}

TEST(DoEffect, RendersOnSeveralThreadsAtOnce) {
  // Hosts may render clips on threads of their own: each has its own drawing target.
  Frame source(kW, kH, cells);
  pluginDataRec c = defaults();
  c.startRel = relRect{0.1, 0.8, 0.2, 0.9};
  c.clipActive = true;
  Frame want(kW, kH);
  render(c, source, want, 3, 9);
  std::vector<std::string> diffs(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < diffs.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        Frame got(kW, kH);
        pluginDataRec mine = c;
        SInt16 opacity = 0;
        DoEffect(&mine, nullptr, source.gw(), got.gw(), 3, 0, 0, 9, 0, 0, 0, &opacity);
        if (diffs[t].empty()) diffs[t] = firstDifference(want, got);
      }
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& d : diffs) EXPECT_EQ(d, "");
}

TEST(DoEffect, WithoutAConfigurationIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Frame source(4, 4), dest(4, 4);
  SInt16 opacity = 0;
  EXPECT_EXIT(DoEffect(nil, nil, source.gw(), dest.gw(), 0, 0, 0, 1, 0, 0, 0, &opacity),
              ::testing::ExitedWithCode(EXIT_FAILURE),
              "Assertion failed in: uninited theData in Plugin Effect master proc. need to call "
              "init before calling me");
}

}  // namespace

// The turned picture is the source's pixels read as opaque, whether the source's alpha bytes
// are set or not and whether its pixels are its own or the caller's memory; and every pixel
// of the target is drawn, whatever it held before.
TEST(theLineEffect, SourceAlphaMemoryAndOldTargetPlayNoPart) {
  auto withAlpha = [](int x, int y) {
    return (cells(x, y) & 0xFFFFFFu) | UInt32(x * 7 + y * 3) << 24;
  };
  Frame opaque(kW, kH, cells);
  Frame ownAlpha(kW, kH, withAlpha);
  std::vector<UInt32> memory(std::size_t(kW * kH));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) memory[std::size_t(y * kW + x)] = withAlpha(x, y);
  const Rect bounds{0, 0, kH, kW};
  GWorldPtr callers = nil;
  ASSERT_EQ(NewGWorldFromPtr(&callers, k32BGRAPixelFormat, &bounds, nil, nil, 0,
                             reinterpret_cast<Ptr>(memory.data()), kW * 4),
            noErr);
  struct Case {
    const char* what;
    relRect rel;
    Boolean outside, clipActive;
    SInt16 degrees;
  } cases[] = {
      {"whole frame", {0, 1, 0, 1}, true, false, 30},
      {"part, confined", {0.2, 0.75, 0.15, 0.8}, false, true, -75},
      {"part, a quarter", {0.1, 0.6, 0.2, 0.9}, false, false, 90},
      {"past the source", {-0.25, 0.5, 0, 1}, false, false, 150},
  };
  for (const Case& k : cases) {
    pluginDataRec c = defaults();
    c.startRel = k.rel;
    c.outside = k.outside;
    c.clipActive = k.clipActive;
    c.sliders[0] = c.sliders[1] = k.degrees;
    Frame want(kW, kH, [](int, int) { return 0u; }), fromOwn(kW, kH), fromCallers(kW, kH);
    Frame overOld(kW, kH, [](int x, int y) { return 0x80123456u ^ UInt32(x * 31 + y); });
    render(c, opaque, want, 0, 1);
    render(c, opaque, overOld, 0, 1);
    EXPECT_EQ(firstDifference(want, overOld), "") << k.what;
    render(c, ownAlpha, fromOwn, 0, 1);
    SInt16 opacity = 0;
    DoEffect(&c, nullptr, callers, fromCallers.gw(), 0, 0, 0, 1, 0, 0, 0, &opacity);
    EXPECT_EQ(firstDifference(want, fromOwn), "") << k.what;
    EXPECT_EQ(firstDifference(want, fromCallers), "") << k.what;
  }
  DisposeGWorld(callers);
}
