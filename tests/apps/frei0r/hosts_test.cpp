// One clip and one configuration through every host: tessivane render (the plug-in in its own
// host), ffmpeg -vf frei0r, melt and gst-launch-1.0 with the frei0r filter. The clip is lossless
// RGB (FFV1 BGRA, or its frames as PNG for GStreamer) and every host writes PNG, so each host
// hands the filter the very pixels tessivane hands the plug-in: the pictures must be identical,
// with no tolerance.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "core/DataHandling.h"
#include "core/PluginDefines.h"
#include "core/prefsloader.h"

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
                                     .arg(kWidth).arg(kHeight).arg(kFps)
                                     .arg(double(kFrames) / kFps),
                                 "-pix_fmt", "bgra", "-c:v", "ffv1", path("clip.mkv")})
                  .code,
              0);
    QDir(m_dir.path()).mkpath("in");
    ASSERT_EQ(runHost("ffmpeg", {"-v", "error", "-i", path("clip.mkv"), path("in/%d.png")}).code, 0);
    // GStreamer's plug-ins for the pipeline only: scanning all of them (in this process's
    // environment, with the sanitizer runtime) is slow and brings in what the test is not about.
    if (QStringLiteral(TESSIVANE_GST_PLUGIN_DIR).size()) {
      QDir(m_dir.path()).mkpath("gst-plugins");
      for (const char* plugin : {"coreelements", "multifile", "png", "videoconvertscale", "frei0r"})
        QFile::link(QString(TESSIVANE_GST_PLUGIN_DIR "/libgst%1.so").arg(plugin),
                    path(QString("gst-plugins/libgst%1.so").arg(plugin)));
    }
    QFile profile(path("profile"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write(QString("description=test\nframe_rate_num=%1\nframe_rate_den=1\nwidth=%2\n"
                          "height=%3\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                          "display_aspect_num=%2\ndisplay_aspect_den=%3\ncolorspace=709\n")
                      .arg(kFps).arg(kWidth).arg(kHeight)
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
    if (foreign && QStringLiteral(TESSIVANE_SANITIZER_RUNTIME).size()) {
      // The filter is built with the sanitizers; hosts that are not must load their runtime
      // first. Their own leaks are not ours to report.
      env.insert("LD_PRELOAD", TESSIVANE_SANITIZER_RUNTIME);
      env.insert("ASAN_OPTIONS", "detect_leaks=0");
    }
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
  std::vector<QImage> frames(const QString& folder) const {
    std::map<int, QImage> byNumber;
    const QRegularExpression number("(\\d+)\\.png$");
    for (const QString& name : QDir(path(folder)).entryList({"*.png"}, QDir::Files)) {
      const auto m = number.match(name);
      if (m.hasMatch())
        byNumber[m.captured(1).toInt()] =
            QImage(path(folder + "/" + name)).convertToFormat(QImage::Format_RGB32);
    }
    std::vector<QImage> out;
    for (auto& [n, image] : byNumber) out.push_back(image);
    return out;
  }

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

    Outcome r = runHost("ffmpeg", {"-v", "error", "-i", path("clip.mkv"), "-vf",
                                   "frei0r=tessivane:" + ffmpegParams.join('|'),
                                   path("ffmpeg" + suffix + "/%d.png")},
                        prefs);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();

    r = runHost("melt", QStringList{"-quiet", "-profile", path("profile"), path("clip.mkv"),
                                    "-filter", "frei0r.tessivane"} +
                            meltParams +
                            QStringList{"-consumer", "avformat:" + path("melt" + suffix + "/%d.png"),
                                        "vcodec=png", "real_time=0"},
                prefs);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();

    r = runHost("gst-launch-1.0",
                QStringList{"-q", "multifilesrc", "location=" + path("in/%d.png"), "index=1",
                            QString("caps=image/png,framerate=%1/1").arg(kFps), "!", "pngdec",
                            "!", "videoconvert", "!", "frei0r-filter-tessivane"} +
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
  const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", path("prefs").toUtf8());
  PreparePrefsFile();
  ASSERT_TRUE(SaveConfig(&config));
  if (oldXdg.isNull()) qunsetenv("XDG_CONFIG_HOME");
  else qputenv("XDG_CONFIG_HOME", oldXdg);

  QDir(m_dir.path()).mkpath("tessivane");
  const Outcome r = run(TESSIVANE_COMMAND, {"render", "--quiet", path("clip.mkv"), "-o",
                                            path("tessivane/%d.png")},
                        "prefs", false);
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
  const QString r8 = QString::number(0x30 / 255.0, 'g', 9), g8 = QString::number(0x90 / 255.0, 'g', 9),
                b8 = QString::number(0xD0 / 255.0, 'g', 9);
  renderWithFrei0rHosts(
      "empty", "-set",
      {kLength, start, end, "0.125", "0.1875", "0.8125", "0.875", r8 + "/" + g8 + "/" + b8, "n", "y"},
      {"length=" + kLength, "start angle=" + start, "end angle=" + end, "left=0.125",
       "top=0.1875", "right=0.8125", "bottom=0.875", "fill colour=#3090d0", "outside=0",
       "confine=1"},
      {"length=" + kLength, "start-angle=" + start, "end-angle=" + end, "left=0.125",
       "top=0.1875", "right=0.8125", "bottom=0.875", "fill-colour-r=" + r8, "fill-colour-g=" + g8,
       "fill-colour-b=" + b8, "outside=false", "confine=true"});
  for (const char* host : {"ffmpeg", "melt", "gst"}) expectSameAs(reference, host + QString("-set"));
  EXPECT_FALSE(QFile::exists(path("empty/kelvo-Prefs")));
}

}  // namespace
