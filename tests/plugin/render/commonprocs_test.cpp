/*
 * Pins down the arithmetic and the drawing helpers that the renderer builds on: proportional
 * fitting, centring, colour packing, and making, clearing and copying offscreen images. The
 * geometry and colour tests are mostly tables or single values chosen at rounding and range
 * limits. The image tests also watch the current drawing target, which is shared state that the
 * helpers must hand back as they found it.
 */
#include "render/commonprocs.h"

#include <gtest/gtest.h>

#include "Frames.h"

namespace {

Rect makeRect(SInt16 top, SInt16 left, SInt16 bottom, SInt16 right) {
  return Rect{top, left, bottom, right};
}

::testing::AssertionResult sameRect(const Rect& got, const Rect& want) {
  // Comparing through this helper makes a failure print both rectangles, in the order top, left,
  // bottom, right.
  if (EqualRect(&got, &want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got (" << got.top << ", " << got.left << ", " << got.bottom << ", " << got.right
         << "), want (" << want.top << ", " << want.left << ", " << want.bottom << ", "
         << want.right << ")";
}

// The fixed side and the top left corner stay, and the other side is computed. Width 400 from 640
// x 480 gives height 300, so bottom is 10 + 300 = 310. Width 5 from a 4 x 2 original gives 2.5,
// rounded to 3; height 5 from 4 x 3 gives 6.67, rounded to 7. An original without width or height
// has no proportions, so the new size comes back unchanged.
TEST(KeepProps, DeriveOneSideFromTheOriginalsProportions) {
  struct Case {
    const char* what;
    bool horizontal;
    Rect original, newSize, want;
  } cases[] = {
      {"4:3 keeps width 400", true, makeRect(0, 0, 480, 640), makeRect(10, 20, 310, 420),
       makeRect(10, 20, 310, 420)},
      {"height rounds half up", true, makeRect(0, 0, 2, 4), makeRect(0, 0, 9, 5),
       makeRect(0, 0, 3, 5)},
      {"4:3 keeps height 5", false, makeRect(0, 0, 3, 4), makeRect(0, 0, 5, 100),
       makeRect(0, 0, 5, 7)},
      {"zero-width original", true, makeRect(0, 5, 10, 5), makeRect(1, 2, 3, 4),
       makeRect(1, 2, 3, 4)},
      {"zero-height original", true, makeRect(5, 0, 5, 10), makeRect(1, 2, 3, 4),
       makeRect(1, 2, 3, 4)},
      {"zero-height original, vertical", false, makeRect(5, 0, 5, 10), makeRect(1, 2, 3, 4),
       makeRect(1, 2, 3, 4)},
      {"zero-width original, vertical", false, makeRect(0, 5, 10, 5), makeRect(1, 2, 3, 4),
       makeRect(1, 2, 3, 4)},
      // A sliver of a picture asks for a side far beyond any coordinate: held at the limit.
      {"sliver, horizontal", true, makeRect(0, 0, 30000, 1), makeRect(0, 0, 10, 30000),
       makeRect(0, 0, 32767, 30000)},
      {"sliver, vertical", false, makeRect(0, 0, 1, 30000), makeRect(0, 0, 30000, 10),
       makeRect(0, 0, 30000, 32767)},
  };
  for (const Case& c : cases) {
    Rect got = c.horizontal ? KeepPropsWithFixedHorizontal(c.original, c.newSize)
                            : KeepPropsWithFixedVertical(c.original, c.newSize);
    EXPECT_TRUE(sameRect(got, c.want)) << c.what;
  }
}

// The result sits at the origin wherever the frame lies: the frame starting at 10, 10 yields 0, 0,
// 100, 100. A 100 x 200 portrait in a frame 300 wide and 100 high keeps the height and becomes 50
// wide.
TEST(CalcProportionalRectForFrame, KeepsTheFramesSideAndIsNotClipped) {
  struct Case {
    const char* what;
    Rect picture, frame, want;
  } cases[] = {
      {"4:3 in 16:9 is taller than the frame", makeRect(0, 0, 480, 640), makeRect(0, 0, 405, 720),
       makeRect(0, 0, 540, 720)},
      {"square in square", makeRect(0, 0, 50, 50), makeRect(10, 10, 110, 110),
       makeRect(0, 0, 100, 100)},
      {"portrait picture in landscape frame keeps height", makeRect(0, 0, 200, 100),
       makeRect(0, 0, 100, 300), makeRect(0, 0, 100, 50)},
      {"landscape picture in portrait frame keeps width", makeRect(0, 0, 100, 200),
       makeRect(0, 0, 300, 100), makeRect(0, 0, 50, 100)},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(sameRect(CalcProportionalRectForFrame(c.picture, c.frame), c.want)) << c.what;
}

// Halves round away from zero, and on the final coordinate rather than on the offset. In the third
// case top is -10 + (21 - 2) / 2 = -0.5, which becomes -1; rounding the offset 9.5 to 10 first
// would give 0. A rectangle larger than its bounds gets a negative origin, as -67.5 becomes -68.
TEST(CenterRectInRect, MovesWithoutResizing) {
  struct Case {
    Rect r, bounds, want;
  } cases[] = {
      {makeRect(0, 0, 3, 3), makeRect(0, 0, 10, 10), makeRect(4, 4, 7, 7)},
      {makeRect(0, 0, 540, 720), makeRect(0, 0, 405, 720), makeRect(-68, 0, 472, 720)},
      {makeRect(5, 5, 7, 9), makeRect(-10, -20, 11, 21), makeRect(-1, -2, 1, 2)},
  };
  for (const Case& c : cases) {
    Rect r = c.r;
    CenterRectInRect(r, c.bounds);
    EXPECT_TRUE(sameRect(r, c.want));
  }
  SInt32 wid = 0, hig = 0;
  GetDims(makeRect(-32768, -32768, 32767, 32767), wid, hig);
  // In 16 bits, 32767 - (-32768) would come out as -1.
  EXPECT_EQ(wid, 65535);  // 32-bit, no wrap
  EXPECT_EQ(hig, 65535);
}

TEST(Colours, PackAndUnpack) {
  // The -1 wraps to the largest unsigned 16-bit value, so it means full intensity.
  RGBColor c = SetRGBColor(-1, 32767, 0);
  EXPECT_EQ(c.red, 65535);
  EXPECT_EQ(c.green, 32767);
  EXPECT_EQ(c.blue, 0);

  SInt32 packed = RGBColor2LongInt(RGBColor{65535, 32768, 255});
  // Only the high byte of each component is kept: 65535 gives FF, 32768 gives 80 and 255 gives 00.
  EXPECT_EQ(packed, 0xFF8000);
  RGBColor back = LongInt2RGBColor(packed);
  EXPECT_EQ(back.red, 65280);  // widened by x 256: the low byte is lost
  EXPECT_EQ(back.green, 32768);
  EXPECT_EQ(back.blue, 0);
  RGBColor white = LongInt2RGBColor(RGBColor2LongInt(RGBColor{65535, 65535, 65535}));
  EXPECT_EQ(white.red, 65280);

  pixRec p = LongInt2PixRec(0x12345678);
  // The top byte 0x12 is dropped on unpacking, and alpha is left out again on packing, so the
  // round trip returns 0x345678.
  EXPECT_EQ(p.alpha, 0);
  EXPECT_EQ(p.red, 0x34);
  EXPECT_EQ(p.green, 0x56);
  EXPECT_EQ(p.blue, 0x78);
  p.alpha = 0x99;  // ignored
  EXPECT_EQ(PixRec2LongInt(p), 0x345678);
  EXPECT_EQ(PixRec2LongInt(LongInt2PixRec(SInt32(0xFFFFFFFF))), 0xFFFFFF);
}

TEST(AllocateRectGWorld, MakesALockedImageAtTheOrigin) {
  GWorldPtr gw = AllocateRectGWorld(makeRect(10, 20, 40, 70));
  ASSERT_NE(gw, nil);
  EXPECT_TRUE(sameRect(GetPortRect(gw), makeRect(0, 0, 30, 50)));
  EXPECT_TRUE(sameRect(CarbonGetPortBounds(gw), GetPortRect(gw)));
  // The pixels are already locked on return, so a caller can use the base address straight away.
  EXPECT_TRUE(GetPixelsState(GetGWorldPixMap(gw)) & pixelsLocked);
  DisposeGWorld(gw);
  // A rectangle without area and one of over a thousand million pixels both yield nil, so callers
  // have to check the result.
  EXPECT_EQ(AllocateRectGWorld(makeRect(0, 0, 0, 10)), nil);
  EXPECT_EQ(AllocateRectGWorld(makeRect(0, 0, 32767, 32767)), nil);
  LockGWorld(nil);
}

TEST(ClearGWAndSource2Target, FillAndCopyLeavingTheTargetAlone) {
  Frame other(2, 2);
  // A third image is made current so that a helper that leaves its own target set is noticed.
  SetGWorld(other.gw(), nil);
  Frame a(6, 4), b(3, 2, [](int x, int y) { return 0xFF000000u | UInt32(y * 3 + x + 1); });
  ClearGW(a.gw(), RGBColor{0, 0xFFFF, 0});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(a.at(x, y), 0xFF00FF00u);
  CGrafPtr port = nil;
  GetGWorld(&port, nil);
  EXPECT_EQ(port, other.gw());
  // GetForeColor reads the current port, so the cleared image has to be made current to inspect
  // it.
  SetGWorld(a.gw(), nil);
  RGBColor fore;
  GetForeColor(&fore);
  EXPECT_EQ(fore.green, 0);  // left black

  SetGWorld(other.gw(), nil);
  Source2Target(b.gw(), a.gw());  // stretched to twice the size
  // Each source pixel covers a 2 x 2 block, so target pixel 5, 3 shows source pixel 2, 1. The six
  // source colours differ, which exposes any shift.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(a.at(x, y), b.at(x / 2, y / 2)) << x << "," << y;
  GetGWorld(&port, nil);
  EXPECT_EQ(port, other.gw());
  RGBColor backColour;
  GetBackColor(&backColour);
  EXPECT_EQ(backColour.blue, 0xFFFF);

  // Nil images: nothing happens, the current target included.
  ClearGW(nil, RGBColor{1, 2, 3});
  Source2Target(nil, a.gw());
  Source2Target(b.gw(), nil);
  GetGWorld(&port, nil);
  EXPECT_EQ(port, other.gw());
  EXPECT_EQ(a.at(0, 0), b.at(0, 0));
  // The current image is disposed of when the test ends, so it is first taken out of use as the
  // drawing target.
  SetGWorld(nil, nil);
}

}  // namespace
