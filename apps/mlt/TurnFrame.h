// One frame of the effect from plain values, for hosts that hand over RGBA bytes (MLT's
// mlt_image_rgba): the settings in the editors' terms, turned into the configuration DoEffect
// reads, and the frame rendered from the host's input into an output of the same size.
//
// The renderer's pixels are 0xAARRGGBB words, B, G, R, A in memory. RGBA bytes are given to it
// as they are, red and blue trading places: every step of the renderer treats the colour
// channels alike, so only the fill colour, the one colour it is told, is given with red and
// blue exchanged, and the output comes back in RGBA. Nothing is converted or copied.
#pragma once

#include <cstdint>

#include "FramePosition.h"
#include "core/PluginDefines.h"

namespace tessivane::mlt {

// Degrees beyond which an angle is held: the configuration's angles are 16-bit.
inline constexpr double kMaxDegrees = 32767.0;

struct Colour {
  std::uint8_t red = 0, green = 0, blue = 0;
};

// A frame's settings as the service's properties give them. Angles are degrees, positive
// clockwise on the screen, as the editors' own rotations turn. The frame's angle is
// degrees + start + (end - start) * position / span: with start and end 0 (the defaults) it
// is degrees alone; a span of 0 or less holds the start angle.
struct FrameSettings {
  // The rectangle as fractions of the frame: left, top, width, height.
  double x = 0.25, y = 0.25, width = 0.5, height = 0.5;
  double degrees = 0.0;
  double startDegrees = 0.0, endDegrees = 0.0;
  double position = 0.0, span = 0.0;
  Colour fill;
  bool outside = false;  // fill the whole frame with the fill colour first
  bool confine = false;  // keep the turned picture inside the rectangle
};

// What DoEffect is given for the frame: base holds everything the settings do not say (the
// built-in defaults, or the user's saved configuration when asked for), the rest comes from
// settings. The renderer's angles turn counter-clockwise, so the settings' are negated.
struct FrameConfig {
  pluginDataRec config;
  tessivane::frei0r::FramePosition at;
};
FrameConfig frameConfig(const FrameSettings& settings, const pluginDataRec& base);

// True when the frame comes out as its input: no turn and nothing filled. Such frames are not
// drawn at all.
bool leavesFrameAlone(const FrameSettings& settings);

// Renders one frame of width x height RGBA pixels, rows of width * 4 bytes, from in to out
// (two distinct buffers). false, with out untouched, when the frame cannot be drawn: a size
// beyond 16-bit coordinates, or memory for the renderer's images not to be had.
bool renderFrame(const FrameSettings& settings, const pluginDataRec& base, const std::uint8_t* in,
                 std::uint8_t* out, int width, int height);
// The same with rows rowBytes apart in both (at least width * 4).
bool renderFrame(const FrameSettings& settings, const pluginDataRec& base, const std::uint8_t* in,
                 std::uint8_t* out, int width, int height, int rowBytes);

}  // namespace tessivane::mlt
