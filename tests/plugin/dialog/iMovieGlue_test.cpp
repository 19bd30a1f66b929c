// Frame access for the dialog: fetch, copy into the caller's image, hand back, dispose.
#include <gtest/gtest.h>

#include "TestHost.h"
#include "dialog/iMovieGlue.h"
#include "quickdraw/GrafPortPrivate.h"

namespace {

using tessivane::test::Callback;
using tessivane::test::Fault;
using tessivane::test::TestHost;

// The world belongs to this struct and is disposed of with it, so copying is deleted: two owners
// would dispose of one world twice. The fill colour marks the image as untouched, which the tests
// use to tell whether anything was copied in.
struct Target {
  Target(SInt16 w, SInt16 h) {
    // Rect lists top, left, bottom, right, so the height comes before the width.
    const Rect r{0, 0, h, w};
    EXPECT_EQ(NewGWorld(&world, 32, &r, nil, nil, 0), noErr);
    world->image.fill(qRgb(1, 2, 3));
  }
  ~Target() { DisposeGWorld(world); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  GWorldPtr world = nil;
};

TEST(FrameAccess, FetchesTheFrameAtTheTargetsSizeAndQuality) {
  struct Case {
    SInt32 frameIndex;
    bool proxy;
    SInt16 height;
    SInt16 result;
    SInt32 movieFrame;  // -1: the host is not asked
    HYRefDVQuality quality;
  } cases[] = {
      {-6, false, 16, -1, -1, 0},  // movie frame -1
      {-5, false, 16, kPluginOK, 0, kDVHighQuality},
      {3, true, 16, kPluginOK, 8, kDVLowQuality},
      {3, true, 259, kPluginOK, 8, kDVLowQuality},
      {3, true, 260, kPluginOK, 8, kDVHighQuality},
      {3, false, 240, kPluginOK, 8, kDVHighQuality},
  };
  for (const Case& c : cases) {
    TestHost host;
    // The clip starts at movie frame 5, so index 3 asks for 5 + 3 = 8 and index -6 gives -1,
    // before the movie. The clip's 48 x 32 matches no target here, so the fetched size can only
    // follow the target.
    host.setClip(5, 10, 48, 32);
    host.params().proxyOnly = c.proxy;
    Target target(24, c.height);
    EXPECT_EQ(GetFrameIntoGW(target.world, &host.params(), c.frameIndex, 1), c.result);
    const auto fetched = host.callsOf(Callback::GetFrame);
    // A refused index reaches no callback and leaves the caller's image as it was.
    if (c.movieFrame < 0) {
      EXPECT_TRUE(host.calls().empty());
      EXPECT_EQ(target.world->image.pixel(0, 0), qRgb(1, 2, 3));
      continue;
    }
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].frameIndex, c.movieFrame);
    EXPECT_EQ(fetched[0].width, 24);
    EXPECT_EQ(fetched[0].height, c.height);
    EXPECT_EQ(fetched[0].quality, c.quality);
    EXPECT_EQ(host.count(Callback::ReleaseFrame), 1);
    EXPECT_EQ(target.world->image, TestHost::testFrame(c.movieFrame, QSize(24, c.height)));
  }
}

TEST(FrameAccess, DisposesOfTheDeliveredImageOnlyWhenAsked) {
  // Both positive values release the frame; 0 leaves it alive in the host.
  for (SInt32 dispose : {0, 1, 2}) {
    TestHost host;
    host.setClip(0, 10, 16, 16);
    Target target(16, 16);
    EXPECT_EQ(GetFrameIntoGW(target.world, &host.params(), 2, dispose), kPluginOK);
    // What the plug-in keeps, the host frees when the request ends (here: with the host).
    EXPECT_EQ(host.liveFrames(), dispose > 0 ? 0u : 1u) << dispose;
  }
}

TEST(FrameAccess, TheLastCallbacksResultComesBack) {
  {
    TestHost host;
    host.setClip(0, 10, 16, 16);
    Target target(16, 16);
    host.addFault({Callback::GetFrame, kPluginCantGetNeededFrame});
    EXPECT_EQ(GetFrameIntoGW(target.world, &host.params(), 2, 1), kPluginCantGetNeededFrame);
    EXPECT_EQ(host.count(Callback::ReleaseFrame), 0);  // nothing was delivered
    EXPECT_EQ(target.world->image.pixel(3, 3), qRgb(1, 2, 3));
  }
  {
    TestHost host;
    host.setClip(0, 10, 16, 16);
    Target target(16, 16);
    // The release comes after the copy, so its failure is returned although the image has already
    // arrived.
    host.addFault({Callback::ReleaseFrame, kPluginTryAgainLater});
    EXPECT_EQ(GetFrameIntoGW(target.world, &host.params(), 2, 1), kPluginTryAgainLater);
    EXPECT_EQ(target.world->image, TestHost::testFrame(2, QSize(16, 16)));
  }
}

}  // namespace
