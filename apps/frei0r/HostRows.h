// How the host lays out the rows of the frames it hands over.
//
// frei0r frames are rows of width pixels, one after the other. libavfilter's frei0r filter
// (ffmpeg's -vf frei0r) hands over frames of its own frame pool instead: in libavfilter 8
// (ffmpeg 5.0 and 5.1) each row is padded to a multiple of 16 pixels (64 bytes), in the input
// frame as in the output, since it copies any input whose rows differ from those of the output
// frame it allocates. Other versions have padded rows otherwise, or not at all; frames whose
// width is a multiple of 16 pixels are the same in all of them but those before libavfilter 8,
// which also hand over the input frame with whatever rows it came with.
#pragma once

#include <cstddef>
#include <string>

namespace tessivane::frei0r {

// The code that calls the filter: libavfilter's frei0r filter, with libavfilter's version
// (avfilter_version(); 0 when unknown), or any other host.
struct Caller {
  bool libavfilter = false;
  unsigned version = 0;
};

// Row padding of libavfilter 8's frei0r frames, in pixels.
inline constexpr unsigned kLibavfilterRowPixels = 16;

// Bytes from one row to the next in frames width pixels wide from caller, for input and output
// frames alike; 0 when that is not known.
std::size_t hostRowBytes(const Caller& caller, unsigned width);

// The one line that says, where the rows are not known, what to do instead.
std::string unknownRowsMessage(const Caller& caller, unsigned width, unsigned height);

}  // namespace tessivane::frei0r
