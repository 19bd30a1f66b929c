// The frame editor behind the dialog's frame view: which handle of the edited rectangle a
// point hits, the drawing of the preview with the rectangle and its handles, and the
// rectangle a mouse drag makes.
//
// Everything is in window pixel coordinates. The edited rectangle is always startRel of the
// configuration in gConfigWorkSpace; no state is kept between calls. Drawing goes into the
// current port, which the caller makes the window's port first.
#pragma once

#include "MacTypes.h"
#include "core/PluginDefines.h"

// Handle numbers: the hit test's result and the frame view's part codes.
enum {
  cNoHandle = 0,
  cTopLeftHandle = 1,
  cTopRightHandle = 2,
  cBottomLeftHandle = 3,
  cBottomRightHandle = 4,
  cRectBody = 5,
};

// Key-modifier bits of the tracking event that the drags look at.
enum : UInt32 {
  shiftMask = 512,    // keep the proportions the rectangle had at mouse-down
  optionMask = 2048,  // resize about the centre
};

// The handle (1 to 4) whose 12 x 12 square around its corner holds theLoc, the lower number
// where squares overlap; else 5 when theLoc lies in theRect; else 0. Right and bottom edges
// are outside, as for PtInRect.
SInt16 IsHandleHit(Rect theRect, Point theLoc);

// Four handles, each three one-pixel rings (black, white, black) in the 12, 10 and 8 pixel
// boxes around a corner. Leaves the pen normal and the foreground black.
void DrawHandles(Rect theRect);

// The whole frame view into destRect of theWindow's port: the preview theFXClip scaled into
// destRect, the edited rectangle outlined in frameStartColor with its handles, both clipped to
// destRect, and a black border on destRect's outermost pixels. Leaves the foreground black, the
// background white and the clip on the port rectangle.
void DrawFrameContents(WindowPtr theWindow, Rect destRect);

// Moves theRect by the displacement from oldLoc to newLoc; nothing clamps it to the frame.
void DragRect(Rect& theRect, Point oldLoc, Point newLoc, UInt32 modifiers);

// Moves corner theHandle (1 to 4; other numbers change nothing) of theRect by the displacement
// from oldLoc to newLoc. With optionMask the opposite corner moves the other way; a corner
// dragged past the opposite one flips the rectangle. With shiftMask the result takes the
// proportions of origRel in theFrame (the rectangle at mouse-down), moving its bottom or right
// edge. Then KeepImageProps.
void DragCorner(SInt16 theHandle, Rect& theRect, Point oldLoc, Point newLoc, UInt32 modifiers,
                Rect theFrame, relRect origRel);

// Gives theRect the proportions of the configuration's theOriginalImage when keepProps is set
// and there is an image; otherwise leaves it alone.
void KeepImageProps(Rect& theRect);
