/*
 * Checks how configuration blocks are sized, created, reset, copied and destroyed, and who owns
 * the images they point to. Most tests hold their blocks in a small owner that allocates zeroed
 * memory of the size the code asks for and hands it back at the end. A copy gets its own rendered
 * image and no original, and pUncopyConfig has to release that image before the block goes. Nil is
 * tolerated by some calls and fatal in others, and both kinds are pinned here.
 */
#include "core/DataHandling.h"

#include <gtest/gtest.h>

#include <cstring>

#include "coregraphics/CoreGraphicsPrivate.h"
#include "resources/MacMemory.h"

namespace cg = tessivane::platform::coregraphics;

namespace {

// The caller owns the returned reference and gives it up with CGImageRelease.
CGImageRef makeImage(int w, int h, QRgb colour) {
  QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
  picture.fill(colour);
  return cg::createImage(picture);
}

// A configuration block from the Memory Manager, as the host glue allocates them.
struct Block {
  Block() {
    UInt32 size = 0;
    pGetConfigSize(&size);
    ptr = NewPtrClear(Size(size));
  }
  ~Block() { pDestroyConfig(ptr); }
  // Two owners of one pointer would destroy the same block twice.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  pluginDataPtr config() const { return reinterpret_cast<pluginDataPtr>(ptr); }
  Ptr ptr = nil;
};

TEST(ResetConfig, PutsTheDefaults) {
  CGImageRef original = makeImage(2, 2, 0xFF112233);
  CGImageRef rendered = makeImage(2, 2, 0xFF445566);
  for (Boolean fullInit : {Boolean(false), Boolean(true)}) {
    pluginDataRec c;
    // Fills the record with a pattern so that a field ResetConfig skips shows up: a 16-bit colour
    // part left alone reads 0xABAB. The image pointers are set afterwards, as the pattern is no
    // valid reference.
    std::memset(&c, 0xAB, sizeof c);
    c.theOriginalImage = original;
    c.theRendered = rendered;
    ResetConfig(&c, fullInit);
    for (const relRect& r : {c.startRel, c.endRel}) {
      EXPECT_EQ(r.left, 0.0);
      EXPECT_EQ(r.right, 1.0);
      EXPECT_EQ(r.top, 0.0);
      EXPECT_EQ(r.bottom, 1.0);
    }
    for (const RGBColor& colour : c.colors) {
      EXPECT_EQ(colour.red, 0);
      EXPECT_EQ(colour.green, 0);
      EXPECT_EQ(colour.blue, 0);
    }
    // The first two sliders have defaults of their own, 10 and 50; the remaining four start at 0.
    EXPECT_EQ(c.sliders[0], 10);
    EXPECT_EQ(c.sliders[1], 50);
    for (int i = 2; i < 6; ++i) EXPECT_EQ(c.sliders[i], 0);
    EXPECT_EQ(c.frameStartColor.red, 65535);
    EXPECT_EQ(c.frameStartColor.green, 0);
    EXPECT_EQ(c.frameStartColor.blue, 0);
    EXPECT_EQ(c.frameEndColor.red, 0xABAB);  // not touched
    EXPECT_EQ(c.mediaType, 1);
    EXPECT_FALSE(c.keepProps);
    EXPECT_FALSE(c.sync);
    EXPECT_TRUE(c.outside);
    EXPECT_FALSE(c.clipActive);
    // Forgetting is not releasing: the caller's references stay valid either way.
    EXPECT_EQ(c.theOriginalImage, fullInit ? nil : original);
    EXPECT_EQ(c.theRendered, fullInit ? nil : rendered);
  }
  // Reading the width after both passes shows that the full reset dropped the pointer without
  // releasing the image, so the test still has its own references to release.
  EXPECT_EQ(CGImageGetWidth(original), 2u);
  CGImageRelease(original);
  CGImageRelease(rendered);
}

TEST(ConfigBlocks, AreSizedAndMadeZeroFilled) {
  UInt32 size = 0;
  pGetConfigSize(&size);
  EXPECT_EQ(size, sizeof(pluginDataRec));
  // Starts at an address that is no Memory Manager block. Unless pNewConfig replaces it, the zero
  // check below fails, because the bytes there hold the nonzero size.
  Ptr block = reinterpret_cast<Ptr>(&size);
  pNewConfig(&block);
  ASSERT_NE(block, nil);
  EXPECT_EQ(GetPtrSize(block), Size(size));
  for (UInt32 i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << i;
  pDestroyConfig(block);
  pDestroyConfig(nil);
}

TEST(pCopyConfig, MakesAWorkingCopyThatSharesNoImage) {
  Block source, dest;
  ResetConfig(source.config(), true);
  source.config()->sliders[0] = -45;
  source.config()->colors[0] = RGBColor{1, 2, 3};
  // The members are in the order left, right, top, bottom, so right is 0.9.
  source.config()->startRel = relRect{0.1, 0.9, 0.2, 0.8};
  source.config()->mediaType = 3;
  source.config()->theOriginalImage = makeImage(3, 1, 0xFF000000);
  source.config()->theRendered = makeImage(4, 5, 0xFFFF0000);

  pCopyConfig(source.ptr, dest.ptr);
  pluginDataPtr copy = dest.config();
  EXPECT_EQ(copy->sliders[0], -45);
  EXPECT_EQ(copy->colors[0].blue, 3);
  EXPECT_EQ(copy->startRel.right, 0.9);
  EXPECT_EQ(GetMediaFormat(dest.ptr), 3);
  // The original image is left out of the copy, while the rendered one must be a separate image,
  // not a second pointer to the same one.
  EXPECT_EQ(copy->theOriginalImage, nil);
  ASSERT_NE(copy->theRendered, nil);
  EXPECT_NE(copy->theRendered, source.config()->theRendered);

  // The source's images go; the copy's stays whole until pUncopyConfig releases it.
  CGImageRelease(source.config()->theOriginalImage);
  CGImageRelease(source.config()->theRendered);
  source.config()->theRendered = nil;
  EXPECT_EQ(CGImageGetWidth(copy->theRendered), 4u);
  // In a 4 x 5 image, (3, 4) is the last pixel, so the copy has to hold the picture to its end.
  EXPECT_EQ(cg::pictureOf(copy->theRendered).pixel(3, 4), 0xFFFF0000u);
  pUncopyConfig(dest.ptr);
  EXPECT_EQ(copy->theRendered, nil);
  pUncopyConfig(dest.ptr);  // nothing left to release
}

TEST(pCopyConfig, WithANilBlockChangesNothing) {
  Block a;
  ResetConfig(a.config(), true);
  // Compares the whole record byte by byte, so a change to any field or padding would be noticed.
  std::vector<char> before(a.ptr, a.ptr + sizeof(pluginDataRec));
  pCopyConfig(nil, a.ptr);
  pCopyConfig(a.ptr, nil);
  EXPECT_EQ(std::memcmp(before.data(), a.ptr, before.size()), 0);
}

TEST(GetMediaFormat, AnswersOneForNil) {
  EXPECT_EQ(GetMediaFormat(nil), 1);
  Block a;
  a.config()->mediaType = 2;
  EXPECT_EQ(GetMediaFormat(a.ptr), 2);
}

TEST(ConfigFailures, AreFatalWithTheirMessages) {
  // The threadsafe style runs the test program afresh for each death check, so the setup above it
  // is repeated in the child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Block a;
  // Eight bytes more than the record is enough to make the two block sizes differ.
  Ptr larger = NewPtrClear(Size(sizeof(pluginDataRec) + 8));
  EXPECT_EXIT(pCopyConfig(a.ptr, larger), ::testing::ExitedWithCode(EXIT_FAILURE),
              "Non-Matching Blocks\nThe Size of Source and Dest do not match");
  DisposePtr(larger);
  // Nil ends the program here, whereas pCopyConfig ignores it and pDestroyConfig accepts it.
  EXPECT_EXIT(pUncopyConfig(nil), ::testing::ExitedWithCode(EXIT_FAILURE),
              "Assertion Failure\nAssertion failed in: Nil data in pUncopyConfig");
  EXPECT_EXIT(ResetConfig(nil, true), ::testing::ExitedWithCode(EXIT_FAILURE),
              "nil config on ResetConfig");
}

}  // namespace
