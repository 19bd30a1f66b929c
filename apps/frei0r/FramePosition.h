// The host's time as a position in the clip.
//
// The renderer takes a frame index and a frame count and turns by index / count of the way
// from the start to the end angle. frei0r hosts give a time and the user the clip's length;
// their ratio is turned back into the fraction of whole numbers it stands for (frame i of a
// clip of n frames at any frame rate gives i / n), so that a frame rendered here gets the very
// angle the plug-in gives it inside its own host.
#pragma once

#include "MacTypes.h"

namespace tessivane::frei0r {

struct FramePosition {
  SInt32 index;
  SInt32 count;
};

// Largest frame count the ratio is looked for in: 2^24 frames, over a week at 25 frames a
// second.
inline constexpr SInt32 kMaxFrameCount = SInt32(1) << 24;

// index / count is time / length (the simplest such fraction with count <= kMaxFrameCount, or
// the nearest to it). A length that is not positive, or a time or length that is not a
// number, gives (0, 1): the start of the clip.
FramePosition framePosition(double time, double length);

}  // namespace tessivane::frei0r
