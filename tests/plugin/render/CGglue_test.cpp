/*
 * Runs the image glue on tiny synthetic pictures and reads the results back as pixels, sizes or
 * rectangles. Pixels start in a Frame or a QImage, become a CGImage, and are then drawn into
 * another frame, measured, or flattened by the line art step. Four differently coloured quadrants
 * make a flipped or mirrored picture show up as a wrong colour. Fatal paths end the process, so
 * they run as death tests in a child.
 */
#include "render/CGglue.h"

#include <gtest/gtest.h>

#include "Frames.h"
#include "core/DataHandling.h"
#include "coregraphics/CoreGraphicsPrivate.h"
#include "render/commonprocs.h"
#include "render/lineEffect.h"

namespace cg = tessivane::platform::coregraphics;

namespace {

constexpr UInt32 kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kYellow = 0xFFFFFF00;

// Quadrants as seen on screen: red, green over blue, yellow.
UInt32 quadrant(int x, int y, int w, int h) {
  // Integer halves: an 8 x 6 picture splits at x = 4 and y = 3, and with an odd size the right or
  // bottom part gets the extra pixel.
  const bool right = x >= w / 2, bottom = y >= h / 2;
  return bottom ? (right ? kYellow : kBlue) : (right ? kGreen : kRed);
}

// The y origin is the frame's height minus the rectangle's bottom. In the second case the frame is
// 100 high and the bottom is 30, so y = 70, while x stays at 20 and the size is 50 x 20. The third
// case shows that negative coordinates are kept, not clipped.
TEST(QDRectToGCRect, MeasuresFromTheFramesBottomEdge) {
  struct Case {
    Rect rect, frame;
    CGRect want;
  } cases[] = {
      {{0, 0, 480, 720}, {0, 0, 480, 720}, {{0, 0}, {720, 480}}},
      {{10, 20, 30, 70}, {0, 0, 100, 200}, {{20, 70}, {50, 20}}},
      {{-10, -5, 5, 5}, {0, 0, 20, 20}, {{-5, 15}, {10, 15}}},
  };
  for (const Case& c : cases) {
    CGRect got = QDRectToGCRect(c.rect, c.frame);
    EXPECT_EQ(got.origin.x, c.want.origin.x);
    EXPECT_EQ(got.origin.y, c.want.origin.y);
    EXPECT_EQ(got.size.width, c.want.size.width);
    EXPECT_EQ(got.size.height, c.want.size.height);
  }
}

TEST(GWorld2CGImage, TakesASnapshotOfThePixels) {
  Frame f(8, 6, [](int x, int y) { return quadrant(x, y, 8, 6); });
  CGImageRef image = GWorld2CGImage(f.gw());
  ASSERT_NE(image, nil);
  SInt32 wid = 0, hig = 0;
  GetImageDims(image, wid, hig);
  EXPECT_EQ(wid, 8);
  EXPECT_EQ(hig, 6);
  // Changing the frame after the conversion tells a copy from a shared buffer: the image must
  // still show red here.
  f.at(0, 0) = kBlue;
  EXPECT_EQ(cg::pictureOf(image).pixel(0, 0), kRed);
  EXPECT_EQ(cg::pictureOf(image).pixel(7, 5), kYellow);
  EXPECT_EQ(f.at(0, 0), kBlue);
  CGImageRelease(image);
}

TEST(DrawCGImageInQDRect, PlacesTheImageUprightInTheQuickDrawRectangle) {
  Frame picture(4, 4, [](int x, int y) { return quadrant(x, y, 4, 4); });
  CGImageRef image = GWorld2CGImage(picture.gw());
  Frame target(10, 8, [](int, int) { return 0xFF000000u; });
  // The rectangle is 4 x 4, the same as the picture, so no scaling takes place and the pixels can
  // be compared exactly.
  Rect where{2, 3, 6, 7};  // top, left, bottom, right
  DrawCGImageInQDRect(target.gw(), image, where, 0.0f, false);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      bool inside = x >= 3 && x < 7 && y >= 2 && y < 6;
      EXPECT_EQ(target.at(x, y), inside ? picture.at(x - 3, y - 2) : 0xFF000000u) << x << "," << y;
    }
  // Half opacity over black: half the colour.
  ClearGW(target.gw(), RGBColor{0, 0, 0});
  // Red 255 at alpha 0.5 over black is 127.5, hence 0x80 with a tolerance of 2 for rounding.
  DrawCGImageInQDRectWithAlpha(target.gw(), image, where, 0.0f, false, 0.5, 0);
  EXPECT_TRUE(nearColour(target.at(3, 2), 0xFF800000, 2));
  // A nil image draws nothing.
  DrawCGImageInQDRect(target.gw(), nil, where, 0.0f, false);
  DrawCGImageInQDRectWithAlpha(target.gw(), nil, where, 1.0f, true, 1.0, 0);
  EXPECT_TRUE(nearColour(target.at(3, 2), 0xFF800000, 2));
  CGImageRelease(image);
}

TEST(CalcProportionalImageForFrame, FitsTheImageOrIsEmpty) {
  QImage picture(640, 480, QImage::Format_ARGB32_Premultiplied);
  picture.fill(0);
  CGImageRef image = cg::createImage(picture);
  // The width 720 is kept and the height follows as 720 x 480 / 640 = 540, which is more than the
  // frame's 405.
  Rect got = CalcProportionalImageForFrame(image, Rect{0, 0, 405, 720});
  EXPECT_EQ(got.bottom, 540);
  EXPECT_EQ(got.right, 720);
  got = CalcProportionalImageForFrame(nil, Rect{0, 0, 405, 720});
  // The OR of the four sides is zero only when each of them is zero.
  EXPECT_EQ(got.top | got.left | got.bottom | got.right, 0);
  CGImageRelease(image);
}

TEST(CGglueFailures, AreFatalWithTheirMessages) {
  // In this style the child process starts the test again from the top, so the setup before each
  // EXPECT_EXIT must be repeatable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
  one.fill(0);
  CGImageRef image = cg::createImage(one);
  EXPECT_EXIT(DrawRotatedImageInCGRect(nil, image, CGRectMake(0, 0, 1, 1), 0, false),
              ::testing::ExitedWithCode(EXIT_FAILURE), "NIL context for DrawRotatedImageInQDRect");
  Frame f(2, 2);
  CGContextRef context = nil;
  QDBeginCGContext(f.gw(), &context);
  // A real context is needed here, otherwise the nil context check would end the process first
  // with the other message.
  EXPECT_EXIT(DrawRotatedImageInCGRect(context, nil, CGRectMake(0, 0, 1, 1), 0, false),
              ::testing::ExitedWithCode(EXIT_FAILURE), "NIL Image for DrawRotatedImageInQDRect");
  QDEndCGContext(f.gw(), &context);
  EXPECT_EXIT(GWorld2CGImage(nil), ::testing::ExitedWithCode(EXIT_FAILURE),
              "Failed to create s CGContext on GWorld2CGImage");
  EXPECT_EXIT(RenderLineArt(nil), ::testing::ExitedWithCode(EXIT_FAILURE),
              "nil config on RenderLineArt");
  CGImageRelease(image);
}

TEST(RenderLineArt, FlattensTheOriginalOrDropsTheCache) {
  pluginDataRec config{};
  ResetConfig(&config, true);
  QImage picture(5, 3, QImage::Format_ARGB32_Premultiplied);
  picture.fill(0x80400000);  // half-transparent: flattened onto a cleared image
  config.theOriginalImage = cg::createImage(picture);
  // The cache starts out filled, so the first call has to replace an existing image. The test
  // releases only the original; the cached image is left to RenderLineArt.
  config.theRendered = cg::createImage(picture);
  RenderLineArt(&config);
  ASSERT_NE(config.theRendered, nil);
  EXPECT_EQ(CGImageGetWidth(config.theRendered), 5u);
  EXPECT_EQ(CGImageGetHeight(config.theRendered), 3u);
  // Alpha 0x80 must survive. Flattening onto opaque black would give 0xFF there instead.
  EXPECT_TRUE(nearColour(cg::pictureOf(config.theRendered).pixel(4, 2), 0x80400000, 1));

  CGImageRelease(config.theOriginalImage);
  // A released image must not stay in the configuration, since the next call reads this field to
  // decide whether there is an original.
  config.theOriginalImage = nil;
  RenderLineArt(&config);
  EXPECT_EQ(config.theRendered, nil);
}

}  // namespace
