// What the host's end-to-end tests check outputs with: ffprobe's view of the streams, the sound's
// level, the frames of a lossless file and the renderer's own picture of a frame.
#pragma once

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/DataHandling.h"
#include "quickdraw/GrafPortPrivate.h"
#include "render/callpixelfx.h"
#include "resources/MacMemory.h"
#include "support/RunProgram.h"

namespace tessivane::test {

// ffprobe's streams, by type: the first video and audio stream.
struct Probe {
  QJsonObject video;
  QJsonObject audio;
  int frames = -1;
};

inline Probe probe(const QString& file) {
  const Outcome r =
      run("ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-of", "json", file});
  Probe p;
  const QJsonArray streams = QJsonDocument::fromJson(r.out).object().value("streams").toArray();
  for (const auto& s : streams) {
    const QJsonObject o = s.toObject();
    if (o.value("codec_type") == "video" && p.video.isEmpty()) p.video = o;
    if (o.value("codec_type") == "audio" && p.audio.isEmpty()) p.audio = o;
  }
  p.frames = p.video.value("nb_read_frames").toString().toInt();
  return p;
}

// A stream's length in seconds, from its duration or (Matroska) its DURATION tag.
inline double seconds(const QJsonObject& stream) {
  if (stream.contains("duration")) return stream.value("duration").toString().toDouble();
  const QStringList hms = stream.value("tags").toObject().value("DURATION").toString().split(u':');
  if (hms.size() != 3) return -1;
  return hms[0].toDouble() * 3600 + hms[1].toDouble() * 60 + hms[2].toDouble();
}

// The mean level of a file's sound in dB (about -91 for silence).
inline double meanVolume(const QString& file) {
  const Outcome r = run("ffmpeg", {"-hide_banner", "-nostats", "-i", file, "-vn", "-af",
                                   "volumedetect", "-f", "null", "-"});
  const auto m = QRegularExpression("mean_volume: (-?[0-9.]+) dB").match(QString::fromUtf8(r.err));
  return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

// What the renderer draws for one frame with the default configuration.
inline QImage reference(const QImage& source, SInt32 renderFrame, SInt32 frameCount) {
  UInt32 size = 0;
  pGetConfigSize(&size);
  Ptr config = NewPtrClear(Size(size));
  ResetConfig(reinterpret_cast<pluginDataPtr>(config), true);
  const Rect r{0, 0, SInt16(source.height()), SInt16(source.width())};
  GWorldPtr src = nil;
  GWorldPtr dst = nil;
  NewGWorld(&src, 32, &r, nil, nil, 0);
  NewGWorld(&dst, 32, &r, nil, nil, 0);
  src->image = source.copy();
  dst->image = source.copy();
  SInt16 opacity = 0;
  DoEffect(config, nullptr, src, dst, renderFrame, 0, 0, frameCount, 0, 0, 0, &opacity);
  QImage out = dst->image.convertToFormat(QImage::Format_RGB32);
  DisposeGWorld(src);
  DisposeGWorld(dst);
  DisposePtr(config);
  return out;
}

// Frames of a lossless file as pictures.
inline std::vector<QImage> decodeFrames(const QString& file, int width, int height) {
  const Outcome r =
      run("ffmpeg", {"-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
  std::vector<QImage> frames;
  const qsizetype bytes = qsizetype(width) * height * 4;
  for (qsizetype at = 0; at + bytes <= r.out.size(); at += bytes) {
    QImage image(reinterpret_cast<const uchar*>(r.out.constData() + at), width, height,
                 QImage::Format_RGB32);
    frames.push_back(image.copy());
  }
  return frames;
}

inline int maxDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                        std::abs(qBlue(p) - qBlue(q))});
    }
  return worst;
}

}  // namespace tessivane::test
