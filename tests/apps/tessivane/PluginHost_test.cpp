// The host's clip session on the real bundle, through the in-memory host: every way out of a
// clip ends it, so the plug-in's clip block never outlives the clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Media.h"
#include "PluginHost.h"
#include "TestHost.h"
#include "quickdraw/GrafPortPrivate.h"
#include "quickdraw/QuickDraw.h"
#include "support/Guarded.h"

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

// A host and two images of one pixel to blit between.
struct OnePixel {
  OnePixel() {
    SetRect(&one, 0, 0, 1, 1);
    EXPECT_EQ(NewGWorld(&src, 32, &one, nil, nil, 0), noErr);
    EXPECT_EQ(NewGWorld(&dst, 32, &one, nil, nil, 0), noErr);
  }
  ~OnePixel() {
    DisposeGWorld(src);
    DisposeGWorld(dst);
  }
  TestHost host;
  Rect one;
  GWorldPtr src = nil, dst = nil;
};

// A fade lays the source over the result at opacity/255: for each opacity, each channel is
// the exact weighted mean, correctly rounded (white over black is the opacity itself).
TEST(PluginHostBlit, WeighsTheSourceByOpacityOver255) {
  OnePixel f;
  ASSERT_TRUE(f.src && f.dst);
  auto& [host, one, src, dst] = f;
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
}

// Premultiplied source over destination at opacity op/255, each channel rounded to nearest and
// at most 255 (a colour above its alpha adds more than there is room for).
std::uint32_t over(std::uint32_t s, std::uint32_t d, int op) {
  const double keep = 1.0 - double(s >> 24) * op / (255.0 * 255.0);
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double v = double((s >> shift) & 0xFF) * op / 255.0 + double((d >> shift) & 0xFF) * keep;
    out |= std::uint32_t(std::min(255.0, std::floor(v + 0.5))) << shift;
  }
  return out;
}

// A plug-in that writes its words without alpha (0x00RRGGBB) gives a source whose colour is
// above its alpha: each channel of the sum stops at 255, none spills into the next.
TEST(PluginHostBlit, ChannelsAboveTheirAlphaStopAtFull) {
  OnePixel f;
  ASSERT_TRUE(f.src && f.dst);
  auto& [host, one, src, dst] = f;
  for (const std::uint32_t s : {0x00FFFFFFu, 0x00FF8001u, 0x80FFFFFFu, 0x10C0F0FFu})
    for (const std::uint32_t d : {0xFFFFFFFFu, 0xFF808080u, 0x80404040u, 0x00000000u})
      for (const int op : {255, 200, 128, 1}) {
        reinterpret_cast<QRgb*>(src->image.scanLine(0))[0] = s;
        reinterpret_cast<QRgb*>(dst->image.scanLine(0))[0] = d;
        ASSERT_EQ(host.blit(GetGWorldPixMap(src), GetGWorldPixMap(dst), &one, &one, SInt16(op)),
                  kPluginOK);
        EXPECT_EQ(reinterpret_cast<const QRgb*>(dst->image.constScanLine(0))[0], over(s, d, op))
            << std::hex << s << " over " << d << std::dec << " at " << op;
      }
}

// A rectangle in image coordinates, as a port at `bounds` names it.
Rect portRect(const Rect& bounds, int left, int top, int right, int bottom) {
  return Rect{SInt16(top + bounds.top), SInt16(left + bounds.left), SInt16(bottom + bounds.top),
              SInt16(right + bounds.left)};
}

// What a blit leaves in `target` (the image of a port at `targetBounds`): each pixel inside
// `to` is the source pixel under its centre, `from` stretched over `to`, laid over it where
// that pixel is in the source; every other pixel, and all of them for an empty rectangle, as
// it was.
QImage blitted(const QImage& source, const Rect& sourceBounds, const Rect& from, QImage target,
               const Rect& targetBounds, const Rect& to, SInt16 opacity) {
  const int op = std::clamp<int>(opacity, 0, 255);
  const int fw = from.right - from.left, fh = from.bottom - from.top;
  const int tw = to.right - to.left, th = to.bottom - to.top;
  if (fw <= 0 || fh <= 0 || tw <= 0 || th <= 0 || op == 0) return target;
  for (int y = 0; y < target.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(target.scanLine(y));
    for (int x = 0; x < target.width(); ++x) {
      const int px = x + targetBounds.left, py = y + targetBounds.top;
      if (px < to.left || px >= to.right || py < to.top || py >= to.bottom) continue;
      const int sx =
          from.left - sourceBounds.left + int(std::floor((px - to.left + 0.5) * fw / tw));
      const int sy = from.top - sourceBounds.top + int(std::floor((py - to.top + 0.5) * fh / th));
      if (sx < 0 || sx >= source.width() || sy < 0 || sy >= source.height()) continue;
      row[x] = over(reinterpret_cast<const QRgb*>(source.constScanLine(sy))[sx], row[x], op);
    }
  }
  return target;
}

// A premultiplied colour for pixel n: clear, opaque and between.
QRgb colourOf(int n) {
  constexpr int kAlphas[] = {255, 0, 128, 1, 200, 255, 64};
  const int a = kAlphas[n % 7];
  auto channel = [&](int k) { return std::uint32_t((n * 53 + k * 91) % (a + 1)); };
  return std::uint32_t(a) << 24 | channel(0) << 16 | channel(1) << 8 | channel(2);
}

// The blit writes into the target's pixels in place: over targets of every width, from
// rectangles partly outside the target or the source, stretched and shrunk, within one image,
// it changes the pixels it should and no byte before, after or between the target's rows. The
// source's rows are padded with a colour no pixel has.
TEST(PluginHostBlit, DrawsOnlyInsideTheTargetImageAndItsRectangle) {
  TestHost host;
  constexpr OSType kNative =
      std::endian::native == std::endian::little ? k32BGRAPixelFormat : k32ARGBPixelFormat;
  constexpr QRgb kPadding = 0xFF00FE01u;
  std::vector<int> widths;
  for (int w = 1; w <= 17; ++w) widths.push_back(w);
  for (const int w : {31, 32, 33, 63, 64, 65}) widths.push_back(w);
  const SInt16 opacities[] = {255, 128, 1, 300, 77};
  int n = 0;
  for (const int w : widths)
    for (const int h : {1, 3, 6}) {
      // The source: about half as wide, two rows taller, at another origin, rows padded.
      const int sw = w / 2 + 3, sh = h + 2;
      const qsizetype sourceRow = sw * 4 + 8;
      std::vector<QRgb> sourcePixels(std::size_t(sourceRow / 4 * sh), kPadding);
      for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
          sourcePixels[std::size_t(y * sourceRow / 4 + x)] = colourOf(y * 131 + x + 3);
      const Rect sourceBounds{-3, 5, SInt16(sh - 3), SInt16(sw + 5)};
      const Rect targetBounds =
          w % 2 ? Rect{2, -4, SInt16(h + 2), SInt16(w - 4)} : Rect{0, 0, SInt16(h), SInt16(w)};
      struct Case {
        const char* name;
        Rect from, to;
        bool sameImage = false;
      };
      auto s = [&](int l, int t, int r, int b) { return portRect(sourceBounds, l, t, r, b); };
      auto d = [&](int l, int t, int r, int b) { return portRect(targetBounds, l, t, r, b); };
      const Case cases[] = {
          {"whole onto whole", s(0, 0, sw, sh), d(0, 0, w, h)},
          {"a piece stretched", s(1, 1, 3, 2), d(0, 0, w, h)},
          {"shrunk", s(0, 0, sw, sh), d(1, 0, 1 + std::max(1, w / 3), h)},
          {"over the left and top edges", s(0, 0, sw, sh), d(-3, -2, w / 2 + 1, h / 2 + 1)},
          {"over the right and bottom edges", s(0, 0, sw, sh), d(w / 2, h / 2, w + 4, h + 3)},
          {"around the whole target", s(0, 0, sw, sh), d(-5, -5, w + 7, h + 6)},
          {"beside the target", s(0, 0, sw, sh), d(w, 0, w + 5, h)},
          {"partly outside the source", s(-2, -1, sw + 3, sh + 2), d(0, 0, w, h)},
          {"an empty target rectangle", s(0, 0, sw, sh), d(w / 2, 0, w / 2, h)},
          {"a reversed target rectangle", s(0, 0, sw, sh), d(w, h, 0, 0)},
          {"a target rectangle reversed across", s(0, 0, sw, sh), d(w, 0, 0, h)},
          {"a reversed source rectangle", s(sw, 0, 0, sh), d(0, 0, w, h)},
          {"within the image, down and right", d(0, 0, w, h), d(1, 1, w + 1, h + 1), true},
          {"within the image, left", d(1, 0, w, h), d(0, 0, w - 1, h), true},
          {"within the image, stretched", d(0, 0, (w + 1) / 2, h), d(0, 0, w, h), true},
      };
      for (const Case& c : cases) {
        const SInt16 opacity = opacities[n++ % std::size(opacities)];
        const std::string name = std::string(c.name) + ", " + std::to_string(w) + " x " +
                                 std::to_string(h) + " at opacity " + std::to_string(opacity);
        const qsizetype targetRow = w * 4 + (n % 2 ? 0 : 12);
        tessivane::test::GuardedImage target(QSize(w, h), targetRow);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            reinterpret_cast<QRgb*>(target.row(y))[x] = colourOf(y * 71 + x * 5 + n);
        const QImage before = target.picture();
        GWorldPtr src = nil, dst = nil;
        ASSERT_EQ(NewGWorldFromPtr(&dst, kNative, &targetBounds, nil, nil, 0,
                                   reinterpret_cast<Ptr>(target.memory.data()), SInt32(targetRow)),
                  noErr);
        if (!c.sameImage) {
          ASSERT_EQ(NewGWorldFromPtr(&src, kNative, &sourceBounds, nil, nil, 0,
                                     reinterpret_cast<Ptr>(sourcePixels.data()), SInt32(sourceRow)),
                    noErr);
        }
        GWorldPtr from = c.sameImage ? dst : src;
        EXPECT_EQ(host.blit(GetGWorldPixMap(from), GetGWorldPixMap(dst), &c.from, &c.to, opacity),
                  kPluginOK)
            << name;
        if (src) DisposeGWorld(src);
        DisposeGWorld(dst);
        EXPECT_EQ(target.memory.spoiled(), 0) << name;
        EXPECT_EQ(target.paddingSpoiled(), 0) << name;
        const QImage source = c.sameImage
                                  ? before
                                  : QImage(reinterpret_cast<const uchar*>(sourcePixels.data()), sw,
                                           sh, sourceRow, QImage::Format_ARGB32_Premultiplied);
        const QImage want = blitted(source, c.sameImage ? targetBounds : sourceBounds, c.from,
                                    before, targetBounds, c.to, opacity);
        const QImage got = target.picture();
        int wrong = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            if (reinterpret_cast<const QRgb*>(got.constScanLine(y))[x] !=
                reinterpret_cast<const QRgb*>(want.constScanLine(y))[x]) {
              if (!wrong++) first = QPoint(x, y);
            }
        EXPECT_EQ(wrong, 0) << name << ", first at " << first.x() << ", " << first.y();
      }
    }
}

}  // namespace
