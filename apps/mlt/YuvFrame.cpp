/*
 * Carries a frame from MLT's YUV into RGBA for the renderer and the drawn RGBA back into YUV.
 * toRgba first has prepare build or reuse the buffers and the swscale context, then copies the
 * host's picture into padded planes and scales them into the source image. The renderer draws from
 * there into the target image, which fromRgba converts into the planes it is given. fromRgba
 * checks nothing and allocates nothing, so it must follow a successful toRgba of the same size and
 * layout on the same object.
 */
#include "YuvFrame.h"

#include <cstdlib>
#include <cstring>

namespace tessivane::mlt {

namespace {

using tessivane::host::Chroma;
using tessivane::host::PixelOrder;
using tessivane::host::YuvMatrix;

constexpr std::size_t kAlign = std::size_t(tessivane::host::kConverterRowAlign);
constexpr std::uint8_t kGuard = 0xA5;

// aligned_alloc is given sizes built from these rounded rows, so they stay multiples of the
// alignment. With an alignment of 64, for example, 100 bytes would become 128.
std::size_t roundedUp(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

const int* coefficients(YuvMatrix matrix) {
  return sws_getCoefficients(matrix == YuvMatrix::Bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
}

}  // namespace

// The buffers come from aligned_alloc, so they must go back through free; unique_ptr's default
// delete[] would not match.
void YuvFrames::Free::operator()(std::uint8_t* p) const { std::free(p); }

// Only computes pointers into data, which stays the caller's. For 4:2:0 at 1920 x 1080, U starts
// at byte 2073600 and V at 2592000, and the picture ends at 3110400.
YuvImage laidOut(YuvLayout layout, int width, int height, YuvMatrix matrix, std::uint8_t* data) {
  YuvImage image;
  image.layout = layout;
  image.width = width;
  image.height = height;
  image.matrix = matrix;
  image.planes[0] = data;
  if (layout == YuvLayout::Packed422) {
    image.strides[0] = width * 2;
    return image;
  }
  image.strides[0] = width;
  image.strides[1] = image.strides[2] = width / 2;
  image.planes[1] = data + std::ptrdiff_t(width) * height;
  image.planes[2] = image.planes[1] + std::ptrdiff_t(width / 2) * (height / 2);
  return image;
}

// Packed 4:2:2 shares chroma only between horizontal neighbours, so an odd height is fine there;
// 4:2:0 also halves the rows.
bool convertsYuv(YuvLayout layout, int width, int height) {
  return width > 0 && height > 0 && width <= 32767 && height <= 32767 && width % 2 == 0 &&
         (layout == YuvLayout::Packed422 || height % 2 == 0);
}

bool YuvFrames::prepare(const YuvImage& image) {
  // A non-null m_sws stands for a complete set of buffers: it is reset first and made last, so
  // after a failure the next call starts over instead of trusting half-built state.
  if (m_sws && image.layout == m_layout && image.width == m_width && image.height == m_height &&
      image.matrix == m_matrix)
    return true;
  m_sws.reset();
  m_planes.reset();
  m_source.reset();
  m_target.reset();
  if (!convertsYuv(image.layout, image.width, image.height)) return false;
  const int w = image.width, h = image.height;
  const int chromaRows = image.layout == YuvLayout::Planar420 ? h / 2 : h;
  // Every row, and one row more, rounded to whole blocks: room for swscale's reads and writes
  // past a row's end.
  const std::size_t luma = roundedUp(std::size_t(w));
  const std::size_t chroma = roundedUp(std::size_t(w / 2));
  const std::size_t lumaBytes = luma * std::size_t(h + 1);
  const std::size_t chromaBytes = chroma * std::size_t(chromaRows + 1);
  m_planes.reset(
      static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, lumaBytes + 2 * chromaBytes)));
  m_rowBytes = int(tessivane::host::converterRowBytes(w));
  const std::size_t rgbaBytes = std::size_t(m_rowBytes) * std::size_t(h + 1);
  // The extra kAlign bytes hold the guard, beyond the slack row.
  m_source.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, rgbaBytes + kAlign)));
  m_target.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, rgbaBytes)));
  if (!m_planes || !m_source || !m_target) return false;
  m_sourceEnd = m_source.get() + rgbaBytes;
  std::memset(m_sourceEnd, kGuard, kAlign);
  m_plane[0] = m_planes.get();
  m_plane[1] = m_plane[0] + lumaBytes;
  m_plane[2] = m_plane[1] + chromaBytes;
  m_planeStrides[0] = int(luma);
  m_planeStrides[1] = m_planeStrides[2] = int(chroma);
  // Same size, so swscale's unscaled converter, which takes whole chroma samples as they are.
  m_sws = tessivane::host::makeConverter(
      w, h, image.layout == YuvLayout::Planar420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P, w, h,
      AV_PIX_FMT_RGBA, SWS_POINT);
  if (!m_sws) return false;
  // The matrix is fixed in the context here, which is why a change of matrix alone makes prepare
  // rebuild.
  tessivane::host::setColorDetails(m_sws.get(), coefficients(image.matrix), 0,
                                   coefficients(image.matrix), 1);
  m_layout = image.layout;
  m_width = w;
  m_height = h;
  m_matrix = image.matrix;
  return true;
}

bool YuvFrames::toRgba(const YuvImage& image) {
  if (!prepare(image)) return false;
  const int w = image.width, h = image.height;
  if (image.layout == YuvLayout::Packed422) {
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* in = image.planes[0] + std::ptrdiff_t(y) * image.strides[0];
      std::uint8_t* luma = m_plane[0] + std::ptrdiff_t(y) * m_planeStrides[0];
      std::uint8_t* u = m_plane[1] + std::ptrdiff_t(y) * m_planeStrides[1];
      std::uint8_t* v = m_plane[2] + std::ptrdiff_t(y) * m_planeStrides[2];
      for (int x = 0; x < w / 2; ++x) {
        // Two pixels take four bytes: at x = 3, bytes 12 to 15 go to luma 6, u 3, luma 7 and v 3.
        luma[2 * x] = in[4 * x];
        u[x] = in[4 * x + 1];
        luma[2 * x + 1] = in[4 * x + 2];
        v[x] = in[4 * x + 3];
      }
    }
  } else {
    // Copied, so that swscale reads nothing past the host's rows.
    for (int p = 0; p < 3; ++p) {
      const int rows = p ? h / 2 : h;
      // Only the picture's own bytes are copied, as the host's strides may differ from the padded
      // ones.
      const std::size_t bytes = std::size_t(p ? w / 2 : w);
      for (int y = 0; y < rows; ++y)
        std::memcpy(m_plane[p] + std::ptrdiff_t(y) * m_planeStrides[p],
                    image.planes[p] + std::ptrdiff_t(y) * image.strides[p], bytes);
    }
  }
  std::uint8_t* const out[4] = {m_source.get(), nullptr, nullptr, nullptr};
  const int outStrides[4] = {m_rowBytes, 0, 0, 0};
  // sws_scale returns the number of rows it put out; anything but the full height counts as
  // failure.
  return sws_scale(m_sws.get(), m_plane, m_planeStrides, 0, h, out, outStrides) == h;
}

bool YuvFrames::sourceGuardKept() const {
  if (!m_source) return true;
  for (std::size_t i = 0; i < kAlign; ++i)
    if (m_sourceEnd[i] != kGuard) return false;
  return true;
}

void YuvFrames::fromRgba(const YuvImage& image) {
  const int w = image.width, h = image.height;
  if (image.layout == YuvLayout::Planar420) {
    tessivane::host::toYuvPlanes(m_target.get(), m_rowBytes, w, h, PixelOrder::Rgba, Chroma::Yuv420,
                                 image.matrix, image.planes, image.strides);
    return;
  }
  // Packed output goes through m_plane as scratch, overwriting the input copy toRgba left there,
  // which is no longer needed once it has been scaled.
  tessivane::host::toYuvPlanes(m_target.get(), m_rowBytes, w, h, PixelOrder::Rgba, Chroma::Yuv422,
                               image.matrix, m_plane, m_planeStrides);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* out = image.planes[0] + std::ptrdiff_t(y) * image.strides[0];
    const std::uint8_t* luma = m_plane[0] + std::ptrdiff_t(y) * m_planeStrides[0];
    const std::uint8_t* u = m_plane[1] + std::ptrdiff_t(y) * m_planeStrides[1];
    const std::uint8_t* v = m_plane[2] + std::ptrdiff_t(y) * m_planeStrides[2];
    for (int x = 0; x < w / 2; ++x) {
      out[4 * x] = luma[2 * x];
      out[4 * x + 1] = u[x];
      out[4 * x + 2] = luma[2 * x + 1];
      out[4 * x + 3] = v[x];
    }
  }
}

}  // namespace tessivane::mlt
