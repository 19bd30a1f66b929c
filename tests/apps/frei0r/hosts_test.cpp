// The frei0r filter in every host: ffmpeg -vf frei0r, melt and gst-launch-1.0.
//
// One clip and one configuration through tessivane render (the plug-in in its own host) and the
// three frei0r hosts. The clip is lossless RGB (PNG frames of RGBA, the filter's own order, in
// Matroska, so that ffmpeg hands them over as decoded, times and all; or its frames as PNG
// files for GStreamer) and every host writes PNG, so each host hands the filter the very pixels
// tessivane hands the plug-in: the pictures must be identical, with no tolerance.
//
// Then the files users have, H.264 yuv420p with sound, through the three hosts, and melt with
// keyframed parameters: the angle and the rectangle of every frame are measured in the picture
// (two discs of a still picture, turned with it) against what the parameters ask for.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/DataHandling.h"
#include "core/PluginDefines.h"
#include "core/prefsloader.h"
#include "support/ForeignHosts.h"

namespace {

// Large enough that the renderer draws in bands on its pool inside every host.
constexpr int kWidth = 720, kHeight = 480, kFps = 10, kFrames = 8;
// The length parameter: kFrames / kFps seconds, over 3600.
const QString kLength = QString::number(double(kFrames) / kFps / 3600.0, 'g', 17);

struct Outcome {
  int code = -1;
  QByteArray err;
};

class Hosts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    QDir(m_dir.path()).mkpath("prefs");
    QDir(m_dir.path()).mkpath("empty");
    // The clip, and its frames as PNG for GStreamer.
    ASSERT_EQ(runHost("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                 QString("testsrc2=s=%1x%2:r=%3:d=%4")
                                     .arg(kWidth)
                                     .arg(kHeight)
                                     .arg(kFps)
                                     .arg(double(kFrames) / kFps),
                                 "-pix_fmt", "rgba", "-c:v", "png", path("clip.mkv")})
                  .code,
              0);
    QDir(m_dir.path()).mkpath("in");
    ASSERT_EQ(runHost("ffmpeg", {"-v", "error", "-i", path("clip.mkv"), path("in/%d.png")}).code,
              0);
    // GStreamer's plug-ins for the pipeline only: scanning all of them (in this process's
    // environment, with the sanitizer runtime) is slow and brings in what the test is not about.
    if (QStringLiteral(TESSIVANE_GST_PLUGIN_DIR).size()) {
      QDir(m_dir.path()).mkpath("gst-plugins");
      for (const char* plugin : {"coreelements", "multifile", "png", "videoconvertscale", "frei0r",
                                 "isomp4", "videoparsersbad", "libav"})
        QFile::link(QString(TESSIVANE_GST_PLUGIN_DIR "/libgst%1.so").arg(plugin),
                    path(QString("gst-plugins/libgst%1.so").arg(plugin)));
    }
    // Every MLT module but jackrack: melt loads them all, and the LADSPA plug-ins jackrack
    // loads hang in their constructors under the sanitizer runtime.
    if (QStringLiteral(TESSIVANE_MLT_MODULE_DIR).size()) {
      QDir(m_dir.path()).mkpath("mlt-modules");
      const QDir modules(TESSIVANE_MLT_MODULE_DIR);
      for (const QString& module : modules.entryList({"libmlt*.so"}, QDir::Files))
        if (module != "libmltjackrack.so")
          QFile::link(modules.filePath(module), path("mlt-modules/" + module));
    }
    writeProfile("profile", kWidth, kHeight, kFps);
  }

  // An MLT profile: the frame size and rate melt renders at.
  void writeProfile(const QString& name, int width, int height, int fps) const {
    QFile profile(path(name));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write(QString("description=test\nframe_rate_num=%1\nframe_rate_den=1\nwidth=%2\n"
                          "height=%3\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                          "display_aspect_num=%2\ndisplay_aspect_den=%3\ncolorspace=709\n")
                      .arg(fps)
                      .arg(width)
                      .arg(height)
                      .toUtf8());
  }

  QString path(const QString& name) const { return m_dir.filePath(name); }

  QProcessEnvironment environment(const QString& prefs, bool foreign) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", path(prefs));
    env.insert("FREI0R_PATH", TESSIVANE_FREI0R_DIR);
    env.insert("GST_REGISTRY", path("gst-registry.bin"));
    env.insert("GST_REGISTRY_FORK", "no");
    if (QStringLiteral(TESSIVANE_GST_PLUGIN_DIR).size()) {
      env.insert("GST_PLUGIN_SYSTEM_PATH_1_0", path("gst-plugins"));
      env.remove("GST_PLUGIN_PATH_1_0");
      env.remove("GST_PLUGIN_PATH");
    }
    if (QStringLiteral(TESSIVANE_MLT_MODULE_DIR).size())
      env.insert("MLT_REPOSITORY", path("mlt-modules"));
    if (foreign) preloadSanitizerRuntime(env, TESSIVANE_SANITIZER_RUNTIME);
    return env;
  }

  Outcome run(const QString& program, const QStringList& args, const QString& prefs,
              bool foreign) const {
    QProcess p;
    p.setProcessEnvironment(environment(prefs, foreign));
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    Outcome r;
    if (!p.waitForStarted(20000)) {
      r.err = program.toUtf8() + " did not start";
      return r;
    }
    if (!p.waitForFinished(120000)) {
      p.kill();
      r.err = program.toUtf8() + " did not finish";
      return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = p.readAllStandardError();
    return r;
  }

  Outcome runHost(const QString& program, const QStringList& args,
                  const QString& prefs = "prefs") const {
    return run(program, args, prefs, true);
  }

  // The PNG frames a host wrote into folder, in the order of the numbers in their names.
  std::vector<QImage> frames(const QString& folder) const { return pngFrames(path(folder)); }

  // Every host's frames, each against tessivane's, frame by frame and pixel by pixel.
  void expectSameAs(const std::vector<QImage>& reference, const QString& folder) const {
    const std::vector<QImage> got = frames(folder);
    ASSERT_EQ(got.size(), reference.size()) << folder.toStdString();
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].size(), reference[i].size()) << folder.toStdString() << " frame " << i;
      int differing = 0;
      for (int y = 0; y < got[i].height(); ++y)
        for (int x = 0; x < got[i].width(); ++x)
          differing += got[i].pixel(x, y) != reference[i].pixel(x, y);
      EXPECT_EQ(differing, 0) << folder.toStdString() << " frame " << i;
    }
  }

  // The three frei0r hosts, with args giving the filter its parameters in each host's syntax.
  void renderWithFrei0rHosts(const QString& prefs, const QString& suffix,
                             const QStringList& ffmpegParams, const QStringList& meltParams,
                             const QStringList& gstParams) const {
    for (const char* host : {"ffmpeg", "melt", "gst"}) QDir(m_dir.path()).mkpath(host + suffix);

    Outcome r =
        runHost("ffmpeg",
                {"-v", "error", "-i", path("clip.mkv"), "-vf",
                 "frei0r=tessivane:" + ffmpegParams.join('|'), path("ffmpeg" + suffix + "/%d.png")},
                prefs);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();

    r = runHost("melt",
                QStringList{"-quiet", "-profile", path("profile"), path("clip.mkv"), "-filter",
                            "frei0r.tessivane"} +
                    meltParams +
                    QStringList{"-consumer", "avformat:" + path("melt" + suffix + "/%d.png"),
                                "vcodec=png", "real_time=0"},
                prefs);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();

    r = runHost("gst-launch-1.0",
                QStringList{"-q", "multifilesrc", "location=" + path("in/%d.png"), "index=1",
                            QString("caps=image/png,framerate=%1/1").arg(kFps), "!", "pngdec", "!",
                            "videoconvert", "!", "frei0r-filter-tessivane"} +
                    gstParams +
                    QStringList{"!", "videoconvert", "!", "pngenc", "!", "multifilesink",
                                "location=" + path("gst" + suffix + "/%d.png")},
                prefs);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
  }

  QTemporaryDir m_dir;
};

TEST_F(Hosts, RenderTheSameClipWithTheSameConfigurationAlike) {
  // The user's saved configuration, unlike the defaults in every respect the picture shows.
  pluginDataRec config{};
  ResetConfig(&config, true);
  config.sliders[0] = 15;
  config.sliders[1] = -40;
  config.startRel = relRect{0.125, 0.8125, 0.1875, 0.875};
  config.colors[0] = RGBColor{0x3000, 0x9000, 0xD000};
  config.outside = false;
  config.clipActive = true;
  ASSERT_TRUE(saveSettingsIn(path("prefs"), config));

  QDir(m_dir.path()).mkpath("tessivane");
  const Outcome r =
      run(TESSIVANE_COMMAND,
          {"render", "--quiet", path("clip.mkv"), "-o", path("tessivane/%d.png")}, "prefs", false);
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const std::vector<QImage> reference = frames("tessivane");
  ASSERT_EQ(reference.size(), std::size_t(kFrames));
  // The angle moves: the first and last frames differ from each other and from the clip.
  const std::vector<QImage> clip = frames("in");
  ASSERT_EQ(clip.size(), reference.size());
  EXPECT_NE(reference.front(), reference.back());
  EXPECT_NE(reference.front(), clip.front());

  // From the saved configuration, with only the clip's length given.
  renderWithFrei0rHosts("prefs", "", {kLength}, {"0=" + kLength}, {"length=" + kLength});
  for (const char* host : {"ffmpeg", "melt", "gst"}) expectSameAs(reference, host);

  // From the defaults (no saved configuration), with every setting given as a parameter.
  const QString start = QString::number(0.5 + 15.0 / 720, 'g', 17);
  const QString end = QString::number(0.5 - 40.0 / 720, 'g', 17);
  const QString r8 = QString::number(0x30 / 255.0, 'g', 9),
                g8 = QString::number(0x90 / 255.0, 'g', 9),
                b8 = QString::number(0xD0 / 255.0, 'g', 9);
  renderWithFrei0rHosts(
      "empty", "-set",
      {kLength, start, end, "0.125", "0.1875", "0.8125", "0.875", r8 + "/" + g8 + "/" + b8, "n",
       "y"},
      {"length=" + kLength, "start angle=" + start, "end angle=" + end, "left=0.125", "top=0.1875",
       "right=0.8125", "bottom=0.875", "fill colour=#3090d0", "outside=0", "confine=1"},
      {"length=" + kLength, "start-angle=" + start, "end-angle=" + end, "left=0.125", "top=0.1875",
       "right=0.8125", "bottom=0.875", "fill-colour-r=" + r8, "fill-colour-g=" + g8,
       "fill-colour-b=" + b8, "outside=false", "confine=true"});
  for (const char* host : {"ffmpeg", "melt", "gst"})
    expectSameAs(reference, host + QString("-set"));
  EXPECT_FALSE(QFile::exists(path("empty/kelvo-Prefs")));
}

// ---- Every frame size

// ffmpeg's frei0r filter hands over rows padded to 16 pixels (libavfilter 8), which the filter
// must step over in the input and the output alike; melt and GStreamer hand over rows of just
// the width. Each size's two frames, lossless, through tessivane render and the hosts, with a
// saved configuration that turns a rectangle reaching every edge's neighbourhood.
TEST_F(Hosts, EveryFrameSizeComesOutAsTessivaneRendersIt) {
  pluginDataRec config{};
  ResetConfig(&config, true);
  config.sliders[0] = 15;
  config.sliders[1] = -40;
  config.startRel = relRect{0.0625, 0.9375, 0.0625, 0.9375};
  config.colors[0] = RGBColor{0x3000, 0x9000, 0xD000};
  config.outside = false;
  config.clipActive = true;
  ASSERT_TRUE(saveSettingsIn(path("prefs"), config));

  constexpr int kSizeFrames = 2;
  const QString length = QString::number(double(kSizeFrames) / kFps / 3600.0, 'g', 17);
  const struct Size {
    int width, height;
    bool melt;  // also through melt and GStreamer
  } sizes[] = { // Padded by ffmpeg.
               {641, 20, true},
               {642, 16, false},
               {644, 12, false},
               {648, 10, false},
               {652, 9, false},
               {664, 8, false},
               {854, 480, true},
               {1080, 1920, true},
               {1928, 6, false},
               // Not padded.
               {656, 10, false},
               {720, 12, false},
               {1280, 8, false},
               {1920, 6, true},
               // Small and odd: mostly padding. melt itself changes pictures smaller than 8 x 8.
               {1, 1, false},
               {2, 2, false},
               {3, 5, false},
               {17, 3, false},
               {24, 8, true}};
  for (const Size& size : sizes) {
    const QString name = QString("%1x%2").arg(size.width).arg(size.height);
    SCOPED_TRACE(name.toStdString());
    const QString clip = path(name + ".mkv");
    ASSERT_EQ(
        runHost(
            "ffmpeg",
            {"-v", "error", "-f", "lavfi", "-i",
             QString("testsrc=s=%1:r=%2:d=%3").arg(name).arg(kFps).arg(double(kSizeFrames) / kFps),
             "-pix_fmt", "rgba", "-c:v", "png", clip})
            .code,
        0);
    for (const char* host : {"tessivane", "ffmpeg", "melt", "gst", "in"})
      QDir(m_dir.path()).mkpath(name + host);

    Outcome r =
        run(TESSIVANE_COMMAND, {"render", "--quiet", clip, "-o", path(name + "tessivane/%d.png")},
            "prefs", false);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const std::vector<QImage> reference = frames(name + "tessivane");
    ASSERT_EQ(reference.size(), std::size_t(kSizeFrames));
    ASSERT_EQ(reference.front().size(), QSize(size.width, size.height));

    r = runHost("ffmpeg", {"-v", "error", "-i", clip, "-vf", "frei0r=tessivane:" + length,
                           path(name + "ffmpeg/%d.png")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    expectSameAs(reference, name + "ffmpeg");
    if (!size.melt) continue;

    writeProfile(name + ".profile", size.width, size.height, kFps);
    r = runHost("melt", {"-quiet", "-profile", path(name + ".profile"), clip, "-filter",
                         "frei0r.tessivane", "0=" + length, "-consumer",
                         "avformat:" + path(name + "melt/%d.png"), "vcodec=png", "real_time=0"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    expectSameAs(reference, name + "melt");

    ASSERT_EQ(runHost("ffmpeg", {"-v", "error", "-i", clip, path(name + "in/%d.png")}).code, 0);
    r = runHost("gst-launch-1.0",
                {"-q", "multifilesrc", "location=" + path(name + "in/%d.png"), "index=1",
                 QString("caps=image/png,framerate=%1/1").arg(kFps), "!", "pngdec", "!",
                 "videoconvert", "!", "frei0r-filter-tessivane", "length=" + length, "!",
                 "videoconvert", "!", "pngenc", "!", "multifilesink",
                 "location=" + path(name + "gst/%d.png")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    expectSameAs(reference, name + "gst");
  }
}

// ---- H.264 files with sound, and keyframes, measured in the picture

// A still picture of grey with a red and a green disc on one row, kOffset either side of the
// rectangle's centre, so that the line from red to green shows the turn (0 degrees: pointing
// right) and the point between them shows where the rectangle's centre went.
constexpr double kOffset = 0.2;  // of the frame's height
constexpr double kRadius = 0.04;

struct Discs {
  double angle = NAN;  // degrees, counter-clockwise as seen
  QPointF middle;
};

// Where the discs are in a host's frame. Their colours come through YUV 4:2:0 and each host's
// conversions; the middle of their edges stays where it was, so centroids of what is clearly
// red or green are accurate to a fraction of a pixel.
Discs measure(const QImage& frame) {
  double sum[2][3] = {};
  for (int y = 0; y < frame.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
    for (int x = 0; x < frame.width(); ++x) {
      const int r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
      const int which = r > 150 && g < 100 && b < 100 ? 0 : g > 150 && r < 100 && b < 100 ? 1 : -1;
      if (which < 0) continue;
      sum[which][0] += x + 0.5, sum[which][1] += y + 0.5, sum[which][2] += 1;
    }
  }
  Discs d;
  if (sum[0][2] == 0 || sum[1][2] == 0) return d;
  const QPointF red(sum[0][0] / sum[0][2], sum[0][1] / sum[0][2]);
  const QPointF green(sum[1][0] / sum[1][2], sum[1][1] / sum[1][2]);
  d.angle = std::atan2(-(green.y() - red.y()), green.x() - red.x()) * 180.0 / M_PI;
  d.middle = (red + green) / 2;
  return d;
}

// What a frame must show: the angle, and the rectangle (fractions of the frame) it turns.
struct Expected {
  double degrees;
  double left, top, right, bottom;
};

struct Clip {
  int width, height, fps;
};

constexpr int kClipFrames = 36;

class UsersFiles : public Hosts {
 protected:
  // An H.264 yuv420p .mp4 with AAC sound, kClipFrames long, of the still picture with its discs
  // about the centre of the rectangle (left, top, right, bottom).
  QString makeClip(const Clip& c, const QString& name, double left, double top, double right,
                   double bottom) const {
    QImage still(c.width, c.height, QImage::Format_RGB32);
    still.fill(QColor(128, 128, 128));
    QPainter p(&still);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QPointF centre((left + right) / 2 * c.width, (top + bottom) / 2 * c.height);
    const double offset = kOffset * c.height, radius = kRadius * c.height;
    p.setBrush(QColor(255, 0, 0));
    p.drawEllipse(centre - QPointF(offset, 0), radius, radius);
    p.setBrush(QColor(0, 255, 0));
    p.drawEllipse(centre + QPointF(offset, 0), radius, radius);
    p.end();
    EXPECT_TRUE(still.save(path(name + ".png")));
    const QString clip = path(name + ".mp4");
    const Outcome r = runHost("ffmpeg", {"-v",         "error",
                                         "-loop",      "1",
                                         "-framerate", QString::number(c.fps),
                                         "-i",         path(name + ".png"),
                                         "-f",         "lavfi",
                                         "-i",         "sine=frequency=440:sample_rate=48000",
                                         "-frames:v",  QString::number(kClipFrames),
                                         "-c:v",       "libx264",
                                         "-preset",    "veryfast",
                                         "-pix_fmt",   "yuv420p",
                                         "-c:a",       "aac",
                                         "-shortest",  clip});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    return clip;
  }

  // Each frame a host wrote into folder against what it must show. The discs started on one
  // row about the rectangle's centre at start, so each frame shows them turned by the frame's
  // angle about the centre of the frame's rectangle.
  void expectTurns(const QString& folder, const Clip& c, double startCentreX, double startCentreY,
                   const std::function<Expected(int)>& expected) const {
    const std::vector<QImage> got = frames(folder);
    ASSERT_EQ(int(got.size()), kClipFrames) << folder.toStdString();
    for (int i = 0; i < kClipFrames; ++i) {
      const Expected e = expected(i);
      const Discs d = measure(got[std::size_t(i)]);
      double off = std::remainder(d.angle - e.degrees, 360.0);
      EXPECT_LT(std::fabs(off), 0.2) << folder.toStdString() << " frame " << i << ": " << d.angle
                                     << " degrees, not " << e.degrees;
      // The discs' middle: the first centre, turned about this frame's centre.
      const double cx = (e.left + e.right) / 2 * c.width, cy = (e.top + e.bottom) / 2 * c.height;
      const double a = e.degrees * M_PI / 180.0;
      const double dx = startCentreX * c.width - cx, dy = startCentreY * c.height - cy;
      const QPointF middle(cx + dx * std::cos(a) + dy * std::sin(a),
                           cy - dx * std::sin(a) + dy * std::cos(a));
      EXPECT_LT(std::hypot(d.middle.x() - middle.x(), d.middle.y() - middle.y()), 0.75)
          << folder.toStdString() << " frame " << i;
    }
  }

  Outcome runMelt(const QString& profile, const QString& clip, const QStringList& params,
                  const QString& folder) const {
    QDir(m_dir.path()).mkpath(folder);
    return runHost(
        "melt",
        QStringList{"-quiet", "-profile", path(profile), clip, "-filter", "frei0r.tessivane"} +
            params +
            QStringList{"-consumer", "avformat:" + path(folder + "/%d.png"), "vcodec=png", "an=1",
                        "real_time=0"},
        "empty");
  }
};

// The length and the two angles, through every host, at the sizes users have. ffmpeg gives the
// filter no times at 720 x 480: its frames are counted, at 30 a second or at the rate given.
TEST_F(UsersFiles, EveryHostTurnsEveryFrameByItsAngle) {
  const double left = 0.1875, top = 0.125, right = 0.8125, bottom = 0.875;
  const double start = 10, end = 100;
  const struct Case {
    Clip clip;
    QString rate;  // the frame rate parameter, "0" for none
  } cases[] = {
      {{720, 480, 30}, "0"},
      {{1280, 720, 25}, "0"},
      {{720, 480, 25}, "0.25"},
  };
  for (const Case& c : cases) {
    const QString name = QString("%1x%2-%3").arg(c.clip.width).arg(c.clip.height).arg(c.clip.fps);
    const QString clip = makeClip(c.clip, name, left, top, right, bottom);
    writeProfile(name + ".profile", c.clip.width, c.clip.height, c.clip.fps);
    const QString length = QString::number(double(kClipFrames) / c.clip.fps / 3600, 'g', 17);
    const QString startParam = QString::number(0.5 + start / 720, 'g', 17);
    const QString endParam = QString::number(0.5 + end / 720, 'g', 17);
    const QStringList values = {length,
                                startParam,
                                endParam,
                                QString::number(left),
                                QString::number(top),
                                QString::number(right),
                                QString::number(bottom)};
    const QStringList names = {"length", "start angle", "end angle", "left",
                               "top",    "right",       "bottom"};
    QStringList meltParams, gstParams;
    for (int i = 0; i < names.size(); ++i) {
      meltParams << names[i] + "=" + values[i];
      gstParams << QString(names[i]).replace(' ', '-') + "=" + values[i];
    }
    meltParams << "fill colour=#000000"
               << "outside=1"
               << "confine=0"
               << "frame rate=" + c.rate;
    gstParams << "fill-colour-r=0"
              << "fill-colour-g=0"
              << "fill-colour-b=0"
              << "outside=true"
              << "confine=false"
              << "frame-rate=" + c.rate;

    for (const char* host : {"ffmpeg", "melt", "gst"}) QDir(m_dir.path()).mkpath(name + host);
    Outcome r = runHost("ffmpeg",
                        {"-v", "error", "-i", clip, "-vf",
                         "frei0r=tessivane:" + values.join('|') + "|0/0/0|y|n|" + c.rate,
                         path(name + "ffmpeg/%d.png")},
                        "empty");
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    r = runMelt(name + ".profile", clip, meltParams, name + "melt");
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    r = runHost("gst-launch-1.0",
                QStringList{"-q", "filesrc", "location=" + clip, "!", "qtdemux", "name=demux",
                            "demux.video_0", "!", "h264parse", "!", "avdec_h264", "!",
                            "videoconvert", "!", "frei0r-filter-tessivane"} +
                    gstParams +
                    QStringList{"!", "videoconvert", "!", "pngenc", "!", "multifilesink",
                                "location=" + path(name + "gst/%d.png")},
                "empty");
    EXPECT_EQ(r.code, 0) << r.err.toStdString();

    const auto expected = [&](int i) {
      return Expected{start + (end - start) * i / kClipFrames, left, top, right, bottom};
    };
    for (const char* host : {"ffmpeg", "melt", "gst"})
      expectTurns(name + host, c.clip, (left + right) / 2, (top + bottom) / 2, expected);
  }
}

// In an editor MLT animates the parameters: with no length each frame turns by the start
// angle its keyframes give it, between keyframes too, and the rectangle follows its own.
TEST_F(UsersFiles, MeltKeyframesGiveEachFrameItsAngleAndRectangle) {
  const Clip c{720, 480, 30};
  // The discs lie about the centre of the rectangle's first place.
  const double top = 0.125, bottom = 0.875, right = 0.875;
  const double left0 = 0.125, left35 = 0.3125;
  const QString clip = makeClip(c, "keys", left0, top, right, bottom);
  writeProfile("keys.profile", c.width, c.height, c.fps);
  const Outcome r =
      runMelt("keys.profile", clip,
              {"1=0=0.5;18=0.625;35=0.5", QString("3=0=%1;35=%2").arg(left0).arg(left35),
               QString("4=%1").arg(top), QString("5=%1").arg(right), QString("6=%1").arg(bottom),
               "fill colour=#000000", "outside=1", "confine=0"},
              "keys");
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  expectTurns("keys", c, (left0 + right) / 2, (top + bottom) / 2, [&](int i) {
    // 0 to 90 degrees over frames 0 to 18, back to 0 at frame 35: 90 / 17 a frame.
    const double degrees = i <= 18 ? 90.0 * i / 18 : 90.0 * (35 - i) / 17;
    return Expected{degrees, left0 + (left35 - left0) * i / 35, top, right, bottom};
  });
}

}  // namespace
