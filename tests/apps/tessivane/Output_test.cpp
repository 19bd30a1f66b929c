// Putting a picture sequence in place: all new pictures, or the old ones as they were.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "Media.h"
#include "Output.h"

namespace {

using tessivane::host::HostError;
using tessivane::host::OutputStream;
using tessivane::host::VideoWriter;

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// Renders `count` frames of one grey into `pattern`; finish() may throw.
void writeSequence(const QString& pattern, int count) {
  OutputStream stream;
  stream.width = 16;
  stream.height = 12;
  stream.frameRate = {25, 1};
  VideoWriter writer(pattern, std::move(stream), {});
  for (int i = 0; i < count; ++i) {
    QImage frame(16, 12, QImage::Format_ARGB32_Premultiplied);
    frame.fill(qRgb(40 * i, 90, 200));
    writer.push(frame, 1.0f);
  }
  writer.finish();
}

TEST(PictureSequence, AFailedMoveLeavesTheEarlierPicturesAsTheyWere) {
  QTemporaryDir dir;
  const QString pattern = dir.filePath("f%d.png");
  writeBytes(dir.filePath("f1.png"), "earlier picture 1");
  writeBytes(dir.filePath("f3.png"), "earlier picture 3");
  // A folder took the second picture's name while the render ran.
  ASSERT_TRUE(QDir(dir.path()).mkdir("f2.png"));
  try {
    writeSequence(pattern, 3);
    ADD_FAILURE() << "the sequence was put in place over a folder";
  } catch (const HostError& e) {
    EXPECT_TRUE(QString(e.what()).contains("f2.png: is a folder")) << e.what();
  }
  EXPECT_EQ(bytesOf(dir.filePath("f1.png")), "earlier picture 1");
  EXPECT_EQ(bytesOf(dir.filePath("f3.png")), "earlier picture 3");
  EXPECT_TRUE(QFileInfo(dir.filePath("f2.png")).isDir());
  const auto all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
  EXPECT_EQ(QDir(dir.path()).entryList(all), (QStringList{"f1.png", "f2.png", "f3.png"}));

  // Without the folder, every picture is replaced and nothing else stays.
  ASSERT_TRUE(QDir(dir.path()).rmdir("f2.png"));
  writeSequence(pattern, 3);
  for (int i = 1; i <= 3; ++i) {
    const QImage picture(dir.filePath(QStringLiteral("f%1.png").arg(i)));
    EXPECT_EQ(picture.size(), QSize(16, 12)) << i;
    EXPECT_EQ(QColor(picture.pixel(3, 3)).red(), 40 * (i - 1)) << i;
  }
  EXPECT_EQ(QDir(dir.path()).entryList(all), (QStringList{"f1.png", "f2.png", "f3.png"}));
}

}  // namespace
