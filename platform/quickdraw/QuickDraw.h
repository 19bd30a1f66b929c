// QuickDraw: offscreen images (GWorlds), ports, the current drawing target, rectangle
// arithmetic, painting and CopyBits.
//
// Image model: every port holds 32-bit pixels, one 0xAARRGGBB value per pixel (alpha,
// red, green, blue from the most significant byte), rows top to bottom, row bytes
// possibly larger than 4 x width. A port's bounds may have any origin; pixel (0, 0) of
// the memory is (bounds.left, bounds.top). Pixels are always locked: the lock calls keep
// and restore a state and cost nothing.
//
// Drawing is pixel-exact, never antialiased, and leaves alpha at 0xFF, so images the
// plug-in makes stay opaque. CopyBits stretches by nearest neighbour.
//
// A port owns its colours, pen and clip. The current drawing target is one per thread
// (the host calls the plug-in on one thread; other hosts may render on several).
// Whoever creates a GWorld disposes of it; windows own their ports.
#pragma once

#include "MacTypes.h"

typedef struct OpaqueGrafPtr* GrafPtr;
typedef GrafPtr CGrafPtr;
typedef CGrafPtr GWorldPtr;
typedef struct OpaqueGDHandle* GDHandle;
typedef struct OpaqueRgnHandle* RgnHandle;
typedef struct OpaqueCTabHandle* CTabHandle;
typedef struct PixMap* PixMapPtr;
typedef PixMapPtr* PixMapHandle;
struct BitMap;  // what GetPortBitMapForCopyBits hands to CopyBits
typedef UInt32 GWorldFlags;
typedef OSErr QDErr;

// Transfer modes.
enum : SInt16 {
  srcCopy = 0,
  srcOr = 1,
  srcXor = 2,
  srcBic = 3,
  notSrcCopy = 4,
  notSrcOr = 5,
  notSrcXor = 6,
  notSrcBic = 7,
  patCopy = 8,
  patOr = 9,
  patXor = 10,
  patBic = 11,
  notPatCopy = 12,
  notPatOr = 13,
  notPatXor = 14,
  notPatBic = 15,
};

// Pixel formats of NewGWorldFromPtr: the order of a pixel's four bytes in memory.
enum : OSType {
  k32ARGBPixelFormat = 0x00000020,              // bytes A, R, G, B
  k32BGRAPixelFormat = FOUR_CHAR_CODE("BGRA"),  // bytes B, G, R, A
};

// GetPixelsState bits.
enum : GWorldFlags {
  pixelsPurgeable = 1u << 6,
  pixelsLocked = 1u << 7,
};

// Images. NewGWorld makes 32-bit images only (depth 32, or 0 for the deepest); it answers
// paramErr for an empty rectangle or another depth and memFullErr when the pixels cannot be
// had (more than 1 GiB is refused). Its pixels are not initialised. DisposeGWorld calls the
// port's disposal notice first and leaves no current target behind on this thread.
// GetPixBaseAddr is valid until the port is disposed, except that the first drawing after a
// Core Graphics image was taken of the port gives the port fresh memory (the image keeps the
// old): ask again after taking one.
QDErr NewGWorld(GWorldPtr* offscreenGWorld, SInt16 pixelDepth, const Rect* boundsRect,
                CTabHandle cTable, GDHandle aGDevice, GWorldFlags flags);
// A port over pixel memory the caller owns, rowBytes apart, drawn into in place. Only the
// format whose bytes are this processor's 0xAARRGGBB words is taken (k32BGRAPixelFormat on
// little-endian processors, k32ARGBPixelFormat on big-endian ones); rowBytes must hold a row
// and be a multiple of 4, the buffer 4-byte aligned (paramErr otherwise). The memory must
// outlive the port; DisposeGWorld frees the port and leaves the memory alone. Images taken of
// such a port are copies, so its pixels never move away from the caller's memory.
QDErr NewGWorldFromPtr(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect,
                       CTabHandle cTable, GDHandle aGDevice, GWorldFlags flags, Ptr newBuffer,
                       SInt32 rowBytes);
void DisposeGWorld(GWorldPtr offscreenGWorld);
PixMapHandle GetGWorldPixMap(GWorldPtr offscreenGWorld);
GWorldFlags GetPixelsState(PixMapHandle pm);
void SetPixelsState(PixMapHandle pm, GWorldFlags state);
Boolean LockPixels(PixMapHandle pm);
void UnlockPixels(PixMapHandle pm);
Ptr GetPixBaseAddr(PixMapHandle pm);
SInt32 GetPixRowBytes(PixMapHandle pm);
Rect* GetPortBounds(CGrafPtr port, Rect* rect);
Rect* GetPixBounds(PixMapHandle pm, Rect* rect);
const BitMap* GetPortBitMapForCopyBits(CGrafPtr port);

// The current drawing target. A nil device means the port's own.
void GetGWorld(CGrafPtr* port, GDHandle* gdh);
void SetGWorld(CGrafPtr port, GDHandle gdh);
void GetPort(GrafPtr* port);
void SetPort(GrafPtr port);
GrafPtr GetQDGlobalsThePort();

// Keeps the current drawing target of this thread from construction and makes it current
// again on destruction, on every way out of a scope that sets another.
class SavedGWorld {
 public:
  SavedGWorld() { GetGWorld(&m_port, &m_device); }
  ~SavedGWorld() { SetGWorld(m_port, m_device); }
  SavedGWorld(const SavedGWorld&) = delete;
  SavedGWorld& operator=(const SavedGWorld&) = delete;

 private:
  CGrafPtr m_port = nullptr;
  GDHandle m_device = nullptr;
};

// State of the current port.
void RGBForeColor(const RGBColor* color);
void RGBBackColor(const RGBColor* color);
void GetForeColor(RGBColor* color);
void GetBackColor(RGBColor* color);
void PenMode(SInt16 mode);
void PenSize(SInt16 width, SInt16 height);
void PenNormal();
void ClipRect(const Rect* r);
void GetClipRect(Rect* r);  // the port's clip as a rectangle

// Painting into the current port, within its bounds and clip. The pen is solid: in patCopy
// and patOr (or srcCopy, srcOr) it paints the foreground colour, patXor inverts, patBic and
// notPatCopy paint the background colour, the other inverted modes leave pixels alone.
// EraseRect paints the background colour and InvertRect inverts, whatever the pen mode.
// FrameRect and FrameOval draw an outline as wide as the pen inside the rectangle; an oval
// holds the pixels whose centres lie inside the ellipse inscribed in the rectangle.
void PaintRect(const Rect* r);
void EraseRect(const Rect* r);
void FrameRect(const Rect* r);
void InvertRect(const Rect* r);
void FrameOval(const Rect* r);
void PaintOval(const Rect* r);

// Copies srcRect of one port into dstRect of another (or the same), in each port's own
// coordinates: a plain copy that makes every pixel opaque, stretched by nearest neighbour
// when the sizes differ. Only what lies inside the source's bounds is copied, and only into
// the destination's bounds and clip. Every transfer mode copies (the system uses srcCopy
// with black foreground and white background); the mask region is not used.
void CopyBits(const BitMap* srcBits, const BitMap* dstBits, const Rect* srcRect,
              const Rect* dstRect, SInt16 mode, RgnHandle maskRgn);

// Rectangle arithmetic.
void SetRect(Rect* r, SInt16 left, SInt16 top, SInt16 right, SInt16 bottom);
void OffsetRect(Rect* r, SInt16 dh, SInt16 dv);
void InsetRect(Rect* r, SInt16 dh, SInt16 dv);
Boolean SectRect(const Rect* a, const Rect* b, Rect* dst);
void UnionRect(const Rect* a, const Rect* b, Rect* dst);
Boolean EmptyRect(const Rect* r);
Boolean EqualRect(const Rect* a, const Rect* b);
Boolean PtInRect(Point pt, const Rect* r);
void Pt2Rect(Point a, Point b, Rect* dst);
void SetPt(Point* pt, SInt16 h, SInt16 v);
