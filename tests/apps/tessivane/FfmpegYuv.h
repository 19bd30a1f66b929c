// FFmpeg's own accurate converter from BGRA to 4:2:0, what the host's converter is measured
// against: each pixel where it is (no filter), limited range, the matrix's coefficients.
#pragma once

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>

#include "YuvPicture.h"

namespace tessivane::test {

// False when FFmpeg has no such converter.
inline bool ffmpegYuv420(const std::uint8_t* bgra, int stride, int width, int height,
                         host::YuvMatrix matrix, std::uint8_t* const planes[],
                         const int strides[]) {
  SwsContext* c =
      sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  if (!c) return false;
  int *inv = nullptr, *table = nullptr, srcRange = 0, dstRange = 0, b = 0, k = 0, s = 0;
  sws_getColorspaceDetails(c, &inv, &srcRange, &table, &dstRange, &b, &k, &s);
  const int* m =
      sws_getCoefficients(matrix == host::YuvMatrix::Bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
  sws_setColorspaceDetails(c, inv, 1, m, 0, b, k, s);
  const std::uint8_t* src[1] = {bgra};
  const int srcStride[1] = {stride};
  sws_scale(c, src, srcStride, 0, height, planes, strides);
  sws_freeContext(c);
  return true;
}

}  // namespace tessivane::test
