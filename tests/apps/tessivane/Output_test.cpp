// Putting a picture sequence in place: all new pictures, or the old ones as they were.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include "Media.h"
#include "Output.h"
#include "support/TempFolder.h"

namespace {

using tessivane::host::HostError;
using tessivane::host::OutputStream;
using tessivane::host::VideoWriter;
using tessivane::test::TempFolder;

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
  TempFolder dir;
  const QDir folder(QString::fromStdString(dir.path()));
  const QString pattern = folder.filePath("f%d.png");
  dir.write("f1.png", "earlier picture 1");
  dir.write("f3.png", "earlier picture 3");
  // A folder took the second picture's name while the render ran.
  ASSERT_TRUE(folder.mkdir("f2.png"));
  try {
    writeSequence(pattern, 3);
    ADD_FAILURE() << "the sequence was put in place over a folder";
  } catch (const HostError& e) {
    EXPECT_TRUE(QString(e.what()).contains("f2.png: is a folder")) << e.what();
  }
  EXPECT_EQ(dir.read("f1.png"), "earlier picture 1");
  EXPECT_EQ(dir.read("f3.png"), "earlier picture 3");
  EXPECT_TRUE(QFileInfo(folder.filePath("f2.png")).isDir());
  const auto all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
  EXPECT_EQ(folder.entryList(all), (QStringList{"f1.png", "f2.png", "f3.png"}));

  // Without the folder, every picture is replaced and nothing else stays.
  ASSERT_TRUE(folder.rmdir("f2.png"));
  writeSequence(pattern, 3);
  for (int i = 1; i <= 3; ++i) {
    const QImage picture(folder.filePath(QStringLiteral("f%1.png").arg(i)));
    EXPECT_EQ(picture.size(), QSize(16, 12)) << i;
    EXPECT_EQ(QColor(picture.pixel(3, 3)).red(), 40 * (i - 1)) << i;
  }
  EXPECT_EQ(folder.entryList(all), (QStringList{"f1.png", "f2.png", "f3.png"}));
}

// FFmpeg's messages reach the user without their advice on its command's options.
TEST(MediaMessages, KeepNoOptionNames) {
  struct Case {
    const char* line;
    const char* kept;
  } cases[] = {
      {"Unsupported number 6 of slices requested, please specify a supported number with -slices "
       "(ex:4,6,9,12,16, ...)",
       "Unsupported number 6 of slices requested"},
      {"Specified pixel format yuv444p is invalid or not supported",
       "Specified pixel format "
       "yuv444p is invalid or not "
       "supported"},
      {"The encoder is experimental. Add '-strict -2' to use it", "The encoder is experimental"},
      {"Use --enable-libx264 to build it", ""},
      {"Invalid frame size 0x-5, non-monotonic DTS 3.5 in stream 1",
       "Invalid frame size 0x-5, non-monotonic DTS 3.5 in stream 1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tessivane::host::withoutOptionAdvice(c.line), c.kept) << c.line;
}

}  // namespace
