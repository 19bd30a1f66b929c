/*
 * Works out how far apart a host's rows lie, and words the refusal when that cannot be told. A
 * result of 0 from hostRowBytes makes f0r_construct print unknownRowsMessage and return no
 * instance.
 */
#include "HostRows.h"

#include <cstdio>

namespace tessivane::frei0r {

namespace {

// Rounds up to a multiple of 16: 854 gives 864, while 720 stays 720.
unsigned padded(unsigned width) {
  return (width + kLibavfilterRowPixels - 1) / kLibavfilterRowPixels * kLibavfilterRowPixels;
}

}  // namespace

std::size_t hostRowBytes(const Caller& caller, unsigned width) {
  const std::size_t tight = std::size_t(width) * 4;
  if (!caller.libavfilter) return tight;
  const unsigned major = caller.version >> 16;
  if (major == 8) return std::size_t(padded(width)) * 4;
  if (major > 8 && width % kLibavfilterRowPixels == 0) return tight;
  return 0;
}

std::string unknownRowsMessage(const Caller& caller, unsigned width, unsigned height) {
  char version[32] = "of unknown version";
  if (caller.version)
    std::snprintf(version, sizeof version, "%u.%u.%u", caller.version >> 16,
                  (caller.version >> 8) & 0xFF, caller.version & 0xFF);
  char line[320];
  // An unknown version is 0, so it takes this branch too; padding advice is given only from major
  // version 8 on.
  if (caller.version >> 16 < 8)
    std::snprintf(line, sizeof line,
                  "tessivane: ffmpeg's frei0r filter (libavfilter %s) hands over frames whose "
                  "rows frei0r cannot describe; use tessivane render, or ffmpeg 5 or later",
                  version);
  else
    std::snprintf(line, sizeof line,
                  "tessivane: ffmpeg's frei0r filter (libavfilter %s) may pad the rows of %u x %u "
                  "frames, which frei0r cannot describe; use tessivane render, or pad the frames "
                  "to %u pixels wide before it (pad=%u:ih)",
                  version, width, height, padded(width), padded(width));
  return line;
}

}  // namespace tessivane::frei0r
