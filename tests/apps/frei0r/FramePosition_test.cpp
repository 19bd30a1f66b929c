#include "FramePosition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using tessivane::frei0r::FrameClock;
using tessivane::frei0r::framePosition;
using tessivane::frei0r::FramePosition;
using tessivane::frei0r::Turn;
using tessivane::frei0r::turnAt;

// Frame i of a clip of n frames, timed as hosts time it, must turn by exactly the angle the
// plug-in gives frame i of n: the same index / count in double precision.
TEST(FramePosition, GivesEachFrameTheFractionOfItsClip) {
  struct Case {
    double fps;
    double unitsPerSecond;  // 1000 for libavfilter's milliseconds
    int frames;
  } cases[] = {
      {10, 1, 8},
      {25, 1, 250},
      {25, 1000, 125},
      {30000.0 / 1001, 1, 300},
      {30000.0 / 1001, 1000, 299},
      {24, 1, 86400},
      {59.94, 1000, 7},
      {50, 1, 1},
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
  const double cases[][2] = {{3.0, 0.0},      {3.0, -1.0},      {nan, 10.0},  {3.0, nan},
                             {3.0, INFINITY}, {INFINITY, 10.0}, {1.0, 1e-320}};
  for (const auto& c : cases) {
    const FramePosition at = framePosition(c[0], c[1]);
    EXPECT_EQ(at.index, 0) << c[0] << " / " << c[1];
    EXPECT_EQ(at.count, 1) << c[0] << " / " << c[1];
  }
}

// The angle the renderer draws from a Turn: start + (end - start) * index / count.
double degreesOf(const Turn& t) {
  return double(t.at.index) / double(t.at.count) * (double(t.end) - double(t.start)) +
         double(t.start);
}

TEST(Turn, WholeDegreesArePassedOnAndAnyOtherAngleIsReached) {
  // Whole degrees: the plug-in's own start, end and position.
  const Turn whole = turnAt(15, -40, 3.0, 8.0);
  EXPECT_EQ(whole.start, 15);
  EXPECT_EQ(whole.end, -40);
  EXPECT_EQ(double(whole.at.index) / whole.at.count, 3.0 / 8.0);
  const struct Case {
    double start, end, seconds, length, degrees;
  } cases[] = {
      {12.5, 0, 4, 0, 12.5},              // no length: the start angle
      {0, 90, 0.4, 1.2, 30},              // whole degrees on the way
      {0, 90.5, 1, 3, 90.5 / 3},          // a fraction on the way
      {-0.25, -0.25, 1, 0, -0.25},        // just below zero
      {89.9999999, 0, 0, 0, 89.9999999},  // rounds up to the next degree
      {0.5, 32767, 10, 1, 32766},         // held within 16 bits, with room for base + 1
      {32767, 32767.5, 1, 1, 32766},
  };
  for (const Case& c : cases) {
    const Turn t = turnAt(c.start, c.end, c.seconds, c.length);
    EXPECT_NEAR(degreesOf(t), c.degrees, 1e-6) << c.start << " to " << c.end;
    if (c.degrees != std::floor(c.degrees)) {
      EXPECT_EQ(t.end - t.start, 1) << c.start;
    }
  }
}

TEST(FrameClock, TakesTheHostsTimesAndCountsOnWhereThereAreNone) {
  using tessivane::frei0r::HostTime;
  const double none = -9.2e15, nan = std::nan("");
  const HostTime seconds{}, ms{1000.0, false}, fromFirst{1.0, true};
  const struct Case {
    const char* what;
    HostTime host;
    double rate;
    int height;
    std::vector<double> times;
    std::vector<double> seconds;
  } cases[] = {
      {"times", seconds, 0, 480, {0, 0.04, 0.08, 5.0}, {0, 0.04, 0.08, 5.0}},
      {"milliseconds", ms, 0, 480, {0, 40, 80}, {0, 0.04, 0.08}},
      {"none at 30", ms, 0, 480, {none, none, none}, {0, 1 / 30.0, 2 / 30.0}},
      {"none at 25 for PAL", seconds, 0, 576, {nan, nan}, {0, 0.04}},
      {"the given rate", ms, 50, 480, {none, none}, {0, 0.02}},
      {"the rate seen", seconds, 0, 480, {1.0, 1.1, none, none}, {1.0, 1.1, 1.2, 1.3}},
      {"the given rate first", seconds, 10, 480, {1.0, 1.5, none}, {1.0, 1.5, 1.6}},
      {"times come back", seconds, 0, 480, {0, none, 7.0, 7.5, none}, {0, 1 / 30.0, 7.0, 7.5, 8.0}},
      {"negative times are times", seconds, 0, 480, {-0.5, -0.25, none}, {-0.5, -0.25, 0.0}},
      {"GStreamer's none",
       fromFirst,
       0,
       480,
       {2.0, double(UINT64_MAX) / 1e9, 2.5},
       {0.0, 1 / 30.0, 0.5}},
      {"from the first frame", fromFirst, 0, 480, {0.08, 0.12, 0.16}, {0, 0.04, 0.08}},
      {"from the first frame, untimed before",
       fromFirst,
       25,
       480,
       {nan, 1.0, 1.04},
       {0, 0.04, 0.08}},
  };
  for (const Case& c : cases) {
    FrameClock clock(c.host);
    for (std::size_t i = 0; i < c.times.size(); ++i)
      EXPECT_NEAR(clock.secondsOf(c.times[i], c.rate, c.height), c.seconds[i], 1e-12)
          << c.what << ", frame " << i;
  }
}

TEST(HostTime, TellsTheHostByTheLibrariesLoaded) {
  using tessivane::frei0r::hostTimeOf;
  const std::string avfilter = "/usr/lib/x86_64-linux-gnu/libavfilter.so.8";
  const struct Case {
    std::vector<std::string> libraries;
    double units;
    bool fromFirst;
  } cases[] = {
      {{}, 1, false},
      {{avfilter, "/lib/libc.so.6"}, 1000, false},
      {{avfilter, "/usr/lib/x86_64-linux-gnu/mlt-7/libmltfrei0r.so"}, 1, false},
      {{"/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstfrei0r.so", avfilter}, 1, true},
      {{"/opt/libavfilter-tools/libfoo.so"}, 1, false},
      {{"libavfilter.so"}, 1000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostTimeOf(c.libraries).unitsPerSecond, c.units) << c.libraries.size();
    EXPECT_EQ(hostTimeOf(c.libraries).startsAtFirstFrame, c.fromFirst) << c.libraries.size();
  }
}

}  // namespace
