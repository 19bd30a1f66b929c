/*
 * Supplies the offscreen images, rectangle fitting and colour packing used by the rendering code.
 * Images are allocated at 32 bits and locked at once, and filled or copied through QuickDraw with
 * the port colours put in a known state. Fitting works in doubles and returns to 16-bit
 * coordinates through one clamping helper. Colours travel between 16-bit channels and packed bytes
 * by shifts.
 */
#include "render/commonprocs.h"

#include <cmath>

namespace {

const RGBColor kBlack{0, 0, 0};
const RGBColor kWhite{65535, 65535, 65535};

// theOrigin + trunc(theSize + 0.5), held within a 16-bit coordinate: proportions of
// degenerate rectangles can ask for sizes far beyond one.
SInt16 EdgeFromSize(SInt16 theOrigin, double theSize) {
  const double edge = double(theOrigin) + std::trunc(theSize + 0.5);
  // The limits are tested before the cast, because converting an out-of-range double to a 16-bit
  // integer is undefined.
  if (edge <= -32768.0) return -32768;
  if (edge >= 32767.0) return 32767;
  return SInt16(edge);
}

}  // namespace

Rect GetPortRect(GrafPtr thePort) {
  Rect theRect;
  GetPortBounds(thePort, &theRect);
  return theRect;
}

Rect CarbonGetPortBounds(CGrafPtr port) { return GetPortRect(port); }

GWorldPtr AllocateRectGWorld(Rect theRect) {
  // Shifts a local copy to (0, 0), so the caller's rectangle keeps its position.
  OffsetRect(&theRect, SInt16(-theRect.left), SInt16(-theRect.top));
  GWorldPtr theGW = nil;
  if (NewGWorld(&theGW, 32, &theRect, nil, nil, 0) != noErr) return nil;
  // Locking keeps the pixel memory in place, so base addresses taken later stay good.
  LockGWorld(theGW);
  return theGW;
}

void LockGWorld(GWorldPtr theGW) {
  if (!theGW) return;
  PixMapHandle thePixMap = GetGWorldPixMap(theGW);
  (void)GetPixelsState(thePixMap);
  LockPixels(thePixMap);
}

void ClearGW(GWorldPtr theGW, RGBColor theColor) {
  if (!theGW) return;
  SavedGWorld saved;
  SetGWorld(theGW, nil);
  RGBForeColor(&theColor);
  const Rect theBounds = CarbonGetPortBounds(theGW);
  PaintRect(&theBounds);
  // Black again, since CopyBits tints what it copies with the port's foreground colour.
  RGBForeColor(&kBlack);
}

void Source2Target(GWorldPtr theSource, GWorldPtr theTarget) {
  if (!theSource || !theTarget) return;
  // CopyBits colours its result by the current port's foreground and background; black on white
  // gives an unchanged copy.
  RGBBackColor(&kWhite);
  RGBForeColor(&kBlack);
  const Rect sourceRect = GetPortRect(theSource);
  const Rect targetRect = GetPortRect(theTarget);
  CopyBits(GetPortBitMapForCopyBits(theSource), GetPortBitMapForCopyBits(theTarget), &sourceRect,
           &targetRect, srcCopy, nil);
}

void GetDims(Rect theRect, SInt32& wid, SInt32& hig) {
  wid = SInt32(theRect.right) - SInt32(theRect.left);
  hig = SInt32(theRect.bottom) - SInt32(theRect.top);
}

Rect KeepPropsWithFixedHorizontal(Rect inOriginal, Rect inNewSize) {
  SInt32 wid = 0, hig = 0;
  GetDims(inOriginal, wid, hig);
  const double deltaX = wid;
  const double deltaY = hig;
  GetDims(inNewSize, wid, hig);
  const double newX = wid;
  // Guards both divisions: by deltaY below, and by prop, which would be 0 for a zero width.
  if (deltaX == 0 || deltaY == 0) return inNewSize;
  const double prop = deltaX / deltaY;
  // A 720 x 480 original has prop 1.5, so a new width of 360 gives a height of 240.
  const double newY = newX / prop;
  Rect result = inNewSize;
  result.bottom = EdgeFromSize(inNewSize.top, newY);
  return result;
}

Rect KeepPropsWithFixedVertical(Rect inOriginal, Rect inNewSize) {
  SInt32 wid = 0, hig = 0;
  GetDims(inOriginal, wid, hig);
  const double deltaX = wid;
  const double deltaY = hig;
  GetDims(inNewSize, wid, hig);
  const double newY = hig;
  if (deltaY == 0 || deltaX == 0) return inNewSize;
  const double prop = deltaX / deltaY;
  const double newX = prop * newY;
  Rect result = inNewSize;
  result.right = EdgeFromSize(inNewSize.left, newX);
  return result;
}

Rect CalcProportionalRectForFrame(Rect inRect, Rect inFrame) {
  SInt32 iWid = 0, iHig = 0, wid = 0, hig = 0;
  GetDims(inRect, iWid, iHig);
  GetDims(inFrame, wid, hig);
  Rect imageBounds;
  SetRect(&imageBounds, 0, 0, SInt16(iWid), SInt16(iHig));
  Rect theNewBounds;
  SetRect(&theNewBounds, 0, 0, SInt16(wid), SInt16(hig));
  bool fixedHorizontal;
  // The longer side of the image decides which frame side is kept, and the frame's shape settles
  // only square images: a 100 x 100 image becomes 480 x 480 in both a 640 x 480 and a 480 x 640
  // frame. The other side may overshoot: 600 x 500 in 640 x 360 keeps the width and becomes 640 x
  // 533.
  if (wid > hig)
    fixedHorizontal = iWid > iHig;
  else
    fixedHorizontal = !(iHig > iWid);
  return fixedHorizontal ? KeepPropsWithFixedHorizontal(imageBounds, theNewBounds)
                         : KeepPropsWithFixedVertical(imageBounds, theNewBounds);
}

void CenterRectInRect(Rect& theRect, Rect theBounds) {
  SInt32 wid = 0, hig = 0;
  GetDims(theBounds, wid, hig);
  // Halves are whole pixels, rounded down for odd sizes. Bounds 101 wide from 0 have their centre
  // at 50; a rectangle from 0 to 40 has its at 20, so it moves by 30.
  const SInt32 cx = theBounds.left + wid / 2;
  const SInt32 cy = theBounds.top + hig / 2;
  GetDims(theRect, wid, hig);
  const SInt32 rx = theRect.left + wid / 2;
  const SInt32 ry = theRect.top + hig / 2;
  OffsetRect(&theRect, SInt16(cx - rx), SInt16(cy - ry));
}

RGBColor SetRGBColor(SInt16 R, SInt16 G, SInt16 B) {
  // The casts keep the bit pattern, so -1 gives a full channel of 65535.
  return RGBColor{UInt16(R), UInt16(G), UInt16(B)};
}

pixRec LongInt2PixRec(SInt32 theLong) {
  // Unsigned, so that shifting a negative value brings in no sign bits. The top byte is dropped
  // and alpha is set to 0.
  const UInt32 bits = UInt32(theLong);
  pixRec thePixRec;
  thePixRec.alpha = 0;
  thePixRec.red = UInt8((bits >> 16) & 0xFF);
  thePixRec.green = UInt8((bits >> 8) & 0xFF);
  thePixRec.blue = UInt8(bits & 0xFF);
  return thePixRec;
}

SInt32 PixRec2LongInt(pixRec thePixRec) {
  // Alpha is left out, so the result is never negative.
  return SInt32(thePixRec.red) * 65536 + SInt32(thePixRec.green) * 256 + SInt32(thePixRec.blue);
}

SInt32 RGBColor2LongInt(RGBColor theColor) {
  return SInt32(theColor.red >> 8) * 65536 + SInt32(theColor.green >> 8) * 256 +
         SInt32(theColor.blue >> 8);
}

RGBColor LongInt2RGBColor(SInt32 theLong) {
  const pixRec thePixRec = LongInt2PixRec(theLong);
  // The low bytes are 0, and RGBColor2LongInt drops them again, so a packed colour survives the
  // round trip.
  return RGBColor{UInt16(thePixRec.red << 8), UInt16(thePixRec.green << 8),
                  UInt16(thePixRec.blue << 8)};
}
