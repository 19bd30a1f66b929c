// MLT's 8-bit YUV frames into the renderer's RGBA and back, on the thread that renders them.
// MLT's own conversion (swscale with bicubic, full-chroma, accurate rounding, a new context for
// every frame) took about four times as long as the drawing at 1080p; this one takes the
// unscaled fast path there and the host's own conversion back. Limited range only, BT.601 or
// BT.709, as the host's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Media.h"
#include "YuvPicture.h"

namespace tessivane::mlt {

// The layouts converted here: MLT's mlt_image_yuv422 (Y0 U Y1 V, two bytes a pixel, in one
// plane) and mlt_image_yuv420p (three planes).
enum class YuvLayout { Packed422, Planar420 };

// A frame's picture in MLT's layout: planes[0] alone for packed 4:2:2.
struct YuvImage {
  YuvLayout layout = YuvLayout::Packed422;
  int width = 0, height = 0;
  tessivane::host::YuvMatrix matrix = tessivane::host::YuvMatrix::Bt709;
  std::uint8_t* planes[3] = {};
  int strides[3] = {};
};

// `data` as an image of the layout, laid out as MLT's own converter and FFmpeg lay it out:
// packed 4:2:2 in rows of width * 2 bytes; planar 4:2:0 as Y, U and V one after another, in rows
// of width and width / 2 bytes. MLT 7.12's mlt_image_format_planes puts 4:2:0's V plane inside
// the U plane, so it is not used.
YuvImage laidOut(YuvLayout layout, int width, int height, tessivane::host::YuvMatrix matrix,
                 std::uint8_t* data);

// Whether a frame of this layout and size is converted here: an even width, for 4:2:0 an even
// height, and the renderer's 16-bit coordinates.
bool convertsYuv(YuvLayout layout, int width, int height);

// One thread's converter and the RGBA images the renderer reads and draws into, kept while the
// frames keep their size and layout. RGBA rows are rowBytes() apart, with room after each row
// and after the last for what swscale writes past a row's end.
class YuvFrames {
 public:
  // The image's picture into source(). false when swscale or the memory cannot be had.
  bool toRgba(const YuvImage& image);
  // target() into the image's planes, which are written up to its width and no further.
  void fromRgba(const YuvImage& image);

  const std::uint8_t* source() const { return m_source.get(); }
  std::uint8_t* target() { return m_target.get(); }
  int rowBytes() const { return m_rowBytes; }
  // Whether everything swscale wrote stayed inside source()'s rows and their slack: the guard
  // bytes after them are as they were set. For the tests, which cannot see inside FFmpeg.
  bool sourceGuardKept() const;

 private:
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  using Bytes = std::unique_ptr<std::uint8_t[], Free>;
  bool prepare(const YuvImage& image);

  YuvLayout m_layout = YuvLayout::Packed422;
  int m_width = 0, m_height = 0;
  tessivane::host::YuvMatrix m_matrix = tessivane::host::YuvMatrix::Bt709;
  tessivane::host::SwsPtr m_sws;
  // The picture as planes for swscale to read, with room after each row.
  Bytes m_planes;
  std::uint8_t* m_plane[3] = {};
  int m_planeStrides[3] = {};
  Bytes m_source, m_target;
  std::uint8_t* m_sourceEnd = nullptr;  // guard bytes after the source's slack row
  int m_rowBytes = 0;
};

}  // namespace tessivane::mlt
