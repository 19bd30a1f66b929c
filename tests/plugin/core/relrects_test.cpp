/*
 * Checks the conversion of frame fractions to pixel rectangles, the conversion back, and the reset
 * of a fraction rectangle. The conversions run through tables of named cases, so a failing edge is
 * reported with the case it belongs to. A further test chains both conversions and shows that a
 * pixel rectangle need not survive the trip unchanged.
 */
#include "core/relrects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

Rect makeRect(SInt16 top, SInt16 left, SInt16 bottom, SInt16 right) {
  return Rect{top, left, bottom, right};
}

void expectRect(const Rect& got, const Rect& want, const char* what) {
  EXPECT_EQ(got.top, want.top) << what;
  EXPECT_EQ(got.left, want.left) << what;
  EXPECT_EQ(got.bottom, want.bottom) << what;
  EXPECT_EQ(got.right, want.right) << what;
}

// An edge is the frame's left or top plus the fraction of its width or height. The cut is toward
// zero: -0.1 x 725 is -72.5 and gives -72, where rounding down would give -73. The limit also
// applies to the sum with the frame's origin, so 30000 + 2 x 2000 ends at 32767 and does not wrap.
TEST(Rel2Rect, MapsFractionsCutTowardZero) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    relRect rel;  // left, right, top, bottom
    Rect frame;   // top, left, bottom, right
    Rect want;
  } cases[] = {
      {"whole frame", {0, 1, 0, 1}, makeRect(0, 0, 480, 720), makeRect(0, 0, 480, 720)},
      {"whole frame off the origin",
       {0, 1, 0, 1},
       makeRect(-5, 30, 95, 130),
       makeRect(-5, 30, 95, 130)},
      {"middle half",
       {0.25, 0.75, 0.25, 0.75},
       makeRect(0, 0, 480, 720),
       makeRect(120, 180, 360, 540)},
      {"99.999 is 99", {0.99999, 1, 0, 1}, makeRect(0, 0, 10, 100), makeRect(0, 99, 10, 100)},
      {"negative cut toward zero",
       {-0.1, 1, 0, 1},
       makeRect(0, 0, 10, 725),
       makeRect(0, -72, 10, 725)},
      {"beyond the frame",
       {-1, 2, -0.5, 1.5},
       makeRect(0, 0, 100, 200),
       makeRect(-50, -200, 150, 400)},
      // Stored fractions can be anything: results stay within 16-bit coordinates.
      {"huge fractions held",
       {-1e10, 1e10, -kInf, kInf},
       makeRect(0, 0, 480, 720),
       makeRect(-32768, -32768, 32767, 32767)},
      {"not a number counts as 0",
       {kNaN, kNaN, kNaN, kNaN},
       makeRect(7, 3, 480, 720),
       makeRect(7, 3, 7, 3)},
      {"sum past the coordinate range",
       {0, 2, 0, 1},
       makeRect(0, 30000, 10, 32000),
       makeRect(0, 30000, 10, 32767)},
  };
  for (const Case& c : cases) expectRect(Rel2Rect(c.rel, c.frame), c.want, c.what);
}

// A frame with no width or no height gives the whole frame on both axes, which avoids a division
// by zero. In the zero width case the height is 100, yet top and bottom still come back as 0 and
// 1, not 0.01 and 0.03.
TEST(Rect2Rel, GivesFractionsOfTheFrame) {
  struct Case {
    const char* what;
    Rect rect;
    Rect frame;
    relRect want;
  } cases[] = {
      {"the frame itself", makeRect(0, 0, 480, 720), makeRect(0, 0, 480, 720), {0, 1, 0, 1}},
      {"the frame itself off the origin",
       makeRect(-20, 40, 80, 240),
       makeRect(-20, 40, 80, 240),
       {0, 1, 0, 1}},
      {"a quarter", makeRect(10, 20, 35, 70), makeRect(10, 20, 110, 220), {0, 0.25, 0, 0.25}},
      {"zero width frame", makeRect(1, 2, 3, 4), makeRect(0, 5, 100, 5), {0, 1, 0, 1}},
      {"zero height frame", makeRect(1, 2, 3, 4), makeRect(7, 0, 7, 100), {0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    relRect got = Rect2Rel(c.rect, c.frame);
    EXPECT_DOUBLE_EQ(got.left, c.want.left) << c.what;
    EXPECT_DOUBLE_EQ(got.right, c.want.right) << c.what;
    EXPECT_DOUBLE_EQ(got.top, c.want.top) << c.what;
    EXPECT_DOUBLE_EQ(got.bottom, c.want.bottom) << c.what;
  }
}

TEST(Rect2Rel, RoundTripCanComeBackOnePixelNearerTheOrigin) {
  Rect frame = makeRect(0, 0, 100, 22);
  Rect r = makeRect(10, 15, 50, 20);
  Rect back = Rel2Rect(Rect2Rel(r, frame), frame);
  EXPECT_EQ(back.left, 14);  // 22 x (15 / 22) is just below 15
  EXPECT_EQ(back.top, 10);
}

TEST(InitRelRect, SetsTheWholeFrame) {
  // Each starting value differs from the one expected after the reset, so a field that InitRelRect
  // leaves alone fails its check.
  relRect r{0.3, -2, 7, std::nan("")};
  InitRelRect(r);
  EXPECT_EQ(r.left, 0.0);
  EXPECT_EQ(r.right, 1.0);
  EXPECT_EQ(r.top, 0.0);
  EXPECT_EQ(r.bottom, 1.0);
}

}  // namespace
