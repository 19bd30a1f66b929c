#include "FramePosition.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using tessivane::frei0r::framePosition;
using tessivane::frei0r::FramePosition;

// Frame i of a clip of n frames, timed as hosts time it, must turn by exactly the angle the
// plug-in gives frame i of n: the same index / count in double precision.
TEST(FramePosition, GivesEachFrameTheFractionOfItsClip) {
  struct Case {
    double fps;
    double unitsPerSecond;  // 1000 for libavfilter's milliseconds
    int frames;
  } cases[] = {
      {10, 1, 8},       {25, 1, 250},      {25, 1000, 125},   {30000.0 / 1001, 1, 300},
      {30000.0 / 1001, 1000, 299}, {24, 1, 86400}, {59.94, 1000, 7}, {50, 1, 1},
  };
  for (const Case& c : cases) {
    // The length as users give it: seconds / 3600, read back into seconds.
    const double length = (c.frames / c.fps / 3600.0) * 3600.0;
    for (int i = 0; i < c.frames; i += std::max(1, c.frames / 37)) {
      const double time = i / c.fps * c.unitsPerSecond;
      const FramePosition at = framePosition(time / c.unitsPerSecond, length);
      ASSERT_GT(at.count, 0);
      EXPECT_EQ(double(at.index) / double(at.count), double(i) / double(c.frames))
          << "frame " << i << " of " << c.frames << " at " << c.fps << " fps";
    }
  }
}

TEST(FramePosition, GoesOnPastTheClipAndBeforeIt) {
  const FramePosition after = framePosition(15.0, 10.0);
  EXPECT_EQ(double(after.index) / after.count, 1.5);
  const FramePosition before = framePosition(-2.5, 10.0);
  EXPECT_EQ(double(before.index) / before.count, -0.25);
  // Ratios without a small fraction still come out as near as a count allows.
  const FramePosition odd = framePosition(1.0, std::sqrt(2.0) * 1000.0);
  EXPECT_NEAR(double(odd.index) / odd.count, 1.0 / (std::sqrt(2.0) * 1000.0), 1e-12);
  const FramePosition far = framePosition(1e300, 1.0);
  EXPECT_EQ(far.count, 1);
  EXPECT_GT(far.index, 0);
}

TEST(FramePosition, WithoutALengthIsTheStart) {
  const double nan = std::nan("");
  const double cases[][2] = {{3.0, 0.0}, {3.0, -1.0}, {nan, 10.0}, {3.0, nan},
                             {3.0, INFINITY}, {INFINITY, 10.0}, {1.0, 1e-320}};
  for (const auto& c : cases) {
    const FramePosition at = framePosition(c[0], c[1]);
    EXPECT_EQ(at.index, 0) << c[0] << " / " << c[1];
    EXPECT_EQ(at.count, 1) << c[0] << " / " << c[1];
  }
}

}  // namespace
