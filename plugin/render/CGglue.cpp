/*
 * Turns offscreen pixels into Core Graphics images and draws such images back into QuickDraw
 * ports, stretched and rotated. A snapshot is taken through a temporary bitmap context laid
 * straight over the port's own memory, which is read as four bytes per pixel. Drawing converts the
 * QuickDraw rectangles to y-up ones relative to the port's bounds, opens a context on the port,
 * sets opacity, blending or a background where asked, turns the picture about its centre, then
 * flushes and closes the context. No state is kept between calls.
 */
#include "render/CGglue.h"

#include <cstddef>

#include "core/commonprocs.h"
#include "render/commonprocs.h"

namespace {

// An image of the pixels of theGW inside theRect (port coordinates), through a bitmap context
// over that part of its memory.
CGImageRef ImageOfPixels(GWorldPtr theGW, Rect theRect, CGBitmapInfo theInfo) {
  PixMapHandle thePixMap = GetGWorldPixMap(theGW);
  char* theBase = GetPixBaseAddr(thePixMap);
  const SInt32 theRowBytes = GetPixRowBytes(thePixMap);
  const Rect theBounds = GetPortRect(theGW);
  // The port's bounds need not start at (0, 0), so the offset is measured from their corner. With
  // 2560 bytes per row, a rectangle 10 rows down and 5 pixels in starts 10 * 2560 + 5 * 4 = 25620
  // bytes after the base. The context below keeps the full row stride, so it steps correctly
  // through a narrower rectangle.
  if (theBase)
    theBase += std::ptrdiff_t(theRect.top - theBounds.top) * theRowBytes +
               std::ptrdiff_t(theRect.left - theBounds.left) * 4;
  SInt32 wid = 0, hig = 0;
  GetDims(theRect, wid, hig);
  CGColorSpaceRef theSpace = CGColorSpaceCreateDeviceRGB();
  // A negative size becomes 0 here; cast directly to size_t it would turn into a huge one.
  CGContextRef theContext =
      CGBitmapContextCreate(theBase, std::size_t(wid > 0 ? wid : 0), std::size_t(hig > 0 ? hig : 0),
                            8, std::size_t(theRowBytes), theSpace, theInfo);
  Assert(theContext, "Failed to create s CGContext on GWorld2CGImage");
  CGColorSpaceRelease(theSpace);
  // The image stays valid without the context, which can therefore be released at once. The caller
  // owns the result.
  CGImageRef theImage = CGBitmapContextCreateImage(theContext);
  CGContextRelease(theContext);
  return theImage;
}

}  // namespace

CGImageRef GWorld2CGImage(GWorldPtr theGW) {
  // The alpha byte counts here, with the colours taken as already multiplied by it.
  return ImageOfPixels(theGW, GetPortRect(theGW), kCGImageAlphaPremultipliedFirst);
}

CGImageRef GWorldRect2CGImage(GWorldPtr theGW, Rect theRect) {
  // Skipping the alpha byte keeps pixels whose alpha is 0 from coming out transparent.
  return ImageOfPixels(theGW, theRect, kCGImageAlphaNoneSkipFirst);
}

void GetImageDims(CGImageRef theImage, SInt32& wid, SInt32& hig) {
  wid = SInt32(CGImageGetWidth(theImage));
  hig = SInt32(CGImageGetHeight(theImage));
}

CGRect QDRectToGCRect(Rect theRect, Rect theFrame) {
  SInt32 portWid = 0, portHig = 0, rWid = 0, rHig = 0;
  GetDims(theFrame, portWid, portHig);
  GetDims(theRect, rWid, rHig);
  // The y-up origin is the rectangle's bottom edge measured from the frame's bottom. In a frame
  // 480 high with its top at 0, a rectangle from 10 to 110 gets y = 0 + 480 - 110 = 370 and height
  // 100, so its upper edge lies at 470, 10 below the frame's top.
  return CGRectMake(CGFloat(theRect.left - theFrame.left),
                    CGFloat(theFrame.top + portHig - theRect.bottom), CGFloat(rWid), CGFloat(rHig));
}

void DrawRotatedImageInCGRect(CGContextRef theContext, CGImageRef theImage, CGRect targetRect,
                              float theRadiants, Boolean clearFirst) {
  Assert(theContext, "NIL context for DrawRotatedImageInQDRect");
  Assert(theImage, "NIL Image for DrawRotatedImageInQDRect");
  CGContextSaveGState(theContext);
  const CGFloat width = targetRect.size.width;
  const CGFloat height = targetRect.size.height;
  // Centred on the origin, so that the rotation below turns it about its own middle.
  const CGRect theOtherRect = CGRectMake(-width / 2, -height / 2, width, height);
  // The move must come before the rotation; the other way round, the centre itself would swing
  // about the context's origin. A 200 x 100 target at (100, 50) puts the origin at (200, 100).
  CGContextTranslateCTM(theContext, targetRect.origin.x + width / 2,
                        targetRect.origin.y + height / 2);
  CGContextRotateCTM(theContext, theRadiants);
  // Cleared under the rotated coordinates, so exactly the turned rectangle is emptied, not its
  // upright bounds.
  if (clearFirst) CGContextClearRect(theContext, theOtherRect);
  CGContextDrawImage(theContext, theOtherRect, theImage);
  CGContextRestoreGState(theContext);
}

void DrawCGImageInQDRect(GrafPtr theGW, CGImageRef theImage, Rect qdTargetRect, float theRadiants,
                         Boolean clearFirst) {
  const Rect theFrame = GetPortRect(theGW);
  const CGRect theCGFrame = QDRectToGCRect(qdTargetRect, theFrame);
  // Checked before a context is opened, so this return has nothing to close.
  if (!theImage) return;
  CGContextRef theContext = nil;
  QDBeginCGContext(theGW, &theContext);
  DrawRotatedImageInCGRect(theContext, theImage, theCGFrame, theRadiants, clearFirst);
  CGContextFlush(theContext);
  QDEndCGContext(theGW, &theContext);
  CGContextRelease(theContext);
}

void DrawCGImageInQDRectWithAlpha(GrafPtr theGW, CGImageRef theImage, Rect qdTargetRect,
                                  float theRadiants, Boolean clearFirst, double alpha,
                                  SInt16 blendMode) {
  const Rect theFrame = GetPortRect(theGW);
  const CGRect theCGFrame = QDRectToGCRect(qdTargetRect, theFrame);
  if (!theImage) return;
  CGContextRef theContext = nil;
  QDBeginCGContext(theGW, &theContext);
  // Set outside the state saved by DrawRotatedImageInCGRect, which inherits both opacity and blend
  // mode.
  if (alpha >= 0) CGContextSetAlpha(theContext, CGFloat(alpha));
  CGContextSetBlendMode(theContext, CGBlendMode(blendMode));
  DrawRotatedImageInCGRect(theContext, theImage, theCGFrame, theRadiants, clearFirst);
  CGContextFlush(theContext);
  QDEndCGContext(theGW, &theContext);
  CGContextRelease(theContext);
}

void DrawCGImageInQDRectOverColor(GrafPtr theGW, CGImageRef theImage, Rect qdTargetRect,
                                  float theRadiants, RGBColor theColor, Rect qdFillRect) {
  const Rect theFrame = GetPortRect(theGW);
  CGContextRef theContext = nil;
  QDBeginCGContext(theGW, &theContext);
  CGContextSetAlpha(theContext, 1.0);
  CGContextSetBlendMode(theContext, kCGBlendModeNormal);
  // QuickDraw paints the top 8 bits of each channel.
  CGContextSetRGBFillColor(theContext, CGFloat(theColor.red >> 8) / 255,
                           CGFloat(theColor.green >> 8) / 255, CGFloat(theColor.blue >> 8) / 255,
                           1.0);
  // Painted before the picture and outside its rotation, so the background stays upright whatever
  // the angle.
  CGContextFillRect(theContext, QDRectToGCRect(qdFillRect, theFrame));
  if (theImage)
    DrawRotatedImageInCGRect(theContext, theImage, QDRectToGCRect(qdTargetRect, theFrame),
                             theRadiants, false);
  CGContextFlush(theContext);
  QDEndCGContext(theGW, &theContext);
  CGContextRelease(theContext);
}

void DrawCGImagePartInQDRect(GrafPtr theGW, CGImageRef theImage, Rect qdTargetRect, Rect qdPartRect,
                             float theRadiants, const RGBColor* theColor, Rect qdFillRect) {
  const Rect theFrame = GetPortRect(theGW);
  // Both rectangles are converted against the same port frame, which makes their difference the
  // part's place within the whole.
  const CGRect whole = QDRectToGCRect(qdTargetRect, theFrame);
  const CGRect part = QDRectToGCRect(qdPartRect, theFrame);
  CGContextRef theContext = nil;
  QDBeginCGContext(theGW, &theContext);
  CGContextSetAlpha(theContext, 1.0);
  CGContextSetBlendMode(theContext, kCGBlendModeNormal);
  if (theColor) {
    CGContextSetRGBFillColor(theContext, CGFloat(theColor->red >> 8) / 255,
                             CGFloat(theColor->green >> 8) / 255,
                             CGFloat(theColor->blue >> 8) / 255, 1.0);
    CGContextFillRect(theContext, QDRectToGCRect(qdFillRect, theFrame));
  }
  if (theImage) {
    CGContextSaveGState(theContext);
    // The pivot is the centre of the whole rectangle, not of the part, so that a part lands where
    // it would if the entire picture were turned.
    const CGFloat cx = whole.origin.x + whole.size.width / 2;
    const CGFloat cy = whole.origin.y + whole.size.height / 2;
    CGContextTranslateCTM(theContext, cx, cy);
    CGContextRotateCTM(theContext, theRadiants);
    // Positions are now relative to the pivot. For a whole of 200 x 100 at (0, 0) and a part at
    // (50, 20), the pivot is (100, 50) and the part is drawn from (-50, -30).
    CGContextDrawImage(
        theContext,
        CGRectMake(part.origin.x - cx, part.origin.y - cy, part.size.width, part.size.height),
        theImage);
    CGContextRestoreGState(theContext);
  }
  CGContextFlush(theContext);
  QDEndCGContext(theGW, &theContext);
  CGContextRelease(theContext);
}

Rect CalcProportionalImageForFrame(CGImageRef theImage, Rect theFrame) {
  Rect theRect = {0, 0, 0, 0};
  if (!theImage) return theRect;
  SInt32 wid = 0, hig = 0;
  GetImageDims(theImage, wid, hig);
  SetRect(&theRect, 0, 0, SInt16(wid), SInt16(hig));
  // Only the frame's size matters: the result sits at (0, 0), and a caller wanting it inside the
  // frame has to move it.
  return CalcProportionalRectForFrame(theRect, theFrame);
}
