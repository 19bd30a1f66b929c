// The plug-in's host protocol, driven through the real bundle's main by the in-memory host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestHost.h"
#include "core/DataHandling.h"
#include "host/effectGlue.h"
#include "quickdraw/GrafPortPrivate.h"
#include "render/callpixelfx.h"
#include "resources/MacMemory.h"

namespace {

using tessivane::test::Callback;
using tessivane::test::Fault;
using tessivane::test::TestHost;

// Width and height differ, so an exchange of the two would show in the image comparisons.
constexpr SInt16 kWidth = 48;
constexpr SInt16 kHeight = 32;

// A configuration block with the defaults, as the plug-in makes one on a first run.
struct Config {
  // The block's size comes from the plug-in's own pGetConfigSize, and data() views the raw memory
  // as the configuration. The block is owned here and freed once, which is why copying is deleted.
  Config() {
    UInt32 size = 0;
    pGetConfigSize(&size);
    block = NewPtrClear(Size(size));
    ResetConfig(data(), true);
  }
  ~Config() { DisposePtr(block); }
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  pluginDataPtr data() const { return reinterpret_cast<pluginDataPtr>(block); }
  Ptr block;
};

// The world gets a deep copy of the pixels, so drawing into it cannot change the image passed in.
// The caller disposes of the world.
GWorldPtr worldOf(const QImage& image) {
  const Rect r{0, 0, SInt16(image.height()), SInt16(image.width())};
  GWorldPtr w = nil;
  EXPECT_EQ(NewGWorld(&w, 32, &r, nil, nil, 0), noErr);
  w->image = image.copy();
  return w;
}

// What the renderer draws for one frame: the effect over a copy of the source.
QImage reference(const Config& config, SInt32 movieIndex, SInt32 renderFrame, SInt32 frameCount,
                 QSize size = QSize(kWidth, kHeight)) {
  // movieIndex chooses the source picture, while renderFrame is the position within the clip that
  // the effect is drawn for. For a clip starting at movie frame 10, frame 2 is reference(config,
  // 12, 2, count).
  const QImage source = TestHost::testFrame(movieIndex, size);
  GWorldPtr src = worldOf(source);
  GWorldPtr dst = worldOf(source);
  SInt16 opacity = 0;
  // The renderer is called directly here, without the host or the bundle's main, so it gives an
  // independent picture to compare the plug-in's output with.
  DoEffect(config.data(), nullptr, src, dst, renderFrame, 0, 0, frameCount, 0, 0, 0, &opacity);
  // The pixels are copied out before both worlds are disposed of.
  QImage out = dst->image.copy();
  DisposeGWorld(src);
  DisposeGWorld(dst);
  return out;
}

// A deep copy, so a frame rendered later cannot change a result already taken.
QImage output(const TestHost& host) { return host.params().frame->image.copy(); }

// A host with a clip, initialised by a first information request so that later faults do not
// hit the plug-in's own configuration block.
struct Fixture {
  // After this the plug-in's configuration is the one live block, so a liveBlocks() of 1 in the
  // tests means that nothing else is left. The calls are cleared so that counts start from zero.
  explicit Fixture(SInt32 start = 10, SInt32 count = 6, SInt16 w = kWidth, SInt16 h = kHeight) {
    host.setClip(start, count, w, h);
    EXPECT_EQ(host.call(kPlugGetInfo), kPluginOK);
    host.clearCalls();
  }
  // k counts from the clip's start, not the movie's. Outside the placeholder, kPlugInitialize has
  // to come first, or the request is refused with kPluginBadParams.
  HYPluginResult frame(SInt32 k) {
    host.params().renderFrame = k;
    return host.call(kPlugDoFrame);
  }
  TestHost host;
};

TEST(Entry, RefusesUnusableCallsAndInitialisesOnce) {
  TestHost host;
  HYPluginParams& p = host.params();
  EXPECT_EQ(host.callWith(nullptr), kPluginBadParams);
  // Versions below 4 are refused before anything is allocated or filled in, even for an
  // information request.
  for (SInt16 version : {SInt16(3), SInt16(0), SInt16(-2)}) {
    p.interfaceVersion = version;
    EXPECT_EQ(host.call(kPlugGetInfo), kPluginAppIsTooOld) << version;
    EXPECT_EQ(p.getInfo.pluginType, 0);  // nothing answered
  }
  EXPECT_TRUE(host.calls().empty()) << "an unusable call initialised the plug-in";

  // The first usable call initialises, whatever its selector; later ones do not again.
  p.interfaceVersion = 4;
  EXPECT_EQ(host.call(kPlugCallOnceWithInitAndTerminate), kPluginOK);
  ASSERT_EQ(host.count(Callback::NewPtrClear), 1);
  UInt32 size = 0;
  pGetConfigSize(&size);
  // The single allocation is the configuration block, as large as pGetConfigSize says.
  EXPECT_EQ(host.callsOf(Callback::NewPtrClear)[0].size, Size(size));
  // Selectors with nothing to do here, 42 among them, are still answered with kPluginOK and do not
  // allocate again.
  for (HYPluginSelector s : {HYPluginSelector(kPlugDrawIcon), HYPluginSelector(kPlugDrawThumbNail),
                             HYPluginSelector(42)})
    EXPECT_EQ(host.call(s), kPluginOK);
  EXPECT_EQ(host.count(Callback::NewPtrClear), 1);
  EXPECT_EQ(host.liveBlocks(), 1u);
}

TEST(Info, DescribesAFilterWithThreeSlidersAndKeepsTheHostsFlags) {
  TestHost host;
  HYPluginParams& p = host.params();
  for (SInt32 selected : {37, 0}) {
    // These two bits stand for flags set by the host. The plug-in adds its own 0x380 and 0x1000 to
    // them, giving 0x41381, instead of overwriting the field.
    p.getInfo.pluginFlags = 0x1 | 0x40000;
    p.getInfo.bestThumbOffset = 12;
    // Stale values the plug-in has to replace: 5 becomes 0 and true becomes false, whereas
    // bestThumbOffset above keeps its 12.
    p.getInfo.takeFromClipBefore = 5;
    p.getInfo.mustTakeFromSingleClips = true;
    p.getInfo2.selectedFrames = selected;
    for (int round = 0; round < 2; ++round) {  // a second request answers the same
      ASSERT_EQ(host.call(kPlugGetInfo), kPluginOK);
      EXPECT_EQ(p.getInfo.pluginType, kPluginFilterType);
      EXPECT_EQ(p.getInfo.pluginFlags, 0x1u | 0x40000u | 0x380u | 0x1000u);
      EXPECT_EQ(p.getInfo.framesToBeRendered, selected);
      EXPECT_EQ(p.getInfo.takeFromClipBefore, 0);
      EXPECT_EQ(p.getInfo.takeFromClipAfter, selected);
      EXPECT_EQ(p.getInfo.minSpeedFrames, 0);
      EXPECT_EQ(p.getInfo.maxSpeedFrames, 0);
      EXPECT_FALSE(p.getInfo.mustTakeFromSingleClips);
      EXPECT_EQ(p.getInfo.bestThumbOffset, 12);  // not the plug-in's to change
      EXPECT_EQ(p.getInfo2.baseMemoryNeeded, 50000);
    }
  }
  const char* labels[] = {"Slider 1 (no effect)", "Slider 2 (no effect)", "Slider 3 (no effect)"};
  for (int i = 0; i < 3; ++i) {
    const HYPluginFilterSliderInfo& s = p.getInfo2.filterSliders[i];
    EXPECT_FLOAT_EQ(s.defaultValue, 0.5f);
    EXPECT_STREQ(s.label, labels[i]);
    EXPECT_STREQ(s.minLabel, "0");
    EXPECT_STREQ(s.maxLabel, "1");
  }
  EXPECT_STREQ(p.getInfo3.buttonTitle, "Settings\xC9");  // Mac Roman ellipsis
  EXPECT_STREQ(p.getInfo2.group, "Tessivane");
}

TEST(Info, TextsAreCutToTheirFieldsWithTheNulKept) {
  TestHost host(tessivane::test::Prefs::None, LONG_TEXTS_RSRC);
  HYPluginParams& p = host.params();
  // Filling the records with 'x' exposes a text copied without its NUL, and a field that was
  // skipped instead of being emptied.
  std::memset(&p.getInfo2, 'x', sizeof p.getInfo2);
  std::memset(&p.getInfo3, 'x', sizeof p.getInfo3);
  // The fill has overwritten this input too, so it needs a proper value again before the call.
  p.getInfo2.selectedFrames = 0;
  ASSERT_EQ(host.call(kPlugGetInfo), kPluginOK);
  // Slider 1's label is 200 bytes, its end labels exactly fit and one byte more; slider 2 has
  // none (an empty list entry), slider 3 is missing from the lists.
  const HYPluginFilterSliderInfo* s = p.getInfo2.filterSliders;
  // Of the 200 bytes 127 remain, followed by the NUL.
  EXPECT_EQ(std::string(s[0].label), std::string(127, 'L'));
  // The 127 characters of this label fit exactly; the maximum label has 128 and loses its last
  // one.
  EXPECT_EQ(std::string(s[0].minLabel), std::string(127, 'm'));
  EXPECT_EQ(std::string(s[0].maxLabel), std::string(127, 'M'));
  // A text that is empty or absent from the lists has to end as an empty string, not as the old
  // 'x' bytes.
  EXPECT_EQ(s[1].label[0], '\0');
  EXPECT_EQ(s[2].label[0], '\0');
  EXPECT_EQ(s[2].maxLabel[0], '\0');
  EXPECT_EQ(std::string(p.getInfo3.buttonTitle), std::string(31, 'B'));
  EXPECT_EQ(std::string(p.getInfo2.group), std::string(127, 'G'));
}

TEST(Clip, EveryFrameIsTheRenderersAndEveryFetchIsHandedBack) {
  Fixture f(10, 6);
  Config config;
  ASSERT_EQ(f.host.call(kPlugInitialize), kPluginOK);
  ASSERT_NE(f.host.params().clientData, nullptr);
  for (SInt32 k = 0; k < 6; ++k) {
    ASSERT_EQ(f.frame(k), kPluginOK) << k;
    // Frame k of this clip is movie frame 10 + k, so the source changes along with the position in
    // the clip.
    EXPECT_EQ(output(f.host), reference(config, 10 + k, k, 6)) << "frame " << k;
    // Checked after every frame, so a fetched frame may not be held over until the clip ends.
    EXPECT_EQ(f.host.liveFrames(), 0u);
  }
  const auto fetched = f.host.callsOf(Callback::GetFrame);
  const auto released = f.host.callsOf(Callback::ReleaseFrame);
  const auto mixed = f.host.callsOf(Callback::MixAudio);
  ASSERT_EQ(fetched.size(), 6u);
  ASSERT_EQ(released.size(), 6u);
  ASSERT_EQ(mixed.size(), 6u);
  // The fetch, the release and the sound mix of one request must all name the same movie frame, in
  // the order the frames were rendered.
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(fetched[k].frameIndex, SInt32(10 + k));
    EXPECT_EQ(fetched[k].width, kWidth);
    EXPECT_EQ(fetched[k].height, kHeight);
    EXPECT_EQ(released[k].frameIndex, SInt32(10 + k));
    EXPECT_EQ(mixed[k].frameIndex, SInt32(10 + k));
    EXPECT_EQ(mixed[k].volume, 256);
  }
  EXPECT_EQ(f.host.count(Callback::Blit), 0);  // no fades asked for
  EXPECT_EQ(f.host.call(kPlugTerminate), kPluginOK);
  EXPECT_EQ(f.host.params().clientData, nullptr);
  EXPECT_EQ(f.host.liveBlocks(), 1u);  // only the plug-in's own configuration
}

// The output gets the frame's effect copied pixel for pixel into frameRect, within the output's
// clip, the rest of it left alone: whether the effect is drawn into the output itself (an
// output that is exactly the frame) or into an image of its own first.
TEST(Clip, TheEffectReachesTheOutputsFrameRectangleWithinItsClip) {
  constexpr QRgb kOld = 0xFF010203u;
  const Rect frame{0, 0, kHeight, kWidth};
  // The widest rectangle 16-bit coordinates allow, so this clip cuts nothing off.
  const Rect open{-32768, -32768, 32767, 32767};
  struct Case {
    const char* what;
    Rect bounds, frameRect, clip;
  } cases[] = {
      {"the frame itself", frame, frame, open},
      {"clipped", frame, frame, {4, 6, 20, 30}},
      {"a larger output", {0, 0, kHeight + 6, kWidth + 10}, frame, open},
      {"an output placed elsewhere",
       {5, 7, 5 + kHeight, 7 + kWidth},
       {5, 7, 5 + kHeight, 7 + kWidth},
       open},
  };
  for (const Case& c : cases) {
    Fixture f(10, 6);
    Config config;
    // The host's own frame is kept aside and put back before the replacement is disposed of, so
    // the host is not left pointing at a dead world.
    GWorldPtr own = f.host.params().frame;
    GWorldPtr out = nil;
    ASSERT_EQ(NewGWorld(&out, 32, &c.bounds, nil, nil, 0), noErr);
    out->image.fill(kOld);
    out->clip = c.clip;
    f.host.params().frame = out;
    f.host.params().frameRect = c.frameRect;
    ASSERT_EQ(f.host.call(kPlugInitialize), kPluginOK);
    ASSERT_EQ(f.frame(2), kPluginOK) << c.what;
    const QImage effect = reference(config, 12, 2, 6);
    Rect drawn;
    // The pixels expected to change are those in both frameRect and the clip. For the clipped case
    // that is rows 4 to 19 and columns 6 to 29, since the bottom and right edges are outside a
    // Rect.
    SectRect(&c.frameRect, &c.clip, &drawn);
    int wrong = 0;
    for (int y = 0; y < out->image.height(); ++y)
      for (int x = 0; x < out->image.width(); ++x) {
        // Image pixels count from 0, while the rectangles use the port's coordinates. With bounds
        // starting at top 5 and left 7, pixel (0, 0) is the point v = 5, h = 7, which takes pixel
        // (0, 0) of the effect.
        const Point p{SInt16(y + c.bounds.top), SInt16(x + c.bounds.left)};
        const QRgb want = PtInRect(p, &drawn)
                              ? effect.pixel(p.h - c.frameRect.left, p.v - c.frameRect.top)
                              : kOld;
        // Mismatches are counted and reported once per case, not pixel by pixel.
        wrong += out->image.pixel(x, y) != want;
      }
    EXPECT_EQ(wrong, 0) << c.what;
    EXPECT_EQ(f.host.call(kPlugTerminate), kPluginOK);
    f.host.params().frame = own;
    DisposeGWorld(out);
  }
}

TEST(Clip, ProxyRendersAskForLowQualityOnlyWhenSmallAndMixNoSound) {
  struct Case {
    bool proxy;
    SInt16 height;
    HYRefDVQuality quality;
    bool mixes;
  } cases[] = {
      {true, 240, kDVLowQuality, false},  {true, 259, kDVLowQuality, false},
      {true, 260, kDVHighQuality, false}, {false, 240, kDVHighQuality, true},
      {false, 260, kDVHighQuality, true},
  };
  for (const Case& c : cases) {
    // The height sets both the clip's and the output's size. Low quality needs a proxy render and
    // a height below 260: 259 gets it, 260 does not, and a full render of 240 does not either.
    Fixture f(0, 3, 16, c.height);
    f.host.params().proxyOnly = c.proxy;
    ASSERT_EQ(f.host.call(kPlugInitialize), kPluginOK);
    for (SInt32 k = 0; k < 3; ++k) ASSERT_EQ(f.frame(k), kPluginOK);
    for (const auto& r : f.host.callsOf(Callback::GetFrame))
      EXPECT_EQ(r.quality, c.quality) << c.proxy << " " << c.height;
    // Sound depends on the proxy flag alone, whatever the height: one mix for each of the three
    // frames, or none.
    EXPECT_EQ(f.host.count(Callback::MixAudio), c.mixes ? 3 : 0) << c.proxy << " " << c.height;
    f.host.call(kPlugTerminate);
  }
}

// Fades: the frames the source is blended over, with their opacities.
TEST(Clip, FadesAreClampedToTheClipAndBlendWithFallingAndRisingOpacity) {
  struct Case {
    SInt32 frameCount;
    SInt32 fadeIn;
    SInt32 fadeOut;
    std::vector<std::pair<SInt32, SInt16>> blits;  // (frame, opacity)
  };
  // Opacities are cut to whole numbers. A fade-in of f frames gives 255 * (1 - k / f), so frame 1
  // of 5 has 204, and frame 4 has 50 because the floating-point product falls just short of 51. A
  // fade-out gives 255 * (k - (count - f)) / f: with 100 frames and f = 10, frame 91 has 25.5, cut
  // to 25. Frame 90 would have 0 and is not blended.
  const Case cases[] = {
      {10, 5, 0, {{0, 255}, {1, 204}, {2, 153}, {3, 102}, {4, 50}}},
      {100,
       0,
       10,
       {{91, 25},
        {92, 50},
        {93, 76},
        {94, 102},
        {95, 127},
        {96, 153},
        {97, 178},
        {98, 204},
        {99, 229}}},
      // Both fades on a 15-frame clip: each cut to 7.
      {15,
       10,
       10,
       {{0, 255},
        {1, 218},
        {2, 182},
        {3, 145},
        {4, 109},
        {5, 72},
        {6, 36},
        {9, 36},
        {10, 72},
        {11, 109},
        {12, 145},
        {13, 182},
        {14, 218}}},
      // A fade-in longer than the clip becomes the clip.
      {15,
       20,
       0,
       {{0, 255},
        {1, 238},
        {2, 221},
        {3, 204},
        {4, 187},
        {5, 170},
        {6, 153},
        {7, 136},
        {8, 119},
        {9, 102},
        {10, 85},
        {11, 68},
        {12, 50},
        {13, 33},
        {14, 16}}},
      // A fade-out that fits stays as it is.
      {15,
       0,
       9,
       {{7, 28}, {8, 56}, {9, 85}, {10, 113}, {11, 141}, {12, 170}, {13, 198}, {14, 226}}},
  };
  for (const Case& c : cases) {
    // The start is 0 and the image tiny, as only the recorded blends matter here.
    Fixture f(0, c.frameCount, 8, 8);
    f.host.filterInfo().fadeInFrames = c.fadeIn;
    f.host.filterInfo().fadeOutFrames = c.fadeOut;
    ASSERT_EQ(f.host.call(kPlugInitialize), kPluginOK);
    std::vector<std::pair<SInt32, SInt16>> got;
    for (SInt32 k = 0; k < c.frameCount; ++k) {
      // Comparing the count before and after the request ties a blend to its frame. There may be
      // one at most, and a frame without one is left out of the list, so the comparison also
      // proves where no blend happens.
      const std::size_t before = f.host.callsOf(Callback::Blit).size();
      ASSERT_EQ(f.frame(k), kPluginOK);
      const auto blits = f.host.callsOf(Callback::Blit);
      ASSERT_LE(blits.size(), before + 1) << "frame " << k;
      if (blits.size() > before) got.emplace_back(k, blits.back().opacity);
    }
    EXPECT_EQ(got, c.blits) << c.frameCount << " frames, fades " << c.fadeIn << "/" << c.fadeOut;
    f.host.call(kPlugTerminate);
  }
}

TEST(Clip, AFadeFrameShowsTheSourceOverTheEffectAtItsOpacity) {
  Fixture f(3, 10);
  Config config;
  f.host.filterInfo().fadeInFrames = 4;
  ASSERT_EQ(f.host.call(kPlugInitialize), kPluginOK);
  // With a fade-in of 4 these are the first frame, all source; the middle one, with opacity 127;
  // and one past the fade, all effect.
  for (SInt32 k : {0, 2, 5}) {
    ASSERT_EQ(f.frame(k), kPluginOK);
    const QImage got = output(f.host);
    const QImage effect = reference(config, 3 + k, k, 10);
    const QImage source = TestHost::testFrame(3 + k, QSize(kWidth, kHeight));
    // Repeats the cut to a whole opacity: for k = 2, 255 * 0.5 = 127.5 becomes 127, and alpha is
    // 127 / 255.
    const double alpha = k < 4 ? int(255 * (1.0 - k / 4.0)) / 255.0 : 0.0;
    int worst = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const QRgb g = got.pixel(x, y), e = effect.pixel(x, y), s = source.pixel(x, y);
        const auto mix = [&](int sv, int ev) { return int(sv * alpha + ev * (1 - alpha) + 0.5); };
        worst = std::max({worst, std::abs(qRed(g) - mix(qRed(s), qRed(e))),
                          std::abs(qGreen(g) - mix(qGreen(s), qGreen(e))),
                          std::abs(qBlue(g) - mix(qBlue(s), qBlue(e)))});
        EXPECT_EQ(qAlpha(g), 255);
      }
    // Two steps per channel are allowed for rounding in the blend.
    EXPECT_LE(worst, 2) << "frame " << k;
  }
  f.host.call(kPlugTerminate);
}

TEST(Clip, FrameRequestsWithoutABlockOrBeforeTheMovieDrawNothing) {
  Fixture f(0, 5);
  f.host.params().frame->image.fill(qRgb(1, 2, 3));
  // No kPlugInitialize has been sent, so there is no clip block. The request is refused before any
  // callback is made.
  EXPECT_EQ(f.frame(0), kPluginBadParams);
  EXPECT_TRUE(f.host.calls().empty());

  f.host.params().startFrame = 2;
  ASSERT_EQ(f.host.call(kPlugInitialize), kPluginOK);
  f.host.clearCalls();
  // With the clip at 2, frame -3 is movie frame -1. The request succeeds without fetching or
  // drawing, whereas GetFrameIntoGW answers such an index with -1.
  EXPECT_EQ(f.frame(-3), kPluginOK);
  EXPECT_TRUE(f.host.calls().empty()) << "a frame before the movie was fetched";
  EXPECT_EQ(output(f.host).pixel(5, 5), qRgb(1, 2, 3));
  // A frame the movie lacks is the host's failure, passed on.
  f.host.movieFrames = 4;
  // Frame 3 is movie frame 5, and a movie of 4 frames ends at 3.
  EXPECT_EQ(f.frame(3), kPluginCantGetNeededFrame);
  f.host.call(kPlugTerminate);
}

TEST(Clip, EndingTwiceAndStartingAgainLeakNothing) {
  Fixture f;
  ASSERT_EQ(f.host.call(kPlugInitialize), kPluginOK);
  ASSERT_EQ(f.host.call(kPlugInitialize), kPluginOK);  // a fresh copy replaces the first
  // The three are the plug-in's configuration, the per-clip block and that block's copy of the
  // configuration. Had the second start not freed the first pair, there would be five.
  EXPECT_EQ(f.host.liveBlocks(), 3u);
  EXPECT_EQ(f.frame(0), kPluginOK);
  EXPECT_EQ(f.host.call(kPlugTerminate), kPluginOK);
  EXPECT_EQ(f.host.params().clientData, nullptr);
  // The first end has set clientData to null, and ending again in that state must still succeed.
  EXPECT_EQ(f.host.call(kPlugTerminate), kPluginOK);
  EXPECT_EQ(f.host.liveBlocks(), 1u);
}

TEST(Clip, AConfigurationChangeAfterTheStartDoesNotReachTheClip) {
  Fixture f(0, 4);
  // The symbol is the address of the bundle's pointer variable, so one dereference gives the
  // pointer and a second the live configuration.
  auto* live = static_cast<pluginDataPtr*>(f.host.symbol("gCoreData"));
  ASSERT_NE(live, nullptr);
  ASSERT_NE(*live, nullptr);
  Config before;
  ASSERT_EQ(f.host.call(kPlugInitialize), kPluginOK);
  (*live)->sliders[0] = -90;
  (*live)->sliders[1] = 170;
  (*live)->outside = false;
  // The live configuration changed after kPlugInitialize, but the clip renders from the copy made
  // then, so the result still matches the defaults.
  ASSERT_EQ(f.frame(2), kPluginOK);
  EXPECT_EQ(output(f.host), reference(before, 2, 2, 4));
  f.host.call(kPlugTerminate);

  // The next clip takes the changed configuration.
  Config after;
  after.data()->sliders[0] = -90;
  after.data()->sliders[1] = 170;
  after.data()->outside = false;
  ASSERT_EQ(f.host.call(kPlugInitialize), kPluginOK);
  ASSERT_EQ(f.frame(2), kPluginOK);
  EXPECT_EQ(output(f.host), reference(after, 2, 2, 4));
  // If both configurations drew the same picture, the two comparisons above could not tell them
  // apart.
  EXPECT_NE(reference(before, 2, 2, 4), reference(after, 2, 2, 4));
  f.host.call(kPlugTerminate);
}

// Each failing callback ends the frame with its own result; the fetched frame is handed back
// all the same and nothing is left alive.
struct FailureCase {
  const char* name;
  Fault fault;
  SInt32 fadeIn;  // frame 0 is a fade frame when > 0
  HYPluginResult expect;
  bool drawn;  // the output changed
  // Counts the blends asked for, including one that fails.
  int blits;
};

// GoogleTest finds this function by its name and prints a row's name in messages instead of its
// raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CallbackFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CallbackFailure, EndsTheFrameWithItsResultAndTheFrameIsReleased) {
  const FailureCase& c = GetParam();
  Fixture f(0, 4);
  f.host.filterInfo().fadeInFrames = c.fadeIn;
  ASSERT_EQ(f.host.call(kPlugInitialize), kPluginOK);
  f.host.params().frame->image.fill(qRgb(1, 2, 3));
  // The calls are cleared after the clip has begun and just before the fault is set, so the counts
  // below belong to this one frame.
  f.host.clearCalls();
  f.host.addFault(c.fault);
  EXPECT_EQ(f.frame(0), c.expect);
  // Also holds when GetFrame failed or delivered no image: the effect's path always hands the
  // frame record back, whereas GetFrameIntoGW makes no release after a failed fetch.
  EXPECT_EQ(f.host.count(Callback::ReleaseFrame), 1);
  EXPECT_EQ(f.host.count(Callback::Blit), c.blits);
  EXPECT_EQ(f.host.liveFrames(), 0u);
  // The fill colour marks an untouched output, so a different first pixel means something was
  // drawn.
  EXPECT_EQ(output(f.host).pixel(0, 0) != qRgb(1, 2, 3), c.drawn);
  // The clip goes on once the host recovers.
  f.host.clearFaults();
  EXPECT_EQ(f.frame(1), kPluginOK);
  EXPECT_EQ(f.host.call(kPlugTerminate), kPluginOK);
  EXPECT_EQ(f.host.liveBlocks(), 1u);
}

// In a fault, the first flag makes the callback deliver nothing and the second makes the delivered
// image uncopyable. A fetch that reports kPluginOK without an image still ends as
// kPluginCantGetNeededFrame. When MixAudio, ReleaseFrame or Blit fails, the effect is already in
// the output, so those rows expect it drawn.
INSTANTIATE_TEST_SUITE_P(
    EachCallback, CallbackFailure,
    ::testing::Values(
        FailureCase{"GetFrame",
                    {Callback::GetFrame, kPluginCantGetNeededFrame},
                    0,
                    kPluginCantGetNeededFrame,
                    false,
                    0},
        FailureCase{"GetFrameNoImage",
                    {Callback::GetFrame, kPluginOK, true},
                    0,
                    kPluginCantGetNeededFrame,
                    false,
                    0},
        FailureCase{"MixAudio",
                    {Callback::MixAudio, kPluginOutOfDiskSpace},
                    0,
                    kPluginOutOfDiskSpace,
                    true,
                    0},
        FailureCase{"ReleaseFrame",
                    {Callback::ReleaseFrame, kPluginTryAgainLater},
                    0,
                    kPluginTryAgainLater,
                    true,
                    0},
        FailureCase{"Blit", {Callback::Blit, kPluginFailed}, 2, kPluginFailed, true, 1},
        FailureCase{
            "BlitBeforeMixAudio", {Callback::Blit, kPluginCancel}, 2, kPluginCancel, true, 1},
        // A source the plug-in cannot copy: the effect fails, the output is left alone, and on
        // a fade frame nothing is blended over it.
        FailureCase{"UncopyableSource",
                    {Callback::GetFrame, kPluginOK, false, true},
                    0,
                    kPluginOutOfMemory,
                    false,
                    0},
        FailureCase{"UncopyableSourceOnAFade",
                    {Callback::GetFrame, kPluginOK, false, true},
                    2,
                    kPluginOutOfMemory,
                    false,
                    0}),
    [](const ::testing::TestParamInfo<FailureCase>& row) { return row.param.name; });

TEST(Clip, ARepeatedFailureReachesTheHostOnEveryFrame) {
  Fixture f(0, 3);
  ASSERT_EQ(f.host.call(kPlugInitialize), kPluginOK);
  // No number of failures is given, so the fault lasts for every frame, and each request has to
  // report it anew instead of only the first.
  f.host.addFault({Callback::MixAudio, kPluginOutOfDiskSpace});
  for (SInt32 k = 0; k < 3; ++k) EXPECT_EQ(f.frame(k), kPluginOutOfDiskSpace);
  EXPECT_EQ(f.host.count(Callback::ReleaseFrame), 3);
  f.host.call(kPlugTerminate);
}

TEST(Begin, HostFailuresReachTheHost) {
  {
    Fixture f;
    // The last two numbers are how many calls go through before the fault and how many then fail.
    // With 0 and 1 the first allocation fails, so no clip block exists and clientData stays null.
    f.host.addFault({Callback::NewPtrClear, kPluginOK, true, false, 0, 1});
    EXPECT_EQ(f.host.call(kPlugInitialize), kPluginOutOfMemory);
    EXPECT_EQ(f.host.params().clientData, nullptr);
  }
  {
    Fixture f;  // the per-clip block, but no configuration copy
    // Here one allocation succeeds and the second fails. The half-made block stays in clientData
    // despite the error, so kPlugTerminate is still needed to free it.
    f.host.addFault({Callback::NewPtrClear, kPluginOK, true, false, 1, 1});
    EXPECT_EQ(f.host.call(kPlugInitialize), kPluginOutOfMemory);
    EXPECT_NE(f.host.params().clientData, nullptr);
    EXPECT_EQ(f.host.call(kPlugTerminate), kPluginOK);
    EXPECT_EQ(f.host.liveBlocks(), 1u);
  }
  {
    Fixture f(0, 4);  // no filter record: no fades, the clip still renders
    f.host.filterInfo().fadeInFrames = 3;
    // The callback delivers no record, so there is nothing to hand back. Its failure is returned
    // from the start, yet the clip block is usable and the fade of 3 set above has no effect.
    f.host.addFault({Callback::GetFilterInfo, kPluginFailed, true});
    EXPECT_EQ(f.host.call(kPlugInitialize), kPluginFailed);
    EXPECT_EQ(f.host.count(Callback::ReleaseFilterInfo), 0);
    EXPECT_EQ(f.frame(0), kPluginOK);
    EXPECT_EQ(f.host.count(Callback::Blit), 0);
    f.host.call(kPlugTerminate);
  }
  {
    Fixture f(0, 4);  // a record with a failure: taken, handed back, the failure reported
    f.host.filterInfo().fadeInFrames = 3;
    // Unlike the case above, the record does arrive, so its fade is used: frame 0 is blended once
    // although the start reported a failure.
    f.host.addFault({Callback::GetFilterInfo, kPluginTryAgainLater});
    EXPECT_EQ(f.host.call(kPlugInitialize), kPluginTryAgainLater);
    EXPECT_EQ(f.host.count(Callback::ReleaseFilterInfo), 1);
    EXPECT_EQ(f.frame(0), kPluginOK);
    EXPECT_EQ(f.host.count(Callback::Blit), 1);
    f.host.call(kPlugTerminate);
  }
}

TEST(PlaceHolder, DrawsTheThumbFrameAndLeavesTheHostsBlockAlone) {
  Fixture f(20, 8);
  Config config;
  HYPluginParams& p = f.host.params();
  // A clip the host has begun: its block must come through the placeholder untouched.
  ASSERT_EQ(f.host.call(kPlugInitialize), kPluginOK);
  void* clientData = p.clientData;
  // The bytes of the whole structure are copied, so a pointer changed inside it would show as well
  // as a changed number.
  std::vector<char> blockBefore(static_cast<char*>(clientData),
                                static_cast<char*>(clientData) + sizeof(EffectData));
  const std::size_t blocks = f.host.liveBlocks();
  f.host.clearCalls();

  // renderFrame and bestThumbOffset differ on purpose: the placeholder must draw frame 5 of the
  // clip, movie frame 20 + 5 = 25, and leave renderFrame at 2.
  p.renderFrame = 2;
  p.getInfo.bestThumbOffset = 5;
  EXPECT_EQ(f.host.call(kPlugFilePlaceHolder), kPluginOK);
  EXPECT_EQ(p.clientData, clientData);
  EXPECT_EQ(p.renderFrame, 2);
  // The start, frame and end of the placeholder's private clip must not leave another selector or
  // clientData in the host's parameters.
  EXPECT_EQ(p.selector, kPlugFilePlaceHolder);
  EXPECT_EQ(std::memcmp(blockBefore.data(), clientData, blockBefore.size()), 0);
  // The private clip's blocks are gone again, while those of the clip already begun remain.
  EXPECT_EQ(f.host.liveBlocks(), blocks);
  const auto fetched = f.host.callsOf(Callback::GetFrame);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].frameIndex, 25);
  EXPECT_EQ(output(f.host), reference(config, 25, 5, 8));

  // The host's clip goes on with its own block.
  EXPECT_EQ(f.frame(1), kPluginOK);
  EXPECT_EQ(output(f.host), reference(config, 21, 1, 8));
  f.host.call(kPlugTerminate);
  EXPECT_EQ(f.host.liveBlocks(), 1u);
}

TEST(PlaceHolder, FailuresReachTheHostAndLeaveNoBlockBehind) {
  {
    Fixture f(0, 8);  // the rendering fails: its result, after the private block is freed
    // The start succeeds and only the fetch fails, so this error has to survive the clean-up that
    // follows it.
    f.host.addFault({Callback::GetFrame, kPluginCantGetNeededFrame});
    EXPECT_EQ(f.host.call(kPlugFilePlaceHolder), kPluginCantGetNeededFrame);
    EXPECT_EQ(f.host.params().clientData, nullptr);
    EXPECT_EQ(f.host.liveBlocks(), 1u);
    EXPECT_EQ(f.host.count(Callback::ReleaseFrame), 1);
  }
  {
    Fixture f(0, 8);  // the start fails: nothing is fetched
    f.host.addFault({Callback::NewPtrClear, kPluginOK, true, false, 0, 1});
    EXPECT_EQ(f.host.call(kPlugFilePlaceHolder), kPluginOutOfMemory);
    EXPECT_EQ(f.host.count(Callback::GetFrame), 0);
    EXPECT_EQ(f.host.liveBlocks(), 1u);
  }
  {
    Fixture f(0, 8);  // the start fails half way: the half-made block goes too
    // The first allocation succeeds and the second fails. The host never got this block, so it
    // cannot end the clip itself; the placeholder has to free it before returning, and no
    // kPlugTerminate is sent here.
    f.host.addFault({Callback::NewPtrClear, kPluginOK, true, false, 1, 1});
    EXPECT_EQ(f.host.call(kPlugFilePlaceHolder), kPluginOutOfMemory);
    EXPECT_EQ(f.host.count(Callback::GetFrame), 0);
    EXPECT_EQ(f.host.liveBlocks(), 1u);
  }
}

}  // namespace
