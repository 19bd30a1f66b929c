// What the host's end-to-end tests check outputs with: ffprobe's view of the streams, the sound's
// level, the frames of a lossless file and the renderer's own picture of a frame.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/DataHandling.h"
#include "quickdraw/GrafPortPrivate.h"
#include "render/callpixelfx.h"
#include "resources/MacMemory.h"
#include "support/Bytes.h"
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

// What the renderer with its default settings makes of `source` as frame `renderFrame`.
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
  src->image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  dst->image = src->image.copy();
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
  return rawFrames(r.out, width, height, QImage::Format_RGB32, QImage::Format_RGB32);
}

// A failure or a notice as the command says it: one line of its own and the status.
inline void expectOneLine(const Outcome& r, int status, const QString& says,
                          const std::string& name) {
  EXPECT_EQ(r.code, status) << name;
  const QString err = QString::fromUtf8(r.err);
  EXPECT_EQ(err.count(u'\n'), 1) << name << ": " << err.toStdString();
  EXPECT_TRUE(err.startsWith("tessivane: ")) << name << ": " << err.toStdString();
  EXPECT_TRUE(err.contains(says)) << name << ": " << err.toStdString();
}

// The largest difference of a colour channel, 256 when the sizes differ or there is no picture.
inline int maxDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 256;
  // Their words are the colours themselves: read a row at a time (large frames), else by pixel.
  const auto words = [](const QImage& i) {
    return i.format() == QImage::Format_RGB32 || i.format() == QImage::Format_ARGB32;
  };
  const bool rows = words(a) && words(b);
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const QRgb c = rows ? p[x] : a.pixel(x, y), d = rows ? q[x] : b.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(c) - qRed(d)), std::abs(qGreen(c) - qGreen(d)),
                        std::abs(qBlue(c) - qBlue(d))});
    }
  }
  return worst;
}

}  // namespace tessivane::test
