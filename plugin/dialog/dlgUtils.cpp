/*
 * Hit-tests, draws and reshapes the rectangle that the user edits over the preview. IsHandleHit
 * and DrawHandles share the same corner and square helpers, so what is drawn is also what catches
 * the mouse. The number IsHandleHit returns tells which corner DragCorner has to move, while
 * DragRect shifts the whole rectangle. Both drags change only the rectangle passed in; storing it
 * in the configuration is left to the caller.
 */
#include "dialog/dlgUtils.h"

#include "core/commonprocs.h"
#include "core/relrects.h"
#include "dialog/Globals.h"
#include "quickdraw/QuickDraw.h"
#include "render/CGglue.h"
#include "render/commonprocs.h"
#include "toolbox/MacWindows.h"

namespace {

// The 12 x 12 square a handle catches, around its corner.
Rect HandleSquare(SInt16 h, SInt16 v) {
  Rect r;
  // An empty rectangle on the corner, grown by the negative inset on all four sides: with a
  // cHandleSize of 6, corner h 100 gives left 94 and right 106.
  SetRect(&r, h, v, h, v);
  InsetRect(&r, -cHandleSize, -cHandleSize);
  return r;
}

// Corners in handle order: top-left, top-right, bottom-left, bottom-right.
Point HandleCorner(const Rect& theRect, int theHandle) {
  switch (theHandle) {
    case cTopLeftHandle: return Point{theRect.top, theRect.left};
    case cTopRightHandle: return Point{theRect.top, theRect.right};
    case cBottomLeftHandle: return Point{theRect.bottom, theRect.left};
    default: return Point{theRect.bottom, theRect.right};
  }
}

}  // namespace

SInt16 IsHandleHit(Rect theRect, Point theLoc) {
  // Handles are tested before the body because a quarter of each square lies inside the rectangle;
  // the other way round, that quarter would count as the body.
  for (SInt16 theHandle = cTopLeftHandle; theHandle <= cBottomRightHandle; ++theHandle) {
    const Point corner = HandleCorner(theRect, theHandle);
    const Rect square = HandleSquare(corner.h, corner.v);
    if (PtInRect(theLoc, &square)) return theHandle;
  }
  if (PtInRect(theLoc, &theRect)) return cRectBody;
  return cNoHandle;
}

void DrawHandles(Rect theRect) {
  // As an unsigned 16-bit colour component, -1 is 65535, full intensity.
  const RGBColor white = SetRGBColor(-1, -1, -1);
  const RGBColor black = SetRGBColor(0, 0, 0);
  RGBForeColor(&white);
  PenMode(srcOr);
  for (int theHandle = cTopLeftHandle; theHandle <= cBottomRightHandle; ++theHandle) {
    const Point corner = HandleCorner(theRect, theHandle);
    Rect r = HandleSquare(corner.h, corner.v);
    RGBForeColor(&black);
    FrameOval(&r);
    RGBForeColor(&white);
    InsetRect(&r, 1, 1);
    FrameOval(&r);
    RGBForeColor(&black);
    InsetRect(&r, 1, 1);
    FrameOval(&r);
  }
  // Also resets the pen mode set above, which would otherwise carry over to the border that
  // DrawFrameContents frames next.
  PenNormal();
}

void DrawFrameContents(WindowPtr theWindow, Rect destRect) {
  Assert(gConfigWorkSpace.theConfig, "nil config on DrawFrameContents");
  Assert(gConfigWorkSpace.theFXClip, "nil preview on DrawFrameContents");
  CGrafPtr theGW = GetWindowPort(theWindow);
  Assert(theGW, "nil window port on DrawFrameContents");
  const Rect sourceRect = GetPortRect(gConfigWorkSpace.theFXClip);

  // Black on white, so that the copy is not tinted.
  const RGBColor white = SetRGBColor(-1, -1, -1);
  const RGBColor black = SetRGBColor(0, 0, 0);
  RGBBackColor(&white);
  RGBForeColor(&black);
  CopyBits(GetPortBitMapForCopyBits(gConfigWorkSpace.theFXClip), GetPortBitMapForCopyBits(theGW),
           &sourceRect, &destRect, srcCopy, nil);

  const Rect thePortRect = GetPortRect(theGW);
  // A drag may push the rectangle past the frame, so the outline and handles are cut off at
  // destRect rather than drawn over the rest of the window.
  ClipRect(&destRect);
  RGBForeColor(&gConfigWorkSpace.theConfig->frameStartColor);
  const Rect theFrame = Rel2Rect(gConfigWorkSpace.theConfig->startRel, destRect);
  FrameRect(&theFrame);
  if (gConfigWorkSpace.activeRel == 1) DrawHandles(theFrame);
  ClipRect(&thePortRect);

  RGBForeColor(&black);
  // Drawn last and with the clip reopened, so the border covers the outline where the two meet.
  FrameRect(&destRect);
}

void DragRect(Rect& theRect, Point oldLoc, Point newLoc, UInt32 /*modifiers*/) {
  const SInt16 dx = SInt16(newLoc.h - oldLoc.h);
  const SInt16 dy = SInt16(newLoc.v - oldLoc.v);
  OffsetRect(&theRect, dx, dy);
}

void DragCorner(SInt16 theHandle, Rect& theRect, Point oldLoc, Point newLoc, UInt32 modifiers,
                Rect theFrame, relRect origRel) {
  // fixPoint is the corner opposite the dragged one and varPoint the dragged one; together they
  // describe the whole rectangle.
  Point fixPoint;
  Point varPoint;
  switch (theHandle) {
    case cTopLeftHandle:
      fixPoint = Point{theRect.bottom, theRect.right};
      varPoint = Point{theRect.top, theRect.left};
      break;
    case cTopRightHandle:
      fixPoint = Point{theRect.bottom, theRect.left};
      varPoint = Point{theRect.top, theRect.right};
      break;
    case cBottomLeftHandle:
      fixPoint = Point{theRect.top, theRect.right};
      varPoint = Point{theRect.bottom, theRect.left};
      break;
    case cBottomRightHandle:
      fixPoint = Point{theRect.top, theRect.left};
      varPoint = Point{theRect.bottom, theRect.right};
      break;
    default: return;
  }

  const int dx = newLoc.h - oldLoc.h;
  const int dy = newLoc.v - oldLoc.v;
  varPoint.h = SInt16(varPoint.h + dx);
  varPoint.v = SInt16(varPoint.v + dy);
  // Mirroring the movement keeps the centre in place: for a rectangle from 100 to 200, dragging
  // the right edge by 10 gives 90 to 210, still centred on 150.
  if (modifiers & optionMask) {
    fixPoint.h = SInt16(fixPoint.h - dx);
    fixPoint.v = SInt16(fixPoint.v - dy);
  }
  // Pt2Rect sorts the two points, so a crossed drag still gives a valid rectangle: fixed at 100,
  // with the other side dragged from 200 to 50, it spans 50 to 100.
  Pt2Rect(fixPoint, varPoint, &theRect);

  if (modifiers & shiftMask) {
    // The proportions come from origRel because theRect has already been changed by this drag.
    const Rect propRect = Rel2Rect(origRel, theFrame);
    SInt32 wid = 0;
    SInt32 hig = 0;
    GetDims(propRect, wid, hig);
    if (wid > hig)
      theRect = KeepPropsWithFixedHorizontal(propRect, theRect);
    else
      theRect = KeepPropsWithFixedVertical(propRect, theRect);
  }
  // Runs after the shift step, so the image's proportions win when both apply.
  KeepImageProps(theRect);
}

void KeepImageProps(Rect& theRect) {
  Assert(gConfigWorkSpace.theConfig, "nil config on KeepImageProps");
  const pluginDataPtr theConfig = gConfigWorkSpace.theConfig;
  if (!theConfig->keepProps || !theConfig->theOriginalImage) return;
  SInt32 wid = 0;
  SInt32 hig = 0;
  GetImageDims(theConfig->theOriginalImage, wid, hig);
  // Only the proportions count: halve a size that does not fit a 16-bit rectangle.
  while (wid > 32767 || hig > 32767) {
    // Halving both sides keeps the ratio, give or take rounding: 40000 x 20000 becomes 20000 x
    // 10000.
    wid /= 2;
    hig /= 2;
  }
  Rect propRect;
  propRect.left = 0;
  propRect.top = 0;
  propRect.right = SInt16(wid);
  propRect.bottom = SInt16(hig);
  // The image's longer side decides which dimension is kept; a square image keeps the height. A
  // 2:1 image turns a 100 x 80 rectangle into 100 x 50.
  if (wid > hig)
    theRect = KeepPropsWithFixedHorizontal(propRect, theRect);
  else
    theRect = KeepPropsWithFixedVertical(propRect, theRect);
}
