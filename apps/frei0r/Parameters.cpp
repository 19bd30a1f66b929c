#include "Parameters.h"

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
     "the end angle over this length and goes on past it. 0 (the default): every frame has the "
     "start angle"},
    {"start angle", F0R_PARAM_DOUBLE,
     "Angle of the turned picture at the start of the clip: (degrees + 360) / 720, so 0 is "
     "-360, 0.5 no turn and 1 +360 degrees; whole degrees; positive angles turn "
     "counter-clockwise. Default: the saved configuration's"},
    {"end angle", F0R_PARAM_DOUBLE,
     "Angle at the end of the clip, on the same scale as the start angle. Default: the saved "
     "configuration's"},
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

SInt16 angleOfParam(double value, SInt16 previous) {
  if (!std::isfinite(value)) return previous;
  const double degrees = std::round((value - 0.5) * kAngleSpan);
  if (degrees <= -32768.0) return -32768;
  if (degrees >= 32767.0) return 32767;
  return SInt16(degrees);
}

double paramOfAngle(SInt16 degrees) { return double(degrees) / kAngleSpan + 0.5; }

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
    case kStartAngle: config.sliders[0] = angleOfParam(number(), config.sliders[0]); break;
    case kEndAngle: config.sliders[1] = angleOfParam(number(), config.sliders[1]); break;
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
    default: break;
  }
}

void getParam(const Settings& settings, int index, void* value) {
  if (!value) return;
  const pluginDataRec& config = settings.config;
  const auto put = [value](double number) { *static_cast<f0r_param_double*>(value) = number; };
  switch (index) {
    case kLength: put(settings.lengthSeconds / kLengthSpan); break;
    case kStartAngle: put(paramOfAngle(config.sliders[0])); break;
    case kEndAngle: put(paramOfAngle(config.sliders[1])); break;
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
    default: break;
  }
}

}  // namespace tessivane::frei0r
