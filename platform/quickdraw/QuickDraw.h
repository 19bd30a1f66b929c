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
};

// GetPixelsState bits.
enum : GWorldFlags {
  pixelsPurgeable = 1u << 6,
  pixelsLocked = 1u << 7,
};

// Images.
QDErr NewGWorld(GWorldPtr* offscreenGWorld, SInt16 pixelDepth, const Rect* boundsRect,
                CTabHandle cTable, GDHandle aGDevice, GWorldFlags flags);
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

// Painting into the current port, within its clip.
void PaintRect(const Rect* r);
void EraseRect(const Rect* r);
void FrameRect(const Rect* r);
void InvertRect(const Rect* r);
void FrameOval(const Rect* r);
void PaintOval(const Rect* r);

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
