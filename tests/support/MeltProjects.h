// For tests that render the editors' projects with melt and measure the turn in what comes out:
// a clip that shows two coloured squares, keyframed values as the projects hold them, and where
// a square of one colour is in a picture.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "support/ForeignHosts.h"

namespace tessivane::test {

constexpr int kWidth = 320, kHeight = 240, kFps = 15, kFrames = 30;
constexpr double kPi = 3.14159265358979323846;

struct Key {
  int frame;
  double value;
};

// A value at a frame: linear between keyframes, held before the first and after the last.
inline double valueAt(const std::vector<Key>& keys, int frame) {
  if (frame <= keys.front().frame) return keys.front().value;
  for (std::size_t i = 1; i < keys.size(); ++i)
    if (frame <= keys[i].frame) {
      const Key& a = keys[i - 1];
      const Key& b = keys[i];
      return a.value + (b.value - a.value) * (frame - a.frame) / (b.frame - a.frame);
    }
  return keys.back().value;
}

struct Point {
  double x, y;
};

// The centre of the pixels of one pure colour: the squares' anti-aliased edges fall out alike
// on every side.
inline std::optional<Point> centroid(const QImage& image, bool red) {
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      const int main = red ? qRed(p) : qGreen(p);
      const int other = std::max(red ? qGreen(p) : qRed(p), qBlue(p));
      if (main > 220 && other < 60) {
        sx += x + 0.5;
        sy += y + 0.5;
        ++n;
      }
    }
  if (n < 20) return std::nullopt;
  return Point{sx / n, sy / n};
}

inline double angleDifference(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

// A folder with the clip (clip.mkv: kFrames frames of kWidth x kHeight at kFps, lossless) and
// its first frame (source/1.png), an empty Preferences folder ("empty") and one to save
// settings in ("prefs"). Programs run with the filter found where the test says.
class MeltProjects : public ::testing::Test {
 protected:
  // `runtime`: the sanitizers' runtime the filter is built with, empty when it is not.
  explicit MeltProjects(QString runtime) : m_runtime(std::move(runtime)) {}

  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    QDir(m_dir.path()).mkpath("prefs");
    QDir(m_dir.path()).mkpath("empty");
    // A red square right of the rectangle's centre and a green one above it.
    const QString pattern = QString(
                                "color=c=0x808080:s=%1x%2:r=%3:d=%4,"
                                "drawbox=x=220:y=108:w=24:h=24:c=red:t=fill,"
                                "drawbox=x=152:y=62:w=16:h=16:c=lime:t=fill")
                                .arg(kWidth)
                                .arg(kHeight)
                                .arg(kFps)
                                .arg(double(kFrames) / kFps);
    ASSERT_EQ(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", pattern, "-pix_fmt", "bgra",
                             "-c:v", "ffv1", path("clip.mkv")}),
              0);
    QDir(m_dir.path()).mkpath("source");
    ASSERT_EQ(run("ffmpeg",
                  {"-v", "error", "-i", path("clip.mkv"), "-frames:v", "1", path("source/%d.png")}),
              0);
  }

  // Where a program finds the filter (before the sanitizers' runtime is added).
  virtual void addFilterPath(QProcessEnvironment& env) const = 0;

  QString path(const QString& name) const { return m_dir.filePath(name); }

  // Runs a program to its end with the Preferences folder `prefs`; `foreign`: it is not built
  // with the sanitizers. Its exit status, -1 when it did not end; what it wrote to stderr stays
  // in m_stderr.
  int run(const QString& program, const QStringList& args, const QString& prefs = "empty",
          bool foreign = true) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", path(prefs));
    addFilterPath(env);
    // The filter is built with the sanitizers and the host may not be.
    if (foreign) preloadSanitizerRuntime(env, m_runtime);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForStarted(20000) || !p.waitForFinished(120000)) {
      p.kill();
      ADD_FAILURE() << program.toStdString() << " did not run";
      return -1;
    }
    m_stderr = QString::fromUtf8(p.readAllStandardError());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
      ADD_FAILURE() << program.toStdString() << ": " << m_stderr.toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }

  // The PNG frames in folder, by the number in their names.
  std::vector<QImage> frames(const QString& folder) const { return pngFrames(path(folder)); }

  QTemporaryDir m_dir;
  QString m_stderr;

 private:
  QString m_runtime;
};

}  // namespace tessivane::test
