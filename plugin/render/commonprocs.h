// Offscreen images, rectangle arithmetic and colours.
//
// Images made here are 32-bit, have their top-left corner at (0, 0), stay locked for their
// life and belong to the caller, who disposes of them with DisposeGWorld. Routines that make
// an image current save the current drawing target first and restore it before returning.
#pragma once

#include "MacTypes.h"
#include "quickdraw/QuickDraw.h"

// One 32-bit pixel as four bytes.
struct pixRec {
  UInt8 alpha;
  UInt8 red;
  UInt8 green;
  UInt8 blue;
};

// Offscreen images.
Rect GetPortRect(GrafPtr thePort);
Rect CarbonGetPortBounds(CGrafPtr port);
// A new locked image of theRect's size at (0, 0), pixels not initialised; nil on failure.
GWorldPtr AllocateRectGWorld(Rect theRect);
void LockGWorld(GWorldPtr theGW);
// Fills the whole image with theColor; the image's foreground is left black.
void ClearGW(GWorldPtr theGW, RGBColor theColor);
// Copies the whole of theSource onto the whole of theTarget, stretching if the sizes differ.
// The current target's foreground is left black and its background white.
void Source2Target(GWorldPtr theSource, GWorldPtr theTarget);

// Rectangles. Results that do not fit a 16-bit coordinate are held at -32768 or 32767.
void GetDims(Rect theRect, SInt32& wid, SInt32& hig);
// inNewSize with its bottom moved so that it has inOriginal's proportions; unchanged when
// inOriginal has no width or no height.
Rect KeepPropsWithFixedHorizontal(Rect inOriginal, Rect inNewSize);
// inNewSize with its right edge moved so that it has inOriginal's proportions; unchanged
// when inOriginal has no width or no height.
Rect KeepPropsWithFixedVertical(Rect inOriginal, Rect inNewSize);
// A rectangle at (0, 0) in inRect's proportions that keeps inFrame's width or height; it is
// not clipped to the frame.
Rect CalcProportionalRectForFrame(Rect inRect, Rect inFrame);
// Moves theRect, without resizing it, so that its centre falls on theBounds' centre.
void CenterRectInRect(Rect& theRect, Rect theBounds);

// Colours. The packed form is 0x00RRGGBB, the top byte of each channel.
RGBColor SetRGBColor(SInt16 R, SInt16 G, SInt16 B);
pixRec LongInt2PixRec(SInt32 theLong);
SInt32 PixRec2LongInt(pixRec thePixRec);
SInt32 RGBColor2LongInt(RGBColor theColor);
// Widens each byte by x 256, so a packed 0xFF comes back as 0xFF00.
RGBColor LongInt2RGBColor(SInt32 theLong);
