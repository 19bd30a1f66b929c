// What Core Graphics objects are inside the platform. Not for the plug-in: it speaks Qt.
//
// A CGImage is an immutable, reference-counted QImage in Format_ARGB32_Premultiplied; making
// one from a port shares the port's pixels (implicit sharing) until the port is drawn into.
#pragma once

#include <QImage>

#include "coregraphics/CoreGraphics.h"

namespace tessivane::platform::coregraphics {

// A new image (one reference, the caller's) holding the picture, converted to premultiplied
// ARGB when it is in another format; nullptr for a null picture.
CGImageRef createImage(const QImage& picture);

// The picture of an image; a null QImage for nil.
const QImage& pictureOf(CGImageRef image);

// Large draws, fills and copies are split into fixed pieces drawn on the drawing pool (on by
// default); tests switch it off to compare with one thread.
void setParallelDrawing(bool on);

// Turned pictures are drawn sixteen or eight pixels at a time where the processor allows (on
// by default, the widest it has); tests switch it off to check the plain path, which gives
// the same pixels.
void setVectorDrawing(bool on);

// Picks the path that draws width (1, 8 or 16) pixels at a time; false, changing nothing,
// where the processor has no such path.
bool setDrawingWidth(int width);

// A rectangle of target pixels to paint in one opaque colour before a picture goes over it.
struct FillUnder {
  QRect area;
  QRgb colour;
};

// Draws a picture through a turning transform (picture pixels to target pixels) source over
// the target at full opacity, smoothed, with antialiased edges, within clip (target pixels).
// Both images are ARGB32_Premultiplied; with opaque, the picture's alpha bytes are read as
// 255. With under, the target is first filled there (within clip), in the same tiles: the
// same pixels as the fill and then the drawing, with each pixel written once where it can.
// Answers false, drawing and filling nothing, for a transform that does not turn or shear
// the picture, which the caller draws with QPainter.
bool drawTurnedImage(QImage& target, const QImage& picture, const QTransform& toTarget,
                     const QRect& clip, bool opaque = false, const FillUnder* under = nullptr);

}  // namespace tessivane::platform::coregraphics
