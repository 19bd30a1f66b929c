#include "Upright.h"

extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>

namespace tessivane::host {

ShownAs orientationOf(const std::int32_t* matrix) {
  ShownAs shown;
  if (!matrix) return shown;
  // Degrees counter-clockwise (ffprobe's rotation); not a number when the matrix squashes the
  // picture to a line.
  const double degrees = av_display_rotation_get(matrix);
  if (std::isnan(degrees)) {
    shown.note = QStringLiteral("its display matrix shows no picture; it is shown as stored");
    return shown;
  }
  const double quarters = std::round(degrees / 90.0);
  if (std::abs(degrees - 90.0 * quarters) > 1.0) {
    shown.note = QStringLiteral(
                     "its display matrix turns the picture by %1 degrees, not a quarter turn; "
                     "it is shown as stored")
                     .arg(degrees, 0, 'f', 1);
    return shown;
  }
  Orientation& o = shown.orientation;
  // Shown x is stored a x + c y, shown y is b x + d y, with (a b c d) = matrix (0 1 3 4): on a
  // quarter turn a and d are 0, and a shown row is a stored column.
  o.transposed = std::llround(quarters) % 2 != 0;
  if (o.transposed) {
    o.reverseColumns = matrix[1] < 0;
    o.reverseRows = matrix[3] < 0;
  } else {
    o.reverseColumns = matrix[0] < 0;
    o.reverseRows = matrix[4] < 0;
  }
  return shown;
}

QImage showUpright(const QImage& stored, Orientation orientation, QImage into) {
  const QImage source = stored.format() == QImage::Format_ARGB32_Premultiplied
                            ? stored
                            : stored.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QSize size = orientation.transposed ? source.size().transposed() : source.size();
  if (into.size() != size || !into.isDetached() ||
      into.format() != QImage::Format_ARGB32_Premultiplied)
    into = QImage(size, QImage::Format_ARGB32_Premultiplied);
  if (into.isNull() || source.isNull()) return {};
  const int w = source.width();
  const int h = source.height();
  const auto* from = reinterpret_cast<const QRgb*>(source.constBits());
  const qsizetype fromStride = source.bytesPerLine() / 4;
  auto* to = reinterpret_cast<QRgb*>(into.bits());
  const qsizetype toStride = into.bytesPerLine() / 4;
  if (!orientation.transposed) {
    for (int y = 0; y < h; ++y) {
      const QRgb* row = from + qsizetype(orientation.reverseRows ? h - 1 - y : y) * fromStride;
      QRgb* out = to + qsizetype(y) * toStride;
      if (orientation.reverseColumns)
        std::reverse_copy(row, row + w, out);
      else
        std::copy_n(row, w, out);
    }
    return into;
  }
  // A shown row is a stored column: taken in square blocks, so that the stored rows a block
  // reads stay in the cache while its columns are walked.
  constexpr int kBlock = 32;
  for (int y0 = 0; y0 < w; y0 += kBlock) {
    const int y1 = std::min(y0 + kBlock, w);
    for (int x0 = 0; x0 < h; x0 += kBlock) {
      const int x1 = std::min(x0 + kBlock, h);
      for (int y = y0; y < y1; ++y) {
        const int column = orientation.reverseColumns ? w - 1 - y : y;
        QRgb* out = to + qsizetype(y) * toStride;
        for (int x = x0; x < x1; ++x) {
          const int row = orientation.reverseRows ? h - 1 - x : x;
          out[x] = from[qsizetype(row) * fromStride + column];
        }
      }
    }
  }
  return into;
}

}  // namespace tessivane::host
