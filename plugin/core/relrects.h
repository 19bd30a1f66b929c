// Rectangles as fractions of a frame.
#pragma once

#include "MacTypes.h"
#include "core/PluginDefines.h"

// Sets theRel to the whole frame (0, 1, 0, 1).
void InitRelRect(relRect& theRel);

// Fractions to pixels inside theFrame, each edge cut toward zero; results that do not fit a
// 16-bit coordinate are held at -32768 or 32767, and a fraction that is not a number counts
// as 0.
Rect Rel2Rect(relRect theRel, Rect theFrame);

// Pixels to fractions of theFrame. A frame without width or height gives the whole frame.
relRect Rect2Rel(Rect theRect, Rect theFrame);
