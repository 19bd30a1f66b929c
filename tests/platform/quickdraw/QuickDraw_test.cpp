#include "quickdraw/QuickDraw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quickdraw/GrafPortPrivate.h"
#include "resources/MacMemory.h"

namespace {

constexpr UInt32 kWhite = 0xFFFFFFFF;
constexpr UInt32 kBlack = 0xFF000000;
constexpr UInt32 kRed = 0xFFFF0000;
constexpr UInt32 kBlue = 0xFF0000FF;

const RGBColor kRedColor{0xFFFF, 0, 0};
const RGBColor kBlueColor{0, 0, 0xFFFF};
const RGBColor kWhiteColor{0xFFFF, 0xFFFF, 0xFFFF};
const RGBColor kBlackColor{0, 0, 0};

// An offscreen image that goes away with the test.
class World {
 public:
  explicit World(Rect bounds) { EXPECT_EQ(NewGWorld(&m_gw, 32, &bounds, nil, nil, 0), noErr); }
  ~World() { DisposeGWorld(m_gw); }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  GWorldPtr gw() const { return m_gw; }
  Rect bounds() const {
    Rect r;
    GetPortBounds(m_gw, &r);
    return r;
  }
  // Pixel at port coordinates (h, v).
  UInt32& at(int h, int v) const {
    PixMapHandle pm = GetGWorldPixMap(m_gw);
    Rect b = bounds();
    char* base = GetPixBaseAddr(pm);
    return reinterpret_cast<UInt32*>(base + (v - b.top) * GetPixRowBytes(pm))[h - b.left];
  }
  void fill(UInt32 value) const {
    Rect b = bounds();
    for (int v = b.top; v < b.bottom; ++v)
      for (int h = b.left; h < b.right; ++h) at(h, v) = value;
  }
  // Rows of the picture, one character per pixel: '#' for value, '.' for anything else.
  std::vector<std::string> picture(UInt32 value) const {
    Rect b = bounds();
    std::vector<std::string> rows;
    for (int v = b.top; v < b.bottom; ++v) {
      std::string row;
      for (int h = b.left; h < b.right; ++h) row += at(h, v) == value ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }

 private:
  GWorldPtr m_gw = nullptr;
};

// Makes a port current for the scope.
class Current {
 public:
  explicit Current(CGrafPtr port) {
    GetGWorld(&m_port, &m_device);
    SetGWorld(port, nil);
  }
  ~Current() { SetGWorld(m_port, m_device); }
  Current(const Current&) = delete;
  Current& operator=(const Current&) = delete;

 private:
  CGrafPtr m_port = nullptr;
  GDHandle m_device = nullptr;
};

Rect makeRect(SInt16 top, SInt16 left, SInt16 bottom, SInt16 right) {
  return Rect{top, left, bottom, right};
}

bool sameRect(const Rect& a, const Rect& b) { return EqualRect(&a, &b); }

TEST(NewGWorld, MakesAnImageOfTheBoundsWithItsOrigin) {
  World w(makeRect(10, 20, 40, 70));
  ASSERT_NE(w.gw(), nullptr);
  EXPECT_TRUE(sameRect(w.bounds(), makeRect(10, 20, 40, 70)));
  PixMapHandle pm = GetGWorldPixMap(w.gw());
  Rect pixBounds;
  GetPixBounds(pm, &pixBounds);
  EXPECT_TRUE(sameRect(pixBounds, w.bounds()));
  EXPECT_GE(GetPixRowBytes(pm), 50 * 4);
  EXPECT_NE(GetPixBaseAddr(pm), nullptr);
  // The corners of the bounds are addressable pixels.
  w.at(20, 10) = kRed;
  w.at(69, 39) = kBlue;
  EXPECT_EQ(w.at(20, 10), kRed);
  EXPECT_EQ(w.at(69, 39), kBlue);
}

TEST(NewGWorld, ReportsFailureWithoutAnImage) {
  struct Case {
    const char* what;
    Rect bounds;
    SInt16 depth;
    QDErr expected;
  } cases[] = {
      {"empty", makeRect(0, 0, 0, 10), 32, paramErr},
      {"negative height", makeRect(10, 0, 0, 10), 32, paramErr},
      {"negative width", makeRect(0, 10, 10, 0), 32, paramErr},
      {"16-bit pixels", makeRect(0, 0, 10, 10), 16, paramErr},
      {"too many pixels", makeRect(-32768, -32768, 32767, 32767), 32, memFullErr},
      {"too many pixels at 32767 a side", makeRect(0, 0, 32767, 32767), 32, memFullErr},
  };
  for (const Case& c : cases) {
    int sentinel = 0;
    GWorldPtr gw = reinterpret_cast<GWorldPtr>(&sentinel);  // must be overwritten with nil
    EXPECT_EQ(NewGWorld(&gw, c.depth, &c.bounds, nil, nil, 0), c.expected) << c.what;
    EXPECT_EQ(gw, nullptr) << c.what;
  }
  Rect ok = makeRect(0, 0, 4, 4);
  EXPECT_EQ(NewGWorld(nullptr, 32, &ok, nil, nil, 0), paramErr);
  GWorldPtr gw = nullptr;
  EXPECT_EQ(NewGWorld(&gw, 32, nullptr, nil, nil, 0), paramErr);
  EXPECT_EQ(NewGWorld(&gw, 0, &ok, nil, nil, 0), noErr);  // depth 0: the deepest there is
  DisposeGWorld(gw);
}

// Caller's memory of w x h pixels, rowPixels apart, every word set to fill.
std::vector<UInt32> memoryOf(int rowPixels, int h, UInt32 fill) {
  return std::vector<UInt32>(std::size_t(rowPixels) * std::size_t(h), fill);
}

// Frame-sized images take the memory of one disposed of before them, and no more of it is
// kept than was in use at once lately: after a few images at once, a run of one at a time
// leaves one block.
TEST(NewGWorld, KeepsTheMemoryOfLargeImagesOnlyAsFarAsItIsUsed) {
  namespace qd = tessivane::platform::quickdraw;
  const Rect frame{0, 0, 480, 720};
  auto pixelsOf = [](const World& w) { return GetPixBaseAddr(GetGWorldPixMap(w.gw())); };
  const void* first = nullptr;
  {
    World a(frame);
    first = pixelsOf(a);
  }
  {
    World b(frame);
    EXPECT_EQ(pixelsOf(b), first);
  }
  { World x(frame), y(frame), z(frame); }
  EXPECT_EQ(qd::keptPixelBlocks(), 3u);
  for (int i = 0; i < 40; ++i) World one(frame);
  EXPECT_EQ(qd::keptPixelBlocks(), 1u);
  // Small images do not take part.
  { World small(Rect{0, 0, 16, 16}); }
  EXPECT_EQ(qd::keptPixelBlocks(), 1u);
}

// Two instances on two threads lend one host frame to be read: each thread's bitmap context
// over that memory finds its own port, never the other thread's, which that thread may be
// disposing of meanwhile.
TEST(LentPixels, AreFoundOnlyByTheThreadTheyWereLentTo) {
  namespace qd = tessivane::platform::quickdraw;
  const Rect bounds{0, 0, 4, 8};
  std::vector<UInt32> frame(32, kBlue);
  const auto* memory = reinterpret_cast<const uchar*>(frame.data());
  GWorldPtr mine = qd::createPortReading(bounds, memory, 32);
  ASSERT_NE(mine, nil);
  const void* lent = GetPixBaseAddr(GetGWorldPixMap(mine));
  ASSERT_EQ(lent, memory);
  GWorldPtr theirs = nil;
  std::thread([&] {
    theirs = qd::createPortReading(bounds, memory, 32);
    EXPECT_EQ(GetPixBaseAddr(GetGWorldPixMap(theirs)), lent);
    EXPECT_EQ(qd::portForPixels(lent), theirs);
  }).join();
  EXPECT_EQ(qd::portForPixels(lent), mine);
  QPoint at;
  EXPECT_EQ(qd::portHolding(static_cast<const uchar*>(lent) + 32 + 8, at), mine);
  EXPECT_EQ(at, QPoint(2, 1));
  DisposeGWorld(theirs);
  EXPECT_EQ(qd::portForPixels(lent), mine);
  DisposeGWorld(mine);
  EXPECT_EQ(qd::portForPixels(lent), nullptr);
}

// The address GetPixBaseAddr lent stops naming the port once its memory moves (drawn into
// while a snapshot shares it, or its image replaced), so that memory given back and taken by
// another image is never taken for this port's.
TEST(LentPixels, AreForgottenWhenThePortsMemoryMoves) {
  namespace qd = tessivane::platform::quickdraw;
  World w(Rect{0, 0, 4, 4});
  const void* lent = GetPixBaseAddr(GetGWorldPixMap(w.gw()));
  ASSERT_EQ(qd::portForPixels(lent), w.gw());
  QImage snapshot = w.gw()->image;  // shares the pixels
  qd::writablePixels(w.gw());
  EXPECT_NE(w.gw()->image.constBits(), lent);
  EXPECT_EQ(qd::portForPixels(lent), nullptr);
  EXPECT_EQ(snapshot.constBits(), lent);
  const void* again = GetPixBaseAddr(GetGWorldPixMap(w.gw()));
  EXPECT_EQ(qd::portForPixels(again), w.gw());
  const QImage old = qd::replaceImage(w.gw(), QImage(4, 4, QImage::Format_ARGB32_Premultiplied));
  EXPECT_EQ(old.constBits(), again);
  EXPECT_EQ(qd::portForPixels(again), nullptr);
}

// Memory set aside for a renderer's images: while it is in use on a thread, images of its sizes
// take it there, as many at once as it holds, and give it back when they go; other threads and
// other sizes do not touch it; a reserve that goes while one of its images lives leaves the
// image whole.
TEST(PixelReserve, GivesItsBlocksToImagesOfItsSizesOnItsThread) {
  namespace qd = tessivane::platform::quickdraw;
  const Rect frame{0, 0, 480, 720}, small{0, 0, 8, 8}, other{0, 0, 8, 9};
  auto pixelsOf = [](const World& w) { return GetPixBaseAddr(GetGWorldPixMap(w.gw())); };
  auto reserve = std::make_unique<qd::PixelReserve>();
  EXPECT_FALSE(reserve->reserve({QSize(720, 480), QSize(40000, 8)}));
  EXPECT_FALSE(reserve->reserve({QSize(32767, 32767)}));  // more than one image may hold
  ASSERT_TRUE(reserve->reserve({QSize(720, 480), QSize(8, 8)}));
  const void* big = nullptr;
  const void* little = nullptr;
  {
    const qd::PixelReserve::Use use(*reserve);
    World a(frame), b(small), c(other);
    big = pixelsOf(a);
    little = pixelsOf(b);
    World second(frame);  // one block of the size: this one is made as ever
    EXPECT_NE(pixelsOf(second), big);
  }
  std::thread([&] {
    World elsewhere(frame);
    EXPECT_NE(pixelsOf(elsewhere), big);
  }).join();
  {
    World unused(frame);  // not in use on this thread
    EXPECT_NE(pixelsOf(unused), big);
  }
  auto kept = std::make_unique<World>(small);
  {
    const qd::PixelReserve::Use use(*reserve);
    World a(frame);
    EXPECT_EQ(pixelsOf(a), big);
    kept = std::make_unique<World>(small);
    EXPECT_EQ(pixelsOf(*kept), little);
    // Set aside anew while its images live: they stay whole.
    ASSERT_TRUE(reserve->reserve({QSize(720, 480)}));
  }
  reserve.reset();
  std::fill_n(reinterpret_cast<UInt32*>(GetPixBaseAddr(GetGWorldPixMap(kept->gw()))), 64, kRed);
  EXPECT_EQ(kept->at(7, 7), kRed);
  kept.reset();
}

TEST(NewGWorldFromPtr, DrawsIntoTheCallersMemoryAndLeavesItWhenDisposed) {
  // Rows longer than the picture: the words past each row's end are not the port's.
  constexpr int kW = 5, kH = 3, kRow = 8;
  std::vector<UInt32> memory = memoryOf(kRow, kH, kWhite);
  Rect r = makeRect(0, 0, kH, kW);
  GWorldPtr gw = nullptr;
  ASSERT_EQ(NewGWorldFromPtr(&gw, k32BGRAPixelFormat, &r, nil, nil, 0,
                             reinterpret_cast<Ptr>(memory.data()), kRow * 4),
            noErr);
  PixMapHandle pm = GetGWorldPixMap(gw);
  EXPECT_EQ(reinterpret_cast<UInt32*>(GetPixBaseAddr(pm)), memory.data());
  EXPECT_EQ(GetPixRowBytes(pm), kRow * 4);
  {
    Current cur(gw);
    RGBForeColor(&kRedColor);
    Rect middle = makeRect(1, 1, 2, 4);
    PaintRect(&middle);
  }
  // From another port, and into another one over caller's memory.
  std::vector<UInt32> copy = memoryOf(kW, kH, 0);
  GWorldPtr to = nullptr;
  ASSERT_EQ(NewGWorldFromPtr(&to, k32BGRAPixelFormat, &r, nil, nil, 0,
                             reinterpret_cast<Ptr>(copy.data()), kW * 4),
            noErr);
  CopyBits(GetPortBitMapForCopyBits(gw), GetPortBitMapForCopyBits(to), &r, &r, srcCopy, nil);
  DisposeGWorld(to);
  DisposeGWorld(gw);

  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kRow; ++x) {
      const bool painted = y == 1 && x >= 1 && x < 4;
      EXPECT_EQ(memory[std::size_t(y * kRow + x)], painted ? kRed : kWhite) << x << "," << y;
      if (x < kW) {
        EXPECT_EQ(copy[std::size_t(y * kW + x)], painted ? kRed : kWhite) << x << "," << y;
      }
    }
}

TEST(NewGWorldFromPtr, RefusesMemoryItCannotDrawInto) {
  std::vector<UInt32> memory = memoryOf(8, 4, kWhite);
  Ptr base = reinterpret_cast<Ptr>(memory.data());
  const Rect ok = makeRect(0, 0, 4, 8);
  struct Case {
    const char* what;
    OSType format;
    Rect bounds;
    Ptr buffer;
    SInt32 rowBytes;
  } cases[] = {
      {"bytes A, R, G, B", k32ARGBPixelFormat, ok, base, 32},
      {"empty bounds", k32BGRAPixelFormat, makeRect(0, 0, 0, 8), base, 32},
      {"no memory", k32BGRAPixelFormat, ok, nullptr, 32},
      {"rows shorter than the picture", k32BGRAPixelFormat, ok, base, 28},
      {"rows not of whole pixels", k32BGRAPixelFormat, makeRect(0, 0, 4, 7), base, 30},
      {"pixels not on word boundaries", k32BGRAPixelFormat, makeRect(0, 0, 3, 7), base + 2, 32},
  };
  for (const Case& c : cases) {
    int sentinel = 0;
    GWorldPtr gw = reinterpret_cast<GWorldPtr>(&sentinel);
    EXPECT_EQ(NewGWorldFromPtr(&gw, c.format, &c.bounds, nil, nil, 0, c.buffer, c.rowBytes),
              paramErr)
        << c.what;
    EXPECT_EQ(gw, nullptr) << c.what;
  }
  EXPECT_EQ(NewGWorldFromPtr(nullptr, k32BGRAPixelFormat, &ok, nil, nil, 0, base, 32), paramErr);
  EXPECT_EQ(memory, memoryOf(8, 4, kWhite));
}

TEST(DisposeGWorld, TellsTheOwnerFirstAndForgetsTheCurrentTarget) {
  Rect r = makeRect(0, 0, 4, 4);
  GWorldPtr gw = nullptr;
  ASSERT_EQ(NewGWorld(&gw, 32, &r, nil, nil, 0), noErr);
  int told = 0;
  gw->onDispose = [&] { ++told; };
  SetGWorld(gw, nil);
  DisposeGWorld(gw);
  EXPECT_EQ(told, 1);
  CGrafPtr port = reinterpret_cast<CGrafPtr>(&r);
  GetGWorld(&port, nullptr);
  EXPECT_EQ(port, nullptr);
  DisposeGWorld(nullptr);  // nothing to do
}

TEST(PixelLocks, KeepAndRestoreTheirState) {
  World w(makeRect(0, 0, 2, 2));
  PixMapHandle pm = GetGWorldPixMap(w.gw());
  ASSERT_NE(pm, nullptr);
  Ptr base = GetPixBaseAddr(pm);
  GWorldFlags saved = GetPixelsState(pm);
  EXPECT_TRUE(saved & pixelsLocked);  // always locked from the start
  UnlockPixels(pm);
  EXPECT_FALSE(GetPixelsState(pm) & pixelsLocked);
  EXPECT_TRUE(LockPixels(pm));
  SetPixelsState(pm, saved);
  EXPECT_EQ(GetPixelsState(pm), saved);
  EXPECT_EQ(GetPixBaseAddr(pm), base);  // pixels never move for locking
  // The pixel map is a handle whose state can be kept and restored like any other.
  Handle h = reinterpret_cast<Handle>(pm);
  SInt8 hs = HGetState(h);
  MoveHHi(h);
  HLock(h);
  EXPECT_TRUE(HGetState(h) & 0x80);
  HSetState(h, hs);
  EXPECT_EQ(HGetState(h), hs);
  DisposeHandle(h);  // not the Memory Manager's to free: refused, the port lives on
  EXPECT_EQ(MemError(), memWZErr);
  EXPECT_EQ(GetPixBaseAddr(pm), base);
}

TEST(CurrentTarget, IsSavedPerThreadAndStateBelongsToThePort) {
  World a(makeRect(0, 0, 2, 2));
  World b(makeRect(0, 0, 2, 2));
  {
    Current cur(a.gw());
    RGBForeColor(&kRedColor);
    RGBBackColor(&kBlueColor);
    PenMode(patXor);
    Rect clip = makeRect(0, 0, 1, 1);
    ClipRect(&clip);
    SetGWorld(b.gw(), nil);
    RGBColor c;
    GetForeColor(&c);
    EXPECT_EQ(c.red, 0);  // b has its own, default, colours
    GetBackColor(&c);
    EXPECT_EQ(c.green, 0xFFFF);
    SetPort(a.gw());
    GetForeColor(&c);
    EXPECT_EQ(c.red, 0xFFFF);
    GetBackColor(&c);
    EXPECT_EQ(c.blue, 0xFFFF);
    Rect got;
    GetClipRect(&got);
    EXPECT_TRUE(sameRect(got, clip));
    GrafPtr port = nullptr;
    GetPort(&port);
    EXPECT_EQ(port, a.gw());
    EXPECT_EQ(GetQDGlobalsThePort(), a.gw());

    CGrafPtr seen = reinterpret_cast<CGrafPtr>(&c);
    std::thread([&] { GetGWorld(&seen, nullptr); }).join();
    EXPECT_EQ(seen, nullptr);  // another thread has a target of its own
  }
  CGrafPtr after = nullptr;
  GetGWorld(&after, nullptr);
  EXPECT_NE(after, a.gw());
}

TEST(PaintRect, FillsWithTheForegroundWithinBoundsAndClip) {
  World w(makeRect(100, 200, 110, 210));  // a port whose origin is not (0, 0)
  w.fill(kWhite);
  std::vector<Rect> changed;
  w.gw()->onChanged = [&](const Rect& r) { changed.push_back(r); };
  Current cur(w.gw());
  RGBForeColor(&kRedColor);
  Rect r = makeRect(98, 208, 103, 215);  // reaches past the top and right edges
  PaintRect(&r);
  EXPECT_EQ(w.at(208, 100), kRed);
  EXPECT_EQ(w.at(209, 102), kRed);
  EXPECT_EQ(w.at(207, 102), kWhite);
  EXPECT_EQ(w.at(209, 103), kWhite);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_TRUE(sameRect(changed[0], makeRect(100, 208, 103, 210)));

  Rect clip = makeRect(105, 200, 110, 203);
  ClipRect(&clip);
  Rect all = w.bounds();
  RGBForeColor(&kBlueColor);
  PaintRect(&all);
  EXPECT_EQ(w.picture(kBlue),
            (std::vector<std::string>{"..........", "..........", "..........", "..........",
                                      "..........", "###.......", "###.......", "###.......",
                                      "###.......", "###......."}));
  EXPECT_TRUE(sameRect(changed.back(), clip));
  Rect outside = makeRect(0, 0, 10, 10);
  size_t before = changed.size();
  PaintRect(&outside);  // nothing drawn, nothing reported
  EXPECT_EQ(changed.size(), before);
}

TEST(PaintRect, FollowsThePenMode) {
  struct Case {
    const char* what;
    SInt16 mode;
    UInt32 expected;  // on a pixel that was 0xFF123456, fore red, back blue
  } cases[] = {
      {"patCopy", patCopy, kRed},
      {"patOr", patOr, kRed},
      {"srcOr", srcOr, kRed},
      {"srcCopy", srcCopy, kRed},
      {"patXor", patXor, 0xFFEDCBA9},
      {"patBic", patBic, kBlue},
      {"notPatCopy", notPatCopy, kBlue},
      {"notPatOr", notPatOr, 0xFF123456},
      {"notPatXor", notPatXor, 0xFF123456},
  };
  World w(makeRect(0, 0, 1, 1));
  Current cur(w.gw());
  RGBForeColor(&kRedColor);
  RGBBackColor(&kBlueColor);
  Rect r = w.bounds();
  for (const Case& c : cases) {
    w.at(0, 0) = 0xFF123456;
    PenMode(c.mode);
    PaintRect(&r);
    EXPECT_EQ(w.at(0, 0), c.expected) << c.what;
  }
  PenNormal();
  w.at(0, 0) = 0xFF123456;
  PaintRect(&r);
  EXPECT_EQ(w.at(0, 0), kRed);
  // Erasing and inverting ignore the pen mode; results stay opaque.
  PenMode(notPatOr);
  EraseRect(&r);
  EXPECT_EQ(w.at(0, 0), kBlue);
  w.at(0, 0) = 0x00000000;
  InvertRect(&r);
  EXPECT_EQ(w.at(0, 0), kWhite);
}

TEST(FrameRect, OutlinesInsideTheRectangleWithThePen) {
  World w(makeRect(0, 0, 6, 7));
  Current cur(w.gw());
  w.fill(kWhite);
  Rect r = makeRect(1, 1, 5, 6);
  FrameRect(&r);
  EXPECT_EQ(w.picture(kBlack), (std::vector<std::string>{".......", ".#####.", ".#...#.", ".#...#.",
                                                         ".#####.", "......."}));
  w.fill(kWhite);
  PenSize(2, 1);
  Rect all = w.bounds();
  FrameRect(&all);
  EXPECT_EQ(w.picture(kBlack), (std::vector<std::string>{"#######", "##...##", "##...##", "##...##",
                                                         "##...##", "#######"}));
  w.fill(kWhite);
  Rect narrow = makeRect(1, 1, 5, 4);  // not wider than two pens: painted whole
  FrameRect(&narrow);
  EXPECT_EQ(w.picture(kBlack), (std::vector<std::string>{".......", ".###...", ".###...", ".###...",
                                                         ".###...", "......."}));
  PenNormal();
}

TEST(FrameOval, DrawsTheOutlineOfTheInscribedEllipse) {
  World w(makeRect(0, 0, 12, 12));
  Current cur(w.gw());
  w.fill(kWhite);
  Rect r = w.bounds();
  FrameOval(&r);
  const std::vector<std::string> circle12{"....####....", "..##....##..", ".#........#.",
                                          ".#........#.", "#..........#", "#..........#",
                                          "#..........#", "#..........#", ".#........#.",
                                          ".#........#.", "..##....##..", "....####...."};
  EXPECT_EQ(w.picture(kBlack), circle12);

  // Painting fills the same shape; framing with a wider pen keeps the outer edge.
  w.fill(kWhite);
  PaintOval(&r);
  std::vector<std::string> filled = w.picture(kBlack);
  for (size_t y = 0; y < filled.size(); ++y) {
    size_t first = circle12[y].find('#');
    size_t last = circle12[y].rfind('#');
    EXPECT_EQ(filled[y], std::string(first, '.') + std::string(last - first + 1, '#') +
                             std::string(11 - last, '.'))
        << y;
  }
  // A wide oval, off the origin, keeps its symmetry and reaches every edge of its box.
  w.fill(kWhite);
  Rect wide = makeRect(3, 1, 8, 12);
  FrameOval(&wide);
  std::vector<std::string> pic = w.picture(kBlack);
  for (int y = 0; y < 12; ++y) {
    std::string row = pic[size_t(y)];
    if (y < 3 || y >= 8) {
      EXPECT_EQ(row, std::string(12, '.')) << y;
      continue;
    }
    EXPECT_EQ(row[0], '.') << y;
    std::string inner = row.substr(1);
    EXPECT_EQ(inner, std::string(inner.rbegin(), inner.rend())) << y;  // left-right mirror
    EXPECT_EQ(row, pic[size_t(3 + 7 - y)]) << y;                       // top-bottom mirror
  }
  EXPECT_EQ(pic[5][1], '#');
  EXPECT_EQ(pic[5][11], '#');
  EXPECT_NE(pic[3].find('#'), std::string::npos);
  EXPECT_EQ(pic[5][6], '.');
}

TEST(FrameOval, DrawsNestedHandlesInOrMode) {
  // Three rings, black, white, black, over grey: each visible in its own colour.
  World w(makeRect(0, 0, 12, 12));
  Current cur(w.gw());
  w.fill(0xFF808080);
  PenMode(srcOr);
  Rect r = w.bounds();
  const RGBColor colours[] = {kBlackColor, kWhiteColor, kBlackColor};
  for (const RGBColor& c : colours) {
    RGBForeColor(&c);
    FrameOval(&r);
    InsetRect(&r, 1, 1);
  }
  PenNormal();
  EXPECT_EQ(w.at(5, 0), kBlack);
  EXPECT_EQ(w.at(5, 1), kWhite);
  EXPECT_EQ(w.at(5, 2), kBlack);
  EXPECT_EQ(w.at(5, 5), 0xFF808080u);
  EXPECT_EQ(w.at(0, 0), 0xFF808080u);
}

TEST(CopyBits, CopiesPixelsBetweenPortsOfAnyOrigin) {
  World src(makeRect(0, 0, 4, 4));
  World dst(makeRect(-10, 50, -2, 58));
  for (int v = 0; v < 4; ++v)
    for (int h = 0; h < 4; ++h) src.at(h, v) = 0x00010000u * UInt32(v * 16 + h) | 0x80u;
  dst.fill(kWhite);
  std::vector<Rect> changed;
  dst.gw()->onChanged = [&](const Rect& r) { changed.push_back(r); };
  Rect from = makeRect(1, 1, 3, 4);
  Rect to = makeRect(-8, 52, -6, 55);
  CopyBits(GetPortBitMapForCopyBits(src.gw()), GetPortBitMapForCopyBits(dst.gw()), &from, &to,
           srcCopy, nil);
  for (int v = 0; v < 2; ++v)
    for (int h = 0; h < 3; ++h)
      EXPECT_EQ(dst.at(52 + h, -8 + v), src.at(1 + h, 1 + v) | kBlack) << h << "," << v;
  EXPECT_EQ(dst.at(51, -8), kWhite);
  EXPECT_EQ(dst.at(55, -7), kWhite);
  EXPECT_EQ(dst.at(52, -6), kWhite);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_TRUE(sameRect(changed[0], to));
}

TEST(CopyBits, StretchesByNearestNeighbour) {
  World src(makeRect(0, 0, 2, 3));
  const UInt32 colours[] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005, 0xFF000006};
  for (int v = 0; v < 2; ++v)
    for (int h = 0; h < 3; ++h) src.at(h, v) = colours[v * 3 + h];
  World big(makeRect(0, 0, 4, 6));
  Rect s = src.bounds();
  Rect b = big.bounds();
  CopyBits(GetPortBitMapForCopyBits(src.gw()), GetPortBitMapForCopyBits(big.gw()), &s, &b, srcCopy,
           nil);
  for (int v = 0; v < 4; ++v)
    for (int h = 0; h < 6; ++h) EXPECT_EQ(big.at(h, v), colours[(v / 2) * 3 + h / 2]) << h << v;
  // Shrinking picks the pixel under each target pixel's centre.
  World small(makeRect(0, 0, 1, 1));
  Rect one = small.bounds();
  CopyBits(GetPortBitMapForCopyBits(big.gw()), GetPortBitMapForCopyBits(small.gw()), &b, &one,
           srcCopy, nil);
  EXPECT_EQ(small.at(0, 0), colours[4]);
}

TEST(CopyBits, LeavesWhatTheSourceDoesNotCoverAndRespectsTheClip) {
  World src(makeRect(0, 0, 4, 4));
  src.fill(kRed);
  World dst(makeRect(0, 0, 6, 6));
  dst.fill(kWhite);
  Rect from = makeRect(-2, -2, 4, 4);  // the top-left third lies outside the source
  Rect to = makeRect(0, 0, 6, 6);
  CopyBits(GetPortBitMapForCopyBits(src.gw()), GetPortBitMapForCopyBits(dst.gw()), &from, &to,
           srcCopy, nil);
  EXPECT_EQ(dst.picture(kRed),
            (std::vector<std::string>{"......", "......", "..####", "..####", "..####", "..####"}));
  dst.fill(kWhite);
  Current cur(dst.gw());
  Rect clip = makeRect(0, 0, 3, 2);
  ClipRect(&clip);
  Rect whole = src.bounds();
  CopyBits(GetPortBitMapForCopyBits(src.gw()), GetPortBitMapForCopyBits(dst.gw()), &whole, &to,
           srcCopy, nil);
  EXPECT_EQ(dst.picture(kRed),
            (std::vector<std::string>{"##....", "##....", "##....", "......", "......", "......"}));
}

TEST(CopyBits, WithinOnePortReadsTheOldPixels) {
  World w(makeRect(0, 0, 1, 5));
  for (int h = 0; h < 5; ++h) w.at(h, 0) = kBlack | UInt32(h);
  Rect from = makeRect(0, 0, 1, 4);
  Rect to = makeRect(0, 1, 1, 5);
  CopyBits(GetPortBitMapForCopyBits(w.gw()), GetPortBitMapForCopyBits(w.gw()), &from, &to, srcCopy,
           nil);
  for (int h = 1; h < 5; ++h) EXPECT_EQ(w.at(h, 0), kBlack | UInt32(h - 1));
}

TEST(RectArithmetic, FollowsQuickDraw) {
  Rect r;
  SetRect(&r, 1, 2, 3, 4);  // left, top, right, bottom
  EXPECT_TRUE(sameRect(r, makeRect(2, 1, 4, 3)));
  OffsetRect(&r, 10, -5);
  EXPECT_TRUE(sameRect(r, makeRect(-3, 11, -1, 13)));

  struct InsetCase {
    Rect in;
    SInt16 dh, dv;
    Rect out;
  } insets[] = {
      {makeRect(0, 0, 10, 10), 2, 3, makeRect(3, 2, 7, 8)},
      {makeRect(5, 5, 5, 5), -6, -6, makeRect(-1, -1, 11, 11)},  // a point grown to a square
      {makeRect(0, 0, 10, 10), 5, 1, makeRect(0, 0, 0, 0)},      // shrunk to nothing
  };
  for (const InsetCase& c : insets) {
    Rect x = c.in;
    InsetRect(&x, c.dh, c.dv);
    EXPECT_TRUE(sameRect(x, c.out)) << x.top << " " << x.left << " " << x.bottom << " " << x.right;
  }

  Rect a = makeRect(0, 0, 10, 10), b = makeRect(5, 5, 20, 20), c = makeRect(10, 0, 20, 5), s;
  EXPECT_TRUE(SectRect(&a, &b, &s));
  EXPECT_TRUE(sameRect(s, makeRect(5, 5, 10, 10)));
  EXPECT_FALSE(SectRect(&a, &c, &s));  // touching edges share no pixel
  EXPECT_TRUE(sameRect(s, makeRect(0, 0, 0, 0)));
  UnionRect(&a, &c, &s);
  EXPECT_TRUE(sameRect(s, makeRect(0, 0, 20, 10)));
  EXPECT_TRUE(EmptyRect(&s) == false);
  Rect flat = makeRect(3, 0, 3, 10), back = makeRect(0, 5, 10, 4);
  EXPECT_TRUE(EmptyRect(&flat));
  EXPECT_TRUE(EmptyRect(&back));

  struct PtCase {
    SInt16 h, v;
    bool inside;
  } points[] = {{0, 0, true}, {9, 9, true}, {10, 5, false}, {5, 10, false}, {-1, 0, false}};
  for (const PtCase& p : points) {
    Point pt;
    SetPt(&pt, p.h, p.v);
    EXPECT_EQ(bool(PtInRect(pt, &a)), p.inside) << p.h << "," << p.v;
  }
  Point p1{20, 3}, p2{4, 30};  // v, h
  Pt2Rect(p1, p2, &s);
  EXPECT_TRUE(sameRect(s, makeRect(4, 3, 20, 30)));
}

}  // namespace
