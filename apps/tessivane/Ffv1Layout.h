// How the lossless output's FFV1 encoder splits each picture into slices, which it encodes
// and decoders decode in parallel, one thread a slice.
#pragma once

namespace tessivane::host {

struct Ffv1Layout {
  int level = 3;   // the encoder's version
  int slices = 0;  // 0: the encoder's own choice
};

// One slice a core, as long as a slice keeps 64 rows and columns, and never fewer than the
// encoder would take by itself; always a layout the encoder takes for a BGR0 picture of that
// size.
Ffv1Layout ffv1Layout(int width, int height, int cores);

}  // namespace tessivane::host
