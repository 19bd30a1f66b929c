#include "render/lineEffect.h"

#include <algorithm>
#include <cmath>

#include "core/commonprocs.h"
#include "render/CGglue.h"
#include "render/commonprocs.h"

namespace {

constexpr double cPi = 3.1415926535897932;
const RGBColor kBlack{0, 0, 0};
const RGBColor kWhite{65535, 65535, 65535};

bool RectInside(const Rect& theRect, const Rect& theBounds) {
  return theRect.left >= theBounds.left && theRect.top >= theBounds.top &&
         theRect.right <= theBounds.right && theRect.bottom <= theBounds.bottom;
}

// The port state ClearGW leaves behind (the foreground black), for a fill painted later.
void KeepClearGWState(GWorldPtr theGW) {
  SavedGWorld saved;
  SetGWorld(theGW, nil);
  RGBForeColor(&kBlack);
}

void CopyStrip(GWorldPtr from, GWorldPtr to, const Rect& theStrip) {
  CopyBits(GetPortBitMapForCopyBits(from), GetPortBitMapForCopyBits(to), &theStrip, &theStrip,
           srcCopy, nil);
}

}  // namespace

void theLineEffect(GWorldPtr source, GWorldPtr dest, Rect activeRect, Boolean copyRest,
                   pluginDataPtr theConfig, SInt32 currFrame, SInt32 maxFrame) {
  (void)copyRest;
  Assert(theConfig, "nil config on theLineEffect");
  SavedGWorld saved;
  GWorldPtr theGW = nil;
  GWorldPtr clipGW = nil;

  SInt32 wid = 0, hig = 0;
  GetDims(activeRect, wid, hig);
  const Rect F = GetPortRect(dest);
  const Rect sourceBounds = GetPortRect(source);
  // Confining puts back the background beside the active rectangle. That is the fill colour,
  // or the source where the frames match pixel for pixel; only otherwise is a copy of the
  // background kept to put back from.
  const bool backgroundKnown =
      theConfig->outside || (EqualRect(&sourceBounds, &F) && F.top == 0 && F.left == 0);
  const bool keepBackground = theConfig->clipActive && !backgroundKnown;
  // Unless the background is copied, nothing reads the fill before the turned picture goes
  // over it: the fill is painted with the picture, where most of it is never under it.
  const bool fillWithPicture = wid > 0 && hig > 0 && !keepBackground;

  // Background: the whole frame in colour 1, or the source with the active rectangle in it.
  if (theConfig->outside) {
    if (fillWithPicture)
      KeepClearGWState(dest);
    else
      ClearGW(dest, theConfig->colors[0]);
  } else {
    Source2Target(source, dest);
    SetGWorld(dest, nil);
    RGBForeColor(&theConfig->colors[0]);
    if (!fillWithPicture) PaintRect(&activeRect);
  }

  // Angle of this frame, moving linearly from slider 1 to slider 2 (not clamped).
  if (maxFrame < 1) maxFrame = 1;
  const double percent = double(currFrame) / double(maxFrame);
  const double deltaDegrees = double(theConfig->sliders[1]) - double(theConfig->sliders[0]);
  const double degrees = percent * deltaDegrees + double(theConfig->sliders[0]);
  const double rot = degrees * cPi / 180.0;

  // An active rectangle without area holds no picture to turn: the background is the frame.
  if (wid <= 0 || hig <= 0) return;
  CGImageRef theImage = nil;
  Rect partRect = activeRect;  // the part of the active rectangle theImage holds
  if (RectInside(activeRect, GetPortRect(source))) {
    // The crop would hold the source's pixels in the active rectangle, made opaque: an image
    // of those pixels that reads them as opaque is the same picture, without the copy.
    theImage = GWorldRect2CGImage(source, activeRect);
  } else {
    // The crop of the source: the whole active rectangle where one image holds it, else the
    // part of it that can reach the frame, which is all of it that can be seen.
    Rect cropRect = activeRect;
    if (wid <= 32767 && hig <= 32767) theGW = AllocateRectGWorld(activeRect);
    if (!theGW) {
      cropRect = ReachableCropRect(activeRect, F);
      SInt32 cropWid = 0, cropHig = 0;
      GetDims(cropRect, cropWid, cropHig);
      if (cropWid <= 32767 && cropHig <= 32767) theGW = AllocateRectGWorld(cropRect);
    }
    Assert(theGW, "Unable to allocate theGW in theLineEffect");
    partRect = cropRect;

    // Where the active rectangle reaches past the source there is nothing to copy, so that
    // part shows the fill colour.
    Rect tempRect = GetPortRect(theGW);
    SetGWorld(theGW, nil);
    ClearGW(theGW, theConfig->colors[0]);
    RGBForeColor(&kBlack);
    RGBBackColor(&kWhite);
    CopyBits(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(theGW), &cropRect,
             &tempRect, srcCopy, nil);
    theImage = GWorld2CGImage(theGW);
  }
  Assert(theImage, "Unable to convert theGW to theImage in theLineEffect");

  if (keepBackground) {
    Rect theBounds = GetPortRect(dest);
    OffsetRect(&theBounds, SInt16(-theBounds.left), SInt16(-theBounds.top));
    clipGW = AllocateRectGWorld(theBounds);
    Assert(clipGW, "Unable to allocate clipGWorld in theLineEffect");
    Source2Target(dest, clipGW);
  }

  if (!EqualRect(&partRect, &activeRect))
    DrawCGImagePartInQDRect(dest, theImage, activeRect, partRect, float(rot),
                            fillWithPicture ? &theConfig->colors[0] : nil,
                            theConfig->outside ? F : activeRect);
  else if (fillWithPicture)
    DrawCGImageInQDRectOverColor(dest, theImage, activeRect, float(rot), theConfig->colors[0],
                                 theConfig->outside ? F : activeRect);
  else
    DrawCGImageInQDRectWithAlpha(dest, theImage, activeRect, float(rot), false, 1.0, 0);

  if (theConfig->clipActive) {
    // Put back what lies beside the active rectangle. The turned picture stays within the
    // circle through the rectangle's corners, so the four corner areas need no copy.
    SetGWorld(dest, nil);
    RGBForeColor(&kBlack);
    RGBBackColor(&kWhite);
    const Rect& A = activeRect;
    const Rect strips[4] = {
        {F.top, A.left, A.top, A.right},        // above
        {A.bottom, A.left, F.bottom, A.right},  // below
        {A.top, F.left, A.bottom, A.left},      // left
        {A.top, A.right, A.bottom, F.right},    // right
    };
    if (keepBackground) {
      for (const Rect& theStrip : strips) CopyStrip(clipGW, dest, theStrip);
    } else if (theConfig->outside) {
      RGBForeColor(&theConfig->colors[0]);
      for (const Rect& theStrip : strips) PaintRect(&theStrip);
      RGBForeColor(&kBlack);
    } else {
      for (const Rect& theStrip : strips) CopyStrip(source, dest, theStrip);
    }
  }

  if (clipGW) DisposeGWorld(clipGW);
  CGImageRelease(theImage);
  if (theGW) DisposeGWorld(theGW);
}

Rect ReachableCropRect(Rect activeRect, Rect theFrame) {
  // Turning about the centre keeps every point's distance to it, and the frame lies within
  // the distance of its farthest corner: a square of that half-width about the centre holds
  // all of the rectangle that can land in the frame. Two pixels more hold the neighbours a
  // smoothed sample reads.
  const double cx = double(activeRect.left) + (double(activeRect.right) - activeRect.left) / 2;
  const double cy = double(activeRect.top) + (double(activeRect.bottom) - activeRect.top) / 2;
  const double dx = std::max(std::abs(theFrame.left - cx), std::abs(theFrame.right - cx));
  const double dy = std::max(std::abs(theFrame.top - cy), std::abs(theFrame.bottom - cy));
  const double reach = std::hypot(dx, dy) + 2;
  auto within = [](double v, SInt16 lo, SInt16 hi) {
    return SInt16(std::clamp(v, double(lo), double(hi)));
  };
  Rect r;
  r.left = within(std::floor(cx - reach), activeRect.left, activeRect.right);
  r.right = within(std::ceil(cx + reach), activeRect.left, activeRect.right);
  r.top = within(std::floor(cy - reach), activeRect.top, activeRect.bottom);
  r.bottom = within(std::ceil(cy + reach), activeRect.top, activeRect.bottom);
  return r;
}

void RenderLineArt(pluginDataPtr theConfig) {
  Assert(theConfig, "nil config on RenderLineArt");
  if (theConfig->theRendered) {
    CGImageRelease(theConfig->theRendered);
    theConfig->theRendered = nil;
  }
  if (!theConfig->theOriginalImage) return;
  SInt32 wid = 0, hig = 0;
  GetImageDims(theConfig->theOriginalImage, wid, hig);
  Rect theRect;
  SetRect(&theRect, 0, 0, SInt16(wid), SInt16(hig));
  GWorldPtr image = AllocateRectGWorld(theRect);
  if (!image) return;
  DrawCGImageInQDRect(image, theConfig->theOriginalImage, theRect, 0.0f, true);
  theConfig->theRendered = GWorld2CGImage(image);
  DisposeGWorld(image);
}
