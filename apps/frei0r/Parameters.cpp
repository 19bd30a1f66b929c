#include "Parameters.h"

#include <cmath>

namespace tessivane::frei0r {

namespace {

// The setting of a frei0r value on the row's scale, or previous where the value is ignored.
double settingOf(const Param& p, double value, double previous) {
  if (!std::isfinite(value)) return previous;
  double setting = (value - p.offset) * p.scale;
  const bool bounded = std::isfinite(p.minimum) && std::isfinite(p.maximum);
  if (!bounded && !std::isfinite(setting)) return previous;
  // At or below the minimum, the minimum itself (so -0 is 0 where the range starts at 0).
  setting = setting > p.minimum ? (setting < p.maximum ? setting : p.maximum) : p.minimum;
  switch (p.rounding) {
    case Rounding::kNone: break;
    case Rounding::kWhole: setting = std::round(setting); break;
    case Rounding::kNearWhole: {
      const double whole = std::round(setting);
      if (std::fabs(setting - whole) < kWholeDegree) setting = whole;
      break;
    }
  }
  return setting;
}

// The frei0r value of a setting; an offset of 0 adds nothing, not even to -0.
double valueOf(const Param& p, double setting) {
  const double scaled = setting / p.scale;
  return p.offset == 0.0 ? scaled : scaled + p.offset;
}

UInt16 channelOf(const Param& p, float value, UInt16 previous) {
  return UInt16(settingOf(p, double(value), double(previous)));
}

float valueOfChannel(const Param& p, UInt16 channel) { return float(valueOf(p, double(channel))); }

const Param* row(int index) {
  return index >= 0 && index < kParamCount ? &kParams[index] : nullptr;
}

}  // namespace

Settings settingsFrom(const pluginDataRec& config) {
  Settings settings;
  settings.config = config;
  settings.startDegrees = config.sliders[0];
  settings.endDegrees = config.sliders[1];
  for (const Param& p : kParams)
    if (p.byDefault && p.number) p.number(settings) = *p.byDefault;
  return settings;
}

bool describeParam(int index, f0r_param_info_t* info) {
  const Param* p = row(index);
  if (!info || !p) return false;
  info->name = p->name;
  info->type = p->type;
  info->explanation = p->explanation;
  return true;
}

void setParam(Settings& settings, int index, const void* value) {
  const Param* p = row(index);
  if (!value || !p) return;
  if (p->colour) {
    const auto& c = *static_cast<const f0r_param_color_t*>(value);
    RGBColor& fill = p->colour(settings);
    fill = RGBColor{channelOf(*p, c.r, fill.red), channelOf(*p, c.g, fill.green),
                    channelOf(*p, c.b, fill.blue)};
    return;
  }
  const double number = *static_cast<const f0r_param_double*>(value);
  if (p->flag) {
    if (std::isfinite(number)) p->flag(settings) = number >= 0.5;
    return;
  }
  double& setting = p->number(settings);
  setting = settingOf(*p, number, setting);
}

void getParam(const Settings& settings, int index, void* value) {
  const Param* p = row(index);
  if (!value || !p) return;
  // The rows' accessors reach into the settings for both directions; reading changes nothing.
  auto& from = const_cast<Settings&>(settings);
  if (p->colour) {
    const RGBColor& fill = p->colour(from);
    *static_cast<f0r_param_color_t*>(value) =
        f0r_param_color_t{valueOfChannel(*p, fill.red), valueOfChannel(*p, fill.green),
                          valueOfChannel(*p, fill.blue)};
    return;
  }
  auto& out = *static_cast<f0r_param_double*>(value);
  out = p->flag ? (p->flag(from) ? 1.0 : 0.0) : valueOf(*p, p->number(from));
}

}  // namespace tessivane::frei0r
