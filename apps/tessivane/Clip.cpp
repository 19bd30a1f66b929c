/*
 * Makes a test clip without any input file: pictures are computed from frame index and
 * coordinates, sound from the sample number. The clip's frame() checks the index and leaves the
 * drawing to builtinFrame(), while openAudio() starts a reader at the sample where the asked frame
 * begins, so the two stay aligned.
 */
#include "Clip.h"

#include <cmath>
#include <numbers>

namespace tessivane::host {
namespace {

constexpr int kBuiltinWidth = 720;
constexpr int kBuiltinHeight = 480;
constexpr int kBuiltinFrames = 150;
constexpr int kBuiltinRate = 30;
constexpr int kBuiltinSampleRate = 48000;
constexpr double kToneHz = 440.0;

class BuiltinAudio final : public AudioReader {
 public:
  explicit BuiltinAudio(std::int64_t first) : m_next(first) {}
  void read(int count, float* out) override {
    for (int i = 0; i < count; ++i, ++m_next) {
      // Time comes from the absolute sample number, so a reader opened at frame 10 (sample 16000)
      // continues the same wave as one that read from the start.
      const double t = double(m_next) / kBuiltinSampleRate;
      const auto v = float(0.25 * std::sin(2.0 * std::numbers::pi * kToneHz * t));
      out[2 * i] = v;
      out[2 * i + 1] = v;
    }
  }

 private:
  std::int64_t m_next;
};

class BuiltinClip final : public Clip {
 public:
  BuiltinClip() {
    m_info.width = kBuiltinWidth;
    m_info.height = kBuiltinHeight;
    m_info.frameRate = {kBuiltinRate, 1};
    m_info.frameCount = kBuiltinFrames;
    m_info.hasAudio = true;
    m_info.sampleRate = kBuiltinSampleRate;
    m_info.channels = 2;
  }
  const ClipInfo& info() const override { return m_info; }
  QImage frame(int index, QSize size, bool) override {
    if (index < 0 || index >= m_info.frameCount) {
      m_error = QStringLiteral("frame %1 is outside the clip").arg(index);
      return {};
    }
    return builtinFrame(index, size);
  }
  QString error() const override { return m_error; }
  std::unique_ptr<AudioReader> openAudio(int firstFrame) override {
    return std::make_unique<BuiltinAudio>(m_info.audioSampleAt(firstFrame));
  }

 private:
  ClipInfo m_info;
  QString m_error;
};

}  // namespace

std::unique_ptr<Clip> makeBuiltinClip() { return std::make_unique<BuiltinClip>(); }

QImage builtinFrame(int index, QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // An empty size gives a null image too, so the divisions by w and h below never see zero.
  if (image.isNull()) return image;
  const int w = size.width();
  const int h = size.height();
  // Drawn in the clip's own 720 x 480 coordinates so any size shows the same picture.
  const int boxLeft = (index * 4) % kBuiltinWidth;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    // At half height (h = 240), row 120 gives v = 240: a grid line, but inside the box the box's
    // colour wins because it is tested last.
    const int v = y * kBuiltinHeight / h;
    for (int x = 0; x < w; ++x) {
      const int u = x * kBuiltinWidth / w;
      QRgb c = qRgb(u * 255 / kBuiltinWidth, v * 255 / kBuiltinHeight, (index * 5) & 0xFF);
      if (u % 60 == 0 || v % 60 == 0) c = qRgb(255, 255, 255);
      if (u >= boxLeft && u < boxLeft + 60 && v >= 210 && v < 270) c = qRgb(255, 220, 0);
      row[x] = c;
    }
  }
  return image;
}

}  // namespace tessivane::host
