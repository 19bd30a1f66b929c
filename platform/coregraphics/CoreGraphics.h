// Core Graphics: contexts on ports and on pixel memory, image snapshots, transforms,
// alpha and blend modes.
//
// Coordinates are y-up: a context on a port has its origin at the port's bottom-left
// corner, 1 unit = 1 pixel. Drawing has Core Graphics' defaults: antialiased edges and
// smooth (bilinear) image interpolation.
//
// Ownership: Create/Copy functions return a reference the caller releases (CGImageRelease,
// CGContextRelease, CGColorSpaceRelease). A CGImageRef is an immutable snapshot: later
// drawing into the pixels it was taken from does not change it. Releasing nil is allowed.
#pragma once

#include "MacTypes.h"
#include "quickdraw/QuickDraw.h"

typedef float CGFloat;

struct CGPoint {
  CGFloat x;
  CGFloat y;
};
struct CGSize {
  CGFloat width;
  CGFloat height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
  return CGRect{CGPoint{x, y}, CGSize{width, height}};
}

typedef struct CGContext* CGContextRef;
typedef struct CGImage* CGImageRef;
typedef struct CGColorSpace* CGColorSpaceRef;
typedef UInt32 CGBitmapInfo;
typedef SInt32 CGBlendMode;

enum : CGBitmapInfo {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
  kCGImageAlphaPremultipliedFirst = 2,
  kCGImageAlphaLast = 3,
  kCGImageAlphaFirst = 4,
  kCGImageAlphaNoneSkipLast = 5,
  kCGImageAlphaNoneSkipFirst = 6,
};

// Core Graphics' numbering of blend modes.
enum : CGBlendMode {
  kCGBlendModeNormal = 0,
  kCGBlendModeMultiply = 1,
  kCGBlendModeScreen = 2,
  kCGBlendModeOverlay = 3,
  kCGBlendModeDarken = 4,
  kCGBlendModeLighten = 5,
  kCGBlendModeColorDodge = 6,
  kCGBlendModeColorBurn = 7,
  kCGBlendModeSoftLight = 8,
  kCGBlendModeHardLight = 9,
  kCGBlendModeDifference = 10,
  kCGBlendModeExclusion = 11,
  kCGBlendModeClear = 16,
  kCGBlendModeCopy = 17,
  kCGBlendModeSourceIn = 18,
  kCGBlendModeSourceOut = 19,
  kCGBlendModeSourceAtop = 20,
  kCGBlendModeDestinationOver = 21,
  kCGBlendModeDestinationIn = 22,
  kCGBlendModeDestinationOut = 23,
  kCGBlendModeDestinationAtop = 24,
  kCGBlendModeXOR = 25,
  kCGBlendModePlusDarker = 26,
  kCGBlendModePlusLighter = 27,
};

// Contexts on ports (QuickDraw bridge). Drawing stays within the port's clip. QDEndCGContext
// tells the port what changed, drops the context and sets *context to nil, so a later
// CGContextRelease of it does nothing.
OSStatus QDBeginCGContext(CGrafPtr port, CGContextRef* context);
OSStatus QDEndCGContext(CGrafPtr port, CGContextRef* context);

void CGContextSetAlpha(CGContextRef c, CGFloat alpha);
void CGContextSetBlendMode(CGContextRef c, CGBlendMode mode);
void CGContextSaveGState(CGContextRef c);
void CGContextRestoreGState(CGContextRef c);
void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty);
void CGContextRotateCTM(CGContextRef c, CGFloat angle);  // radians, counter-clockwise y-up
void CGContextClearRect(CGContextRef c, CGRect rect);
// Fill colour of later CGContextFillRect calls, components 0 to 1 (opaque black at first).
void CGContextSetRGBFillColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                              CGFloat alpha);
void CGContextFillRect(CGContextRef c, CGRect rect);
void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image);
void CGContextFlush(CGContextRef c);
void CGContextRelease(CGContextRef c);

// Blend modes without a counterpart here (hue, saturation, colour, luminosity, plus darker)
// draw as normal.

// Bitmap contexts over existing pixel memory, or over memory of their own when data is nil
// (cleared to transparent). 8 bits per component only. The "first" alpha layouts are 32-bit
// values 0xAARRGGBB, as QuickDraw keeps its pixels; the "last" layouts are the bytes R, G, B,
// A. An image taken of a context over a port's pixels (GetPixBaseAddr) shares them until the
// port is drawn into; one taken over other memory of the caller's is a copy.
CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
void CGColorSpaceRelease(CGColorSpaceRef space);
CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height,
                                   std::size_t bitsPerComponent, std::size_t bytesPerRow,
                                   CGColorSpaceRef space, CGBitmapInfo bitmapInfo);
CGImageRef CGBitmapContextCreateImage(CGContextRef c);

// Images.
std::size_t CGImageGetWidth(CGImageRef image);
std::size_t CGImageGetHeight(CGImageRef image);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);
CGImageRef CGImageCreateCopy(CGImageRef image);
