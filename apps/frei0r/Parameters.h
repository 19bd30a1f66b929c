// The filter's frei0r parameters as the frei0r calls see them: their descriptions, and the
// mapping between frei0r's values (doubles, colours and booleans in [0, 1]) and the
// configuration the renderer reads, each driven by the parameter's row (ParameterTable.h).
//
// Every range is mapped linearly onto [0, 1]; a value outside it is carried on along the same
// line rather than refused, because ffmpeg and melt pass numbers through unchanged while
// GStreamer keeps them within [0, 1]. A value that is not a number is ignored. Reading a
// parameter gives what the renderer will use. Every value is read again for every frame, so
// hosts that animate parameters (MLT's keyframes) get each frame with the values set for it.
#pragma once

#include "ParameterTable.h"

namespace tessivane::frei0r {

// The settings of a configuration, with the rows' own defaults where they have one (no length,
// no frame rate, no turn).
Settings settingsFrom(const pluginDataRec& config);

// Name, type and explanation of a parameter; false for an index out of range.
bool describeParam(int index, f0r_param_info_t* info);

// value points at the frei0r type of the parameter (f0r_param_double, f0r_param_bool or
// f0r_param_color_t). Out-of-range indexes and null pointers do nothing.
void setParam(Settings& settings, int index, const void* value);
void getParam(const Settings& settings, int index, void* value);

}  // namespace tessivane::frei0r
