// Rendered 32-bit pictures into limited-range YUV planes: the 4:2:0 that H.264 takes, and the
// 4:2:2 and 4:2:0 of MLT's frames.
#pragma once

#include <cstdint>

namespace tessivane::host {

enum class YuvMatrix { Bt601, Bt709 };

// Which byte of a pixel is blue: B, G, R, A in memory (the renderer's words), or R, G, B, A.
enum class PixelOrder { Bgra, Rgba };

// A chroma sample for every 2 x 2 pixels (4:2:0) or every 2 x 1 (4:2:2).
enum class Chroma { Yuv420, Yuv422 };

// Any of the layouts: each chroma sample is the mean of its pixels. The width must be even, and
// for 4:2:0 the height too. The planes' rows are written up to the width and no further.
void toYuvPlanes(const std::uint8_t* pixels, int stride, int width, int height, PixelOrder order,
                 Chroma chroma, YuvMatrix matrix, std::uint8_t* const planes[3],
                 const int strides[3]);
void toYuvPlanesPlain(const std::uint8_t* pixels, int stride, int width, int height,
                      PixelOrder order, Chroma chroma, YuvMatrix matrix,
                      std::uint8_t* const planes[3], const int strides[3]);

// The renderer's BGRA into H.264's 4:2:0: each chroma sample is the mean of its 2 x 2 pixels.
// Width and height must be even; alpha is ignored (the frames are opaque). The vector and
// plain paths give the same bytes.
inline void bgraToYuv420(const std::uint8_t* bgra, int stride, int width, int height,
                         YuvMatrix matrix, std::uint8_t* const planes[3], const int strides[3]) {
  toYuvPlanes(bgra, stride, width, height, PixelOrder::Bgra, Chroma::Yuv420, matrix, planes,
              strides);
}

// The same with the plain path only, to check the vector path against.
inline void bgraToYuv420Plain(const std::uint8_t* bgra, int stride, int width, int height,
                              YuvMatrix matrix, std::uint8_t* const planes[3],
                              const int strides[3]) {
  toYuvPlanesPlain(bgra, stride, width, height, PixelOrder::Bgra, Chroma::Yuv420, matrix, planes,
                   strides);
}

}  // namespace tessivane::host
