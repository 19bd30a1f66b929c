// The clips the host renders: a video file read through FFmpeg, or the built-in test clip.
//
// Frames are asked for by index (frame N is the N-th frame the video holds, in presentation
// order, whatever its time stamp) and come as opaque ARGB32_Premultiplied images of the asked
// size. Sequential requests are the fast path: a file clip decodes ahead on a thread of its
// own; other requests seek.
// Audio is read forward as interleaved float samples; frame i covers the samples from
// audioSampleAt(i) up to audioSampleAt(i + 1).
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "InputFile.h"

namespace tessivane::host {

struct Rate {
  int num = 30;
  int den = 1;
  double perSecond() const { return den ? double(num) / den : 0.0; }
};

// The shape of one pixel as shown, its width to its height; 0:1 when the file does not say.
struct PixelAspect {
  int num = 0;
  int den = 1;
};

// How the picture's two fields are ordered, as FFmpeg's AVFieldOrder lists them.
enum class FieldOrder {
  Unknown,
  Progressive,
  TopFirst,             // top field coded and shown first
  BottomFirst,          // bottom field coded and shown first
  TopCodedBottomShown,  // top field coded first, bottom shown first
  BottomCodedTopShown,  // bottom field coded first, top shown first
};

struct ClipInfo {
  // The picture as shown: a file's display matrix (a phone held upright) is applied already.
  int width = 0;
  int height = 0;
  PixelAspect pixelAspect;
  FieldOrder fieldOrder = FieldOrder::Unknown;
  Rate frameRate;
  int frameCount = 0;
  bool hasAudio = false;
  int sampleRate = 0;
  int channels = 0;
  // The sound's speakers (FFmpeg's AV_CH_* bits, in their order); 0: the usual layout for
  // `channels`.
  std::uint64_t channelMask = 0;
  // Where each frame begins, in microseconds from the first, and where the last one ends
  // (frameCount + 1 entries); null when frames follow each other at `frameRate`. A clip whose
  // frames come at uneven times keeps each frame's own sound with it this way, while its
  // pictures are written at `frameRate`, their average rate.
  std::shared_ptr<const std::vector<std::int64_t>> frameTimes;

  // The first audio sample of frame `index`.
  std::int64_t audioSampleAt(std::int64_t index) const {
    const std::int64_t perFrame = frameRate.num ? std::int64_t(sampleRate) * frameRate.den : 0;
    if (frameTimes && !frameTimes->empty()) {
      const auto last = std::int64_t(frameTimes->size()) - 1;
      const std::int64_t at = std::min(index, last);
      const std::int64_t from = (*frameTimes)[std::size_t(at)] * sampleRate / 1000000;
      return from + (perFrame ? (index - at) * perFrame / frameRate.num : 0);
    }
    return perFrame ? index * perFrame / frameRate.num : 0;
  }
};

class AudioReader {
 public:
  virtual ~AudioReader() = default;
  // The next `count` sample frames (count x channels floats); silence past the end.
  // Throws HostError when the audio cannot be decoded.
  virtual void read(int count, float* out) = 0;
};

class Clip {
 public:
  virtual ~Clip() = default;
  virtual const ClipInfo& info() const = 0;
  // Frame `index` scaled to `size`; a null image when it cannot be had (see error()).
  // Called from one thread only.
  virtual QImage frame(int index, QSize size, bool lowQuality) = 0;
  virtual QString error() const = 0;
  // A picture frame() gave that nobody needs any more: the clip may draw a later frame into it.
  virtual void recycle(QImage image) { (void)image; }
  // Said once to the user when the clip is not what the file claims, for instance fewer
  // frames than its stated length or frames at uneven times; empty when there is nothing to
  // say.
  virtual QString note() const { return {}; }
  // Audio from the first sample of frame `firstFrame` on; nullptr when the clip has none.
  virtual std::unique_ptr<AudioReader> openAudio(int firstFrame) = 0;
};

// Five seconds of 720 x 480 at 30 frames a second with a 440 Hz tone in stereo at 48 kHz.
std::unique_ptr<Clip> makeBuiltinClip();
// The built-in clip's picture of frame `index`, a function of (x, y, index) alone.
QImage builtinFrame(int index, QSize size);

// Opens a video file. The clip is the frames that are really there, however long the file
// says it is. Throws HostError with a one-line reason when it is missing, cannot be read, is no
// video, has no frames or cannot be decoded. An input that can be read only once (a pipe, a
// FIFO) is copied first, and `reading` is told how far the copy has come.
std::unique_ptr<Clip> openClip(const QString& path, const ReadingProgress& reading = {});

}  // namespace tessivane::host
