// The filter's frei0r parameters: their descriptions, and the mapping between frei0r's values
// (doubles, colours and booleans in [0, 1]) and the configuration the renderer reads.
//
// Every range is mapped linearly onto [0, 1]; a value outside it is carried on along the same
// line rather than refused, because ffmpeg and melt pass numbers through unchanged while
// GStreamer keeps them within [0, 1]. A value that is not a number is ignored. Reading a
// parameter gives what the renderer will use. Every value is read again for every frame, so
// hosts that animate parameters (MLT's keyframes) get each frame with the values set for it.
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
  kFrameRate,  // the host's times come first, this only stands in for missing ones
  kTurn,       // last, as it came last: ffmpeg's positional lists made before it still hold
  kParamCount
};

// Angles: [0, 1] is -360 to +360 degrees (0.5 is no turn), held within the configuration's
// 16-bit range. The turn is degrees / 720 (0 is none), added to both angles, so that an editor
// that can scale a value but not shift it shows it in degrees. Fractions of a degree are kept, but an angle within kWholeDegree of a whole
// degree is that degree: the short decimals hosts write back (MLT keeps six digits) then give
// the plug-in's own picture.
inline constexpr double kAngleSpan = 720.0;
inline constexpr double kWholeDegree = 1e-3;
// Clip length: [0, 1] is 0 to one hour.
inline constexpr double kLengthSpan = 3600.0;
// Frame rate: [0, 1] is 0 to 100 frames a second (0: none given).
inline constexpr double kFrameRateSpan = 100.0;

// The configuration one instance renders with (its two angles are set for each frame from
// startDegrees and endDegrees, each with turnDegrees added), the clip length that turns the host's time into a position in
// the clip (0: no length known, every frame is at the start angle), and the frame rate that
// times frames the host gives no time for (0: none given).
struct Settings {
  pluginDataRec config{};
  double startDegrees = 0.0;
  double endDegrees = 0.0;
  double turnDegrees = 0.0;
  double lengthSeconds = 0.0;
  double frameRate = 0.0;
};

// The settings of a configuration, with no length and no frame rate.
Settings settingsFrom(const pluginDataRec& config);

// Name, type and explanation of a parameter; false for an index out of range.
bool describeParam(int index, f0r_param_info_t* info);

// value points at the frei0r type of the parameter (f0r_param_double, f0r_param_bool or
// f0r_param_color_t). Out-of-range indexes and null pointers do nothing.
void setParam(Settings& settings, int index, const void* value);
void getParam(const Settings& settings, int index, void* value);

// The two directions of the angle and turn mappings, for the explanations and the tests.
double angleOfParam(double value, double previous);
double paramOfAngle(double degrees);
double turnOfParam(double value, double previous);
double paramOfTurn(double degrees);

}  // namespace tessivane::frei0r
