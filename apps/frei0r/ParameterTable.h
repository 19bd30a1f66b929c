// The filter's frei0r parameters, one row each, in frei0r's order: the only place a parameter is
// declared. f0r_get_param_info, f0r_set_param_value and f0r_get_param_value are driven by these
// rows (Parameters.h); the editors' descriptions and the README's table are checked against them
// in the tests. The order and the names are what projects and ffmpeg's positional lists address:
// a new parameter goes last.
//
// A row maps frei0r's value onto a setting in its own unit: setting = (value - offset) * scale,
// held within [minimum, maximum]. A value that is not a number, or infinite, is ignored. Where
// the range is not bounded on both sides, a value whose setting overflows is ignored too. Booleans
// are true from 0.5; a colour's channels map each alone onto 0 to 65535.
#pragma once

// The API header declares its entry points without C linkage.
extern "C" {
#include <frei0r.h>
}

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

#include "core/PluginDefines.h"

namespace tessivane::frei0r {

// The configuration one instance renders with (its two angles are set for each frame from
// startDegrees and endDegrees, each with turnDegrees added), the clip length that turns the
// host's time into a position in the clip (0: no length known, every frame is at the start
// angle), and the frame rate that times frames the host gives no time for (0: none given).
struct Settings {
  pluginDataRec config{};
  double startDegrees = 0.0;
  double endDegrees = 0.0;
  double turnDegrees = 0.0;
  double lengthSeconds = 0.0;
  double frameRate = 0.0;
};

// How a setting is rounded once held within its range.
enum class Rounding {
  kNone,
  // Fractions of a degree are kept, but within kWholeDegree of a whole degree is that degree:
  // the short decimals hosts write back (MLT keeps six digits) then give the plug-in's own
  // picture.
  kNearWhole,
  kWhole,
};
inline constexpr double kWholeDegree = 1e-3;

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct Param {
  const char* name;         // as hosts address it: melt by name or index, GStreamer as a
                            // property (spaces become dashes), ffmpeg by position
  int type;                 // F0R_PARAM_DOUBLE, F0R_PARAM_BOOL or F0R_PARAM_COLOR
  const char* explanation;  // what f0r_get_param_info gives
  const char* unit;         // of the setting
  double scale, offset;     // setting = (value - offset) * scale
  double minimum, maximum;  // the setting's range, in its unit
  Rounding rounding;
  // The setting's value when the host sets none, in its unit; none: the saved configuration's.
  std::optional<double> byDefault;
  // Where the setting is kept: one of them, after the type.
  double& (*number)(Settings&);
  Boolean& (*flag)(Settings&);
  RGBColor& (*colour)(Settings&);
};

// The angles' span: [0, 1] is -360 to +360 degrees, 0.5 no turn.
inline constexpr double kAngleSpan = 720.0;
// The configuration's angles are 16-bit.
inline constexpr double kMinDegrees = -32768.0, kMaxDegrees = 32767.0;

inline constexpr Param kParams[] = {
    // First, so that ffmpeg's positional list can give it alone.
    {"length", F0R_PARAM_DOUBLE,
     "Length of the clip: seconds / 3600 (0 to 1 is 0 to 1 hour, longer clips go on past 1). "
     "Turns the host's time into the position in the clip; the angle moves from the start to "
     "the end angle over this length and goes on past it. 0 (the default): every frame turns "
     "by the start angle, so that in an editor that animates parameters the start angle's "
     "keyframes give each frame its angle",
     "seconds", 3600.0, 0.0, -kUnbounded, kUnbounded, Rounding::kNone, 0.0,
     [](Settings& s) -> double& { return s.lengthSeconds; }, nullptr, nullptr},
    {"start angle", F0R_PARAM_DOUBLE,
     "Angle of the turned picture at the start of the clip: (degrees + 360) / 720, so 0 is "
     "-360, 0.5 no turn and 1 +360 degrees; positive angles turn counter-clockwise; fractions "
     "of a degree are kept. With a length of 0, the angle of every frame. Default: the saved "
     "configuration's",
     "degrees", kAngleSpan, 0.5, kMinDegrees, kMaxDegrees, Rounding::kNearWhole, std::nullopt,
     [](Settings& s) -> double& { return s.startDegrees; }, nullptr, nullptr},
    {"end angle", F0R_PARAM_DOUBLE,
     "Angle at the end of the clip, on the same scale as the start angle; not used with a "
     "length of 0. Default: the saved configuration's",
     "degrees", kAngleSpan, 0.5, kMinDegrees, kMaxDegrees, Rounding::kNearWhole, std::nullopt,
     [](Settings& s) -> double& { return s.endDegrees; }, nullptr, nullptr},
    {"left", F0R_PARAM_DOUBLE,
     "Left edge of the turned rectangle as a fraction of the frame's width (0 left, 1 right; "
     "values beyond reach out of the frame). Default: the saved configuration's",
     "fraction of the frame", 1.0, 0.0, -kUnbounded, kUnbounded, Rounding::kNone, std::nullopt,
     [](Settings& s) -> double& { return s.config.startRel.left; }, nullptr, nullptr},
    {"top", F0R_PARAM_DOUBLE,
     "Top edge of the rectangle as a fraction of the frame's height (0 top, 1 bottom). "
     "Default: the saved configuration's",
     "fraction of the frame", 1.0, 0.0, -kUnbounded, kUnbounded, Rounding::kNone, std::nullopt,
     [](Settings& s) -> double& { return s.config.startRel.top; }, nullptr, nullptr},
    {"right", F0R_PARAM_DOUBLE,
     "Right edge of the rectangle as a fraction of the frame's width. Default: the saved "
     "configuration's",
     "fraction of the frame", 1.0, 0.0, -kUnbounded, kUnbounded, Rounding::kNone, std::nullopt,
     [](Settings& s) -> double& { return s.config.startRel.right; }, nullptr, nullptr},
    {"bottom", F0R_PARAM_DOUBLE,
     "Bottom edge of the rectangle as a fraction of the frame's height. Default: the saved "
     "configuration's",
     "fraction of the frame", 1.0, 0.0, -kUnbounded, kUnbounded, Rounding::kNone, std::nullopt,
     [](Settings& s) -> double& { return s.config.startRel.bottom; }, nullptr, nullptr},
    {"fill colour", F0R_PARAM_COLOR,
     "Colour filling what the turned picture leaves uncovered, each channel 0 to 1. Default: "
     "the saved configuration's",
     "16-bit channel", 65535.0, 0.0, 0.0, 65535.0, Rounding::kWhole, std::nullopt, nullptr, nullptr,
     [](Settings& s) -> RGBColor& { return s.config.colors[0]; }},
    {"outside", F0R_PARAM_BOOL,
     "Fill the whole frame with the fill colour (1) or keep the source outside the rectangle "
     "(0). Default: the saved configuration's",
     "boolean", 1.0, 0.0, 0.0, 1.0, Rounding::kNone, std::nullopt, nullptr,
     [](Settings& s) -> Boolean& { return s.config.outside; }, nullptr},
    {"confine", F0R_PARAM_BOOL,
     "Confine the turned picture to the rectangle (1) or let it reach past it (0). Default: "
     "the saved configuration's",
     "boolean", 1.0, 0.0, 0.0, 1.0, Rounding::kNone, std::nullopt, nullptr,
     [](Settings& s) -> Boolean& { return s.config.clipActive; }, nullptr},
    // The host's times come first, this only stands in for missing ones.
    {"frame rate", F0R_PARAM_DOUBLE,
     "Frames per second / 100 (0.25 is 25, 0.2997 is 29.97), for frames the host hands over "
     "without a time (ffmpeg does at some frame sizes, 720 x 480 among them): such a frame "
     "comes one frame after the one before. The host's times come first. 0 (the default): the "
     "rate seen between the host's last two times, else 25 for 576-row frames and 30 for any "
     "other",
     "frames per second", 100.0, 0.0, 0.0, kUnbounded, Rounding::kNone, 0.0,
     [](Settings& s) -> double& { return s.frameRate; }, nullptr, nullptr},
    // Last, as it came last: ffmpeg's positional lists made before it still hold. Added to both
    // angles and not shifted, so that an editor that can scale a value but not shift it shows
    // it in degrees.
    {"turn", F0R_PARAM_DOUBLE,
     "Degrees / 720 added to the start and the end angle (0.125 is a quarter turn "
     "counter-clockwise, -0.125 clockwise; fractions of a degree are kept), for editors that "
     "show a value scaled but not shifted: keyframed there with the start and end angle at "
     "0.5, it is the angle in degrees. GStreamer takes only 0 to 1, 0 to +720 degrees. "
     "Default: 0",
     "degrees", kAngleSpan, 0.0, kMinDegrees, kMaxDegrees, Rounding::kNearWhole, 0.0,
     [](Settings& s) -> double& { return s.turnDegrees; }, nullptr, nullptr},
};

inline constexpr int kParamCount = int(std::size(kParams));

// The index of the parameter called name, or -1.
constexpr int paramIndex(std::string_view name) {
  for (int i = 0; i < kParamCount; ++i)
    if (name == kParams[i].name) return i;
  return -1;
}

}  // namespace tessivane::frei0r
