// The filter's frei0r parameters: their descriptions, and the mapping between frei0r's values
// (doubles, colours and booleans in [0, 1]) and the configuration the renderer reads.
//
// Every range is mapped linearly onto [0, 1]; a value outside it is carried on along the same
// line rather than refused, because ffmpeg and melt pass numbers through unchanged while
// GStreamer keeps them within [0, 1]. A value that is not a number is ignored. Reading a
// parameter gives what the renderer will use: an angle comes back on whole degrees.
#pragma once

// The API header declares its entry points without C linkage.
extern "C" {
#include <frei0r.h>
}

#include "core/PluginDefines.h"

namespace tessivane::frei0r {

enum Param : int {
  kLength = 0,  // first, so that ffmpeg's positional list can give it alone
  kStartAngle,
  kEndAngle,
  kLeft,
  kTop,
  kRight,
  kBottom,
  kFillColour,
  kOutside,
  kConfine,
  kParamCount
};

// Angles: [0, 1] is -360 to +360 degrees (0.5 is no turn), rounded to whole degrees and held
// within the configuration's 16-bit range.
inline constexpr double kAngleSpan = 720.0;
// Clip length: [0, 1] is 0 to one hour.
inline constexpr double kLengthSpan = 3600.0;

// The configuration one instance renders with, and the clip length that turns the host's
// time into a position in the clip (0: no length known, every frame is the first).
struct Settings {
  pluginDataRec config{};
  double lengthSeconds = 0.0;
};

// Name, type and explanation of a parameter; false for an index out of range.
bool describeParam(int index, f0r_param_info_t* info);

// value points at the frei0r type of the parameter (f0r_param_double, f0r_param_bool or
// f0r_param_color_t). Out-of-range indexes and null pointers do nothing.
void setParam(Settings& settings, int index, const void* value);
void getParam(const Settings& settings, int index, void* value);

// The two directions of the angle mapping, for the explanations and the tests.
SInt16 angleOfParam(double value, SInt16 previous);
double paramOfAngle(SInt16 degrees);

}  // namespace tessivane::frei0r
