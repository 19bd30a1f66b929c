// The host's clip session on the real bundle, through the in-memory host: every way out of a
// clip ends it, so the plug-in's clip block never outlives the clip.
#include <gtest/gtest.h>

#include "Media.h"
#include "PluginHost.h"
#include "TestHost.h"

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

}  // namespace
