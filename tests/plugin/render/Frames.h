// Small synthetic frames for the renderer's tests: offscreen images filled from a function
// of (x, y), read back pixel by pixel.
#pragma once

#include <cstdlib>
#include <functional>

#include "quickdraw/QuickDraw.h"

class Frame {
 public:
  Frame(int width, int height) {
    // Rect lists top, left, bottom, right, so height comes before width, and both must fit in 16
    // bits.
    Rect r{0, 0, SInt16(height), SInt16(width)};
    NewGWorld(&m_gw, 32, &r, nil, nil, 0);
  }
  Frame(int width, int height, const std::function<UInt32(int, int)>& pixel)
      : Frame(width, height) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) at(x, y) = pixel(x, y);
  }
  ~Frame() { DisposeGWorld(m_gw); }
  // The destructor disposes of the image, so a copy would dispose of it twice.
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  GWorldPtr gw() const { return m_gw; }
  int width() const { return bounds().right - bounds().left; }
  int height() const { return bounds().bottom - bounds().top; }
  Rect bounds() const {
    Rect r;
    GetPortBounds(m_gw, &r);
    return r;
  }
  // Rows are stepped in bytes because they may be padded beyond width x 4. Coordinates are not
  // checked, and even a const Frame hands out writable pixels.
  UInt32& at(int x, int y) const {
    PixMapHandle pm = GetGWorldPixMap(m_gw);
    return reinterpret_cast<UInt32*>(GetPixBaseAddr(pm) + y * GetPixRowBytes(pm))[x];
  }

 private:
  GWorldPtr m_gw = nullptr;
};

// Compares all four bytes, alpha included, each on its own.
inline bool nearColour(UInt32 a, UInt32 b, int tolerance) {
  for (int shift = 0; shift <= 24; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}
