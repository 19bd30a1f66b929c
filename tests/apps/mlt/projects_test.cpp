// A Kdenlive project and a Shotcut project on the native service "tessivane", rendered by melt
// as the editors render them, with a keyframed angle and a moving rectangle. The clip shows two
// coloured squares; their positions in each rendered frame give the angle the picture was
// turned by (positive clockwise) and the centre it was turned about, which must be what the
// keyframes say at that frame, fractions of a degree included. At the keyframes the pictures
// must also be those tessivane render makes with the same settings.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/DataHandling.h"
#include "core/PluginDefines.h"
#include "support/ForeignHosts.h"
#include "support/MeltProjects.h"

namespace {

using namespace tessivane::test;
using tessivane::test::Point;  // not QuickDraw's

// What a project file holds, written out again here as the test's expectation: the angle in
// degrees, clockwise; the rectangle in pixels.
struct Project {
  const char* file;
  std::vector<Key> degrees;
  std::vector<Key> x, y, w, h;
  QRgb fill;
  bool outside;
};

const Project kProjects[] = {
    // Kdenlive: the rectangle moves right by 40 pixels, the picture outside it stays.
    {"turn_native.kdenlive",
     {{0, 0}, {10, 90}, {20, -60}, {29, 200}},
     {{0, 40}, {29, 80}},
     {{0, 30}},
     {{0, 240}},
     {{0, 180}},
     qRgb(0x30, 0x60, 0xc0),
     false},
    // Shotcut: the rectangle moves right and down, the frame outside it filled.
    {"turn_native.mlt",
     {{0, 30}, {12, -45}, {29, 120}},
     {{0, 40}, {29, 60}},
     {{0, 30}, {29, 40}},
     {{0, 240}},
     {{0, 180}},
     qRgb(0xc0, 0x60, 0x30),
     true},
};

// Clockwise on the screen is positive, as the editors turn.
double clockwiseDegrees(Point from, Point to) {
  return std::atan2(to.y - from.y, to.x - from.x) * 180.0 / kPi;
}

class NativeProjects : public tessivane::test::MeltProjects {
 protected:
  NativeProjects() : MeltProjects(TESSIVANE_SANITIZER_RUNTIME) {}

  // The build tree's module folder: the system's modules and ours; no frei0r filters.
  void addFilterPath(QProcessEnvironment& env) const override {
    env.insert("MLT_REPOSITORY", TESSIVANE_MLT_DIR);
    env.insert("FREI0R_PATH", path("empty"));
  }

  // The project's settings at a keyframe, saved where tessivane render reads them: its angles
  // count counter-clockwise.
  void saveSettings(const Project& project, int frame) {
    pluginDataRec config{};
    ResetConfig(&config, true);
    const auto degrees = SInt16(std::lround(valueAt(project.degrees, frame)));
    config.sliders[0] = config.sliders[1] = SInt16(-degrees);
    const double x = valueAt(project.x, frame), y = valueAt(project.y, frame);
    config.startRel = relRect{x / kWidth, (x + valueAt(project.w, frame)) / kWidth, y / kHeight,
                              (y + valueAt(project.h, frame)) / kHeight};
    config.colors[0] =
        RGBColor{UInt16(qRed(project.fill) * 257), UInt16(qGreen(project.fill) * 257),
                 UInt16(qBlue(project.fill) * 257)};
    config.outside = project.outside;
    config.clipActive = false;
    ASSERT_TRUE(saveSettingsIn(path("prefs"), config));
  }
};

QString readSource(const QString& relative) {
  QFile file(QStringLiteral(TESSIVANE_SOURCE_DIR "/") + relative);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
  return QString::fromUtf8(file.readAll());
}

// Kdenlive refuses a service whose metadata MLT does not give ("plugin not available"), and both
// editors set properties by name, where a misspelt one is ignored without a word: MLT must give
// the service's metadata, and the editors must set exactly the properties it names.
TEST_F(NativeProjects, GiveMltsMetadataAndSetEveryPropertyItNames) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MLT_REPOSITORY", TESSIVANE_MLT_DIR);
  env.insert("FREI0R_PATH", path("empty"));
  preloadSanitizerRuntime(env, TESSIVANE_SANITIZER_RUNTIME);
  QProcess melt;
  melt.setProcessEnvironment(env);
  melt.start("melt", {"-query", "filter=tessivane"});
  ASSERT_TRUE(melt.waitForFinished(60000));
  const QString yaml = QString::fromUtf8(melt.readAllStandardOutput());
  ASSERT_TRUE(yaml.contains(
      QRegularExpression("^identifier: tessivane$", QRegularExpression::MultilineOption)))
      << yaml.toStdString();
  std::set<std::string> named;
  const QRegularExpression parameter("^  - identifier: (\\S+)$",
                                     QRegularExpression::MultilineOption);
  for (auto it = parameter.globalMatch(yaml); it.hasNext();)
    named.insert(it.next().captured(1).toStdString());
  EXPECT_EQ(named, (std::set<std::string>{"rect", "angle", "fill_colour", "outside", "confine",
                                          "start_angle", "end_angle", "span", "saved"}));

  std::set<std::string> kdenlive;
  QXmlStreamReader xml(readSource("apps/editors/kdenlive/tessivane.xml"));
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("effect")) {
      EXPECT_EQ(xml.attributes().value("tag").toString(), "tessivane");
    }
    if (xml.name() == QLatin1String("parameter"))
      kdenlive.insert(xml.attributes().value("name").toString().toStdString());
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(kdenlive, named);

  // Shotcut's filter sets every property when it is added: filter.set('name', ...) or through
  // the names Rotate.js gives the rectangle and the angle.
  std::set<std::string> shotcut;
  const QString ui = readSource("apps/editors/shotcut/tessivane_rotate/ui.qml");
  const QRegularExpression set("filter\\.set\\('([^']+)'");
  for (auto it = set.globalMatch(ui); it.hasNext();)
    shotcut.insert(it.next().captured(1).toStdString());
  const QString js = readSource("apps/editors/shotcut/tessivane_rotate/Rotate.js");
  const QRegularExpression property("(rect|angle)Property = '([^']+)'");
  for (auto it = property.globalMatch(js); it.hasNext();)
    shotcut.insert(it.next().captured(2).toStdString());
  EXPECT_EQ(shotcut, named);
  EXPECT_TRUE(readSource("apps/editors/shotcut/tessivane_rotate/meta.qml")
                  .contains("mlt_service: 'tessivane'"));
}

TEST_F(NativeProjects, RenderTheKeyframedTurnAndRectangleAndMatchTessivane) {
  const std::vector<QImage> source = frames("source");
  ASSERT_EQ(source.size(), 1u);
  const auto red0 = centroid(source[0], true), green0 = centroid(source[0], false);
  ASSERT_TRUE(red0 && green0);
  const double direction0 = clockwiseDegrees(*green0, *red0);

  for (const Project& project : kProjects) {
    SCOPED_TRACE(project.file);
    // The project beside its clip, as an editor saves it.
    const QString file = path(project.file);
    QFile::remove(file);
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(TESSIVANE_SOURCE_DIR "/tests/apps/mlt/") + project.file, file));
    const QString out = QString(project.file).replace('.', '-');
    QDir(m_dir.path()).mkpath(out);
    ASSERT_EQ(run("melt", {"-quiet", "xml:" + file, "-consumer",
                           "avformat:" + path(out + "/%d.png"), "vcodec=png", "real_time=0"}),
              0);
    // A missing service would leave the clip as it is without a word.
    EXPECT_FALSE(m_stderr.contains("tessivane")) << m_stderr.toStdString();
    const std::vector<QImage> rendered = frames(out);
    ASSERT_EQ(rendered.size(), std::size_t(kFrames));

    for (int f = 0; f < kFrames; ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      const QImage& image = rendered[std::size_t(f)];
      ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
      const double degrees = valueAt(project.degrees, f);
      const auto red = centroid(image, true), green = centroid(image, false);
      ASSERT_TRUE(red && green);
      EXPECT_NEAR(angleDifference(clockwiseDegrees(*green, *red) - direction0, degrees), 0.0, 0.75);
      // Turned about the rectangle's centre at this frame, clockwise in y-down pixels. The
      // renderer's rectangle has whole-pixel edges, each cut toward zero.
      const double x = valueAt(project.x, f), y = valueAt(project.y, f);
      const double cx = (std::trunc(x) + std::trunc(x + valueAt(project.w, f))) / 2;
      const double cy = (std::trunc(y) + std::trunc(y + valueAt(project.h, f))) / 2;
      const double a = degrees * kPi / 180, dx = red0->x - cx, dy = red0->y - cy;
      EXPECT_NEAR(red->x, cx + dx * std::cos(a) - dy * std::sin(a), 1.5);
      EXPECT_NEAR(red->y, cy + dx * std::sin(a) + dy * std::cos(a), 1.5);
      // Outside the turned rectangle: the fill colour, or the picture kept.
      EXPECT_EQ(image.pixel(2, 2), project.outside ? project.fill : source[0].pixel(2, 2));
    }

    // At each keyframe, the picture tessivane render makes with the same settings.
    for (const Key& key : project.degrees) {
      SCOPED_TRACE("tessivane at frame " + std::to_string(key.frame));
      saveSettings(project, key.frame);
      const QString folder = out + "-tessivane-" + QString::number(key.frame);
      QDir(m_dir.path()).mkpath(folder);
      ASSERT_EQ(run(TESSIVANE_COMMAND,
                    {"render", "--quiet", path("clip.mkv"), "--start", QString::number(key.frame),
                     "--frames", "1", "-o", path(folder + "/%d.png")},
                    "prefs", false),
                0);
      const std::vector<QImage> reference = frames(folder);
      ASSERT_EQ(reference.size(), 1u);
      EXPECT_TRUE(reference[0] == rendered[std::size_t(key.frame)]);
    }
  }
}

// At its defaults the service changes nothing, and it reads the saved configuration only when
// asked: with "saved" set it renders what tessivane render renders from the same file.
TEST_F(NativeProjects, ChangeNothingAtTheDefaultsAndReadTheSavedSettingsOnlyWhenAsked) {
  pluginDataRec config{};
  ResetConfig(&config, true);
  config.sliders[0] = config.sliders[1] = 25;
  config.startRel = relRect{0.1, 0.9, 0.2, 0.8};
  config.outside = true;
  config.clipActive = false;
  ASSERT_TRUE(saveSettingsIn(path("prefs"), config));
  const std::vector<QImage> source = frames("source");
  ASSERT_EQ(source.size(), 1u);

  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "saved" : "defaults");
    const QString out = saved ? "saved" : "defaults";
    QDir(m_dir.path()).mkpath(out);
    QStringList args = {"-quiet", path("clip.mkv"), "out=0", "-attach-track", "tessivane"};
    if (saved) args << "saved=1";
    args << "-consumer"
         << "avformat:" + path(out + "/%d.png") << "vcodec=png"
         << "real_time=0";
    ASSERT_EQ(run("melt", args, "prefs"), 0);
    const std::vector<QImage> rendered = frames(out);
    ASSERT_EQ(rendered.size(), 1u);
    if (!saved) {
      EXPECT_TRUE(rendered[0] == source[0]);
      continue;
    }
    QDir(m_dir.path()).mkpath("reference");
    ASSERT_EQ(run(TESSIVANE_COMMAND,
                  {"render", "--quiet", path("clip.mkv"), "--frames", "1", "-o",
                   path("reference/%d.png")},
                  "prefs", false),
              0);
    const std::vector<QImage> reference = frames("reference");
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_TRUE(reference[0] == rendered[0]);
    // ... turned counter-clockwise, as the plug-in turns its saved angles.
    EXPECT_FALSE(rendered[0] == source[0]);
  }
}

}  // namespace
