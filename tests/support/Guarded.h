// Memory between guard bytes, for tests of code that writes straight into an image: a write
// outside the picture (before it, after it, or into a row's padding) changes a guard byte, even
// where the sanitizers do not look (inside FFmpeg, in memory a test lends).
#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessivane::test {

constexpr std::size_t kGuardBytes = 4096;
constexpr std::uint8_t kGuard = 0xA5;

// Memory of `bytes` bytes, aligned as the host aligns its pictures, between guard bytes.
class Guarded {
 public:
  explicit Guarded(std::size_t bytes)
      : m_bytes(bytes), m_memory(2 * kGuardBytes + bytes + 256, kGuard) {
    const auto start = reinterpret_cast<std::uintptr_t>(m_memory.data()) + kGuardBytes;
    m_data = reinterpret_cast<uchar*>((start + 255) / 256 * 256);
  }
  uchar* data() const { return m_data; }
  // Bytes before the memory or after its end that something wrote.
  int spoiled() const {
    int n = 0;
    for (const uchar* p = m_memory.data(); p < m_data; ++p) n += *p != kGuard;
    for (const uchar* p = m_data + m_bytes; p < m_memory.data() + m_memory.size(); ++p)
      n += *p != kGuard;
    return n;
  }

 private:
  std::size_t m_bytes;
  std::vector<uchar> m_memory;
  uchar* m_data = nullptr;
};

// An image of `size` with `rowBytes` per row over guarded memory that outlives every copy of it.
// The padding at the end of each row is guard bytes too.
struct GuardedImage {
  GuardedImage(QSize size, qsizetype rowBytes)
      : memory(std::size_t(rowBytes) * std::size_t(size.height())),
        image(memory.data(), size.width(), size.height(), rowBytes,
              QImage::Format_ARGB32_Premultiplied),
        m_size(size), m_rowBytes(rowBytes) {}
  uchar* row(int y) const { return memory.data() + qsizetype(y) * m_rowBytes; }
  // Bytes of the rows' padding that something wrote.
  int paddingSpoiled() const {
    int n = 0;
    for (int y = 0; y < m_size.height(); ++y)
      for (const uchar* p = row(y) + m_size.width() * 4; p < row(y) + m_rowBytes; ++p)
        n += *p != kGuard;
    return n;
  }
  // The picture as it is in the memory now, whoever holds the image.
  QImage picture() const {
    return QImage(memory.data(), m_size.width(), m_size.height(), m_rowBytes,
                  QImage::Format_ARGB32_Premultiplied)
        .copy();
  }

  Guarded memory;
  QImage image;

 private:
  QSize m_size;
  qsizetype m_rowBytes;
};

}  // namespace tessivane::test
