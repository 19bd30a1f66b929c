// Every frame size through every picture path of the host: the decoder, the dialog's frame
// fetch, the encoder's planes, the thumbnail and the renders. Libraries write some of these
// images with vector loops and threads that the sanitizers do not see, so each image a library
// writes in place lies between guard bytes that must come out untouched, and each picture is
// compared with ffmpeg's own decoding of the same frame.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "Clip.h"
#include "FfmpegYuv.h"
#include "HostChecks.h"
#include "Media.h"
#include "PluginHost.h"
#include "YuvPicture.h"
#include "core/DataHandling.h"
#include "dialog/iMovieGlue.h"
#include "quickdraw/GrafPortPrivate.h"
#include "render/callpixelfx.h"
#include "resources/MacMemory.h"
#include "support/ForeignHosts.h"
#include "support/Guarded.h"
#include "support/RunProgram.h"

// Sizes in the test's messages as "W x H".
void PrintTo(const QSize& size, std::ostream* os) { *os << size.width() << " x " << size.height(); }

namespace {

using namespace tessivane::test;

// Odd and even widths that are not multiples of 16, 32 or 64, phone sizes upright and square,
// one-pixel rows and columns, and large frames.
const QSize kSizes[] = {{1, 1},     {2, 2},      {1, 64},      {64, 1},      {24, 8},
                        {200, 100}, {426, 240},  {360, 640},   {540, 960},   {641, 3},
                        {854, 480}, {1000, 500}, {1080, 1080}, {1080, 1350}, {1080, 1920},
                        {1928, 16}, {4100, 2},   {3840, 2160}};

constexpr int kFrames = 2;
// Per channel, as ffmpeg's own decoding may round a colour conversion otherwise.
constexpr int kTolerance = 2;
// Two frames of a smooth, moving picture that shows any shift of rows or columns, as lossless
// 4:2:0 of any size, tagged BT.709. Large ones are drawn at half the size and scaled up.
QString makeClip(const QString& folder, QSize size) {
  const QString file =
      QStringLiteral("%1/clip-%2x%3.mkv").arg(folder).arg(size.width()).arg(size.height());
  const bool large = qint64(size.width()) * size.height() > (1 << 20);
  const QSize drawn = large ? size / 2 : size;
  const QString picture = QStringLiteral(
                              "color=c=gray:s=%1x%2:r=25:d=%3,format=yuv444p,"
                              "geq=lum='128+96*sin(X*%4+Y*%5+N)':cb='128+80*sin(X*%6-Y*%7)':"
                              "cr='128+80*cos(X*%7+Y*%6+N)',")
                              .arg((drawn.width() + 1) / 2 * 2)
                              .arg((drawn.height() + 1) / 2 * 2)
                              .arg(kFrames / 25.0 - 0.001)
                              .arg(large ? 0.74 : 0.37)
                              .arg(large ? 0.46 : 0.23)
                              .arg(large ? 0.1 : 0.05)
                              .arg(large ? 0.08 : 0.04);
  const QString fit =
      large ? QStringLiteral("scale=%1:%2:flags=bicubic,").arg(size.width()).arg(size.height())
            : QStringLiteral("crop=%1:%2:0:0,").arg(size.width()).arg(size.height());
  const Outcome r =
      run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", picture + fit + "format=yuv420p",
                     "-c:v", "ffv1", "-colorspace", "bt709", "-color_range", "tv", file});
  return r.code == 0 ? file : QString();
}

// The frames of a file as ffmpeg decodes them to BGRA, scaled to `size` when it is not theirs.
std::vector<QImage> ffmpegFrames(const QString& file, QSize size, const char* flags) {
  const Outcome r =
      run("ffmpeg",
          {"-v", "error", "-i", file, "-vf",
           QStringLiteral("scale=%1:%2:flags=%3").arg(size.width()).arg(size.height()).arg(flags),
           "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
  return rawFrames(r.out, size.width(), size.height(), QImage::Format_RGB32, QImage::Format_RGB32);
}

QImage rgb32(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

// A clip of each size and ffmpeg's decoding of it, made once for the tests of that size.
struct Media {
  QString clip;
  std::vector<QImage> frames;
};

class FrameSizes : public ::testing::TestWithParam<QSize> {
 protected:
  static void SetUpTestSuite() { s_dir = std::make_unique<QTemporaryDir>(); }
  static void TearDownTestSuite() {
    s_media.clear();
    s_dir.reset();
  }
  void SetUp() override {
    m_size = GetParam();
    Media& media = s_media[{m_size.width(), m_size.height()}];
    if (media.clip.isEmpty()) {
      media.clip = makeClip(s_dir->path(), m_size);
      ASSERT_FALSE(media.clip.isEmpty());
      media.frames = ffmpegFrames(media.clip, m_size, "neighbor");
    }
    m_clip = media.clip;
    m_source = media.frames;
    ASSERT_EQ(int(m_source.size()), kFrames);
  }
  QString out(const QString& name) const { return m_out.path() + u'/' + name; }

  static std::unique_ptr<QTemporaryDir> s_dir;
  static std::map<std::pair<int, int>, Media> s_media;
  QTemporaryDir m_out;
  QSize m_size;
  QString m_clip;
  std::vector<QImage> m_source;  // ffmpeg's decoding
};

std::unique_ptr<QTemporaryDir> FrameSizes::s_dir;
std::map<std::pair<int, int>, Media> FrameSizes::s_media;

// The decoder converts straight into the picture it is given back; a picture of its own
// layout between guards must keep them, and every frame is ffmpeg's.
TEST_P(FrameSizes, TheDecoderWritesOnlyItsPicture) {
  std::vector<std::unique_ptr<GuardedImage>> guarded;  // outlive the clip, which may hold them
  std::unique_ptr<tessivane::host::Clip> clip = tessivane::host::openClip(m_clip);
  ASSERT_EQ(clip->info().frameCount, kFrames);
  const QImage first = clip->frame(0, m_size, false);
  ASSERT_EQ(first.size(), m_size) << clip->error().toStdString();
  EXPECT_LE(maxDifference(rgb32(first), m_source[0]), kTolerance);
  guarded.push_back(std::make_unique<GuardedImage>(m_size, first.bytesPerLine()));
  clip->recycle(std::move(guarded.back()->image));
  const QImage second = clip->frame(1, m_size, false);
  ASSERT_EQ(second.constBits(), guarded.back()->memory.data())
      << "the picture given back is not used";
  EXPECT_EQ(guarded.back()->memory.spoiled(), 0);
  EXPECT_LE(maxDifference(rgb32(second), m_source[1]), kTolerance);
}

// The dialog's frame fetch: the plug-in's GetFrameIntoGW through the host, at the NTSC
// preview's size and at half the frame's, scaled as ffmpeg scales.
TEST_P(FrameSizes, TheDialogsFetchWritesOnlyItsPicture) {
  std::vector<std::unique_ptr<GuardedImage>> guarded;
  std::unique_ptr<tessivane::host::Clip> clip = tessivane::host::openClip(m_clip);
  tessivane::host::PluginHost host(tessivane::host::defaultBundlePath());
  host.setClip(clip.get());
  host.params().startFrame = 0;
  host.params().frameCount = kFrames;
  for (const QSize preview :
       {QSize(720, 480), QSize((m_size.width() + 1) / 2, (m_size.height() + 1) / 2)}) {
    SCOPED_TRACE(
        QStringLiteral("preview %1 x %2").arg(preview.width()).arg(preview.height()).toStdString());
    const QImage layout = clip->frame(0, preview, false);
    ASSERT_EQ(layout.size(), preview);
    guarded.push_back(std::make_unique<GuardedImage>(preview, layout.bytesPerLine()));
    const uchar* pixels = guarded.back()->memory.data();
    clip->recycle(std::move(guarded.back()->image));
    const Rect bounds{0, 0, SInt16(preview.height()), SInt16(preview.width())};
    GWorldPtr theGW = nil;
    ASSERT_EQ(NewGWorld(&theGW, 32, &bounds, nil, nil, 0), noErr);
    EXPECT_EQ(GetFrameIntoGW(theGW, &host.params(), 1, 1), kPluginOK);
    const QImage shown = rgb32(theGW->image);
    DisposeGWorld(theGW);
    EXPECT_EQ(guarded.back()->memory.spoiled(), 0);
    // The fetch converted into the guarded picture and copied it.
    const QImage converted(pixels, preview.width(), preview.height(), layout.bytesPerLine(),
                           QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(rgb32(converted), shown);
    EXPECT_LE(maxDifference(shown, ffmpegFrames(m_clip, preview, "bicubic").at(1)), kTolerance);
  }
}

// Rendered pictures into H.264's planes, between guards, as Output hands them over: the
// even part of the frame, the planes just as large as the picture.
TEST_P(FrameSizes, TheEncodersPlanesAreWrittenInsideThemselves) {
  const int w = m_size.width() & ~1, h = m_size.height() & ~1;
  if (w == 0 || h == 0) GTEST_SKIP() << "no even part to encode";
  const QImage& picture = m_source[1];
  GuardedImage source(m_size, picture.bytesPerLine());
  for (int y = 0; y < m_size.height(); ++y)
    std::copy_n(picture.constScanLine(y), picture.bytesPerLine(), source.image.scanLine(y));
  const uchar* bgra = source.memory.data();
  const int stride = int(picture.bytesPerLine());
  const QSize planeSizes[3] = {{w, h}, {w / 2, h / 2}, {w / 2, h / 2}};
  std::vector<std::unique_ptr<Guarded>> planes, plain;
  std::uint8_t* fastData[3];
  std::uint8_t* plainData[3];
  int strides[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t bytes =
        std::size_t(planeSizes[i].width()) * std::size_t(planeSizes[i].height());
    planes.push_back(std::make_unique<Guarded>(bytes));
    plain.push_back(std::make_unique<Guarded>(bytes));
    fastData[i] = planes.back()->data();
    plainData[i] = plain.back()->data();
    strides[i] = planeSizes[i].width();
  }
  for (const auto matrix : {tessivane::host::YuvMatrix::Bt601, tessivane::host::YuvMatrix::Bt709}) {
    tessivane::host::bgraToYuv420(bgra, stride, w, h, matrix, fastData, strides);
    tessivane::host::bgraToYuv420Plain(bgra, stride, w, h, matrix, plainData, strides);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(planes[std::size_t(i)]->spoiled(), 0) << "plane " << i;
      const std::size_t n = std::size_t(strides[i]) * std::size_t(planeSizes[i].height());
      EXPECT_TRUE(std::equal(fastData[i], fastData[i] + n, plainData[i])) << "plane " << i;
    }
    AVFrame* theirs = av_frame_alloc();
    theirs->format = AV_PIX_FMT_YUV420P;
    theirs->width = w;
    theirs->height = h;
    ASSERT_EQ(av_frame_get_buffer(theirs, 0), 0);
    ASSERT_TRUE(ffmpegYuv420(bgra, stride, w, h, matrix, theirs->data, theirs->linesize));
    // Luma within one step of FFmpeg's accurate converter; chroma is the mean of four pixels,
    // which FFmpeg's is not.
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        worst = std::max(worst, std::abs(int(fastData[0][y * strides[0] + x]) -
                                         int(theirs->data[0][y * theirs->linesize[0] + x])));
    av_frame_free(&theirs);
    EXPECT_LE(worst, 1);
  }
  EXPECT_EQ(source.memory.spoiled(), 0);
}

// The commands on the file: the thumbnail, a lossless render and a picture sequence are the
// renderer's pictures of ffmpeg's frames; H.264 keeps the even part.
TEST_P(FrameSizes, TheCommandsGiveTheRenderersPictures) {
  const QString command = QStringLiteral(TESSIVANE_COMMAND);
  const Outcome thumb =
      run(command, {"thumbnail", m_clip, "-o", out("thumb.png"), "--offset", "1"});
  ASSERT_EQ(thumb.code, 0) << thumb.err.toStdString();
  EXPECT_LE(maxDifference(rgb32(QImage(out("thumb.png"))), reference(m_source[1], 1, kFrames)),
            kTolerance);

  const Outcome mkv = run(command, {"render", m_clip, "-o", out("out.mkv")});
  ASSERT_EQ(mkv.code, 0) << mkv.err.toStdString();
  const std::vector<QImage> lossless = ffmpegFrames(out("out.mkv"), m_size, "neighbor");
  ASSERT_EQ(int(lossless.size()), kFrames);
  const Outcome png = run(command, {"render", m_clip, "-o", out("f%d.png")});
  ASSERT_EQ(png.code, 0) << png.err.toStdString();
  const std::vector<QImage> pictures = pngFrames(m_out.path());
  ASSERT_EQ(int(pictures.size()), kFrames);
  for (int k = 0; k < kFrames; ++k) {
    const QImage expect = reference(m_source[std::size_t(k)], k, kFrames);
    EXPECT_LE(maxDifference(lossless[std::size_t(k)], expect), kTolerance) << "frame " << k;
    EXPECT_LE(maxDifference(pictures[std::size_t(k)], expect), kTolerance) << "frame " << k;
  }

  const Outcome mp4 = run(command, {"render", m_clip, "-o", out("out.mp4")});
  if (m_size.width() < 2 || m_size.height() < 2) {
    EXPECT_EQ(mp4.code, 1);
    EXPECT_TRUE(mp4.err.contains("too small")) << mp4.err.toStdString();
  } else {
    ASSERT_EQ(mp4.code, 0) << mp4.err.toStdString();
    const QSize even(m_size.width() & ~1, m_size.height() & ~1);
    EXPECT_EQ(int(ffmpegFrames(out("out.mp4"), even, "neighbor").size()), kFrames);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameSizes, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<QSize>& row) {
                           return std::to_string(row.param.width()) + "x" +
                                  std::to_string(row.param.height());
                         });

}  // namespace
