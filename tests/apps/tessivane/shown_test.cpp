// Files as players show them, through the tessivane command: turned and mirrored phone clips,
// pixels that are not square, pictures with transparency, surround sound and interlaced
// frames. Each fixture is made by ffmpeg here; outputs are checked with ffprobe and against
// ffmpeg's own decoding of the source.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

#include "HostChecks.h"
#include "support/ForeignHosts.h"

namespace {

using namespace tessivane::test;

Outcome runTessivane(const QStringList& args) {
  return run(QStringLiteral(TESSIVANE_COMMAND), args);
}

Outcome ffmpeg(const QStringList& args) {
  return run("ffmpeg", QStringList{"-v", "error", "-y"} + args);
}

// A QuickTime file's only track with the display matrix (a b c d, in whole units) written
// into its track header, as cameras and phones write it.
bool writeWithMatrix(const QString& from, const QString& to, int a, int b, int c, int d) {
  QByteArray bytes = bytesOf(from);
  const qsizetype at = bytes.indexOf("tkhd");
  if (at < 0 || bytes.indexOf("tkhd", at + 1) >= 0 || bytes[at + 4] != 0) return false;
  // After the version, flags, two times, the track, a reserved word, the duration, eight
  // reserved bytes, layer, group, volume and two reserved bytes.
  const qsizetype matrix = at + 4 + 40;
  const std::int32_t values[9] = {a << 16, b << 16, 0, c << 16, d << 16, 0, 0, 0, 1 << 30};
  for (int i = 0; i < 9; ++i)
    for (int k = 0; k < 4; ++k)
      bytes[matrix + 4 * i + k] = char(std::uint32_t(values[i]) >> (24 - 8 * k));
  QFile f(to);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file's frames as ffmpeg decodes them: autorotated, or as stored through `filter`.
std::vector<QImage> ffmpegFrames(const QString& file, const QString& filter, int width,
                                 int height) {
  QStringList args{"-v", "error"};
  if (!filter.isEmpty()) args << "-noautorotate";
  args << "-i" << file;
  if (!filter.isEmpty()) args << "-vf" << filter;
  const Outcome r = run("ffmpeg", args << "-f"
                                       << "rawvideo"
                                       << "-pix_fmt"
                                       << "bgra"
                                       << "-");
  return rawFrames(r.out, width, height, QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied);
}

class Shown : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_media = std::make_unique<QTemporaryDir>(); }
  static void TearDownTestSuite() { s_media.reset(); }
  static QString media(const QString& name) { return s_media->path() + u'/' + name; }
  QString out(const QString& name) const { return m_out.path() + u'/' + name; }

  static std::unique_ptr<QTemporaryDir> s_media;
  QTemporaryDir m_out;
};

std::unique_ptr<QTemporaryDir> Shown::s_media;

// A phone's or a camera's display matrix: the plug-in gets the picture upright, at the size it
// is shown, and the output is that picture with no matrix. Quarter turns are what ffmpeg's own
// autorotation shows; mirrors are what the matrix says (ffmpeg 5.1 turns them but does not
// mirror them).
TEST_F(Shown, ATurnedOrMirroredClipIsRenderedUpright) {
  // Lossless RGB, 40 x 24, so that every pixel can be compared.
  const QString stored = media("stored.mov");
  ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=40x24:rate=25:duration=0.08", "-c:v", "png",
                    "-pix_fmt", "rgb24", stored})
                .code,
            0);
  struct Case {
    const char* name;
    int a, b, c, d;
    const char* filter;  // how ffmpeg shows it; empty: its autorotation
  };
  const Case cases[] = {
      {"90", 0, -1, 1, 0, ""},
      {"180", -1, 0, 0, -1, ""},
      {"270", 0, 1, -1, 0, ""},
      {"mirrored", -1, 0, 0, 1, "hflip"},
      {"upside down mirrored", 1, 0, 0, -1, "vflip"},
      {"90 mirrored", 0, 1, 1, 0, "transpose=cclock_flip"},
      {"270 mirrored", 0, -1, -1, 0, "transpose=clock_flip"},
  };
  for (const Case& c : cases) {
    const QString in = media(QString("turned %1.mov").arg(c.name));
    ASSERT_TRUE(writeWithMatrix(stored, in, c.a, c.b, c.c, c.d)) << c.name;
    const bool quarter = c.a == 0;
    const int w = quarter ? 24 : 40;
    const int h = quarter ? 40 : 24;
    const std::vector<QImage> upright = ffmpegFrames(in, c.filter, w, h);
    ASSERT_EQ(upright.size(), 2u) << c.name;

    const Outcome r = runTessivane({"render", in, "-o", out("upright.mkv")});
    ASSERT_EQ(r.code, 0) << c.name << ": " << r.err.toStdString();
    const Probe p = probe(out("upright.mkv"));
    EXPECT_EQ(p.video.value("width").toInt(), w) << c.name;
    EXPECT_EQ(p.video.value("height").toInt(), h) << c.name;
    EXPECT_FALSE(p.video.contains("side_data_list")) << c.name;
    const std::vector<QImage> frames = decodeFrames(out("upright.mkv"), w, h);
    ASSERT_EQ(frames.size(), 2u) << c.name;
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(maxDifference(frames[std::size_t(k)], reference(upright[std::size_t(k)], k, 2)), 0)
          << c.name << ", frame " << k;

    // The thumbnail and H.264 are of the shown size too, with no matrix.
    ASSERT_EQ(runTessivane({"thumbnail", in, "-o", out("thumb.png")}).code, 0) << c.name;
    EXPECT_EQ(QImage(out("thumb.png")).size(), QSize(w, h)) << c.name;
    ASSERT_EQ(runTessivane({"render", in, "-o", out("upright.mp4")}).code, 0) << c.name;
    const Probe q = probe(out("upright.mp4"));
    EXPECT_EQ(q.video.value("width").toInt(), w) << c.name;
    EXPECT_FALSE(q.video.contains("side_data_list")) << c.name;
  }
}

// The matrix as ffmpeg writes it for a phone clip (the rotate tag), in H.264 with sound.
TEST_F(Shown, APhoneClipIsAsFfmpegShowsIt) {
  const QString plain = media("plain.mp4");
  const QString phone = media("phone.mp4");
  ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-f", "lavfi",
                    "-i", "sine=duration=0.2", "-c:v", "libx264", "-pix_fmt", "yuv444p", "-qp", "0",
                    "-c:a", "aac", plain})
                .code,
            0);
  ASSERT_EQ(ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", phone}).code, 0);
  const Outcome r = runTessivane({"render", phone, "-o", out("phone.mkv"), "--frames", "2"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const std::vector<QImage> upright = ffmpegFrames(phone, "", 48, 64);
  const std::vector<QImage> frames = decodeFrames(out("phone.mkv"), 48, 64);
  ASSERT_GE(upright.size(), 2u);
  ASSERT_EQ(frames.size(), 2u);
  // ffmpeg converts after turning and we before, so colours may differ by rounding.
  for (int k = 0; k < 2; ++k)
    EXPECT_LE(maxDifference(frames[std::size_t(k)], reference(upright[std::size_t(k)], k, 2)), 3)
        << "frame " << k;
}

// Pixels that are not square keep their shape in every output; a quarter turn makes a pixel's
// width its height.
TEST_F(Shown, PixelsKeepTheirShape) {
  const QString dv = media("anamorphic.mp4");
  ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.12", "-vf",
                    "setsar=32/27", "-c:v", "libx264", "-pix_fmt", "yuv420p", dv})
                .code,
            0);
  const QString turned = media("anamorphic turned.mp4");
  ASSERT_EQ(ffmpeg({"-i", dv, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned}).code, 0);
  struct Case {
    QString input;
    const char* output;
    const char* aspect;
  };
  const Case cases[] = {
      {dv, "o.mp4", "32:27"},   {dv, "o.mov", "32:27"},     {dv, "o.mkv", "32:27"},
      {dv, "o%d.png", "32:27"}, {turned, "t.mp4", "27:32"}, {turned, "t.mkv", "27:32"},
  };
  for (const Case& c : cases) {
    const Outcome r = runTessivane({"render", c.input, "-o", out(c.output)});
    ASSERT_EQ(r.code, 0) << c.output << ": " << r.err.toStdString();
    const QString file = QString(c.output).contains('%') ? out("o1.png") : out(c.output);
    EXPECT_EQ(probe(file).video.value("sample_aspect_ratio").toString(), c.aspect) << c.output;
  }
}

// A source with transparency gives the colours it holds, as if it had no alpha: in the host and
// in the frei0r filter under ffmpeg.
TEST_F(Shown, TransparencyLeavesTheColoursAsTheyAre) {
  // Alpha from 0 at the left to opaque at the right, and the same colours without alpha.
  const QString picture =
      "testsrc=size=48x32:rate=25:duration=0.08,format=rgba,"
      "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*255/W'";
  struct Case {
    const char* name;
    QStringList alpha;   // encoding options and file name
    QStringList opaque;  // the same without alpha
    int tolerance;       // the converter's rounding with and without alpha
  };
  const Case cases[] = {
      {"ffv1",
       {"-c:v", "ffv1", media("alpha.mkv")},
       {"-c:v", "ffv1", "-pix_fmt", "bgr0", media("opaque.mkv")},
       0},
      {"png",
       {"-frames:v", "1", media("alpha.png")},
       {"-frames:v", "1", "-pix_fmt", "rgb24", media("opaque.png")},
       0},
      {"prores 4444",
       {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", media("alpha.mov")},
       {},
       1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ffmpeg(QStringList{"-f", "lavfi", "-i", picture} + c.alpha).code, 0) << c.name;
    QString alpha = c.alpha.last();
    QString opaque = media(QString("%1 opaque.mkv").arg(c.name));
    if (c.opaque.isEmpty()) {
      // A format that is lossy: its own pictures, with the alpha plane dropped.
      ASSERT_EQ(ffmpeg({"-i", alpha, "-vf", "format=yuv444p10le", "-c:v", "ffv1", opaque}).code, 0);
    } else {
      ASSERT_EQ(ffmpeg(QStringList{"-f", "lavfi", "-i", picture} + c.opaque).code, 0) << c.name;
      opaque = c.opaque.last();
    }
    ASSERT_EQ(runTessivane({"render", alpha, "-o", out("alpha.mkv")}).code, 0) << c.name;
    ASSERT_EQ(runTessivane({"render", opaque, "-o", out("opaque.mkv")}).code, 0) << c.name;
    const std::vector<QImage> a = decodeFrames(out("alpha.mkv"), 48, 32);
    const std::vector<QImage> b = decodeFrames(out("opaque.mkv"), 48, 32);
    ASSERT_FALSE(a.empty()) << c.name;
    ASSERT_EQ(a.size(), b.size()) << c.name;
    for (std::size_t k = 0; k < a.size(); ++k)
      EXPECT_LE(maxDifference(a[k], b[k]), c.tolerance) << c.name << ", frame " << k;
  }

  // The frei0r filter, turning by 90 degrees.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("FREI0R_PATH", TESSIVANE_FREI0R_DIR);
  env.insert("XDG_CONFIG_HOME", "/dev/null/prefs");
  preloadSanitizerRuntime(env, TESSIVANE_SANITIZER_RUNTIME);
  auto filtered = [&](const QString& file) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("ffmpeg", {"-v", "error", "-i", file, "-vf", "frei0r=tessivane:0|0.5|0.625", "-f",
                       "rawvideo", "-pix_fmt", "bgr0", "-"});
    p.waitForFinished(120000);
    return p.readAllStandardOutput();
  };
  const QByteArray a = filtered(media("alpha.mkv"));
  EXPECT_EQ(a.size(), 48 * 32 * 4 * 2);
  EXPECT_EQ(a, filtered(media("opaque.mkv")));
}

// 5.1 and other layouts keep their channels in AAC and FLAC, and each speaker its own sound.
// AAC keeps layouts of its own in a program description that ffprobe does not name (as with
// ffmpeg's own output); sixteen channels are more than FLAC holds and are folded to stereo
// there, which is said.
TEST_F(Shown, SurroundSoundKeepsItsChannels) {
  struct Case {
    const char* layout;
    const char* loud;  // the one channel with sound
    const char* aac;   // the layout in AAC as ffprobe reads it; empty: not named
    const char* flac;  // in FLAC
  };
  const Case cases[] = {{"5.1", "FC", "5.1", "5.1"},
                        {"7.1", "SR", "7.1", "7.1"},
                        {"mono", "FC", "mono", "mono"},
                        {"6.1", "BC", "", "6.1"},
                        {"hexadecagonal", "BC", "", "stereo"}};
  for (const Case& c : cases) {
    // Lossless sound in, so that only the output's encoder shapes it.
    const QString in = media(QString("%1.mkv").arg(c.layout));
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x32:rate=25:duration=0.4", "-f",
                      "lavfi", "-i", "sine=frequency=440:duration=0.4", "-filter_complex",
                      QString("[1:a]pan=%1|%2=c0[a]").arg(c.layout, c.loud), "-map", "0:v", "-map",
                      "[a]", "-c:v", "ffv1", "-c:a", "pcm_s16le", in})
                  .code,
              0)
        << c.layout;
    for (const char* output : {"sound.mp4", "sound.mkv"}) {
      const std::string name = std::string(c.layout) + " " + output;
      const QString layout = QString(output).endsWith(".mp4") ? c.aac : c.flac;
      const bool folded = layout == "stereo" && QString(c.layout) != "stereo";
      const Outcome r = runTessivane({"render", in, "-o", out(output)});
      ASSERT_EQ(r.code, 0) << name << ": " << r.err.toStdString();
      if (folded)
        expectOneLine(
            r, 0, QString("the sound's layout %1, so it is written as stereo").arg(c.layout), name);
      else
        EXPECT_TRUE(r.err.isEmpty()) << name << ": " << r.err.toStdString();
      const Probe p = probe(out(output));
      EXPECT_EQ(p.audio.value("channel_layout").toString(), layout) << name;
      if (folded || layout.isEmpty() || layout == "mono") continue;
      const auto level = [&](const char* channel) {
        const Outcome v =
            run("ffmpeg", {"-hide_banner", "-nostats", "-i", out(output), "-vn", "-af",
                           QString("pan=mono|c0=%1,volumedetect").arg(channel), "-f", "null", "-"});
        const auto m =
            QRegularExpression("mean_volume: (-?[0-9.]+) dB").match(QString::fromUtf8(v.err));
        return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
      };
      EXPECT_GT(level(c.loud), -30.0) << name;
      EXPECT_LT(level("FR"), -80.0) << name;
    }
  }
}

// Interlaced frames keep their field order: in the container and, for H.264, in its coding.
// (Only x264 codes fields; FFV1's pictures are marked with the order.)
TEST_F(Shown, InterlacedFramesKeepTheirFieldOrder) {
  for (const char* order : {"tt", "bb"}) {
    const QString in = media(QString("%1.mp4").arg(order));
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-c:v",
                      "libx264", "-flags", "+ildct+ilme", "-x264-params",
                      order == QString("tt") ? "tff=1" : "bff=1", in})
                  .code,
              0);
    ASSERT_EQ(probe(in).video.value("field_order").toString(), order);
    for (const char* output : {"fields.mp4", "fields.mkv"}) {
      const Outcome r = runTessivane({"render", in, "-o", out(output)});
      ASSERT_EQ(r.code, 0) << output << ": " << r.err.toStdString();
      EXPECT_EQ(probe(out(output)).video.value("field_order").toString(), order)
          << order << " " << output;
    }
  }
  // Upside down, the top field's rows are the bottom field's; a quarter turn leaves no fields.
  ASSERT_TRUE(writeWithMatrix(media("tt.mp4"), media("tt upside down.mp4"), -1, 0, 0, -1));
  ASSERT_EQ(runTessivane({"render", media("tt upside down.mp4"), "-o", out("down.mkv")}).code, 0);
  EXPECT_EQ(probe(out("down.mkv")).video.value("field_order").toString(), "bb");
  ASSERT_TRUE(writeWithMatrix(media("tt.mp4"), media("tt turned.mp4"), 0, -1, 1, 0));
  ASSERT_EQ(runTessivane({"render", media("tt turned.mp4"), "-o", out("turned.mkv")}).code, 0);
  EXPECT_EQ(probe(out("turned.mkv")).video.value("field_order").toString(), "progressive");
  // A progressive clip stays progressive.
  const QString progressive = media("progressive.mp4");
  ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-c:v",
                    "libx264", progressive})
                .code,
            0);
  ASSERT_EQ(runTessivane({"render", progressive, "-o", out("p.mp4")}).code, 0);
  EXPECT_EQ(probe(out("p.mp4")).video.value("field_order").toString(), "progressive");
}

}  // namespace
