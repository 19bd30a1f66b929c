#include "quickdraw/QuickDraw.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "quickdraw/GrafPortPrivate.h"

namespace qd = tessivane::platform::quickdraw;

namespace {

using qd::kMaxPixelBytes;
constexpr QRgb kOpaque = 0xFF000000u;

struct CurrentTarget {
  CGrafPtr port = nullptr;
  GDHandle device = nullptr;
};
thread_local CurrentTarget t_current;

// Pixel memory handed out by GetPixBaseAddr, with its port and the thread it was lent to, so
// that a Core Graphics context made over that memory draws through the port's image. An entry
// names the port's current memory or is gone (forgetLent, whenever that memory moves or goes),
// and is answered only to the thread it was lent to: lookups never read a port, and never find
// another thread's port over the same memory (two instances lent one host frame to read).
struct LentPixels {
  const void* pixels;
  OpaqueGrafPtr* port;
  std::thread::id thread;
  qsizetype bytes, bytesPerLine;  // of the memory lent
  int width;
};
std::mutex g_lentMutex;
std::vector<LentPixels>& lentPixels() {
  static std::vector<LentPixels> lent;
  return lent;
}

void recordLent(OpaqueGrafPtr* port, const void* pixels) {
  const LentPixels lent{pixels,
                        port,
                        std::this_thread::get_id(),
                        port->image.sizeInBytes(),
                        port->image.bytesPerLine(),
                        port->image.width()};
  std::lock_guard lock(g_lentMutex);
  for (LentPixels& l : lentPixels())
    if (l.port == port) {
      l = lent;
      return;
    }
  lentPixels().push_back(lent);
}

// The port's memory moved or goes: what was lent of it is no longer the port's.
void forgetLent(const OpaqueGrafPtr* port) {
  std::lock_guard lock(g_lentMutex);
  std::erase_if(lentPixels(), [port](const LentPixels& l) { return l.port == port; });
}

// Integer rectangle in port coordinates; wider than Rect so arithmetic cannot wrap.
struct Box {
  int top, left, bottom, right;
  bool empty() const { return right <= left || bottom <= top; }
};

Box boxOf(const Rect& r) { return Box{r.top, r.left, r.bottom, r.right}; }

Box intersect(const Box& a, const Box& b) {
  return Box{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
             std::min(a.right, b.right)};
}

Rect rectOf(const Box& b) {
  return Rect{SInt16(b.top), SInt16(b.left), SInt16(b.bottom), SInt16(b.right)};
}

// The part of a port that drawing may touch: its bounds within its clip.
Box drawable(const OpaqueGrafPtr* port) {
  return intersect(boxOf(port->bounds), boxOf(port->clip));
}

QRgb opaque(const RGBColor& c) { return qd::toQRgb(c) | kOpaque; }

// What a solid pen does to a pixel under each transfer mode. The pen's pattern is always
// solid black here, so the "or" modes paint the foreground colour, the "bic" modes the
// background colour, and the inverted-pattern modes leave pixels alone (except notPatCopy,
// whose inverted pattern is all background).
enum class PenOp { kFore, kBack, kInvert, kNone };

PenOp penOp(SInt16 mode) {
  switch (mode & 7) {  // source modes act on the pen as their pattern counterparts
    case srcCopy:
    case srcOr: return PenOp::kFore;
    case srcXor: return PenOp::kInvert;
    case srcBic: return PenOp::kBack;
    case notSrcCopy: return PenOp::kBack;
    default: return PenOp::kNone;
  }
}

// A span of one row in image coordinates.
void applySpan(QRgb* row, int x0, int x1, PenOp op, QRgb fore, QRgb back) {
  switch (op) {
    case PenOp::kFore: std::fill(row + x0, row + x1, fore); break;
    case PenOp::kBack: std::fill(row + x0, row + x1, back); break;
    case PenOp::kInvert:
      for (int x = x0; x < x1; ++x) row[x] = (row[x] ^ 0x00FFFFFFu) | kOpaque;
      break;
    case PenOp::kNone: break;
  }
}

// Draws spans given in port coordinates, clipped to what the port allows; reports the
// touched area. spanOf(y, x0, x1) gives the spans of a row (up to two) and returns their count.
struct Span {
  int x0, x1;
};

// Rows [top, bottom) of a span drawing; returns the touched area.
template <typename SpansOf>
Box drawSpanRows(OpaqueGrafPtr* port, const Box& box, int top, int bottom, PenOp op,
                 SpansOf& spansOf) {
  const QRgb fore = opaque(port->foreColor);
  const QRgb back = opaque(port->backColor);
  uchar* bits = port->image.bits();
  const qsizetype bpl = port->image.bytesPerLine();
  const int ox = port->bounds.left;
  const int oy = port->bounds.top;
  Box touched{bottom, box.right, top, box.left};
  for (int y = top; y < bottom; ++y) {
    Span spans[2];
    const int n = spansOf(y, spans);
    auto* row = reinterpret_cast<QRgb*>(bits + qsizetype(y - oy) * bpl);
    for (int i = 0; i < n; ++i) {
      const int x0 = std::max(spans[i].x0, box.left);
      const int x1 = std::min(spans[i].x1, box.right);
      if (x0 >= x1) continue;
      applySpan(row, x0 - ox, x1 - ox, op, fore, back);
      touched = Box{std::min(touched.top, y), std::min(touched.left, x0),
                    std::max(touched.bottom, y + 1), std::max(touched.right, x1)};
    }
  }
  return touched;
}

Box unite(const Box& a, const Box& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return Box{std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom),
             std::max(a.right, b.right)};
}

template <typename SpansOf>
void drawSpans(OpaqueGrafPtr* port, const Box& area, PenOp op, SpansOf spansOf) {
  if (!port || port->image.isNull() || op == PenOp::kNone) return;
  const Box box = intersect(area, drawable(port));
  if (box.empty()) return;
  qd::writablePixels(port);  // here, not in the pieces
  Box touched{0, 0, 0, 0};
  const int rows = box.bottom - box.top;
  if (qint64(rows) * (box.right - box.left) < qd::kSharedPixels || rows <= qd::kPieceRows) {
    touched = drawSpanRows(port, box, box.top, box.bottom, op, spansOf);
  } else {
    const int pieces = (rows + qd::kPieceRows - 1) / qd::kPieceRows;
    std::vector<Box> each(std::size_t(pieces), Box{0, 0, 0, 0});
    qd::runShared(pieces, [&](int i) {
      const int top = box.top + i * qd::kPieceRows;
      each[std::size_t(i)] =
          drawSpanRows(port, box, top, std::min(top + qd::kPieceRows, box.bottom), op, spansOf);
    });
    for (const Box& b : each) touched = unite(touched, b);
  }
  if (!touched.empty()) qd::notifyChanged(port, rectOf(touched));
}

void fillBox(OpaqueGrafPtr* port, const Box& r, PenOp op) {
  drawSpans(port, r, op, [&](int, Span* s) {
    s[0] = Span{r.left, r.right};
    return 1;
  });
}

// The pixels of the ellipse inscribed in a box of w x h: a pixel belongs to it when its
// centre lies inside the ellipse. For row j (0-based) gives the columns [i0, i1) or false.
// Exact integer arithmetic keeps the shape symmetric about both axes.
bool ovalRow(qint64 w, qint64 h, qint64 j, qint64& i0, qint64& i1) {
  if (w <= 0 || h <= 0 || j < 0 || j >= h) return false;
  __extension__ typedef __int128 Wide;
  // Pixel centre (i + 0.5, j + 0.5) against centre (w/2, h/2) in doubled units:
  // u = 2i + 1 - w, v = 2j + 1 - h; inside when u^2 h^2 + v^2 w^2 <= w^2 h^2.
  const qint64 v = 2 * j + 1 - h;
  const Wide limit = Wide(w) * w * (Wide(h) * h - Wide(v) * v);  // u^2 h^2 <= limit
  const Wide hh = Wide(h) * h;
  auto fits = [&](qint64 u) { return Wide(u) * u * hh <= limit; };
  // |u| has the parity of w - 1; start from the floating estimate and settle exactly.
  qint64 u = qint64(std::sqrt(double(limit) / double(hh)));
  if ((u & 1) != ((w - 1) & 1)) --u;
  while (u + 2 <= w - 1 && fits(u + 2)) u += 2;
  while (u >= 0 && !fits(u)) u -= 2;
  if (u < 0) return false;
  i0 = (w - 1 - u) / 2;
  i1 = (w - 1 + u) / 2 + 1;
  return i1 > i0;
}

void drawOval(OpaqueGrafPtr* port, const Rect* r, PenOp op, bool frame) {
  if (!port || !r) return;
  const Box outer = boxOf(*r);
  if (outer.empty()) return;
  const qint64 w = outer.right - outer.left;
  const qint64 h = outer.bottom - outer.top;
  const qint64 pw = std::max<qint64>(port->penSize.h, 1);
  const qint64 ph = std::max<qint64>(port->penSize.v, 1);
  const bool ring = frame && w > 2 * pw && h > 2 * ph;
  drawSpans(port, outer, op, [&](int y, Span* s) {
    qint64 a0 = 0, a1 = 0;
    if (!ovalRow(w, h, y - outer.top, a0, a1)) return 0;
    qint64 b0 = 0, b1 = 0;
    if (ring && ovalRow(w - 2 * pw, h - 2 * ph, y - outer.top - ph, b0, b1)) {
      b0 += pw;
      b1 += pw;
      s[0] = Span{int(outer.left + a0), int(outer.left + b0)};
      s[1] = Span{int(outer.left + b1), int(outer.left + a1)};
      return 2;
    }
    s[0] = Span{int(outer.left + a0), int(outer.left + a1)};
    return 1;
  });
}

void frameBox(OpaqueGrafPtr* port, const Box& r, PenOp op) {
  if (!port || r.empty()) return;
  const int pw = std::max<int>(port->penSize.h, 1);
  const int ph = std::max<int>(port->penSize.v, 1);
  if (r.right - r.left <= 2 * pw || r.bottom - r.top <= 2 * ph) {
    fillBox(port, r, op);  // the pen covers the whole rectangle
    return;
  }
  drawSpans(port, r, op, [&](int y, Span* s) {
    if (y < r.top + ph || y >= r.bottom - ph) {
      s[0] = Span{r.left, r.right};
      return 1;
    }
    s[0] = Span{r.left, r.left + pw};
    s[1] = Span{r.right - pw, r.right};
    return 2;
  });
}

OpaqueGrafPtr* current() { return reinterpret_cast<OpaqueGrafPtr*>(t_current.port); }

}  // namespace

namespace tessivane::platform::quickdraw {

namespace {

// A port around an image already made; nullptr (and nothing kept) when the image is null.
OpaqueGrafPtr* portAround(QImage image, const Rect& bounds, bool isGWorld) {
  if (image.isNull()) return nullptr;
  auto* port = new (std::nothrow) OpaqueGrafPtr;
  if (!port) return nullptr;
  port->image = std::move(image);
  port->bounds = bounds;
  port->isGWorld = isGWorld;
  port->pixMap.port = port;
  port->pixMapBlock.master = reinterpret_cast<char*>(&port->pixMap);
  port->pixMapBlock.size = Size(sizeof(PixMap));
  port->pixMapBlock.magic = HandleBlock::kForeignMagic;
  return port;
}

}  // namespace

namespace {

// Pixel memory of large images goes back to a few kept blocks when its image goes, and the
// next image of the same size takes it again: a renderer that makes and disposes of the same
// frame-sized scratch images every frame then pays neither for fresh pages nor for the kernel
// clearing them. The contents are whatever was there, as NewGWorld promises nothing else.
// No more are kept than were in use at once lately (over the last two windows of takes), so
// a frame that once needed more scratch images does not hold their memory for good.
constexpr std::size_t kKeptBlocks = 4;
constexpr int kTakesPerWindow = 16;
constexpr std::size_t kKeepFrom = std::size_t(256) * 1024;  // bytes; smaller ones go to malloc
constexpr std::size_t kBlockHeader = 64;                    // keeps the pixels 64-byte aligned
constexpr std::size_t kHugePage = std::size_t(2) * 1024 * 1024;

// What a block's header holds: the size of its pixels and the reserve it belongs to, if any
// (under g_keptMutex).
struct BlockHeader {
  std::size_t bytes;
  qd::PixelReserve* reserve;
};
static_assert(sizeof(BlockHeader) <= kBlockHeader);
BlockHeader& headerOf(void* block) { return *static_cast<BlockHeader*>(block); }

// A reserve that went while one of its blocks was still out: the block is freed on return.
qd::PixelReserve* const kOrphaned = reinterpret_cast<qd::PixelReserve*>(std::uintptr_t(1));

// A block for pixels of that many bytes: whole huge pages where the system gives them for
// large ones (a turned read walks across many rows, and with small pages nearly every row is a
// page of its own to look up).
void* newBlock(std::size_t bytes) {
  const std::size_t align = bytes >= kKeepFrom ? kHugePage : kBlockHeader;
  const std::size_t whole = (kBlockHeader + bytes + align - 1) / align * align;
  void* block = std::aligned_alloc(align, whole);
  if (!block) return nullptr;
  if (align == kHugePage) madvise(block, whole, MADV_HUGEPAGE);
  headerOf(block) = BlockHeader{bytes, nullptr};
  return block;
}

thread_local qd::PixelReserve* t_reserve = nullptr;

struct KeptBlocks {
  std::vector<std::pair<void*, std::size_t>> blocks;  // oldest first
  std::size_t inUse = 0;                              // taken and not yet back
  std::size_t peak = 0, lastPeak = 0;                 // most in use in this and the last window
  int takes = 0;                                      // in this window

  // Frees the oldest kept blocks beyond what was in use at once lately.
  void trim() {
    const std::size_t need = std::max(peak, lastPeak);
    const std::size_t keep = std::min(kKeptBlocks, need > inUse ? need - inUse : 0);
    while (blocks.size() > keep) {
      std::free(blocks.front().first);
      blocks.erase(blocks.begin());
    }
  }
};

std::mutex g_keptMutex;
KeptBlocks& kept() {
  static auto* k = new KeptBlocks;  // stays reachable
  return *k;
}

void returnBlock(void* block) {
  std::lock_guard lock(g_keptMutex);
  const BlockHeader header = headerOf(block);
  if (header.reserve == kOrphaned) {
    std::free(block);
    return;
  }
  if (header.reserve) {
    header.reserve->giveBack(block);
    return;
  }
  const std::size_t bytes = header.bytes;
  KeptBlocks& k = kept();
  if (k.inUse > 0) --k.inUse;
  k.blocks.emplace_back(block, bytes);
  k.trim();
}

void* takeBlock(std::size_t bytes) {
  {
    std::lock_guard lock(g_keptMutex);
    KeptBlocks& k = kept();
    ++k.inUse;
    k.peak = std::max(k.peak, k.inUse);
    if (++k.takes == kTakesPerWindow) {
      k.lastPeak = k.peak;
      k.peak = k.inUse;
      k.takes = 0;
    }
    for (auto it = k.blocks.rbegin(); it != k.blocks.rend(); ++it)
      if (it->second == bytes) {
        void* block = it->first;
        k.blocks.erase(std::next(it).base());
        return block;
      }
    k.trim();
  }
  void* block = newBlock(bytes);
  if (!block) {
    std::lock_guard lock(g_keptMutex);
    --kept().inUse;
  }
  return block;
}

QImage pixelsOf(int w, int h) {
  const std::size_t bytes = std::size_t(w) * std::size_t(h) * 4;
  void* block = t_reserve ? t_reserve->take(bytes) : nullptr;
  if (!block && bytes < kKeepFrom) return QImage(w, h, QImage::Format_ARGB32_Premultiplied);
  if (!block) block = takeBlock(bytes);
  if (!block) return QImage();
  QImage image(static_cast<uchar*>(block) + kBlockHeader, w, h, qsizetype(w) * 4,
               QImage::Format_ARGB32_Premultiplied, returnBlock, block);
  if (image.isNull()) returnBlock(block);
  return image;
}

}  // namespace

PixelReserve::~PixelReserve() { release(); }

void PixelReserve::release() {
  std::lock_guard lock(g_keptMutex);
  for (const Block& b : m_blocks) {
    if (b.out)
      headerOf(b.block).reserve = kOrphaned;
    else
      std::free(b.block);
  }
  m_blocks.clear();
}

bool PixelReserve::reserve(const std::vector<QSize>& sizes) {
  std::vector<std::size_t> wanted;
  for (const QSize& size : sizes) {
    const qint64 bytes = qint64(size.width()) * size.height() * 4;
    if (size.width() <= 0 || size.height() <= 0 || size.width() > 32767 || size.height() > 32767 ||
        bytes > kMaxPixelBytes) {
      release();
      return false;
    }
    wanted.push_back(std::size_t(bytes));
  }
  // Blocks of a size still wanted are kept (a rectangle moving every frame then costs nothing);
  // the rest go, before the new ones are made.
  std::vector<Block> blocks;
  {
    std::lock_guard lock(g_keptMutex);
    for (std::size_t& bytes : wanted) {
      auto same = std::find_if(m_blocks.begin(), m_blocks.end(),
                               [&](const Block& b) { return !b.out && b.bytes == bytes; });
      if (same == m_blocks.end()) continue;
      blocks.push_back(*same);
      m_blocks.erase(same);
      bytes = 0;
    }
  }
  release();
  bool all = true;
  for (const std::size_t bytes : wanted) {
    if (bytes == 0) continue;
    void* block = newBlock(bytes);
    if (!block) {
      all = false;
      break;
    }
    headerOf(block).reserve = this;
    blocks.push_back(Block{block, bytes, false});
  }
  if (!all) {
    for (const Block& b : blocks) std::free(b.block);
    return false;
  }
  std::lock_guard lock(g_keptMutex);
  m_blocks = std::move(blocks);
  return true;
}

void* PixelReserve::take(std::size_t bytes) {
  std::lock_guard lock(g_keptMutex);
  for (Block& b : m_blocks)
    if (!b.out && b.bytes == bytes) {
      b.out = true;
      return b.block;
    }
  return nullptr;
}

void PixelReserve::giveBack(void* block) {
  for (Block& b : m_blocks)
    if (b.block == block) b.out = false;
}

PixelReserve::Use::Use(PixelReserve& reserve) : m_outer(t_reserve) { t_reserve = &reserve; }

PixelReserve::Use::~Use() { t_reserve = m_outer; }

std::size_t keptPixelBlocks() {
  std::lock_guard lock(g_keptMutex);
  return kept().blocks.size();
}

OpaqueGrafPtr* createPort(const Rect& bounds, bool isGWorld) {
  const qint64 w = qint64(bounds.right) - bounds.left;
  const qint64 h = qint64(bounds.bottom) - bounds.top;
  if (w <= 0 || h <= 0 || w * h * 4 > kMaxPixelBytes) return nullptr;
  return portAround(pixelsOf(int(w), int(h)), bounds, isGWorld);
}

OpaqueGrafPtr* createPortOver(const Rect& bounds, uchar* pixels, qsizetype rowBytes) {
  const qint64 w = qint64(bounds.right) - bounds.left;
  const qint64 h = qint64(bounds.bottom) - bounds.top;
  if (w <= 0 || h <= 0 || !pixels || rowBytes < w * 4 || rowBytes % 4 != 0 ||
      reinterpret_cast<quintptr>(pixels) % 4 != 0)
    return nullptr;
  // No cleanup function: the memory stays the caller's.
  OpaqueGrafPtr* port = portAround(
      QImage(pixels, int(w), int(h), rowBytes, QImage::Format_ARGB32_Premultiplied), bounds, true);
  if (port) port->foreignPixels = true;
  return port;
}

OpaqueGrafPtr* createPortReading(const Rect& bounds, const uchar* pixels, qsizetype rowBytes) {
  // Over the memory itself, not read-only data: that would copy on the first GetPixBaseAddr.
  OpaqueGrafPtr* port = createPortOver(bounds, const_cast<uchar*>(pixels), rowBytes);
  if (port) port->readOnlyPixels = true;
  return port;
}

namespace {
std::atomic<void (*)(OpaqueGrafPtr*)> g_settleViews{nullptr};
}  // namespace

void setViewSettler(void (*settle)(OpaqueGrafPtr* port)) { g_settleViews.store(settle); }

void settleViews(OpaqueGrafPtr* port) {
  if (port && port->views.load(std::memory_order_acquire) > 0)
    if (auto* settle = g_settleViews.load()) settle(port);
}

uchar* writablePixels(OpaqueGrafPtr* port) {
  if (!port) return nullptr;
  settleViews(port);
  const uchar* before = port->image.constBits();
  uchar* pixels = port->image.bits();  // its own: a snapshot sharing it keeps the old pixels
  if (pixels != before) forgetLent(port);
  return pixels;
}

QImage replaceImage(OpaqueGrafPtr* port, QImage image) {
  if (!port) return image;
  settleViews(port);
  forgetLent(port);
  std::swap(port->image, image);
  return image;
}

void destroyPort(OpaqueGrafPtr* port) {
  if (!port) return;
  settleViews(port);
  forgetLent(port);
  if (current() == port) t_current = CurrentTarget{};
  delete port;
}

OpaqueGrafPtr* portForPixels(const void* pixels) {
  if (!pixels) return nullptr;
  const std::thread::id self = std::this_thread::get_id();
  OpaqueGrafPtr* port = nullptr;
  std::lock_guard lock(g_lentMutex);
  for (const LentPixels& l : lentPixels())
    if (l.pixels == pixels && l.thread == self) port = l.port;
  return port;
}

OpaqueGrafPtr* portHolding(const void* pixels, QPoint& at) {
  if (!pixels) return nullptr;
  const auto* p = static_cast<const uchar*>(pixels);
  const std::thread::id self = std::this_thread::get_id();
  LentPixels found{nullptr, nullptr, {}, 0, 0, 0};
  {
    std::lock_guard lock(g_lentMutex);
    for (const LentPixels& l : lentPixels()) {
      const auto* first = static_cast<const uchar*>(l.pixels);
      if (l.thread == self && p >= first && p < first + l.bytes) found = l;
    }
  }
  if (!found.port) return nullptr;
  const qsizetype offset = p - static_cast<const uchar*>(found.pixels);
  if (offset % 4) return nullptr;
  at = QPoint(int(offset % found.bytesPerLine / 4), int(offset / found.bytesPerLine));
  return at.x() < found.width ? found.port : nullptr;
}

}  // namespace tessivane::platform::quickdraw

// Images.

QDErr NewGWorld(GWorldPtr* offscreenGWorld, SInt16 pixelDepth, const Rect* boundsRect, CTabHandle,
                GDHandle, GWorldFlags) {
  if (!offscreenGWorld) return paramErr;
  *offscreenGWorld = nil;
  if (!boundsRect || (pixelDepth != 0 && pixelDepth != 32)) return paramErr;
  const Box b = boxOf(*boundsRect);
  if (b.empty()) return paramErr;
  OpaqueGrafPtr* port = qd::createPort(*boundsRect, true);
  if (!port) return memFullErr;
  *offscreenGWorld = port;
  return noErr;
}

QDErr NewGWorldFromPtr(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect,
                       CTabHandle, GDHandle, GWorldFlags, Ptr newBuffer, SInt32 rowBytes) {
  if (!offscreenGWorld) return paramErr;
  *offscreenGWorld = nil;
  // The one byte order that is this platform's 0xAARRGGBB word.
  constexpr OSType kNative =
      std::endian::native == std::endian::little ? k32BGRAPixelFormat : k32ARGBPixelFormat;
  if (!boundsRect || pixelFormat != kNative) return paramErr;
  OpaqueGrafPtr* port =
      qd::createPortOver(*boundsRect, reinterpret_cast<uchar*>(newBuffer), rowBytes);
  if (!port) return paramErr;
  *offscreenGWorld = port;
  return noErr;
}

void DisposeGWorld(GWorldPtr offscreenGWorld) {
  OpaqueGrafPtr* port = offscreenGWorld;
  if (!port || !port->isGWorld) return;  // a window's port goes with its window
  qd::settleViews(port);                 // before the owner takes the pixels back
  if (port->onDispose) port->onDispose();
  qd::destroyPort(port);
}

PixMapHandle GetGWorldPixMap(GWorldPtr offscreenGWorld) {
  if (!offscreenGWorld) return nil;
  return reinterpret_cast<PixMapHandle>(&offscreenGWorld->pixMapBlock.master);
}

GWorldFlags GetPixelsState(PixMapHandle pm) {
  OpaqueGrafPtr* port = qd::portOf(pm);
  return port ? port->pixelsState : 0;
}

void SetPixelsState(PixMapHandle pm, GWorldFlags state) {
  if (OpaqueGrafPtr* port = qd::portOf(pm)) port->pixelsState = state;
}

Boolean LockPixels(PixMapHandle pm) {
  OpaqueGrafPtr* port = qd::portOf(pm);
  if (!port) return false;
  port->pixelsState |= pixelsLocked;
  return true;
}

void UnlockPixels(PixMapHandle pm) {
  if (OpaqueGrafPtr* port = qd::portOf(pm)) port->pixelsState &= ~pixelsLocked;
}

Ptr GetPixBaseAddr(PixMapHandle pm) {
  OpaqueGrafPtr* port = qd::portOf(pm);
  if (!port) return nil;
  uchar* pixels = qd::writablePixels(port);
  recordLent(port, pixels);
  return reinterpret_cast<Ptr>(pixels);
}

SInt32 GetPixRowBytes(PixMapHandle pm) {
  OpaqueGrafPtr* port = qd::portOf(pm);
  return port ? SInt32(port->image.bytesPerLine()) : 0;
}

Rect* GetPortBounds(CGrafPtr port, Rect* rect) {
  if (!rect) return rect;
  *rect = port ? port->bounds : Rect{0, 0, 0, 0};
  return rect;
}

Rect* GetPixBounds(PixMapHandle pm, Rect* rect) { return GetPortBounds(qd::portOf(pm), rect); }

const BitMap* GetPortBitMapForCopyBits(CGrafPtr port) {
  return reinterpret_cast<const BitMap*>(port);
}

// The current drawing target.

void GetGWorld(CGrafPtr* port, GDHandle* gdh) {
  if (port) *port = t_current.port;
  if (gdh) *gdh = t_current.device;
}

void SetGWorld(CGrafPtr port, GDHandle gdh) {
  t_current.port = port;
  t_current.device = gdh;
}

void GetPort(GrafPtr* port) {
  if (port) *port = t_current.port;
}

void SetPort(GrafPtr port) { t_current.port = port; }

GrafPtr GetQDGlobalsThePort() { return t_current.port; }

// State of the current port.

void RGBForeColor(const RGBColor* color) {
  if (OpaqueGrafPtr* port = current(); port && color) port->foreColor = *color;
}

void RGBBackColor(const RGBColor* color) {
  if (OpaqueGrafPtr* port = current(); port && color) port->backColor = *color;
}

void GetForeColor(RGBColor* color) {
  if (!color) return;
  OpaqueGrafPtr* port = current();
  *color = port ? port->foreColor : RGBColor{0, 0, 0};
}

void GetBackColor(RGBColor* color) {
  if (!color) return;
  OpaqueGrafPtr* port = current();
  *color = port ? port->backColor : RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
}

void PenMode(SInt16 mode) {
  if (OpaqueGrafPtr* port = current()) port->penMode = mode;
}

void PenSize(SInt16 width, SInt16 height) {
  if (OpaqueGrafPtr* port = current()) port->penSize = Point{height, width};
}

void PenNormal() {
  if (OpaqueGrafPtr* port = current()) {
    port->penMode = patCopy;
    port->penSize = Point{1, 1};
  }
}

void ClipRect(const Rect* r) {
  if (OpaqueGrafPtr* port = current(); port && r) port->clip = *r;
}

void GetClipRect(Rect* r) {
  if (!r) return;
  OpaqueGrafPtr* port = current();
  *r = port ? port->clip : Rect{0, 0, 0, 0};
}

// Painting.

void PaintRect(const Rect* r) {
  if (OpaqueGrafPtr* port = current(); port && r) fillBox(port, boxOf(*r), penOp(port->penMode));
}

void EraseRect(const Rect* r) {
  if (OpaqueGrafPtr* port = current(); port && r) fillBox(port, boxOf(*r), PenOp::kBack);
}

void InvertRect(const Rect* r) {
  if (OpaqueGrafPtr* port = current(); port && r) fillBox(port, boxOf(*r), PenOp::kInvert);
}

void FrameRect(const Rect* r) {
  if (OpaqueGrafPtr* port = current(); port && r) frameBox(port, boxOf(*r), penOp(port->penMode));
}

void FrameOval(const Rect* r) {
  if (OpaqueGrafPtr* port = current()) drawOval(port, r, penOp(port->penMode), true);
}

void PaintOval(const Rect* r) {
  if (OpaqueGrafPtr* port = current()) drawOval(port, r, penOp(port->penMode), false);
}

void CopyBits(const BitMap* srcBits, const BitMap* dstBits, const Rect* srcRect,
              const Rect* dstRect, SInt16, RgnHandle) {
  OpaqueGrafPtr* src = qd::portOf(srcBits);
  OpaqueGrafPtr* dst = qd::portOf(dstBits);
  if (!src || !dst || !srcRect || !dstRect || src->image.isNull() || dst->image.isNull()) return;
  const Box s = boxOf(*srcRect);
  const Box d = boxOf(*dstRect);
  if (s.empty() || d.empty()) return;
  const Box area = intersect(d, drawable(dst));
  if (area.empty()) return;
  const Box srcBounds = boxOf(src->bounds);
  const qint64 sw = s.right - s.left, sh = s.bottom - s.top;
  const qint64 dw = d.right - d.left, dh = d.bottom - d.top;
  // Nearest neighbour on pixel centres; a same-size copy maps each pixel to itself.
  auto mapX = [&](int x) { return int(s.left + ((2 * qint64(x - d.left) + 1) * sw) / (2 * dw)); };
  auto mapY = [&](int y) { return int(s.top + ((2 * qint64(y - d.top) + 1) * sh) / (2 * dh)); };
  // The mapping is monotonic, so the columns whose source lies inside the source's bounds
  // form one run.
  int x0 = area.left, x1 = area.right;
  while (x0 < x1 && mapX(x0) < srcBounds.left) ++x0;
  while (x1 > x0 && mapX(x1 - 1) >= srcBounds.right) --x1;
  if (x0 >= x1) return;

  // Copying a port onto itself reads what it has not yet written only when the areas are
  // disjoint or identical; otherwise read from a snapshot.
  QImage held;
  const uchar* sbits;
  qsizetype sbpl;
  if (src == dst) {
    held = src->image.copy();
    sbits = held.constBits();
    sbpl = held.bytesPerLine();
  } else {
    sbits = src->image.constBits();
    sbpl = src->image.bytesPerLine();
  }
  uchar* dbits = qd::writablePixels(dst);
  const qsizetype dbpl = dst->image.bytesPerLine();
  const bool sameSize = sw == dw && sh == dh;
  std::vector<int> cols;
  if (!sameSize) {
    cols.resize(std::size_t(x1 - x0));
    for (int x = x0; x < x1; ++x) cols[std::size_t(x - x0)] = mapX(x) - src->bounds.left;
  }
  auto copyRows = [&](int top, int bottom) {
    Box touched{bottom, x0, top, x1};
    for (int y = top; y < bottom; ++y) {
      const int sy = mapY(y);
      if (sy < srcBounds.top || sy >= srcBounds.bottom) continue;
      const auto* srow =
          reinterpret_cast<const QRgb*>(sbits + qsizetype(sy - src->bounds.top) * sbpl);
      auto* drow =
          reinterpret_cast<QRgb*>(dbits + qsizetype(y - dst->bounds.top) * dbpl) - dst->bounds.left;
      if (sameSize) {
        const QRgb* from = srow + (mapX(x0) - src->bounds.left);
        for (int x = x0; x < x1; ++x) drow[x] = from[x - x0] | kOpaque;
      } else {
        for (int x = x0; x < x1; ++x) drow[x] = srow[cols[std::size_t(x - x0)]] | kOpaque;
      }
      touched.top = std::min(touched.top, y);
      touched.bottom = std::max(touched.bottom, y + 1);
    }
    return touched;
  };
  Box touched{0, 0, 0, 0};
  const int rows = area.bottom - area.top;
  if (qint64(rows) * (x1 - x0) < qd::kSharedPixels || rows <= qd::kPieceRows) {
    touched = copyRows(area.top, area.bottom);
  } else {
    const int pieces = (rows + qd::kPieceRows - 1) / qd::kPieceRows;
    std::vector<Box> each(std::size_t(pieces), Box{0, 0, 0, 0});
    qd::runShared(pieces, [&](int i) {
      const int top = area.top + i * qd::kPieceRows;
      each[std::size_t(i)] = copyRows(top, std::min(top + qd::kPieceRows, area.bottom));
    });
    for (const Box& b : each) touched = unite(touched, b);
  }
  if (!touched.empty()) qd::notifyChanged(dst, rectOf(touched));
}

// Rectangle arithmetic. Results are stored as 16-bit values, as QuickDraw's are.

void SetRect(Rect* r, SInt16 left, SInt16 top, SInt16 right, SInt16 bottom) {
  if (r) *r = Rect{top, left, bottom, right};
}

void OffsetRect(Rect* r, SInt16 dh, SInt16 dv) {
  if (!r) return;
  r->left = SInt16(r->left + dh);
  r->right = SInt16(r->right + dh);
  r->top = SInt16(r->top + dv);
  r->bottom = SInt16(r->bottom + dv);
}

void InsetRect(Rect* r, SInt16 dh, SInt16 dv) {
  if (!r) return;
  const Box b{r->top + dv, r->left + dh, r->bottom - dv, r->right - dh};
  *r = b.empty() ? Rect{0, 0, 0, 0} : rectOf(b);
}

Boolean SectRect(const Rect* a, const Rect* b, Rect* dst) {
  if (!a || !b) return false;
  const Box s = intersect(boxOf(*a), boxOf(*b));
  const bool any = !s.empty();
  if (dst) *dst = any ? rectOf(s) : Rect{0, 0, 0, 0};
  return any;
}

void UnionRect(const Rect* a, const Rect* b, Rect* dst) {
  if (!a || !b || !dst) return;
  *dst = Rect{std::min(a->top, b->top), std::min(a->left, b->left), std::max(a->bottom, b->bottom),
              std::max(a->right, b->right)};
}

Boolean EmptyRect(const Rect* r) { return !r || boxOf(*r).empty(); }

Boolean EqualRect(const Rect* a, const Rect* b) {
  return a && b && a->top == b->top && a->left == b->left && a->bottom == b->bottom &&
         a->right == b->right;
}

Boolean PtInRect(Point pt, const Rect* r) {
  return r && pt.h >= r->left && pt.h < r->right && pt.v >= r->top && pt.v < r->bottom;
}

void Pt2Rect(Point a, Point b, Rect* dst) {
  if (!dst) return;
  *dst = Rect{std::min(a.v, b.v), std::min(a.h, b.h), std::max(a.v, b.v), std::max(a.h, b.h)};
}

void SetPt(Point* pt, SInt16 h, SInt16 v) {
  if (pt) *pt = Point{v, h};
}
