// Files whose stated length or timing is not their real one, as ffmpeg makes them: the clip is
// the frames that are really there, in presentation order, each with its own sound; the user
// is told once; a file that cannot be decoded gives one line and no output.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Clip.h"
#include "Media.h"
#include "support/Bytes.h"
#include "support/RunProgram.h"

namespace {

using tessivane::test::Outcome;
using tessivane::test::rawFrames;
using tessivane::test::run;

// Every frame of a file as ffmpeg decodes it, in presentation order, none repeated or dropped.
std::vector<QImage> ffmpegFrames(const QString& file, int width, int height, const QString& prefs) {
  // Without passthrough ffmpeg may repeat frames to fill gaps in the times, and frame N here would
  // no longer be the clip's frame N. The exit code is not looked at; the caller compares the
  // number of frames instead.
  const Outcome r = run("ffmpeg",
                        {"-v", "quiet", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough",
                         "-f", "rawvideo", "-pix_fmt", "bgra", "-"},
                        prefs);
  // On a little-endian machine bgra is the byte order of ARGB32 in memory, so the raw bytes need
  // no swapping.
  return rawFrames(r.out, width, height, QImage::Format_ARGB32,
                   QImage::Format_ARGB32_Premultiplied);
}

// Presentation times of the video's frames in seconds, in order.
std::vector<double> ffprobeTimes(const QString& file, const QString& prefs) {
  const Outcome r = run("ffprobe",
                        {"-v", "quiet", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                         "-of", "csv=p=0", file},
                        prefs);
  std::vector<double> times;
  for (const QByteArray& line : r.out.split('\n'))
    if (!line.trimmed().isEmpty()) times.push_back(line.trimmed().toDouble());
  // The caller takes times[0] as the start and times[i] as the time of frame i, so the list has to
  // ascend.
  std::sort(times.begin(), times.end());
  return times;
}

QString probeValue(const QString& file, const QString& entries, const QString& prefs) {
  const Outcome r = run("ffprobe",
                        {"-v", "quiet", "-count_frames", "-select_streams", "v:0", "-show_entries",
                         entries, "-of", "csv=p=0:nk=1", file},
                        prefs);
  return QString::fromUtf8(r.out).trimmed();
}

// Adds up the differences in red, green and blue and divides by the number of pixels: images one
// step apart in each channel give 3, black against white gives 765. Alpha is ignored. b must be at
// least as large as a, and a must not be null.
double meanDifference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
             std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (a.width() * a.height());
}

// Keeps size / 2 bytes, rounded down: 50 of 101. False if either file cannot be opened or the
// write falls short.
bool cutInHalf(const QString& from, const QString& to) {
  QFile in(from);
  if (!in.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = in.readAll();
  QFile out(to);
  return out.open(QIODevice::WriteOnly) &&
         out.write(bytes.left(bytes.size() / 2)) == bytes.size() / 2;
}

TEST(FileLengths, TheClipIsTheFramesThatAreThere) {
  av_log_set_level(AV_LOG_QUIET);  // damaged files are the point here
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString prefs = dir.path() + "/prefs";
  const auto media = [&](const QString& name) { return dir.path() + u'/' + name; };
  const QString still = media("picture.png");
  ASSERT_EQ(
      run("ffmpeg",
          {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", still},
          prefs)
          .code,
      0);
  const QStringList picture{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=1"};
  const QStringList tone{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1"};
  // Frames 3 to 6 of every ten are left out and the others keep their times.
  const QStringList gaps{"-vf", "select='not(between(mod(n,10),3,6))'", "-fps_mode", "vfr"};
  const QStringList h264{"-c:v", "libx264", "-pix_fmt", "yuv420p"};

  struct Case {
    const char* name;
    QStringList make;  // ffmpeg's arguments before the file it writes
    const char* file;
    bool cut;          // only its first half is kept
    int frames;        // 0: the file cannot be decoded
    const char* rate;  // of the rendered file
    const char* note;  // a piece of what the user is told; empty: nothing
  };
  // The expected rate is frames over length. The still picture has 30 frames in 1.2 s, so 25/1;
  // the gaps leave 6 of every ten frames, 18 in one second, so 18/1. The cut files keep 30/1
  // because the frames that remain are still evenly spaced. An MP4 cannot be decoded without its
  // index, so cutting off an index at the end leaves no frames, while +faststart puts it in the
  // half that is kept.
  const Case cases[] = {
      {"still picture in mkv, 30 frames over 1.2 s",
       {"-loop", "1", "-i", still, "-frames:v", "30", "-r", "30", "-c:v", "ffv1", "-pix_fmt",
        "bgr0"},
       "still.mkv",
       false,
       30,
       "25/1",
       "uneven times"},
      {"frame rate with gaps, mp4", picture + tone + gaps + h264 + QStringList{"-c:a", "aac"},
       "gaps.mp4", false, 18, "18/1", "uneven times"},
      {"frame rate with gaps, mkv", picture + tone + gaps + h264 + QStringList{"-c:a", "flac"},
       "gaps.mkv", false, 18, "18/1", "uneven times"},
      {"frame rate with gaps, webm",
       picture + tone + gaps +
           QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a",
                       "libopus"},
       "gaps.webm", false, 18, "18/1", "uneven times"},
      {"sound longer than the picture",
       picture +
           QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2"} +
           h264 + QStringList{"-c:a", "aac"},
       "long-sound.mp4", false, 30, "30/1", ""},
      {"truncated mkv", picture + tone + h264 + QStringList{"-c:a", "flac"}, "cut.mkv", true, 9,
       "30/1", "lasts 1.00 s"},
      {"truncated mp4, index at the front",
       QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=1"} + tone + h264 +
           QStringList{"-g", "10", "-c:a", "aac", "-movflags", "+faststart"},
       "cut-faststart.mp4", true, 10, "30/1", "has 30 frames, but 10 are there"},
      {"truncated mp4, index at the end", picture + tone + h264 + QStringList{"-c:a", "aac"},
       "cut-index-at-end.mp4", true, 0, "", ""},
  };

  // Each case on its own, so that one failing does not hide the others.
  const auto check = [&](const Case& c) {
    const QString whole = media(QString("whole-") + c.file);
    const QString input = c.cut ? media(c.file) : whole;
    const Outcome made =
        run("ffmpeg", QStringList{"-v", "error", "-y"} + c.make + QStringList{whole}, prefs);
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    if (c.cut) {
      ASSERT_TRUE(cutInHalf(whole, input));
    }
    // Each case writes to a folder of its own, so a file left by a failed command shows up in the
    // check for an empty folder.
    const QString outDir = media(QString("out-") + c.file);
    ASSERT_TRUE(QDir().mkpath(outDir));
    const QString rendered = outDir + "/rendered.mkv";
    const QString thumb = outDir + "/thumb.png";

    const Outcome render = run(TESSIVANE_COMMAND, {"render", input, "-o", rendered}, prefs);
    const Outcome thumbnail =
        run(TESSIVANE_COMMAND, {"thumbnail", input, "-o", thumb, "--offset", "1"}, prefs);
    // This writes to the same path as the first render, so the frame count, rate and duration
    // probed below belong to the quiet run's file.
    const Outcome quiet = run(TESSIVANE_COMMAND, {"-q", "render", input, "-o", rendered}, prefs);
    const QString said = QString::fromUtf8(render.err);

    if (c.frames == 0) {
      // -q silences the note about odd lengths but not an error: all three runs must fail with the
      // same kind of single line.
      for (const Outcome* r : {&render, &thumbnail, &quiet}) {
        EXPECT_EQ(r->code, 1);
        EXPECT_EQ(r->err.count('\n'), 1) << r->err.toStdString();
        EXPECT_TRUE(r->err.startsWith("tessivane: " + input.toUtf8())) << r->err.toStdString();
      }
      // Hidden names count too, so a temporary file with a leading dot would fail this.
      EXPECT_TRUE(QDir(outDir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
      EXPECT_THROW(tessivane::host::openClip(input), tessivane::host::HostError);
      return;
    }

    // The command: every frame rendered at the rate that keeps the clip's length, and the
    // user told once, unless quiet.
    ASSERT_EQ(render.code, 0) << said.toStdString();
    EXPECT_EQ(thumbnail.code, 0) << thumbnail.err.toStdString();
    EXPECT_EQ(quiet.code, 0) << quiet.err.toStdString();
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.toStdString();
    EXPECT_FALSE(QImage(thumb).isNull());
    if (*c.note) {
      EXPECT_EQ(said.count(u'\n'), 1) << said.toStdString();
      EXPECT_TRUE(said.startsWith("tessivane: " + input + ": ")) << said.toStdString();
      EXPECT_TRUE(said.contains(c.note)) << said.toStdString();
      // Both commands must word the note identically, byte for byte.
      EXPECT_EQ(thumbnail.err, render.err);
    } else {
      EXPECT_TRUE(said.isEmpty()) << said.toStdString();
      EXPECT_TRUE(thumbnail.err.isEmpty()) << thumbnail.err.toStdString();
    }
    EXPECT_EQ(probeValue(rendered, "stream=nb_read_frames", prefs).toInt(), c.frames);
    EXPECT_EQ(probeValue(rendered, "stream=r_frame_rate", prefs), c.rate);
    const double rendersFor = probeValue(rendered, "format=duration", prefs).toDouble();

    // The clip: frame N is ffmpeg's N-th frame, in order or not, and its sound begins at that
    // frame's own time.
    std::unique_ptr<tessivane::host::Clip> clip = tessivane::host::openClip(input);
    const tessivane::host::ClipInfo& info = clip->info();
    // Stop here on a mismatch: frameCount bounds the loops below and their indexes into the
    // reference frames.
    ASSERT_EQ(info.frameCount, c.frames);
    EXPECT_EQ(clip->note().isEmpty(), !*c.note);
    const std::vector<QImage> reference = ffmpegFrames(input, info.width, info.height, prefs);
    ASSERT_EQ(int(reference.size()), c.frames);
    const QSize size(info.width, info.height);
    std::vector<QImage> inOrder;
    for (int i = 0; i < info.frameCount; ++i) {
      inOrder.push_back(clip->frame(i, size, false));
      ASSERT_FALSE(inOrder.back().isNull()) << i << ": " << clip->error().toStdString();
      // The clip's pixels need not equal ffmpeg's exactly; frame i only has to be at least as
      // close to reference i as to any other. Ties pass, which the still picture needs, since all
      // its frames look alike.
      const double own = meanDifference(inOrder.back(), reference[std::size_t(i)]);
      for (std::size_t j = 0; j < reference.size(); ++j)
        ASSERT_LE(own, meanDifference(inOrder.back(), reference[j]))
            << "frame " << i << " looks like " << j;
    }
    // A fresh clip, so that its very first request is for the last frame, with nothing decoded
    // before it.
    std::unique_ptr<tessivane::host::Clip> jumping = tessivane::host::openClip(input);
    const int last = info.frameCount - 1;
    // Jumps to the ends, steps backwards and asks for the last frame twice. With 9 frames the
    // order is 8, 0, 4, 3, 2, 7, 1, 8, 2. The fixed indexes need at least 4 frames. Here the
    // pixels must match exactly, as both clips decode the same way.
    for (int i : {last, 0, last / 2, 3, 2, last - 1, 1, last, last / 3}) {
      const QImage got = jumping->frame(i, size, false);
      ASSERT_FALSE(got.isNull()) << i << ": " << jumping->error().toStdString();
      EXPECT_EQ(got, inOrder[std::size_t(i)]) << "frame " << i;
    }
    // One past the last index gives a null image, not the last frame again.
    EXPECT_TRUE(jumping->frame(info.frameCount, size, false).isNull());

    // For the still picture 30 / 25 gives 1.2 s, the length its frames had before their times were
    // evened out.
    const double seconds = info.frameCount / info.frameRate.perSecond();
    EXPECT_NEAR(rendersFor, seconds, 0.05);
    if (info.hasAudio) {
      const std::vector<double> times = ffprobeTimes(input, prefs);
      ASSERT_GE(int(times.size()), c.frames);
      // Samples in one millisecond, the unit of tolerance: 8 at 8000 Hz, so a frame's sound may be
      // off by 9 samples.
      const double ms = info.sampleRate / 1000.0;
      // Sound follows the frame's original time, not its place at the even rate. In the files with
      // gaps, frame 3 is source frame 7, at 7/30 s: sample 1867 at 8000 Hz, where an even 18
      // frames a second would give 1333.
      for (int i = 0; i < info.frameCount; ++i)
        EXPECT_NEAR(double(info.audioSampleAt(i)),
                    (times[std::size_t(i)] - times[0]) * info.sampleRate, ms + 1)
            << "frame " << i;
      // frameCount is a valid argument here: it gives the sample at which the clip's sound ends.
      EXPECT_NEAR(double(info.audioSampleAt(info.frameCount)), seconds * info.sampleRate,
                  2 * ms + 1);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

}  // namespace
