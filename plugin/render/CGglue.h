// The bridge between offscreen images and Core Graphics images.
//
// Core Graphics rectangles are y-up with the origin at the image's bottom-left corner;
// QuickDraw rectangles are y-down from the top-left corner.
#pragma once

#include "MacTypes.h"
#include "coregraphics/CoreGraphics.h"
#include "quickdraw/QuickDraw.h"

// A snapshot of the image's current pixels; the caller releases it with CGImageRelease.
// Failing to make a context on the pixels is fatal.
CGImageRef GWorld2CGImage(GWorldPtr theGW);
// A snapshot of the pixels of theGW inside theRect (which must lie inside its bounds) read as
// opaque: the picture a srcCopy of that rectangle into an image of its own would hold,
// without the copy where the platform can share the pixels. Fatal as GWorld2CGImage.
CGImageRef GWorldRect2CGImage(GWorldPtr theGW, Rect theRect);
void GetImageDims(CGImageRef theImage, SInt32& wid, SInt32& hig);
// theRect inside theFrame, in theFrame's y-up coordinates.
CGRect QDRectToGCRect(Rect theRect, Rect theFrame);
// Draws theImage stretched to targetRect and turned by theRadiants (counter-clockwise on
// screen for positive angles) about the rectangle's centre.
void DrawRotatedImageInCGRect(CGContextRef theContext, CGImageRef theImage, CGRect targetRect,
                              float theRadiants, Boolean clearFirst);
// The same into a QuickDraw rectangle of an image or window port; nothing for a nil image.
void DrawCGImageInQDRect(GrafPtr theGW, CGImageRef theImage, Rect qdTargetRect, float theRadiants,
                         Boolean clearFirst);
// As DrawCGImageInQDRect, with a global opacity (a negative alpha keeps the context's) and
// a blend mode in Core Graphics' numbering.
void DrawCGImageInQDRectWithAlpha(GrafPtr theGW, CGImageRef theImage, Rect qdTargetRect,
                                  float theRadiants, Boolean clearFirst, double alpha,
                                  SInt16 blendMode);
// qdFillRect of theGW painted in theColor, as PaintRect paints it, and theImage drawn over it
// at full opacity as DrawCGImageInQDRectWithAlpha draws it (alpha 1, normal mode); in one
// context, so the background and the turned picture go down together. For a nil image only
// the colour.
void DrawCGImageInQDRectOverColor(GrafPtr theGW, CGImageRef theImage, Rect qdTargetRect,
                                  float theRadiants, RGBColor theColor, Rect qdFillRect);
// As DrawCGImageInQDRectOverColor (theColor non-nil) or DrawCGImageInQDRectWithAlpha at full
// opacity (nil), for an image holding only the part qdPartRect of qdTargetRect: the part is
// drawn where it lies in the rectangle, turned about the whole rectangle's centre.
void DrawCGImagePartInQDRect(GrafPtr theGW, CGImageRef theImage, Rect qdTargetRect, Rect qdPartRect,
                             float theRadiants, const RGBColor* theColor, Rect qdFillRect);
// CalcProportionalRectForFrame of the image's size in theFrame; (0, 0, 0, 0) for nil.
Rect CalcProportionalImageForFrame(CGImageRef theImage, Rect theFrame);
