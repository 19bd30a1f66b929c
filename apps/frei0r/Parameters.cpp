#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace tessivane::frei0r {

namespace {

struct ParamText {
  const char* name;
  int type;
  const char* explanation;
};

// The names are what hosts show and address: melt by name or index, GStreamer as properties
// (spaces become dashes), ffmpeg by position.
constexpr ParamText kParams[kParamCount] = {
    {"length", F0R_PARAM_DOUBLE,
     "Length of the clip: seconds / 3600 (0 to 1 is 0 to 1 hour, longer clips go on past 1). "
     "Turns the host's time into the position in the clip; the angle moves from the start to "
     "the end angle over this length and goes on past it. 0 (the default): every frame turns "
     "by the start angle, so that in an editor that animates parameters the start angle's "
     "keyframes give each frame its angle"},
    {"start angle", F0R_PARAM_DOUBLE,
     "Angle of the turned picture at the start of the clip: (degrees + 360) / 720, so 0 is "
     "-360, 0.5 no turn and 1 +360 degrees; positive angles turn counter-clockwise; fractions "
     "of a degree are kept. With a length of 0, the angle of every frame. Default: the saved "
     "configuration's"},
    {"end angle", F0R_PARAM_DOUBLE,
     "Angle at the end of the clip, on the same scale as the start angle; not used with a "
     "length of 0. Default: the saved configuration's"},
    {"left", F0R_PARAM_DOUBLE,
     "Left edge of the turned rectangle as a fraction of the frame's width (0 left, 1 right; "
     "values beyond reach out of the frame). Default: the saved configuration's"},
    {"top", F0R_PARAM_DOUBLE,
     "Top edge of the rectangle as a fraction of the frame's height (0 top, 1 bottom). "
     "Default: the saved configuration's"},
    {"right", F0R_PARAM_DOUBLE,
     "Right edge of the rectangle as a fraction of the frame's width. Default: the saved "
     "configuration's"},
    {"bottom", F0R_PARAM_DOUBLE,
     "Bottom edge of the rectangle as a fraction of the frame's height. Default: the saved "
     "configuration's"},
    {"fill colour", F0R_PARAM_COLOR,
     "Colour filling what the turned picture leaves uncovered, each channel 0 to 1. Default: "
     "the saved configuration's"},
    {"outside", F0R_PARAM_BOOL,
     "Fill the whole frame with the fill colour (1) or keep the source outside the rectangle "
     "(0). Default: the saved configuration's"},
    {"confine", F0R_PARAM_BOOL,
     "Confine the turned picture to the rectangle (1) or let it reach past it (0). Default: "
     "the saved configuration's"},
    {"frame rate", F0R_PARAM_DOUBLE,
     "Frames per second / 100 (0.25 is 25, 0.2997 is 29.97), for frames the host hands over "
     "without a time (ffmpeg does at some frame sizes, 720 x 480 among them): such a frame "
     "comes one frame after the one before. The host's times come first. 0 (the default): the "
     "rate seen between the host's last two times, else 25 for 576-row frames and 30 for any "
     "other"},
    {"turn", F0R_PARAM_DOUBLE,
     "Degrees / 720 added to the start and the end angle (0.125 is a quarter turn "
     "counter-clockwise, -0.125 clockwise; fractions of a degree are kept), for editors that "
     "show a value scaled but not shifted: keyframed there with the start and end angle at "
     "0.5, it is the angle in degrees. GStreamer takes only 0 to 1, 0 to +720 degrees. "
     "Default: 0"},
};

UInt16 channelOfParam(float value, UInt16 previous) {
  if (!std::isfinite(value)) return previous;
  const double v = std::round(double(value) * 65535.0);
  return UInt16(v <= 0.0 ? 0.0 : v >= 65535.0 ? 65535.0 : v);
}

float paramOfChannel(UInt16 channel) { return float(double(channel) / 65535.0); }

template <typename Config>
auto* fractionOf(Config& config, int index) {
  switch (index) {
    case kLeft: return &config.startRel.left;
    case kTop: return &config.startRel.top;
    case kRight: return &config.startRel.right;
    default: return &config.startRel.bottom;
  }
}

}  // namespace

namespace {

// Degrees from a value with the offset taken off: previous for a value that is not a number.
double degreesOf(double value, double offset, double previous) {
  if (!std::isfinite(value)) return previous;
  const double degrees = std::clamp((value - offset) * kAngleSpan, -32768.0, 32767.0);
  const double whole = std::round(degrees);
  return std::fabs(degrees - whole) < kWholeDegree ? whole : degrees;
}

}  // namespace

double angleOfParam(double value, double previous) { return degreesOf(value, 0.5, previous); }

double paramOfAngle(double degrees) { return degrees / kAngleSpan + 0.5; }

double turnOfParam(double value, double previous) { return degreesOf(value, 0.0, previous); }

double paramOfTurn(double degrees) { return degrees / kAngleSpan; }

Settings settingsFrom(const pluginDataRec& config) {
  Settings settings;
  settings.config = config;
  settings.startDegrees = config.sliders[0];
  settings.endDegrees = config.sliders[1];
  return settings;
}

bool describeParam(int index, f0r_param_info_t* info) {
  if (!info || index < 0 || index >= kParamCount) return false;
  info->name = kParams[index].name;
  info->type = kParams[index].type;
  info->explanation = kParams[index].explanation;
  return true;
}

void setParam(Settings& settings, int index, const void* value) {
  if (!value) return;
  pluginDataRec& config = settings.config;
  const auto number = [value] { return *static_cast<const f0r_param_double*>(value); };
  switch (index) {
    case kLength: {
      const double seconds = number() * kLengthSpan;
      if (std::isfinite(seconds)) settings.lengthSeconds = seconds;
      break;
    }
    case kStartAngle: settings.startDegrees = angleOfParam(number(), settings.startDegrees); break;
    case kEndAngle: settings.endDegrees = angleOfParam(number(), settings.endDegrees); break;
    case kLeft:
    case kTop:
    case kRight:
    case kBottom:
      if (std::isfinite(number())) *fractionOf(config, index) = number();
      break;
    case kFillColour: {
      const auto& c = *static_cast<const f0r_param_color_t*>(value);
      RGBColor& fill = config.colors[0];
      fill = RGBColor{channelOfParam(c.r, fill.red), channelOfParam(c.g, fill.green),
                      channelOfParam(c.b, fill.blue)};
      break;
    }
    case kOutside:
      if (std::isfinite(number())) config.outside = number() >= 0.5;
      break;
    case kConfine:
      if (std::isfinite(number())) config.clipActive = number() >= 0.5;
      break;
    case kFrameRate: {
      const double rate = number() * kFrameRateSpan;
      if (std::isfinite(rate)) settings.frameRate = rate > 0.0 ? rate : 0.0;
      break;
    }
    case kTurn: settings.turnDegrees = turnOfParam(number(), settings.turnDegrees); break;
    default: break;
  }
}

void getParam(const Settings& settings, int index, void* value) {
  if (!value) return;
  const pluginDataRec& config = settings.config;
  const auto put = [value](double number) { *static_cast<f0r_param_double*>(value) = number; };
  switch (index) {
    case kLength: put(settings.lengthSeconds / kLengthSpan); break;
    case kStartAngle: put(paramOfAngle(settings.startDegrees)); break;
    case kEndAngle: put(paramOfAngle(settings.endDegrees)); break;
    case kLeft:
    case kTop:
    case kRight:
    case kBottom: put(*fractionOf(config, index)); break;
    case kFillColour: {
      const RGBColor& fill = config.colors[0];
      *static_cast<f0r_param_color_t*>(value) = f0r_param_color_t{
          paramOfChannel(fill.red), paramOfChannel(fill.green), paramOfChannel(fill.blue)};
      break;
    }
    case kOutside: put(config.outside ? 1.0 : 0.0); break;
    case kConfine: put(config.clipActive ? 1.0 : 0.0); break;
    case kFrameRate: put(settings.frameRate / kFrameRateSpan); break;
    case kTurn: put(paramOfTurn(settings.turnDegrees)); break;
    default: break;
  }
}

}  // namespace tessivane::frei0r
