// The host's clip session on the real bundle, through the in-memory host: every way out of a
// clip ends it, so the plug-in's clip block never outlives the clip.
#include <gtest/gtest.h>

#include <cstdint>

#include "Media.h"
#include "PluginHost.h"
#include "TestHost.h"
#include "quickdraw/GrafPortPrivate.h"
#include "quickdraw/QuickDraw.h"

namespace {

using tessivane::host::ClipSession;
using tessivane::host::HostError;
using tessivane::test::Callback;
using tessivane::test::Fault;
using tessivane::test::TestHost;

// A host with a clip, after a first request, so that only the plug-in's configuration block is
// alive.
struct Fixture {
  Fixture() {
    host.setClip(0, 8, 32, 24);
    EXPECT_EQ(host.call(kPlugGetInfo), kPluginOK);
    configurationOnly = host.liveBlocks();
  }
  void expectEnded() {
    EXPECT_EQ(host.params().clientData, nullptr);
    EXPECT_EQ(host.liveBlocks(), configurationOnly);
  }
  TestHost host;
  std::size_t configurationOnly = 0;
};

TEST(ClipSession, EndsTheClipWhenItsWorkIsDoneOrFails) {
  Fixture f;
  for (const bool fails : {false, true}) {
    try {
      ClipSession session(f.host);
      EXPECT_GT(f.host.liveBlocks(), f.configurationOnly);
      for (SInt32 k = 0; k < 3; ++k) {
        f.host.params().renderFrame = k;
        ASSERT_EQ(f.host.call(kPlugDoFrame), kPluginOK);
        if (fails && k == 1) throw HostError("the output cannot be written");
      }
    } catch (const HostError&) {
      EXPECT_TRUE(fails);
    }
    f.expectEnded();
  }
}

TEST(ClipSession, AClipThePlugInCannotBeginIsEndedAllTheSame) {
  Fixture f;
  // The clip block is lent, its configuration copy is not.
  f.host.addFault(Fault{.callback = Callback::NewPtrClear, .none = true, .skip = 1, .times = 1});
  try {
    ClipSession session(f.host);
    ADD_FAILURE() << "the clip began without its configuration";
  } catch (const HostError& e) {
    EXPECT_STREQ(e.what(), "the plug-in cannot start the clip (out of memory)");
  }
  f.expectEnded();
}

// A fade lays the source over the result at opacity/255: for each opacity, each channel is
// the exact weighted mean, correctly rounded (white over black is the opacity itself).
TEST(PluginHostBlit, WeighsTheSourceByOpacityOver255) {
  TestHost host;
  Rect one;
  SetRect(&one, 0, 0, 1, 1);
  GWorldPtr src = nil, dst = nil;
  ASSERT_EQ(NewGWorld(&src, 32, &one, nil, nil, 0), noErr);
  ASSERT_EQ(NewGWorld(&dst, 32, &one, nil, nil, 0), noErr);
  struct Pair {
    std::uint32_t over, under;
  };
  const Pair pairs[] = {
      {0xFFFFFFFFu, 0xFF000000u}, {0xFF000000u, 0xFFFFFFFFu}, {0xFF10C87Fu, 0xFFF00380u}};
  for (const Pair& pair : pairs)
    for (int op = 0; op <= 255; ++op) {
      src->image.setPixel(0, 0, pair.over);
      dst->image.setPixel(0, 0, pair.under);
      ASSERT_EQ(host.blit(GetGWorldPixMap(src), GetGWorldPixMap(dst), &one, &one, SInt16(op)),
                kPluginOK);
      const std::uint32_t got = dst->image.pixel(0, 0);
      for (int shift = 0; shift < 32; shift += 8) {
        const int s = int(pair.over >> shift) & 0xFF, d = int(pair.under >> shift) & 0xFF;
        const int want = (s * op + d * (255 - op) + 127) / 255;
        ASSERT_EQ(int(got >> shift) & 0xFF, want) << std::hex << pair.over << " over " << pair.under
                                                  << std::dec << " at " << op << ", bits " << shift;
      }
    }
  DisposeGWorld(src);
  DisposeGWorld(dst);
}

}  // namespace
