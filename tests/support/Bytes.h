// Files' bytes, and pictures in the raw bytes a program wrote (ffmpeg's rawvideo): for tests of
// commands, with nothing of the plug-in's.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <vector>

namespace tessivane::test {

// A file's bytes, none when it cannot be read.
inline QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// The whole pictures of width x height, four bytes a pixel, in `raw` one after another, each
// read as `format` and given as `as`.
inline std::vector<QImage> rawFrames(const QByteArray& raw, int width, int height,
                                     QImage::Format format, QImage::Format as) {
  std::vector<QImage> frames;
  const qsizetype bytes = qsizetype(width) * height * 4;
  for (qsizetype at = 0; at + bytes <= raw.size(); at += bytes) {
    const QImage image(reinterpret_cast<const uchar*>(raw.constData() + at), width, height, format);
    frames.push_back(format == as ? image.copy() : image.convertToFormat(as));
  }
  return frames;
}

}  // namespace tessivane::test
