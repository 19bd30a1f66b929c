// Rendered BGRA pictures into the limited-range 4:2:0 planes H.264 takes.
#pragma once

#include <cstdint>

namespace tessivane::host {

enum class YuvMatrix { Bt601, Bt709 };

// Each chroma sample is the mean of its 2 x 2 pixels. Width and height must be even; alpha is
// ignored (the frames are opaque). The vector and plain paths give the same bytes.
void bgraToYuv420(const std::uint8_t* bgra, int stride, int width, int height, YuvMatrix matrix,
                  std::uint8_t* const planes[3], const int strides[3]);

// The same with the plain path only, to check the vector path against.
void bgraToYuv420Plain(const std::uint8_t* bgra, int stride, int width, int height,
                       YuvMatrix matrix, std::uint8_t* const planes[3], const int strides[3]);

}  // namespace tessivane::host
