// Pictures as a display matrix shows them: every quarter turn and mirror that FFmpeg's own
// matrix routines make, checked against the matrix applied to each pixel's place, at sizes
// whose rows end anywhere in a block of the transposing loop.
#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/display.h>
}

#include "Upright.h"
#include "support/Guarded.h"

namespace {

using tessivane::host::Orientation;
using tessivane::host::orientationOf;
using tessivane::host::showUpright;

// Every pixel its own colour.
QImage numbered(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, 0xFF000000u | std::uint32_t(y * 4096 + x));
  return image;
}

// Where the matrix puts stored pixel (x, y) of a w x h picture, moved so that the picture
// starts at (0, 0): shown x = a x + c y, shown y = b x + d y, on pixel centres.
QPoint shownAt(const std::int32_t* m, int w, int h, int x, int y) {
  auto map = [&](double px, double py) {
    return QPointF((m[0] * px + m[3] * py) / 65536.0, (m[1] * px + m[4] * py) / 65536.0);
  };
  const std::array<QPointF, 4> corners{map(0, 0), map(w, 0), map(0, h), map(w, h)};
  double left = corners[0].x(), top = corners[0].y();
  for (const QPointF& c : corners) {
    left = std::min(left, c.x());
    top = std::min(top, c.y());
  }
  const QPointF at = map(x + 0.5, y + 0.5);
  return QPoint(int(std::floor(at.x() - left)), int(std::floor(at.y() - top)));
}

TEST(Upright, EveryTurnAndMirrorPutsEachPixelWhereTheMatrixSays) {
  const QSize sizes[] = {{1, 1}, {1, 5}, {7, 1}, {31, 33}, {32, 32}, {33, 65}, {70, 3}, {97, 40}};
  for (const int degrees : {0, 90, 180, 270, -90}) {
    for (const int flips : {0, 1, 2, 3}) {
      std::int32_t m[9];
      av_display_rotation_set(m, degrees);
      av_display_matrix_flip(m, flips & 1, flips & 2);
      const Orientation o = orientationOf(m).orientation;
      EXPECT_TRUE(orientationOf(m).note.isEmpty());
      for (const QSize size : sizes) {
        const QImage stored = numbered(size.width(), size.height());
        const QImage shown = showUpright(stored, o);
        const std::string name = std::to_string(degrees) + " degrees, flips " +
                                 std::to_string(flips) + ", " + std::to_string(size.width()) +
                                 " x " + std::to_string(size.height());
        const QSize expected = degrees % 180 == 0 ? size : size.transposed();
        ASSERT_EQ(shown.size(), expected) << name;
        int wrong = 0;
        for (int y = 0; y < size.height(); ++y)
          for (int x = 0; x < size.width(); ++x) {
            const QPoint at = shownAt(m, size.width(), size.height(), x, y);
            if (!shown.rect().contains(at) || shown.pixel(at) != stored.pixel(x, y)) ++wrong;
          }
        EXPECT_EQ(wrong, 0) << name;
      }
    }
  }
}

// Stored pixel (column, row) as the orientation says shown pixel (x, y) is, one at a time.
QRgb shownPixel(const QImage& stored, Orientation o, int x, int y) {
  int column = o.transposed ? y : x;
  int row = o.transposed ? x : y;
  if (o.reverseColumns) column = stored.width() - 1 - column;
  if (o.reverseRows) row = stored.height() - 1 - row;
  return reinterpret_cast<const QRgb*>(stored.constScanLine(row))[column];
}

// The turn writes into a spare picture in place: at every size, with rows that end anywhere in
// a block of the transposing loop and rows with padding, it writes each shown pixel and no
// byte before, after or between the rows. The stored rows' padding holds a colour no pixel has.
TEST(Upright, TurnsIntoASparePictureAndWritesNothingOutsideIt) {
  std::vector<int> lengths;
  for (int n = 1; n <= 18; ++n) lengths.push_back(n);
  for (const int n : {23, 24, 25, 31, 32, 33, 39, 40, 47, 48, 49, 63, 64, 65, 70})
    lengths.push_back(n);
  std::vector<QSize> sizes;
  for (const int w : lengths)
    for (const int h : lengths) sizes.push_back(QSize(w, h));
  for (const QSize odd : {QSize(641, 3), QSize(3, 641), QSize(1001, 67), QSize(129, 257)})
    sizes.push_back(odd);
  constexpr QRgb kPadding = 0xFF00FE01u;
  int n = 0;
  for (const QSize size : sizes) {
    // Stored with padded rows, every pixel its own colour.
    const qsizetype storedRow = size.width() * 4 + 4 * (n % 3) * 4;
    std::vector<QRgb> storedPixels(std::size_t(storedRow / 4 * size.height()), kPadding);
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x)
        storedPixels[std::size_t(y * storedRow / 4 + x)] =
            0xFF000000u | std::uint32_t(y * 4096 + x + 1);
    const QImage stored(reinterpret_cast<const uchar*>(storedPixels.data()), size.width(),
                        size.height(), storedRow, QImage::Format_ARGB32_Premultiplied);
    for (int bits = 0; bits < 8; ++bits, ++n) {
      const Orientation o{.transposed = (bits & 1) != 0,
                          .reverseColumns = (bits & 2) != 0,
                          .reverseRows = (bits & 4) != 0};
      const QSize shownSize = o.transposed ? size.transposed() : size;
      const std::string name = std::to_string(size.width()) + " x " +
                               std::to_string(size.height()) + ", orientation " +
                               std::to_string(bits);
      // Rows as QImage lays them out, and with padding after each.
      const qsizetype spareRow = shownSize.width() * 4 + (n % 2 ? 0 : 12);
      tessivane::test::GuardedImage spare(shownSize, spareRow);
      const uchar* into = spare.memory.data();
      const QImage shown = showUpright(stored, o, std::move(spare.image));
      ASSERT_EQ(shown.constBits(), into) << name << ": not turned in place";
      EXPECT_EQ(spare.memory.spoiled(), 0) << name;
      EXPECT_EQ(spare.paddingSpoiled(), 0) << name;
      int wrong = 0;
      for (int y = 0; y < shownSize.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(spare.row(y));
        for (int x = 0; x < shownSize.width(); ++x) wrong += row[x] != shownPixel(stored, o, x, y);
      }
      EXPECT_EQ(wrong, 0) << name;
    }
  }
}

TEST(Upright, APictureGivenBackIsDrawnIntoAndOthersAreLeftAlone) {
  std::int32_t quarter[9];
  av_display_rotation_set(quarter, 90);
  const Orientation o = orientationOf(quarter).orientation;
  const QImage stored = numbered(40, 24);
  QImage spare(24, 40, QImage::Format_ARGB32_Premultiplied);
  const uchar* bits = spare.constBits();
  const QImage shown = showUpright(stored, o, std::move(spare));
  EXPECT_EQ(shown.constBits(), bits);
  // Held elsewhere, or of another size: a new picture, the other one unchanged.
  QImage held(24, 40, QImage::Format_ARGB32_Premultiplied);
  held.fill(Qt::red);
  const QImage copy = held;
  const QImage other = showUpright(stored, o, held);
  EXPECT_NE(other.constBits(), copy.constBits());
  EXPECT_EQ(copy.pixel(0, 0), QColor(Qt::red).rgba());
  EXPECT_EQ(other, shown);
  EXPECT_EQ(showUpright(stored, o, QImage(10, 10, QImage::Format_ARGB32_Premultiplied)), shown);
}

TEST(Upright, MatricesThatAreNoQuarterTurnAreShownAsStoredAndSaidSo) {
  std::int32_t slant[9];
  av_display_rotation_set(slant, 30);
  EXPECT_TRUE(orientationOf(slant).orientation.upright());
  EXPECT_TRUE(orientationOf(slant).note.contains("30.0 degrees"))
      << orientationOf(slant).note.toStdString();
  std::int32_t flat[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1 << 30};
  EXPECT_TRUE(orientationOf(flat).orientation.upright());
  EXPECT_FALSE(orientationOf(flat).note.isEmpty());
  EXPECT_TRUE(orientationOf(nullptr).orientation.upright());
  EXPECT_TRUE(orientationOf(nullptr).note.isEmpty());
}

}  // namespace
