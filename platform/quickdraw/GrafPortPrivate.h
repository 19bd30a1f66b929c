// What a port is inside the platform. Not for the plug-in: it speaks Qt.
//
// A port is a QImage in Format_ARGB32_Premultiplied plus the QuickDraw state that belongs
// to it. Offscreen images (GWorlds) own their QImage; a window's port is made by the
// toolbox, which listens for changes through onChanged to repaint the window.
//
// Shared pixels. Besides the port's image, its pixels are reached through three process-wide
// registries, each under its own lock: the addresses GetPixBaseAddr lent (QuickDraw.cpp),
// which Core Graphics asks for the port behind a bitmap context's memory; the images viewing
// the pixels in place (Core Graphics' views, counted in `views`); and the kept pixel blocks,
// to which large images' memory goes back for the next image of its size. One rule ties them:
// - A port's image is written, replaced, handed out or freed only on the thread using the
//   port, and only after writablePixels or replaceImage (or settleViews, for handing it out):
//   they give the views their copies first, and forget the address lent when the memory moves.
//   So a lent address always names its port's current memory, and memory that went back to the
//   kept blocks is never taken for the port it was.
// - The registries answer from what they hold, under their lock: they never read a port, and
//   a lent address is answered only to the thread it was lent to.
// - Locks are taken one at a time, but for the views' lock, under which an image's own lock is
//   taken to copy its picture.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <atomic>
#include <functional>
#include <vector>

#include "MacTypes.h"
#include "quickdraw/QuickDraw.h"
#include "resources/MacMemory.h"

struct PixMap {
  OpaqueGrafPtr* port = nullptr;  // the port whose pixels this map describes
};

struct OpaqueGrafPtr {
  QImage image;             // ARGB32_Premultiplied, size of bounds
  Rect bounds{0, 0, 0, 0};  // port rectangle; image pixel (0,0) is (left, top)
  RGBColor foreColor{0, 0, 0};
  RGBColor backColor{0xFFFF, 0xFFFF, 0xFFFF};
  SInt16 penMode = patCopy;
  Point penSize{1, 1};
  Rect clip{-32768, -32768, 32767, 32767};  // in port coordinates; "wide open" by default
  GWorldFlags pixelsState = pixelsLocked;
  bool isGWorld = true;         // false for a window's port (the toolbox disposes it)
  bool foreignPixels = false;   // image wraps memory its creator owns (NewGWorldFromPtr)
  bool readOnlyPixels = false;  // foreign memory lent only to be read (createPortReading)
  // Images viewing these pixels in place, without a reference to the image (Core Graphics'
  // opaque images of a bitmap over part of them): settleViews gives them copies.
  std::atomic<int> views{0};

  PixMap pixMap;  // pixMap.port == this
  tessivane::platform::HandleBlock
      pixMapBlock;  // master -> &pixMap; PixMapHandle is &pixMapBlock.master

  // Called after drawing changed pixels, with the changed area in port coordinates.
  std::function<void(const Rect&)> onChanged;
  // Called by DisposeGWorld just before the port goes, so that an owner who handed the image
  // out (a host's frame) learns that the plug-in disposed of it and must not free it again.
  std::function<void()> onDispose;
};

namespace tessivane::platform::quickdraw {

// A port over a fresh image of the bounds' size; nullptr when the pixels cannot be had.
// The pixels are not initialised. Used by NewGWorld and by the toolbox for windows.
OpaqueGrafPtr* createPort(const Rect& bounds, bool isGWorld);
// A GWorld over memory the caller owns; nullptr for a rectangle or row length that does not fit.
OpaqueGrafPtr* createPortOver(const Rect& bounds, uchar* pixels, qsizetype rowBytes);
// A GWorld over memory the caller lends only to be read and keeps unchanged while the port
// lives, as a host's input frame: images viewing the port's pixels view that memory instead of
// copying it. Nothing may draw into such a port. nullptr as for createPortOver.
OpaqueGrafPtr* createPortReading(const Rect& bounds, const uchar* pixels, qsizetype rowBytes);

// Before a port's pixels are written, handed out, replaced or freed: the images viewing them
// in place take copies, and stay the snapshots they are. Cheap when there are none. The pixels
// never move for a view, so the memory GetPixBaseAddr gave stays the port's for other threads
// reading the same port.
void settleViews(OpaqueGrafPtr* port);
// The one way to write a port's pixels: settles the views and makes the image the port's own
// (a snapshot sharing it keeps the old pixels); when that moves the memory, what GetPixBaseAddr
// lent of it is forgotten. The pixels stay put until the port is next written after a snapshot.
uchar* writablePixels(OpaqueGrafPtr* port);
// The one way to replace a port's image: settles the views, forgets what was lent, and puts
// image in place; returns the image the port had.
QImage replaceImage(OpaqueGrafPtr* port, QImage image);
// Installed by Core Graphics, which keeps the views.
void setViewSettler(void (*settle)(OpaqueGrafPtr* port));
void destroyPort(OpaqueGrafPtr* port);

// The live port whose pixel memory starts at pixels, as GetPixBaseAddr gave it, or nullptr.
OpaqueGrafPtr* portForPixels(const void* pixels);
// The live port whose current pixel memory holds the address, with the pixel it is; nullptr
// for memory of no port's.
OpaqueGrafPtr* portHolding(const void* pixels, QPoint& at);

inline OpaqueGrafPtr* portOf(PixMapHandle pm) { return pm && *pm ? (*pm)->port : nullptr; }
inline OpaqueGrafPtr* portOf(const BitMap* bits) {
  return const_cast<OpaqueGrafPtr*>(reinterpret_cast<const OpaqueGrafPtr*>(bits));
}

// Port rectangle to image pixels and back.
inline QRect toImageRect(const OpaqueGrafPtr* port, const Rect& r) {
  return QRect(r.left - port->bounds.left, r.top - port->bounds.top, r.right - r.left,
               r.bottom - r.top);
}

inline QRgb toQRgb(const RGBColor& c) { return qRgb(c.red >> 8, c.green >> 8, c.blue >> 8); }

// Runs work(0) .. work(pieces - 1) on the calling thread and the drawing pool together and
// returns when all are done. Pieces are taken in order from one counter; on one core, or with
// parallel drawing off (tests comparing with one thread), the caller runs them all itself.
void runShared(int pieces, const std::function<void(int)>& work);
void setParallelDrawing(bool on);

// Blocks of pixel memory kept for the next large image (tests).
std::size_t keptPixelBlocks();

// Pixel memory set aside for the images a renderer makes, so that once it has begun they
// cannot fail for want of memory. While a reserve is in use on a thread (Use), an image made
// there of one of its sizes takes a block of it and gives it back when it goes; other images
// are made as ever. Its owner keeps it while it is in use, and one thread uses it at a time.
class PixelReserve {
 public:
  PixelReserve() = default;
  ~PixelReserve();
  PixelReserve(const PixelReserve&) = delete;
  PixelReserve& operator=(const PixelReserve&) = delete;

  // Sets aside memory for one image of each size, in place of what was set aside. False, with
  // nothing set aside, when an image that large may not be or the memory is not there.
  bool reserve(const std::vector<QSize>& sizes);
  void release();

  // Images made on this thread while it lives take the reserve's blocks.
  class Use {
   public:
    explicit Use(PixelReserve& reserve);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    PixelReserve* m_outer;
  };

  // For the pixel memory's own code: a free block of that many bytes or nullptr, and a block
  // back (under the kept blocks' lock).
  void* take(std::size_t bytes);
  void giveBack(void* block);

 private:
  struct Block {
    void* block;
    std::size_t bytes;
    bool out;
  };
  std::vector<Block> m_blocks;  // under the kept blocks' lock
};

// The most pixel memory one image may take: larger images are refused rather than risked, as
// a 16-bit Rect can ask for 65535 x 65535.
constexpr qint64 kMaxPixelBytes = qint64(1) << 30;

// Large fills and copies go by pieces of this many rows.
constexpr int kPieceRows = 64;
constexpr qint64 kSharedPixels = 256 * 1024;

// Tell whoever shows this port that the area changed.
inline void notifyChanged(OpaqueGrafPtr* port, const Rect& r) {
  if (port && port->onChanged) port->onChanged(r);
}

}  // namespace tessivane::platform::quickdraw
