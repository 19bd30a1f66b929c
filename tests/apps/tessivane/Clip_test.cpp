// Clips as the host reads them: frames in any order are the frames read in order, scaled
// requests, the end of the clip, and sound from any frame on.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "Clip.h"
#include "Media.h"

namespace {

using tessivane::host::AudioReader;
using tessivane::host::Clip;
using tessivane::host::ClipInfo;
using tessivane::host::openClip;

// The tests share one generated clip, made once for the suite because encoding it is slow compared
// with reading it. Each test opens its own Clip on the file, so no reading position carries over
// from one test to the next.
class FileClip : public ::testing::Test {
 protected:
  // 40 frames of 96 x 64 at 25 a second, H.264 with a key frame every 10 frames and B-frames,
  // and 16-bit PCM sound, so that the sound read back is exactly what was stored.
  static void SetUpTestSuite() {
    // Must come before the argument list below, since path() dereferences s_dir.
    s_dir = std::make_unique<QTemporaryDir>();
    QProcess p;
    // 1.6 seconds give 1.6 * 25 = 40 frames and 1.6 * 8000 = 12800 samples, 320 to a frame.
    p.start("ffmpeg", {"-v",        "error",
                       "-f",        "lavfi",
                       "-i",        "testsrc2=size=96x64:rate=25:duration=1.6",
                       "-f",        "lavfi",
                       "-i",        "sine=frequency=500:sample_rate=8000:duration=1.6",
                       "-c:v",      "libx264",
                       "-g",        "10",
                       "-bf",       "2",
                       "-pix_fmt",  "yuv420p",
                       "-c:a",      "pcm_s16le",
                       "-shortest", path()});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  }
  // Destroying the QTemporaryDir deletes the folder, with the clip and the copies other tests put
  // beside it.
  static void TearDownTestSuite() { s_dir.reset(); }
  static QString path() { return s_dir->path() + "/clip.mkv"; }

  static std::unique_ptr<QTemporaryDir> s_dir;
};

std::unique_ptr<QTemporaryDir> FileClip::s_dir;

TEST_F(FileClip, FramesInAnyOrderAreTheFramesInOrder) {
  // The same pictures in the containers whose seeks differ: Matroska's index goes by
  // presentation times, MP4's by decoding times, and MPEG-TS has none.
  for (const char* container : {"mkv", "mp4", "ts"}) {
    SCOPED_TRACE(container);
    QString file = path();
    // The streams are copied, not encoded again, so the pictures stay the same and only the
    // container's index and timestamps differ.
    if (QString(container) != "mkv") {
      file = s_dir->path() + "/clip." + container;
      QProcess p;
      p.start("ffmpeg", {"-v", "error", "-y", "-i", path(), "-an", "-c", "copy", file});
      ASSERT_TRUE(p.waitForFinished(60000));
      ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    std::unique_ptr<Clip> clip = openClip(file);
    const ClipInfo& info = clip->info();
    ASSERT_EQ(info.frameCount, 40);
    EXPECT_EQ(info.width, 96);
    EXPECT_EQ(info.height, 64);
    EXPECT_EQ(info.frameRate.num, 25);
    EXPECT_EQ(info.frameRate.den, 1);
    EXPECT_TRUE(clip->note().isEmpty()) << clip->note().toStdString();
    const QSize size(96, 64);
    std::vector<QImage> inOrder;
    for (int i = 0; i < info.frameCount; ++i) {
      inOrder.push_back(clip->frame(i, size, false));
      // Two null images compare equal, so a failed read has to stop the test here or the
      // comparisons below could pass on nothing.
      ASSERT_FALSE(inOrder.back().isNull()) << i;
    }
    // Rules out a reader that gives the same picture for every index, which would satisfy all the
    // comparisons below.
    EXPECT_NE(inOrder[0], inOrder[1]);

    // A second Clip that has read nothing yet, so its first request, frame 25, already lands in
    // the middle of the file.
    std::unique_ptr<Clip> other = openClip(file);
    // Backwards, across key frames, repeats, a long jump ahead and back to the start.
    for (int i : {25, 3, 4, 4, 39, 10, 9, 38, 0, 17, 0}) {
      const QImage got = other->frame(i, size, false);
      ASSERT_FALSE(got.isNull()) << i << ": " << other->error().toStdString();
      EXPECT_EQ(got, inOrder[std::size_t(i)]) << "frame " << i;
    }
  }
}

TEST_F(FileClip, OtherSizesAndTheEndOfTheClip) {
  std::unique_ptr<Clip> clip = openClip(path());
  // Half the size in each direction.
  const QImage half = clip->frame(5, QSize(48, 32), true);
  EXPECT_EQ(half.size(), QSize(48, 32));
  EXPECT_EQ(half.format(), QImage::Format_ARGB32_Premultiplied);
  // At alpha 255 premultiplied colours equal the plain ones, so the picture can be used either
  // way.
  for (int y = 0; y < half.height(); ++y)
    for (int x = 0; x < half.width(); ++x) ASSERT_EQ(qAlpha(half.pixel(x, y)), 255);
  // Valid indexes are 0 to 39: the first one past the end, one below the start and one far beyond.
  for (int i : {40, -1, 1000}) {
    EXPECT_TRUE(clip->frame(i, QSize(96, 64), false).isNull()) << i;
    EXPECT_FALSE(clip->error().isEmpty());
  }
  // The refused requests must leave the clip usable, up to its very last frame.
  EXPECT_FALSE(clip->frame(39, QSize(96, 64), false).isNull());
}

std::vector<float> readFrames(AudioReader& reader, const ClipInfo& info, int first, int count) {
  // The difference of two positions, not a count times a frame length, so neighbouring ranges meet
  // without gap or overlap even where a frame is not a whole number of samples. The count is per
  // channel; the buffer holds that many for each channel.
  const auto samples = int(info.audioSampleAt(first + count) - info.audioSampleAt(first));
  std::vector<float> out(std::size_t(samples) * std::size_t(info.channels));
  reader.read(samples, out.data());
  return out;
}

TEST_F(FileClip, SoundFromAnyFrameIsThatFramesSound) {
  std::unique_ptr<Clip> clip = openClip(path());
  const ClipInfo& info = clip->info();
  ASSERT_TRUE(info.hasAudio);
  EXPECT_EQ(info.sampleRate, 8000);
  EXPECT_EQ(info.channels, 1);
  std::unique_ptr<AudioReader> whole = clip->openAudio(0);
  const std::vector<float> all = readFrames(*whole, info, 0, 40);
  ASSERT_EQ(all.size(), std::size_t(info.audioSampleAt(40)));
  float loudest = 0;
  for (float s : all) loudest = std::max(loudest, std::abs(s));
  // Silence would match silence, so the reference must hold a real tone.
  EXPECT_GT(loudest, 0.05f);

  for (int first : {0, 7, 23}) {
    std::unique_ptr<AudioReader> part = clip->openAudio(first);
    const std::vector<float> got = readFrames(*part, info, first, 10);
    const auto from = std::size_t(info.audioSampleAt(first));
    // Checked before the loop because the size bounds the index into the reference; the last range
    // ends at frame 33 of 40.
    ASSERT_EQ(got.size(), std::size_t(info.audioSampleAt(first + 10)) - from);
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_FLOAT_EQ(got[i], all[from + i]) << "from frame " << first << ", sample " << i;
  }
  // Past the end there is silence.
  std::unique_ptr<AudioReader> tail = clip->openAudio(38);
  // Asks for frames 38 to 47 of a clip that ends after 39. The check starts at frame 42, 4 * 320 =
  // 1280 samples in, leaving the two frames just after the end unchecked.
  const std::vector<float> after = readFrames(*tail, info, 38, 10);
  for (std::size_t i = std::size_t(info.audioSampleAt(42) - info.audioSampleAt(38));
       i < after.size(); ++i)
    ASSERT_EQ(after[i], 0.0f);
}

TEST(BuiltinClip, IsFiveSecondsOfAPictureAndATone) {
  std::unique_ptr<Clip> clip = tessivane::host::makeBuiltinClip();
  const ClipInfo& info = clip->info();
  EXPECT_EQ(info.width, 720);
  EXPECT_EQ(info.height, 480);
  EXPECT_EQ(info.frameCount, 150);
  EXPECT_DOUBLE_EQ(info.frameRate.perSecond(), 30.0);
  EXPECT_EQ(clip->frame(12, QSize(720, 480), false),
            tessivane::host::builtinFrame(12, QSize(720, 480)));
  // Neighbouring pictures differ, so an index off by one could not pass the comparison above.
  EXPECT_NE(clip->frame(12, QSize(720, 480), false), clip->frame(13, QSize(720, 480), false));
  EXPECT_TRUE(clip->frame(150, QSize(720, 480), false).isNull());
  std::unique_ptr<AudioReader> a = clip->openAudio(30);
  std::unique_ptr<AudioReader> b = clip->openAudio(0);
  // One reader opens at frame 30, the other starts at 0 and reads up to the same point; from there
  // both must give the same sound. The buffers have room for two channels, hence 200 values for
  // 100 samples.
  std::vector<float> skip(std::size_t(info.audioSampleAt(30)) * 2);
  b->read(int(info.audioSampleAt(30)), skip.data());
  std::vector<float> x(200), y(200);
  a->read(100, x.data());
  b->read(100, y.data());
  EXPECT_EQ(x, y);
}

// A path that does not exist and one that is a folder both end in an exception, not in a null
// clip.
TEST(OpenClip, SaysWhyAFileIsNoClip) {
  QTemporaryDir dir;
  EXPECT_THROW(openClip(dir.path() + "/missing.mp4"), tessivane::host::HostError);
  EXPECT_THROW(openClip(dir.path()), tessivane::host::HostError);
}

}  // namespace
