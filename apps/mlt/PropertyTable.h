// The MLT service's properties, one row each: the only place a property is declared. The
// service reads each frame's settings through these rows (filter_tessivane.cpp); its metadata
// (filter_tessivane.yml), the editors' descriptions and the README's table are checked against
// them in the tests. Projects address the properties by these identifiers.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

#include "TurnFrame.h"

namespace tessivane::mlt {

inline constexpr double kNoLimit = std::numeric_limits<double>::quiet_NaN();

struct Property {
  const char* identifier;
  const char* title;
  const char* type;  // the metadata's: rect, float, integer, color or boolean
  const char* description;
  const char* byDefault;    // as a project writes it
  double minimum, maximum;  // kNoLimit: none given
  const char* unit;         // nullptr: none
  bool animated;            // keyframes give each frame its value
  // Where a frame's settings keep it: one of them, after the type; none for the rectangle
  // (four numbers) and for what chooses the base configuration.
  double FrameSettings::*number;
  bool FrameSettings::*flag;
  Colour FrameSettings::*colour;
};

inline constexpr Property kProperties[] = {
    {"rect", "Rectangle", "rect",
     "The rectangle whose picture turns, \"X Y W H\" in pixels of the profile, or with percent "
     "signs as parts of the frame (\"25%/25%:50%x50%\").",
     "25%/25%:50%x50%", kNoLimit, kNoLimit, nullptr, true, nullptr, nullptr, nullptr},
    {"angle", "Angle", "float",
     "Degrees the picture inside the rectangle turns by, positive clockwise.", "0", -3600, 3600,
     "degrees", true, &FrameSettings::degrees, nullptr, nullptr},
    {"fill_colour", "Fill colour", "color",
     "Colour left where the turned picture does not cover, and outside the rectangle when "
     "\"outside\" is 1.",
     "#000000", kNoLimit, kNoLimit, nullptr, false, nullptr, nullptr, &FrameSettings::fill},
    {"outside", "Fill outside the rectangle", "boolean",
     "1 fills the whole frame with the fill colour; 0 keeps the picture outside the rectangle.",
     "0", kNoLimit, kNoLimit, nullptr, false, nullptr, &FrameSettings::outside, nullptr},
    {"confine", "Confine to the rectangle", "boolean",
     "1 keeps the turned picture inside the rectangle.", "0", kNoLimit, kNoLimit, nullptr, false,
     nullptr, &FrameSettings::confine, nullptr},
    {"start_angle", "Start angle", "float",
     "Degrees added at the filter's first frame, positive clockwise; with the end angle, the "
     "turn over the span.",
     "0", -kMaxDegrees, kMaxDegrees, "degrees", false, &FrameSettings::startDegrees, nullptr,
     nullptr},
    {"end_angle", "End angle", "float", "Degrees added at the end of the span, positive clockwise.",
     "0", -kMaxDegrees, kMaxDegrees, "degrees", false, &FrameSettings::endDegrees, nullptr,
     nullptr},
    // 0 or less: the filter's own length.
    {"span", "Span", "integer",
     "Frames over which the start angle moves to the end angle (frame n of a span of N is n / N "
     "of the way, and goes on past it); 0 is the filter's length.",
     "0", 0, kNoLimit, "frames", false, &FrameSettings::span, nullptr, nullptr},
    {"saved", "Start from the saved configuration", "boolean",
     "1 takes every value not set here from the user's saved veltrion configuration.", "0",
     kNoLimit, kNoLimit, nullptr, false, nullptr, nullptr, nullptr},
};

// The index of the property called identifier, or -1.
constexpr int propertyIndex(std::string_view identifier) {
  for (int i = 0; i < int(std::size(kProperties)); ++i)
    if (identifier == kProperties[i].identifier) return i;
  return -1;
}

inline constexpr const Property& kRect = kProperties[propertyIndex("rect")];
inline constexpr const Property& kSaved = kProperties[propertyIndex("saved")];

}  // namespace tessivane::mlt
