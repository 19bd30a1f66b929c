#include "coregraphics/CoreGraphics.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "coregraphics/CoreGraphicsPrivate.h"
#include "quickdraw/GrafPortPrivate.h"

namespace cg = tessivane::platform::coregraphics;

namespace {

constexpr QRgb kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kYellow = 0xFFFFFF00;

// A port of w x h filled with one colour, disposed with the test.
class Port {
 public:
  Port(int w, int h, QRgb fill) {
    Rect r{0, 0, SInt16(h), SInt16(w)};
    EXPECT_EQ(NewGWorld(&m_gw, 32, &r, nil, nil, 0), noErr);
    m_gw->image.fill(fill);
  }
  ~Port() { DisposeGWorld(m_gw); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  GWorldPtr gw() const { return m_gw; }
  QRgb at(int x, int y) const { return m_gw->image.pixel(x, y); }

 private:
  GWorldPtr m_gw = nullptr;
};

// Quadrants, as they are seen on screen: red top-left, green top-right, blue bottom-left,
// yellow bottom-right.
QImage quadrants(int side) {
  QImage q(side, side, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      bool right = x >= side / 2, bottom = y >= side / 2;
      q.setPixel(x, y, bottom ? (right ? kYellow : kBlue) : (right ? kGreen : kRed));
    }
  return q;
}

bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

// A port of w x h over the caller's memory, w x h pixels without padding; nullptr on failure.
GWorldPtr portOver(std::vector<UInt32>& memory, int w, int h) {
  const Rect r{0, 0, SInt16(h), SInt16(w)};
  GWorldPtr gw = nullptr;
  EXPECT_EQ(NewGWorldFromPtr(&gw, k32BGRAPixelFormat, &r, nil, nil, 0,
                             reinterpret_cast<Ptr>(memory.data()), w * 4),
            noErr);
  return gw;
}

struct Context {
  explicit Context(GWorldPtr gw) { EXPECT_EQ(QDBeginCGContext(gw, &ref), noErr); }
  ~Context() { QDEndCGContext(nullptr, &ref); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  CGContextRef ref = nil;
};

TEST(ImageOfAPort, IsASnapshotThatLaterDrawingLeavesAlone) {
  Port port(6, 4, kRed);
  PixMapHandle pm = GetGWorldPixMap(port.gw());
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  CGContextRef bitmap =
      CGBitmapContextCreate(GetPixBaseAddr(pm), 6, 4, 8, std::size_t(GetPixRowBytes(pm)), space,
                            kCGImageAlphaPremultipliedFirst);
  ASSERT_NE(bitmap, nil);
  CGColorSpaceRelease(space);
  CGImageRef image = CGBitmapContextCreateImage(bitmap);
  CGContextRelease(bitmap);
  ASSERT_NE(image, nil);
  EXPECT_EQ(CGImageGetWidth(image), 6u);
  EXPECT_EQ(CGImageGetHeight(image), 4u);

  // Draw into the port in both ways; the image keeps the red it was taken with.
  SetGWorld(port.gw(), nil);
  RGBColor blue{0, 0, 0xFFFF};
  RGBForeColor(&blue);
  Rect all{0, 0, 4, 6};
  PaintRect(&all);
  SetGWorld(nil, nil);
  reinterpret_cast<UInt32*>(GetPixBaseAddr(pm))[1] = 0xFF00FF00;
  EXPECT_EQ(port.at(0, 0), kBlue);
  EXPECT_EQ(port.at(1, 0), kGreen);
  EXPECT_EQ(cg::pictureOf(image).pixel(0, 0), kRed);
  EXPECT_EQ(cg::pictureOf(image).pixel(1, 0), kRed);

  // Copies are references of their own to the same picture.
  CGImageRef copy = CGImageCreateCopy(image);
  ASSERT_NE(copy, nil);
  EXPECT_NE(copy, image);
  CGImageRelease(image);
  EXPECT_EQ(cg::pictureOf(copy).pixel(5, 3), kRed);
  EXPECT_EQ(CGImageRetain(copy), copy);
  CGImageRelease(copy);
  CGImageRelease(copy);
  CGImageRelease(nil);
  EXPECT_EQ(CGImageCreateCopy(nil), nil);
  EXPECT_EQ(CGImageGetWidth(nil), 0u);
}

TEST(ImageOfAPort, OverCallersMemoryIsACopyAndThePortStaysOnThatMemory) {
  std::vector<UInt32> memory(4 * 2, kRed);
  Rect r{0, 0, 2, 4};
  GWorldPtr gw = portOver(memory, 4, 2);
  ASSERT_NE(gw, nil);
  PixMapHandle pm = GetGWorldPixMap(gw);
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  CGContextRef bitmap = CGBitmapContextCreate(GetPixBaseAddr(pm), 4, 2, 8, 16, space,
                                              kCGImageAlphaPremultipliedFirst);
  CGColorSpaceRelease(space);
  ASSERT_NE(bitmap, nil);
  CGImageRef image = CGBitmapContextCreateImage(bitmap);
  CGContextRelease(bitmap);
  ASSERT_NE(image, nil);

  // Drawing after the snapshot still lands in the caller's memory, and the image keeps red.
  SetGWorld(gw, nil);
  RGBColor blue{0, 0, 0xFFFF};
  RGBForeColor(&blue);
  PaintRect(&r);
  SetGWorld(nil, nil);
  {
    Context c(gw);
    CGContextDrawImage(c.ref, CGRectMake(0, 0, 2, 2), image);  // the left half red again
  }
  EXPECT_EQ(reinterpret_cast<UInt32*>(GetPixBaseAddr(pm)), memory.data());
  EXPECT_EQ(memory, (std::vector<UInt32>{kRed, kRed, kBlue, kBlue, kRed, kRed, kBlue, kBlue}));
  EXPECT_EQ(cg::pictureOf(image).pixel(3, 1), kRed);
  CGImageRelease(image);
  DisposeGWorld(gw);
}

// A bitmap that skips alpha over a rectangle of a port's pixels gives images of that
// rectangle read as opaque: shared with the port while it is not drawn into, a snapshot all
// the same, and a copy over the caller's memory.
TEST(BitmapContext, SkippingAlphaOverPartOfAPortIsAnOpaqueSnapshot) {
  constexpr QRgb kSeeThrough = 0x40102030;
  std::vector<UInt32> memory(6 * 4, kSeeThrough);
  Rect r{0, 0, 4, 6};
  GWorldPtr callers = portOver(memory, 6, 4);
  ASSERT_NE(callers, nil);
  Port own(6, 4, kSeeThrough);
  for (GWorldPtr gw : {own.gw(), callers}) {
    PixMapHandle pm = GetGWorldPixMap(gw);
    char* base = GetPixBaseAddr(pm);
    const SInt32 rowBytes = GetPixRowBytes(pm);
    reinterpret_cast<UInt32*>(base + rowBytes)[2] = 0x00FF0000;  // (2, 1), alpha byte 0
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // Columns 1 to 4, rows 1 and 2.
    CGContextRef bitmap = CGBitmapContextCreate(base + rowBytes + 4, 4, 2, 8, std::size_t(rowBytes),
                                                space, kCGImageAlphaNoneSkipFirst);
    CGColorSpaceRelease(space);
    ASSERT_NE(bitmap, nil);
    CGImageRef image = CGBitmapContextCreateImage(bitmap);
    CGContextRelease(bitmap);
    ASSERT_NE(image, nil);
    EXPECT_EQ(CGImageGetWidth(image), 4u);
    EXPECT_EQ(CGImageGetHeight(image), 2u);
    const bool shared =
        cg::pictureOf(image).constBits() == reinterpret_cast<uchar*>(base + rowBytes + 4);
    EXPECT_EQ(shared, gw == own.gw());

    // Drawn later into the port, the port changes and the image does not.
    SetGWorld(gw, nil);
    RGBColor blue{0, 0, 0xFFFF};
    RGBForeColor(&blue);
    PaintRect(&r);
    SetGWorld(nil, nil);
    Port onto(4, 2, kBlue);
    {
      Context c(onto.gw());
      CGContextDrawImage(c.ref, CGRectMake(0, 0, 4, 2), image);
      // Turned by a whole turn, it goes the turned way: the same pixels.
      Port turned(4, 2, kBlue);
      Context t(turned.gw());
      CGContextTranslateCTM(t.ref, 2, 1);
      CGContextRotateCTM(t.ref, float(2 * M_PI));
      CGContextDrawImage(t.ref, CGRectMake(-2, -1, 4, 2), image);
      EXPECT_TRUE(near(turned.at(1, 0), 0xFFFF0000, 2));
    }
    EXPECT_EQ(onto.at(1, 0), 0xFFFF0000u);  // what was (2, 1), opaque
    EXPECT_EQ(onto.at(0, 0), kSeeThrough | 0xFF000000u);
    EXPECT_EQ(onto.at(3, 1), kSeeThrough | 0xFF000000u);
    CGImageRef copy = CGImageCreateCopy(image);
    EXPECT_EQ(cg::pictureOf(copy).pixel(1, 0), 0xFFFF0000u);
    CGImageRelease(copy);
    CGImageRelease(image);
  }
  EXPECT_EQ(memory[0], 0xFF0000FFu);  // the caller's memory was drawn into
  DisposeGWorld(callers);
}

// A host's input frame lent for reading: the turned picture is taken straight from it, and an
// image still held when the port goes keeps its pixels after the memory is gone.
TEST(BitmapContext, SkippingAlphaOverMemoryLentForReadingSharesItWhileThePortLives) {
  auto memory = std::make_unique<std::vector<UInt32>>(6 * 4, 0x40102030u);
  (*memory)[6 + 2] = 0x00FF0000;  // (2, 1), alpha byte 0
  const Rect r{0, 0, 4, 6};
  GWorldPtr lent = tessivane::platform::quickdraw::createPortReading(
      r, reinterpret_cast<const uchar*>(memory->data()), 6 * 4);
  ASSERT_NE(lent, nil);
  PixMapHandle pm = GetGWorldPixMap(lent);
  char* base = GetPixBaseAddr(pm);
  EXPECT_EQ(base, reinterpret_cast<char*>(memory->data()));  // not copied to be handed out
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  CGContextRef bitmap =
      CGBitmapContextCreate(base + 24 + 4, 4, 2, 8, 24, space, kCGImageAlphaNoneSkipFirst);
  CGColorSpaceRelease(space);
  ASSERT_NE(bitmap, nil);
  CGImageRef image = CGBitmapContextCreateImage(bitmap);
  CGContextRelease(bitmap);
  ASSERT_NE(image, nil);
  EXPECT_EQ(cg::pictureOf(image).constBits(), reinterpret_cast<uchar*>(base + 24 + 4));

  auto drawn = [&] {
    Port onto(4, 2, kBlue);
    {
      Context c(onto.gw());
      CGContextDrawImage(c.ref, CGRectMake(0, 0, 4, 2), image);
    }
    return std::vector<QRgb>{onto.at(0, 0), onto.at(1, 0), onto.at(3, 1)};
  };
  const std::vector<QRgb> expected{0xFF102030u, 0xFFFF0000u, 0xFF102030u};
  EXPECT_EQ(drawn(), expected);

  DisposeGWorld(lent);
  std::fill(memory->begin(), memory->end(), 0xFFFFFFFFu);
  memory.reset();  // the host's frame is gone
  EXPECT_EQ(drawn(), expected);
  EXPECT_EQ(CGImageGetWidth(image), 4u);
  CGImageRef copy = CGImageCreateCopy(image);
  CGImageRelease(image);
  EXPECT_EQ(cg::pictureOf(copy).pixel(1, 0), 0xFFFF0000u);
  CGImageRelease(copy);
}

// Two threads, each drawing a view of the other's port into its own at half opacity: drawing
// gives the views of its target their copies while the other thread is drawing one of them.
TEST(BitmapContext, ViewsOfEachOthersPortsDrawnOnTwoThreadsAtOnce) {
  Port ports[2] = {Port(64, 64, kRed), Port(64, 64, kBlue)};
  auto work = [&](int mine) {
    GWorldPtr from = ports[1 - mine].gw();
    for (int i = 0; i < 300; ++i) {
      PixMapHandle pm = GetGWorldPixMap(from);
      CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
      CGContextRef bitmap =
          CGBitmapContextCreate(GetPixBaseAddr(pm), 32, 32, 8, std::size_t(GetPixRowBytes(pm)),
                                space, kCGImageAlphaNoneSkipFirst);
      CGColorSpaceRelease(space);
      ASSERT_NE(bitmap, nil);
      CGImageRef view = CGBitmapContextCreateImage(bitmap);
      CGContextRelease(bitmap);
      ASSERT_NE(view, nil);
      Context c(ports[mine].gw());
      CGContextSetAlpha(c.ref, 0.5);
      CGContextDrawImage(c.ref, CGRectMake(0, 0, 64, 64), view);
      CGImageRelease(view);
    }
  };
  std::thread other(work, 1);
  work(0);
  other.join();
  EXPECT_EQ(qAlpha(ports[0].at(10, 10)), 255);
}

TEST(BitmapContext, OverCallersMemoryTakesACopy) {
  std::vector<UInt32> pixels(3 * 2, 0xFF123456);
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  CGContextRef bitmap =
      CGBitmapContextCreate(pixels.data(), 3, 2, 8, 12, space, kCGImageAlphaPremultipliedFirst);
  ASSERT_NE(bitmap, nil);
  CGImageRef image = CGBitmapContextCreateImage(bitmap);
  pixels[0] = 0;
  EXPECT_EQ(cg::pictureOf(image).pixel(0, 0), 0xFF123456u);
  // Drawing through the context lands in the caller's memory.
  QImage onePixel(1, 1, QImage::Format_ARGB32_Premultiplied);
  onePixel.fill(kRed);
  CGImageRef red = cg::createImage(onePixel);
  CGContextDrawImage(bitmap, CGRectMake(0, 0, 3, 2), red);
  CGContextRelease(bitmap);
  EXPECT_EQ(pixels[5], kRed);
  CGImageRelease(red);
  CGImageRelease(image);

  struct Bad {
    const char* what;
    std::size_t bits, rowBytes;
    CGBitmapInfo info;
  } bad[] = {{"16 bits", 16, 12, kCGImageAlphaPremultipliedFirst},
             {"rows too short", 8, 8, kCGImageAlphaPremultipliedFirst},
             {"no alpha layout", 8, 12, kCGImageAlphaNone}};
  for (const Bad& b : bad)
    EXPECT_EQ(CGBitmapContextCreate(pixels.data(), 3, 2, b.bits, b.rowBytes, space, b.info), nil)
        << b.what;
  EXPECT_EQ(CGBitmapContextCreate(pixels.data(), 3, 2, 8, 12, nil, kCGImageAlphaPremultipliedFirst),
            nil);
  CGColorSpaceRelease(space);
}

TEST(ContextOnPort, IsYUpAndDrawsImagesUpright) {
  Port port(8, 8, 0xFF000000);
  CGImageRef image = cg::createImage(quadrants(4));
  {
    Context c(port.gw());
    CGContextDrawImage(c.ref, CGRectMake(0, 0, 4, 4), image);  // the bottom-left corner
  }
  EXPECT_EQ(port.at(0, 4), kRed);
  EXPECT_EQ(port.at(3, 4), kGreen);
  EXPECT_EQ(port.at(0, 7), kBlue);
  EXPECT_EQ(port.at(3, 7), kYellow);
  EXPECT_EQ(port.at(4, 4), 0xFF000000u);
  EXPECT_EQ(port.at(0, 3), 0xFF000000u);
  CGImageRelease(image);
}

TEST(ContextOnPort, TurnsCounterClockwiseAboutTheTranslatedOrigin) {
  Port port(20, 20, 0xFF000000);
  CGImageRef image = cg::createImage(quadrants(20));
  {
    Context c(port.gw());
    CGContextSaveGState(c.ref);
    CGContextTranslateCTM(c.ref, 10, 10);
    CGContextRotateCTM(c.ref, float(M_PI / 2));
    CGContextDrawImage(c.ref, CGRectMake(-10, -10, 20, 20), image);
    CGContextRestoreGState(c.ref);
    CGContextRestoreGState(c.ref);  // nothing saved: no effect
  }
  // A quarter turn to the left: the top-right quadrant comes to the top-left.
  EXPECT_TRUE(near(port.at(5, 5), kGreen, 2));
  EXPECT_TRUE(near(port.at(5, 15), kRed, 2));
  EXPECT_TRUE(near(port.at(15, 15), kBlue, 2));
  EXPECT_TRUE(near(port.at(15, 5), kYellow, 2));
  CGImageRelease(image);
}

TEST(ContextOnPort, SmoothsTurnedEdgesAndStretchedImages) {
  Port port(40, 40, 0xFF000000);
  QImage white(20, 20, QImage::Format_ARGB32_Premultiplied);
  white.fill(0xFFFFFFFF);
  CGImageRef image = cg::createImage(white);
  {
    Context c(port.gw());
    CGContextTranslateCTM(c.ref, 20, 20);
    CGContextRotateCTM(c.ref, float(M_PI / 7));
    CGContextDrawImage(c.ref, CGRectMake(-10, -10, 20, 20), image);
  }
  int partial = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      int g = qGreen(port.at(x, y));
      if (g > 20 && g < 235) ++partial;
    }
  EXPECT_GT(partial, 20);  // an aliased edge would leave none between black and white
  CGImageRelease(image);

  // Stretching a black and a white pixel over a row gives a ramp, not two blocks.
  QImage pair(2, 1, QImage::Format_ARGB32_Premultiplied);
  pair.setPixel(0, 0, 0xFF000000);
  pair.setPixel(1, 0, 0xFFFFFFFF);
  CGImageRef ramp = cg::createImage(pair);
  Port row(20, 1, 0xFF000000);
  {
    Context c(row.gw());
    CGContextDrawImage(c.ref, CGRectMake(0, 0, 20, 1), ramp);
  }
  int previous = -1;
  for (int x = 0; x < 20; ++x) {
    EXPECT_GE(qGreen(row.at(x, 0)), previous) << x;
    previous = qGreen(row.at(x, 0));
  }
  EXPECT_GT(qGreen(row.at(10, 0)), 60);
  EXPECT_LT(qGreen(row.at(10, 0)), 195);
  CGImageRelease(ramp);
}

TEST(ContextOnPort, AppliesAlphaAndBlendModes) {
  struct Case {
    const char* what;
    CGBlendMode mode;
    CGFloat alpha;
    QRgb expected;  // grey 0x80 drawn over (0x40, 0x80, 0xC0)
  } cases[] = {
      {"normal", kCGBlendModeNormal, 1, 0xFF808080},
      {"half opacity", kCGBlendModeNormal, 0.5, 0xFF6080A0},
      {"multiply", kCGBlendModeMultiply, 1, 0xFF204060},
      {"screen", kCGBlendModeScreen, 1, 0xFFA0C0E0},
      {"darken", kCGBlendModeDarken, 1, 0xFF408080},
      {"lighten", kCGBlendModeLighten, 1, 0xFF8080C0},
      {"difference", kCGBlendModeDifference, 1, 0xFF400040},
      {"plus lighter", kCGBlendModePlusLighter, 1, 0xFFC0FFFF},
  };
  QImage grey(2, 2, QImage::Format_ARGB32_Premultiplied);
  grey.fill(0xFF808080);
  CGImageRef image = cg::createImage(grey);
  for (const Case& k : cases) {
    Port port(2, 2, 0xFF4080C0);
    {
      Context c(port.gw());
      CGContextSetAlpha(c.ref, k.alpha);
      CGContextSetBlendMode(c.ref, k.mode);
      CGContextDrawImage(c.ref, CGRectMake(0, 0, 2, 2), image);
    }
    EXPECT_TRUE(near(port.at(1, 1), k.expected, 2)) << k.what << ": " << std::hex << port.at(1, 1);
  }
  CGImageRelease(image);
}

TEST(ContextOnPort, ClearsStaysInTheClipAndTellsThePort) {
  Port port(4, 4, kRed);
  int told = 0;
  port.gw()->onChanged = [&](const Rect&) { ++told; };
  SetGWorld(port.gw(), nil);
  Rect clip{0, 0, 4, 2};  // the left half
  ClipRect(&clip);
  SetGWorld(nil, nil);
  {
    Context c(port.gw());
    CGContextClearRect(c.ref, CGRectMake(0, 0, 4, 4));
    EXPECT_EQ(told, 0);
  }
  EXPECT_EQ(told, 1);
  EXPECT_EQ(qAlpha(port.at(0, 0)), 0);
  EXPECT_EQ(qAlpha(port.at(1, 3)), 0);
  EXPECT_EQ(port.at(2, 0), kRed);
  EXPECT_EQ(port.at(3, 3), kRed);

  CGContextRef none = reinterpret_cast<CGContextRef>(&told);
  EXPECT_EQ(QDBeginCGContext(nil, &none), paramErr);
  EXPECT_EQ(none, nil);
}

}  // namespace

namespace {

// A picture that is a function of (x, y), with detail everywhere so any shifted or missed
// row between bands shows.
QImage pattern(int w, int h) {
  QImage q(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) q.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, (x ^ y) & 255));
  return q;
}

// The target as our context draws the picture turned about the target's centre, on one
// thread or on the pool.
QImage drawTurned(bool parallel, int w, int h, const QImage& picture, float radians, float alpha,
                  const Rect* clip) {
  cg::setParallelDrawing(parallel);
  Port port(w, h, kBlue);
  if (clip) port.gw()->clip = *clip;
  CGImageRef image = cg::createImage(picture);
  const float pw = float(picture.width()), ph = float(picture.height());
  {
    Context c(port.gw());
    CGContextSetAlpha(c.ref, alpha);
    CGContextTranslateCTM(c.ref, w / 2.0f, h / 2.0f);
    CGContextRotateCTM(c.ref, radians);
    CGContextDrawImage(c.ref, CGRectMake(-pw / 2, -ph / 2, pw, ph), image);
  }
  CGImageRelease(image);
  cg::setParallelDrawing(true);
  return port.gw()->image.copy();
}

// The same drawing by one QPainter with the same transform, clip and hints: what the
// context drew before it had a drawing of its own for turned pictures.
QImage paintTurned(int w, int h, const QImage& picture, float radians, float alpha,
                   const Rect* clip) {
  QImage target(w, h, QImage::Format_ARGB32_Premultiplied);
  target.fill(kBlue);
  QPainter p(&target);
  p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  if (clip)
    p.setClipRect(QRect(clip->left, clip->top, clip->right - clip->left, clip->bottom - clip->top));
  // The context's y-up space, turned about the centre, with the picture's rows downward.
  QTransform t = QTransform::fromTranslate(-picture.width() / 2.0, picture.height() / 2.0);
  t = QTransform(1, 0, 0, -1, 0, 0) * t * QTransform().rotateRadians(radians) *
      QTransform::fromTranslate(w / 2.0, h / 2.0) * QTransform(1, 0, 0, -1, 0, h);
  p.setTransform(t);
  p.setOpacity(alpha);
  p.drawImage(QPointF(0, 0), picture);
  return target;
}

struct Difference {
  int pixels = 0, worst = 0, firstX = -1, firstY = -1;
};

Difference compare(const QImage& a, const QImage& b) {
  Difference d;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (p == q) continue;
      if (!d.pixels++) {
        d.firstX = x;
        d.firstY = y;
      }
      d.worst = std::max({d.worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  return d;
}

// The vector paths this processor has, by the pixels each draws at a time; the drawing is
// left on the widest.
std::vector<int> vectorWidths() {
  std::vector<int> widths;
  for (const int w : {8, 16})
    if (cg::setDrawingWidth(w)) widths.push_back(w);
  cg::setVectorDrawing(true);
  return widths;
}

}  // namespace

// A turned picture is drawn in tiles on several threads by a drawing of the platform's own,
// which keeps to Qt's painter in its sample positions and the share of each edge pixel, with
// finer weights: the painter's are sixteenths rounded down, ours 256ths rounded. Against one
// painter most smoothed pixels differ, by a level or two and at most a sixteenth of the
// neighbours' difference, a few levels more at the edges; on one thread and on many the
// picture is the same to the bit, and so is every repeat.
TEST(CGContextDrawImage, TurnedPicturesKeepOnePaintersPicture) {
  const Rect clip{50, 30, 400, 600};
  QImage smooth(680, 450, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < smooth.height(); ++y)
    for (int x = 0; x < smooth.width(); ++x)
      smooth.setPixel(x, y,
                      qRgb(int(127 + 120 * std::sin(x * 0.05)), (y * 255) / 450,
                           int(127 + 120 * std::cos((x + y) * 0.03))));
  const QImage sharp = pattern(680, 450);
  struct Case {
    const char* what;
    const QImage* picture;
    int w, h;
    float radians, alpha;
    const Rect* clip;
    int worst;    // levels, anywhere
    int percent;  // of the pixels at most may differ
  } cases[] = {
      {"smooth, 0.3 rad", &smooth, 720, 480, 0.3f, 1.0f, nullptr, 5, 100},
      {"smooth, -2.1 rad", &smooth, 720, 480, -2.1f, 1.0f, nullptr, 5, 100},
      {"smooth, clipped", &smooth, 720, 480, 1.0f, 1.0f, &clip, 5, 100},
      // The painter smooths a quarter turn with finer weights of its own: no more than two
      // levels apart.
      {"smooth, a quarter", &smooth, 960, 540, 1.5707964f, 1.0f, nullptr, 2, 100},
      // Between neighbours far apart a weight one sixteenth off shows as up to 16 levels.
      {"sharp, 0.3 rad", &sharp, 720, 480, 0.3f, 1.0f, nullptr, 16, 100},
      {"sharp, -2.1 rad", &sharp, 720, 480, -2.1f, 1.0f, nullptr, 16, 100},
      {"sharp, half opacity", &sharp, 960, 540, 0.7853982f, 0.5f, nullptr, 0, 0},
      {"sharp, upright", &sharp, 720, 480, 0.0f, 1.0f, nullptr, 0, 0},
  };
  for (const Case& k : cases) {
    const QImage reference = paintTurned(k.w, k.h, *k.picture, k.radians, k.alpha, k.clip);
    const QImage one = drawTurned(false, k.w, k.h, *k.picture, k.radians, k.alpha, k.clip);
    const QImage pool = drawTurned(true, k.w, k.h, *k.picture, k.radians, k.alpha, k.clip);
    const Difference d = compare(reference, one);
    EXPECT_LE(d.worst, k.worst) << k.what << ", first at " << d.firstX << "," << d.firstY;
    EXPECT_LE(d.pixels, k.w * k.h * k.percent / 100) << k.what;
    EXPECT_EQ(compare(one, pool).pixels, 0) << k.what;
    EXPECT_EQ(pool, drawTurned(true, k.w, k.h, *k.picture, k.radians, k.alpha, k.clip)) << k.what;
  }
}

namespace {

// An image of a port's pixels read as opaque (their alpha bytes are zero here), as the
// renderer takes its crop.
CGImageRef opaqueImageOf(GWorldPtr gw) {
  PixMapHandle pm = GetGWorldPixMap(gw);
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  CGContextRef bitmap = CGBitmapContextCreate(
      GetPixBaseAddr(pm), std::size_t(gw->image.width()), std::size_t(gw->image.height()), 8,
      std::size_t(GetPixRowBytes(pm)), space, kCGImageAlphaNoneSkipFirst);
  CGColorSpaceRelease(space);
  CGImageRef image = CGBitmapContextCreateImage(bitmap);
  CGContextRelease(bitmap);
  return image;
}

}  // namespace

// A rectangle filled and a picture drawn over it in one context give the pixels of the fill
// painted at once and the picture after it (a flush in between paints the fill first): on one
// thread and on many, within the clip, for opaque pictures and pictures with alpha, small
// ones that leave most of the fill uncovered and upright ones.
TEST(CGContextFillRect, UnderAPictureIsTheFillAndThenThePicture) {
  constexpr int w = 200, h = 160;
  const Rect clip{20, 30, 150, 170};
  QImage translucent(150, 110, QImage::Format_ARGB32);
  for (int y = 0; y < translucent.height(); ++y)
    for (int x = 0; x < translucent.width(); ++x)
      translucent.setPixel(x, y, qRgba((x * 7) & 255, (y * 5) & 255, 90, (x + y) & 255));
  struct Case {
    const char* what;
    float radians;
    CGRect fill;
    const Rect* clip;
    int pw, ph;  // the opaque picture's size; 0 for the translucent one
  } cases[] = {
      {"whole port", 0.5f, CGRectMake(0, 0, w, h), nullptr, 180, 140},
      {"part of the port", -2.2f, CGRectMake(30, 20, 100, 90), nullptr, 180, 140},
      {"clipped", 1.1f, CGRectMake(0, 0, w, h), &clip, 180, 140},
      {"small picture", 0.9f, CGRectMake(0, 0, w, h), nullptr, 40, 30},
      {"upright", 0.0f, CGRectMake(0, 0, w, h), nullptr, 180, 140},
      {"translucent picture", 0.5f, CGRectMake(0, 0, w, h), nullptr, 0, 0},
  };
  const QRgb colour = qRgb(51, 102, 153);
  for (const Case& k : cases) {
    Port source(k.pw ? k.pw : 1, k.ph ? k.ph : 1, 0);
    source.gw()->image = pattern(source.gw()->image.width(), source.gw()->image.height());
    for (int y = 0; y < source.gw()->image.height(); ++y)
      for (int x = 0; x < source.gw()->image.width(); ++x)
        source.gw()->image.setPixel(x, y, source.at(x, y) & 0x00FFFFFFu);  // alpha bytes 0
    CGImageRef picture = k.pw ? opaqueImageOf(source.gw()) : cg::createImage(translucent);
    ASSERT_NE(picture, nil) << k.what;
    const float pw = float(CGImageGetWidth(picture)), ph = float(CGImageGetHeight(picture));
    auto draw = [&](bool parallel, bool flushBetween) {
      cg::setParallelDrawing(parallel);
      Port port(w, h, kRed);
      if (k.clip) port.gw()->clip = *k.clip;
      {
        Context c(port.gw());
        CGContextSetRGBFillColor(c.ref, 51 / 255.0, 102 / 255.0, 153 / 255.0, 1.0);
        CGContextFillRect(c.ref, k.fill);
        if (flushBetween) CGContextFlush(c.ref);
        CGContextTranslateCTM(c.ref, w / 2.0f, h / 2.0f);
        CGContextRotateCTM(c.ref, k.radians);
        CGContextDrawImage(c.ref, CGRectMake(-pw / 2, -ph / 2, pw, ph), picture);
      }
      cg::setParallelDrawing(true);
      return port.gw()->image.copy();
    };
    const QImage apart = draw(false, true);
    EXPECT_EQ(compare(apart, draw(false, false)).pixels, 0) << k.what;
    EXPECT_EQ(compare(apart, draw(true, false)).pixels, 0) << k.what;
    // The fill itself: its colour exactly inside it (the port's top-left corner is y-up's
    // top), the port's own outside it or outside the clip.
    const QRect filled(int(k.fill.origin.x), h - int(k.fill.origin.y + k.fill.size.height),
                       int(k.fill.size.width), int(k.fill.size.height));
    const QRect open = k.clip ? QRect(k.clip->left, k.clip->top, k.clip->right - k.clip->left,
                                      k.clip->bottom - k.clip->top)
                              : QRect(0, 0, w, h);
    const QPoint corner = (filled & open).topLeft();
    EXPECT_EQ(apart.pixel(corner), colour) << k.what;
    EXPECT_EQ(apart.pixel(0, 0), (filled & open).contains(0, 0) ? colour : kRed) << k.what;
    CGImageRelease(picture);
  }
}

namespace {

// A smooth picture that is a function of (x, y) alone, steep enough that a nearest-pixel or
// shifted sample is off by more than the tolerance.
QRgb smoothAt(int x, int y) {
  return qRgb(4 * x, 5 * y, int(128 + 100 * std::sin(x * 0.2) * std::cos(y * 0.25)));
}

struct Channels {
  double c[3];
};

// Bilinear in double precision, pixel centres at whole numbers plus a half, the edge pixels
// repeated beyond the picture.
template <typename Picture>
Channels bilinear(int w, int h, double u, double v, Picture at) {
  const double fx = u - 0.5, fy = v - 0.5;
  const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
  const double ax = fx - x0, ay = fy - y0;
  Channels out{};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const QRgb p = at(std::clamp(x0 + i, 0, w - 1), std::clamp(y0 + j, 0, h - 1));
      const double weight = (i ? ax : 1 - ax) * (j ? ay : 1 - ay);
      out.c[0] += weight * qRed(p);
      out.c[1] += weight * qGreen(p);
      out.c[2] += weight * qBlue(p);
    }
  return out;
}

}  // namespace

// Against an exact bilinear reference: the picture turned about the target's centre, each
// target pixel's centre mapped back into the picture. Pixels the picture covers whole are
// the reference rounded, within one level; edge pixels take the reference over the background by
// the share of the pixel the picture covers. The plain path draws the same pixels as the
// vector one.
TEST(CGContextDrawImage, TurnedPicturesAreBilinearSamplesOfThePicture) {
  constexpr int pw = 64, ph = 48, w = 96, h = 84;
  QImage picture(pw, ph, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) picture.setPixel(x, y, smoothAt(x, y));
  const double quarter = M_PI / 2;
  for (const double radians : {0.3, 1.0, -2.5, quarter, -quarter, 2 * quarter, 3 * quarter}) {
    cg::setVectorDrawing(false);
    const QImage plain = drawTurned(false, w, h, picture, float(radians), 1.0f, nullptr);
    for (const int width : vectorWidths()) {
      ASSERT_TRUE(cg::setDrawingWidth(width));
      const QImage vector = drawTurned(false, w, h, picture, float(radians), 1.0f, nullptr);
      EXPECT_EQ(compare(plain, vector).pixels, 0) << radians << ", " << width << " at a time";
    }
    cg::setVectorDrawing(true);
    const QImage drawn = drawTurned(false, w, h, picture, float(radians), 1.0f, nullptr);
    EXPECT_EQ(compare(plain, drawn).pixels, 0) << radians;
    // The angle as the context gets it, a float.
    const double a = double(float(radians)), c = std::cos(a), s = std::sin(a);
    // Target pixel (y down) to picture pixel: undo the flip, the centre and the turn.
    auto toPicture = [&](double x, double y, double& u, double& v) {
      const double X = x - w / 2.0, Y = (h - y) - h / 2.0;
      const double px = c * X + s * Y, py = -s * X + c * Y;
      u = px + pw / 2.0;
      v = ph / 2.0 - py;
    };
    int interior = 0, worstInterior = 0, worstEdge = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Share of the pixel inside the picture, from a grid of 16 x 16 points.
        int inside = 0;
        for (int j = 0; j < 16; ++j)
          for (int i = 0; i < 16; ++i) {
            double u, v;
            toPicture(x + (i + 0.5) / 16, y + (j + 0.5) / 16, u, v);
            inside += u >= 0 && u <= pw && v >= 0 && v <= ph;
          }
        const double cover = inside / 256.0;
        double u, v;
        toPicture(x + 0.5, y + 0.5, u, v);
        const Channels ref = bilinear(pw, ph, u, v, smoothAt);
        const QRgb got = drawn.pixel(x, y);
        const int channels[3] = {qRed(got), qGreen(got), qBlue(got)};
        const int background[3] = {qRed(kBlue), qGreen(kBlue), qBlue(kBlue)};
        for (int k = 0; k < 3; ++k) {
          const double expected = cover * ref.c[k] + (1 - cover) * background[k];
          const int off = int(std::ceil(std::abs(channels[k] - expected)));
          if (inside == 256)
            worstInterior = std::max(worstInterior, off);
          else
            worstEdge = std::max(worstEdge, off);
        }
        interior += inside == 256;
      }
    EXPECT_GT(interior, pw * ph / 2) << radians;
    EXPECT_LE(worstInterior, 1) << radians;
    // A grid of 256 points gives the share within about one per cent of the true area.
    EXPECT_LE(worstEdge, 6) << radians;
  }
}

namespace {

// Black and white squares of four pixels: most samples fall between neighbours 255 levels
// apart, where a weight a little off shows most.
QRgb checkerAt(int x, int y) { return (x / 4 + y / 4) % 2 ? 0xFFFFFFFF : 0xFF000000; }

// The pixels the picture covers whole against exact bilinear samples at their centres, over
// the colour channels: peak signal to noise in dB, and the mean error in levels.
struct Fidelity {
  double psnr, meanError;
  int pixels;
};

Fidelity againstBilinear(const QImage& drawn, int pw, int ph, double radians) {
  const int w = drawn.width(), h = drawn.height();
  const double a = double(float(radians)), c = std::cos(a), s = std::sin(a);
  auto toPicture = [&](double x, double y, double& u, double& v) {
    const double X = x - w / 2.0, Y = (h - y) - h / 2.0;
    u = c * X + s * Y + pw / 2.0;
    v = ph / 2.0 - (-s * X + c * Y);
  };
  double squared = 0, sum = 0;
  int pixels = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The picture is convex: it covers the pixel if it holds the pixel's corners.
      bool inside = true;
      for (int corner = 0; corner < 4 && inside; ++corner) {
        double u, v;
        toPicture(x + corner % 2, y + corner / 2, u, v);
        inside = u >= 0 && u <= pw && v >= 0 && v <= ph;
      }
      if (!inside) continue;
      double u, v;
      toPicture(x + 0.5, y + 0.5, u, v);
      const Channels ref = bilinear(pw, ph, u, v, checkerAt);
      const QRgb got = drawn.pixel(x, y);
      const int channels[3] = {qRed(got), qGreen(got), qBlue(got)};
      for (int k = 0; k < 3; ++k) {
        const double off = channels[k] - ref.c[k];
        squared += off * off;
        sum += off;
      }
      ++pixels;
    }
  const double mse = squared / (3.0 * pixels);
  return {10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12)), sum / (3.0 * pixels), pixels};
}

}  // namespace

// A sharp picture turned: inside it, the drawing is as close to exact bilinear samples as
// libavfilter's rotate (at least 56 dB) and neither darker nor lighter on average, on the plain
// and the vector path alike; a long picture whose rows cross many tiles keeps its positions
// along them.
TEST(CGContextDrawImage, TurnedSharpPicturesKeepToExactBilinearSamples) {
  struct Case {
    int pw, ph, w, h;
    double degrees;
  } cases[] = {
      {160, 120, 220, 220, 45},  {160, 120, 200, 160, 10},  {160, 120, 200, 180, -33},
      {160, 120, 200, 190, 100}, {1400, 60, 1400, 320, 10},
  };
  for (const Case& k : cases) {
    QImage picture(k.pw, k.ph, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < k.ph; ++y)
      for (int x = 0; x < k.pw; ++x) picture.setPixel(x, y, checkerAt(x, y));
    const double radians = k.degrees * M_PI / 180;
    cg::setVectorDrawing(false);
    const QImage plain = drawTurned(false, k.w, k.h, picture, float(radians), 1.0f, nullptr);
    for (const int width : vectorWidths()) {
      ASSERT_TRUE(cg::setDrawingWidth(width));
      const QImage vector = drawTurned(true, k.w, k.h, picture, float(radians), 1.0f, nullptr);
      EXPECT_EQ(compare(plain, vector).pixels, 0) << k.degrees << ", " << width << " at a time";
    }
    cg::setVectorDrawing(true);
    const QImage drawn = drawTurned(true, k.w, k.h, picture, float(radians), 1.0f, nullptr);
    EXPECT_EQ(compare(plain, drawn).pixels, 0) << k.degrees;
    const Fidelity f = againstBilinear(drawn, k.pw, k.ph, radians);
    EXPECT_GT(f.pixels, k.pw * k.ph / 2) << k.degrees;
    EXPECT_GE(f.psnr, 56.0) << k.pw << "x" << k.ph << " at " << k.degrees;
    EXPECT_LE(std::abs(f.meanError), 0.05) << k.pw << "x" << k.ph << " at " << k.degrees;
  }
}

// The turned drawing writes runs of eight or sixteen pixels straight into the port and reads
// pairs of neighbours from the picture: on every path, over ports of every width modulo
// sixteen, under pictures larger and smaller than the port, opaque and translucent, no word
// before or after the port's memory changes, the picture (its own memory, no more) is read
// within its pixels (the sanitizers see a read beyond it), and the port holds the plain
// path's pixels.
TEST(CGContextDrawImage, TurnedPicturesTouchNothingOutsideThePort) {
  constexpr UInt32 kGuard = 0xDEADBEEF;
  constexpr std::size_t kGuardWords = 64;
  std::vector<int> paths{1};
  for (const int width : vectorWidths()) paths.push_back(width);
  for (const int w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 31, 33, 47, 66})
    for (const int h : {1, 3, 8, 17})
      for (const bool larger : {true, false})
        for (const bool translucent : {false, true}) {
          const int pw = larger ? w + 9 : std::max(1, w / 2),
                    ph = larger ? h + 5 : std::max(1, h / 2);
          std::vector<uchar> pixels(std::size_t(pw) * std::size_t(ph) * 4);
          QImage picture(pixels.data(), pw, ph, pw * 4, QImage::Format_ARGB32_Premultiplied);
          for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
              picture.setPixel(x, y,
                               translucent ? qPremultiply(qRgba(x * 9, y * 13, (x ^ y) * 5,
                                                                64 + (x + y) * 40 % 192))
                                           : qRgb(x * 9, y * 13, (x ^ y) * 5));
          CGImageRef image = cg::createImage(picture);
          for (const float radians : {0.3f, -2.1f, 1.0f}) {
            const std::size_t size = std::size_t(w) * std::size_t(h);
            std::vector<UInt32> plain;
            for (const int path : paths) {
              ASSERT_TRUE(cg::setDrawingWidth(path));
              std::vector<UInt32> memory(size + 2 * kGuardWords, kGuard);
              std::fill_n(memory.begin() + kGuardWords, size, kBlue);
              const Rect r{0, 0, SInt16(h), SInt16(w)};
              GWorldPtr gw = nullptr;
              ASSERT_EQ(NewGWorldFromPtr(&gw, k32BGRAPixelFormat, &r, nil, nil, 0,
                                         reinterpret_cast<Ptr>(memory.data() + kGuardWords), w * 4),
                        noErr);
              {
                Context c(gw);
                CGContextTranslateCTM(c.ref, w / 2.0f, h / 2.0f);
                CGContextRotateCTM(c.ref, radians);
                CGContextDrawImage(c.ref, CGRectMake(-pw / 2.0f, -ph / 2.0f, float(pw), float(ph)),
                                   image);
              }
              DisposeGWorld(gw);
              int touched = 0, drawn = 0;
              for (std::size_t i = 0; i < memory.size(); ++i) {
                if (i < kGuardWords || i >= kGuardWords + size)
                  touched += memory[i] != kGuard;
                else
                  drawn += memory[i] != kBlue;
              }
              const std::vector<UInt32> port(memory.begin() + kGuardWords,
                                             memory.begin() + std::ptrdiff_t(kGuardWords + size));
              if (plain.empty()) plain = port;
              EXPECT_EQ(touched, 0) << w << " x " << h << " under " << pw << " x " << ph << " at "
                                    << radians << ", " << path << " at a time";
              EXPECT_GT(drawn, 0) << w << " x " << h << " under " << pw << " x " << ph << ", "
                                  << path << " at a time";
              EXPECT_EQ(port, plain) << w << " x " << h << " under " << pw << " x " << ph
                                     << (translucent ? " translucent" : "") << " at " << radians
                                     << ", " << path << " at a time";
            }
          }
          CGImageRelease(image);
        }
  cg::setVectorDrawing(true);
}
