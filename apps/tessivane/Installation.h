// tessivane check: whether the editors will find the effect. MLT's modules and filters as melt
// finds them (the native service "tessivane" with its metadata, which Kdenlive needs, and the
// frei0r filter), Kdenlive's effect descriptions in the XDG data folders, and Shotcut's filters
// beside its program. Prints one line for each, and for what is missing where it belongs.
#pragma once

#include <cstdio>

namespace tessivane::host {

// 0 when everything was found, 1 when something is missing.
int runCheck(std::FILE* out);

}  // namespace tessivane::host
