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

// Large image draws are split into fixed bands of rows drawn in parallel (on by default);
// tests switch it off to compare with one painter.
void setParallelDrawing(bool on);

}  // namespace tessivane::platform::coregraphics
