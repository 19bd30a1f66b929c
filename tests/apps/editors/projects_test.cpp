// A Kdenlive project and a Shotcut project that use the effect, rendered by melt as the editors
// render them. The clip shows two coloured squares; their positions in each rendered frame give
// the angle the picture was turned by and the centre it was turned about, which must be what the
// project's keyframes say. At the keyframes the pictures must also be those tessivane render
// makes with the same settings. The editors' own descriptions must name every parameter of the
// filter, and nothing else.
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

#include "Parameters.h"
#include "core/DataHandling.h"
#include "core/PluginDefines.h"
#include "core/prefsloader.h"
#include "support/ForeignHosts.h"
#include "support/MeltProjects.h"

namespace {

using namespace tessivane::test;
using tessivane::test::Point;  // not QuickDraw's

// What a project file holds, written out again here as the test's expectation.
struct Project {
  const char* file;
  // The property the editor keyframes the angle in, and its value for no turn: Kdenlive keeps
  // degrees / 720 in the turn, Shotcut (degrees + 360) / 720 in the start angle.
  const char* angleProperty;
  double noTurn;
  std::vector<Key> degrees;
  std::vector<Key> left, top, right, bottom;
  QRgb fill;
};

const Project kProjects[] = {
    {"turn.kdenlive",
     "turn",
     0.0,
     {{0, 0}, {10, 90}, {20, -60}, {29, 200}},
     {{0, 0.125}},
     {{0, 0.125}},
     {{0, 0.875}},
     {{0, 0.875}},
     qRgb(0x30, 0x60, 0xc0)},
    // The rectangle moves right by 40 pixels over the clip as it turns.
    {"turn.mlt",
     "start angle",
     0.5,
     {{0, 30}, {12, -45}, {29, 120}},
     {{0, 0.125}, {29, 0.25}},
     {{0, 0.125}},
     {{0, 0.875}, {29, 1.0}},
     {{0, 0.875}},
     qRgb(0xc0, 0x60, 0x30)},
};

// Counter-clockwise on the screen is positive, as the effect turns.
double directionDegrees(Point from, Point to) {
  return std::atan2(-(to.y - from.y), to.x - from.x) * 180.0 / kPi;
}

class EditorProjects : public tessivane::test::MeltProjects {
 protected:
  EditorProjects() : MeltProjects(TESSIVANE_SANITIZER_RUNTIME) {}

  void addFilterPath(QProcessEnvironment& env) const override {
    env.insert("FREI0R_PATH", TESSIVANE_FREI0R_DIR);
  }

  // The project's settings at a keyframe, saved where tessivane render reads them.
  void saveSettings(const Project& project, int frame) {
    pluginDataRec config{};
    ResetConfig(&config, true);
    const auto degrees = SInt16(std::lround(valueAt(project.degrees, frame)));
    config.sliders[0] = config.sliders[1] = degrees;
    config.startRel = relRect{valueAt(project.left, frame), valueAt(project.right, frame),
                              valueAt(project.top, frame), valueAt(project.bottom, frame)};
    config.colors[0] =
        RGBColor{UInt16(qRed(project.fill) * 257), UInt16(qGreen(project.fill) * 257),
                 UInt16(qBlue(project.fill) * 257)};
    config.outside = true;
    config.clipActive = false;
    ASSERT_TRUE(saveSettingsIn(path("prefs"), config));
  }
};

TEST_F(EditorProjects, RenderTheKeyframedTurnAndMatchTessivane) {
  const std::vector<QImage> source = frames("source");
  ASSERT_EQ(source.size(), 1u);
  const auto red0 = centroid(source[0], true), green0 = centroid(source[0], false);
  ASSERT_TRUE(red0 && green0);
  const double direction0 = directionDegrees(*green0, *red0);

  for (const Project& project : kProjects) {
    SCOPED_TRACE(project.file);
    // The project beside its clip, as an editor saves it: the clip is named relative to it.
    const QString file = path(project.file);
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(
        QStringLiteral(TESSIVANE_SOURCE_DIR "/tests/apps/editors/") + project.file, file));
    const QString out = QString(project.file).replace('.', '-');
    QDir(m_dir.path()).mkpath(out);
    ASSERT_EQ(run("melt", {"-quiet", "xml:" + file, "-consumer",
                           "avformat:" + path(out + "/%d.png"), "vcodec=png", "real_time=0"}),
              0);
    const std::vector<QImage> rendered = frames(out);
    ASSERT_EQ(rendered.size(), std::size_t(kFrames));

    for (int f = 0; f < kFrames; ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      const QImage& image = rendered[std::size_t(f)];
      ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
      // The filter turns by whole degrees.
      const double degrees = std::round(valueAt(project.degrees, f));
      const auto red = centroid(image, true), green = centroid(image, false);
      ASSERT_TRUE(red && green);
      EXPECT_NEAR(angleDifference(directionDegrees(*green, *red) - direction0, degrees), 0.0, 1.5);
      // Turned about the rectangle's centre at this frame.
      const double cx = (valueAt(project.left, f) + valueAt(project.right, f)) / 2 * kWidth;
      const double cy = (valueAt(project.top, f) + valueAt(project.bottom, f)) / 2 * kHeight;
      const double a = degrees * kPi / 180, dx = red0->x - cx, dy = red0->y - cy;
      EXPECT_NEAR(red->x, cx + dx * std::cos(a) + dy * std::sin(a), 2.0);
      EXPECT_NEAR(red->y, cy - dx * std::sin(a) + dy * std::cos(a), 2.0);
      // Outside the turned rectangle, the fill colour.
      EXPECT_EQ(image.pixel(2, 2), project.fill);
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

// The filter's parameter names, as hosts address them.
std::set<std::string> filterParameters() {
  std::set<std::string> names;
  f0r_param_info_t info{};
  for (int i = 0; tessivane::frei0r::describeParam(i, &info); ++i) names.insert(info.name);
  return names;
}

QString readSource(const QString& relative) {
  QFile file(QStringLiteral(TESSIVANE_SOURCE_DIR "/") + relative);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
  return QString::fromUtf8(file.readAll());
}

// Every parameter is set by the editor, so a user's saved settings never reach a project, and
// a misspelt name (which hosts ignore without a word) shows here.
TEST(EditorDescriptions, SetEveryParameterOfTheFilterByItsName) {
  const std::set<std::string> wanted = filterParameters();
  ASSERT_EQ(wanted.size(), std::size_t(tessivane::frei0r::kParamCount));

  std::set<std::string> kdenlive;
  QXmlStreamReader xml(readSource("apps/editors/kdenlive/frei0r_tessivane.xml"));
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("effect")) {
      EXPECT_EQ(xml.attributes().value("tag").toString(), "frei0r.tessivane");
    }
    if (xml.name() == QLatin1String("parameter"))
      kdenlive.insert(xml.attributes().value("name").toString().toStdString());
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(kdenlive, wanted);

  // Shotcut's filter sets its defaults when it is added: filter.set('name', ...).
  std::set<std::string> shotcut;
  const QString ui = readSource("apps/editors/shotcut/tessivane/ui.qml");
  const QString turn = readSource("apps/editors/shotcut/tessivane/Turn.js");
  const QRegularExpression set("filter\\.set\\('([^']+)'");
  for (auto it = set.globalMatch(ui); it.hasNext();)
    shotcut.insert(it.next().captured(1).toStdString());
  // ... and the angle and edges through the names Turn.js gives them.
  const QRegularExpression named("(angleProperty|edgeProperties) = \\[?([^;\\]]+)");
  const QRegularExpression quoted("'([^']+)'");
  for (auto it = named.globalMatch(turn); it.hasNext();) {
    const QString list = it.next().captured(2);
    for (auto q = quoted.globalMatch(list); q.hasNext();)
      shotcut.insert(q.next().captured(1).toStdString());
  }
  EXPECT_EQ(shotcut, wanted);
  const QString meta = readSource("apps/editors/shotcut/tessivane/meta.qml");
  EXPECT_TRUE(meta.contains("mlt_service: 'frei0r.tessivane'"));
}

// The angle's keyframes as the project file holds them ("HH:MM:SS.mmm=value;..."), in degrees,
// are the test's expectation: the angles measured above are those the editor keyframed.
TEST(EditorProjectFiles, KeyframeTheAngleTheTestExpects) {
  for (const Project& project : kProjects) {
    SCOPED_TRACE(project.file);
    QXmlStreamReader xml(readSource(QStringLiteral("tests/apps/editors/") + project.file));
    QString keyframes;
    while (!xml.atEnd())
      if (xml.readNext() == QXmlStreamReader::StartElement &&
          xml.name() == QLatin1String("property") &&
          xml.attributes().value("name") == QLatin1String(project.angleProperty))
        keyframes = xml.readElementText();
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    const QRegularExpression key("^(\\d+):(\\d+):(\\d+\\.\\d+)=(-?[0-9.e-]+)$");
    std::vector<Key> found;
    for (const QString& item : keyframes.split(';')) {
      const auto m = key.match(item);
      ASSERT_TRUE(m.hasMatch()) << item.toStdString();
      const double seconds =
          m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toDouble();
      found.push_back(
          {int(std::lround(seconds * kFps)), (m.captured(4).toDouble() - project.noTurn) * 720});
    }
    ASSERT_EQ(found.size(), project.degrees.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].frame, project.degrees[i].frame) << i;
      EXPECT_NEAR(found[i].value, project.degrees[i].value, 1e-3) << i;
    }
  }
}

}  // namespace
