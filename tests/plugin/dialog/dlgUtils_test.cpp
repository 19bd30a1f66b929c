// The frame editor's geometry and its handle drawing.
#include <gtest/gtest.h>

#include "core/DataHandling.h"
#include "core/relrects.h"
#include "dialog/Globals.h"
#include "dialog/dlgUtils.h"
#include "quickdraw/QuickDraw.h"
#include "render/CGglue.h"
#include "render/commonprocs.h"

namespace {

Rect R(SInt16 top, SInt16 left, SInt16 bottom, SInt16 right) {
  return Rect{top, left, bottom, right};
}
Point P(SInt16 h, SInt16 v) { return Point{v, h}; }

::testing::AssertionResult SameRect(const Rect& got, const Rect& want) {
  if (got.top == want.top && got.left == want.left && got.bottom == want.bottom &&
      got.right == want.right)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got (" << got.top << ", " << got.left << ", " << got.bottom << ", " << got.right
         << "), want (" << want.top << ", " << want.left << ", " << want.bottom << ", "
         << want.right << ")";
}

// A solid image of the given size, as a Core Graphics snapshot.
CGImageRef SolidImage(SInt16 wid, SInt16 hig) {
  GWorldPtr gw = AllocateRectGWorld(R(0, 0, hig, wid));
  ClearGW(gw, SetRGBColor(0, 0, -1));
  CGImageRef image = GWorld2CGImage(gw);
  DisposeGWorld(gw);
  return image;
}

// The workspace with a default configuration, as the dialog has it while it is open.
class FrameEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    m_config = pluginDataRec{};
    ResetConfig(&m_config, true);
    gConfigWorkSpace = pluginWorkSpace{};
    gConfigWorkSpace.theConfig = &m_config;
    gConfigWorkSpace.activeRel = 1;
    gTheConfig = &m_config;
  }
  void TearDown() override {
    if (m_config.theOriginalImage) CGImageRelease(m_config.theOriginalImage);
    gConfigWorkSpace = pluginWorkSpace{};
    gTheConfig = nullptr;
  }
  pluginDataRec m_config{};
};

TEST(IsHandleHit, HandlesBeforeBodyWithHalfOpenSquares) {
  const Rect square = R(10, 10, 50, 50);
  const struct {
    Point where;
    SInt16 part;
  } cases[] = {
      {P(13, 13), 1}, {P(30, 30), 5}, {P(60, 30), 0}, {P(50, 30), 0},  // right edge is out
      {P(4, 4), 1},   {P(15, 15), 1}, {P(16, 16), 5}, {P(16, 10), 5},  // corner + 6 is out
      {P(3, 10), 0},  {P(10, 3), 0},  {P(44, 4), 2},  {P(43, 9), 0},
      {P(4, 55), 3},  {P(55, 55), 4}, {P(56, 50), 0}, {P(50, 56), 0},
      {P(49, 49), 4}, {P(44, 44), 4}, {P(43, 43), 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsHandleHit(square, c.where), c.part) << "h " << c.where.h << " v " << c.where.v;

  // Narrow and flat rectangles: where two squares overlap the lower number wins.
  const Rect narrow = R(10, 10, 50, 18);
  EXPECT_EQ(IsHandleHit(narrow, P(14, 10)), 1);
  EXPECT_EQ(IsHandleHit(narrow, P(16, 10)), 2);
  EXPECT_EQ(IsHandleHit(narrow, P(14, 50)), 3);
  const Rect flat = R(10, 10, 18, 50);
  EXPECT_EQ(IsHandleHit(flat, P(10, 14)), 1);
  EXPECT_EQ(IsHandleHit(flat, P(50, 14)), 2);
  EXPECT_EQ(IsHandleHit(flat, P(10, 16)), 3);
}

TEST_F(FrameEditor, CornerDrags) {
  const Rect start = R(10, 10, 50, 50);
  const Rect frame = R(0, 0, 100, 100);
  const relRect origRel = Rect2Rel(start, frame);
  const struct {
    SInt16 handle;
    SInt16 dx, dy;
    UInt32 modifiers;
    Rect want;
  } cases[] = {
      {4, 5, 7, 0, R(10, 10, 57, 55)},
      {4, 5, 7, optionMask, R(3, 5, 57, 55)},
      {1, 5, 5, optionMask, R(15, 15, 45, 45)},
      {1, 60, 60, 0, R(50, 50, 70, 70)},  // past the opposite corner: flipped
      {2, -50, 0, 0, R(10, 0, 50, 10)},
      {3, 0, -60, 0, R(-10, 10, 10, 50)},
      {2, 3, -4, 0, R(6, 10, 50, 53)},
      {3, -3, 4, 0, R(10, 7, 54, 50)},
      {1, 0, 0, 0, start},
      {0, 5, 7, 0, start},  // not a corner: nothing moves
      {5, 5, 7, optionMask | shiftMask, start},
      {4, 5, 7, 1u << 8 | 1u << 12, R(10, 10, 57, 55)},  // other modifier bits do nothing
  };
  for (const auto& c : cases) {
    Rect r = start;
    DragCorner(c.handle, r, P(100, 100), P(SInt16(100 + c.dx), SInt16(100 + c.dy)), c.modifiers,
               frame, origRel);
    EXPECT_TRUE(SameRect(r, c.want))
        << "handle " << c.handle << " by " << c.dx << ", " << c.dy << " modifiers " << c.modifiers;
  }
}

TEST_F(FrameEditor, ShiftKeepsTheProportionsOfMouseDown) {
  const Rect frame = R(0, 0, 100, 100);
  const Rect wide = R(10, 10, 30, 50);  // 40 x 20
  const Rect tall = R(10, 10, 50, 30);  // 20 x 40
  const struct {
    Rect origRect;
    SInt16 handle;
    SInt16 dx, dy;
    UInt32 modifiers;
    Rect want;
  } cases[] = {
      // 51 wide: bottom = top + trunc(51 x 20 / 40 + 0.5) = top + 26.
      {wide, 4, 11, 3, shiftMask, R(10, 10, 36, 61)},
      // The bottom edge moves, whichever corner is dragged.
      {wide, 1, -10, 0, shiftMask, R(10, 0, 35, 50)},
      {wide, 2, 0, -8, shiftMask, R(2, 10, 22, 50)},
      // Tall at mouse-down: the right edge follows the height, 45 high gives 23 wide.
      {tall, 4, 9, 5, shiftMask, R(10, 10, 55, 33)},
      {tall, 3, -3, 5, shiftMask, R(10, 7, 55, 30)},
      // Both: the symmetric step first, then the proportions.
      {wide, 4, 5, 5, shiftMask | optionMask, R(5, 5, 30, 55)},
  };
  for (const auto& c : cases) {
    Rect r = c.origRect;
    DragCorner(c.handle, r, P(0, 0), P(c.dx, c.dy), c.modifiers, frame,
               Rect2Rel(c.origRect, frame));
    EXPECT_TRUE(SameRect(r, c.want)) << "handle " << c.handle << " by " << c.dx << ", " << c.dy;
  }
}

TEST_F(FrameEditor, ShiftUsesTheRectangleAtMouseDownNotTheCurrentOne) {
  // The rectangle passed in has already changed shape; origRel still says 40 x 20.
  const Rect frame = R(0, 0, 100, 100);
  Rect r = R(10, 10, 90, 30);
  DragCorner(4, r, P(0, 0), P(10, 0), shiftMask, frame, Rect2Rel(R(10, 10, 30, 50), frame));
  EXPECT_TRUE(SameRect(r, R(10, 10, 25, 40)));  // 30 wide, 15 high
}

TEST_F(FrameEditor, BodyDragsMoveWithoutClamping) {
  const struct {
    SInt16 dx, dy;
    UInt32 modifiers;
    Rect want;
  } cases[] = {
      {13, 3, 0, R(13, 23, 53, 63)},
      {-100, 0, 0, R(10, -90, 50, -50)},  // wholly left of any frame
      {0, -60, optionMask | shiftMask, R(-50, 10, -10, 50)},
  };
  m_config.keepProps = true;
  m_config.theOriginalImage = SolidImage(30, 10);  // not applied to body drags
  for (const auto& c : cases) {
    Rect r = R(10, 10, 50, 50);
    DragRect(r, P(20, 20), P(SInt16(20 + c.dx), SInt16(20 + c.dy)), c.modifiers);
    EXPECT_TRUE(SameRect(r, c.want)) << c.dx << ", " << c.dy;
  }
}

TEST_F(FrameEditor, ImageProportionsOnlyWithKeepPropsAndAnImage) {
  const Rect in = R(0, 0, 10, 30);
  Rect r = in;
  KeepImageProps(r);  // no image, keepProps off
  EXPECT_TRUE(SameRect(r, in));
  m_config.keepProps = true;
  KeepImageProps(r);  // still no image
  EXPECT_TRUE(SameRect(r, in));

  const struct {
    SInt16 wid, hig;
    bool keep;
    Rect want;
  } cases[] = {
      {40, 20, false, in},
      {40, 20, true, R(0, 0, 15, 30)},  // wide: width kept, height from it
      {20, 20, true, R(0, 0, 10, 10)},  // square: the vertical rule
      {20, 40, true, R(0, 0, 10, 5)},   // tall: height kept, width from it
  };
  for (const auto& c : cases) {
    m_config.keepProps = c.keep;
    m_config.theOriginalImage = SolidImage(c.wid, c.hig);
    r = in;
    KeepImageProps(r);
    EXPECT_TRUE(SameRect(r, c.want)) << c.wid << " x " << c.hig;
    CGImageRelease(m_config.theOriginalImage);
    m_config.theOriginalImage = nullptr;
  }
}

TEST_F(FrameEditor, CornerDragsEndInTheImageProportions) {
  m_config.keepProps = true;
  m_config.theOriginalImage = SolidImage(40, 20);
  const Rect frame = R(0, 0, 100, 100);
  Rect r = R(10, 10, 50, 50);
  DragCorner(4, r, P(0, 0), P(10, 0), 0, frame, Rect2Rel(r, frame));
  EXPECT_TRUE(SameRect(r, R(10, 10, 35, 60)));  // 50 wide, so 25 high
}

// Pixels of an offscreen image, 0xRRGGBB.
unsigned Pixel(GWorldPtr gw, int h, int v) {
  PixMapHandle pm = GetGWorldPixMap(gw);
  const auto* row = reinterpret_cast<const UInt32*>(GetPixBaseAddr(pm) + v * GetPixRowBytes(pm));
  return row[h] & 0xFFFFFFu;
}

TEST(DrawHandles, ThreeRingsAtEveryCornerWhateverTheColour) {
  GWorldPtr gw = AllocateRectGWorld(R(0, 0, 48, 48));
  ClearGW(gw, SetRGBColor(0x4000, 0x4000, 0x4000));
  CGrafPtr savedPort = nullptr;
  GDHandle savedDevice = nullptr;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(gw, nullptr);
  const RGBColor red = SetRGBColor(-1, 0, 0);
  RGBForeColor(&red);
  DrawHandles(R(12, 10, 36, 34));

  const unsigned black = 0x000000, white = 0xFFFFFF, ground = 0x404040;
  const Point corners[] = {P(10, 12), P(34, 12), P(10, 36), P(34, 36)};
  for (const Point c : corners) {
    const int h = c.h, v = c.v;
    SCOPED_TRACE(testing::Message() << "corner h " << h << " v " << v);
    // Across the rings on the horizontal and vertical lines through the corner.
    const unsigned across[] = {ground, black, white, black, ground};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(Pixel(gw, h - 7 + i, v), across[i]) << "left " << i;
      EXPECT_EQ(Pixel(gw, h + 6 - i, v), across[i]) << "right " << i;
      EXPECT_EQ(Pixel(gw, h, v - 7 + i), across[i]) << "top " << i;
      EXPECT_EQ(Pixel(gw, h, v + 6 - i), across[i]) << "bottom " << i;
    }
    EXPECT_EQ(Pixel(gw, h, v), ground);          // inside the rings
    EXPECT_EQ(Pixel(gw, h - 6, v - 6), ground);  // the square's corner is off the ring
  }
  // The foreground is left black.
  RGBColor fore;
  GetForeColor(&fore);
  EXPECT_EQ(fore.red | fore.green | fore.blue, 0);

  SetGWorld(savedPort, savedDevice);
  DisposeGWorld(gw);
}

}  // namespace
