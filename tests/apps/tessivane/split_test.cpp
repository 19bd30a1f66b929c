// A render split by plan, rendered part by part and joined: the same output as one render of
// the whole clip, with the plan's settings whatever a machine has saved, and a join that
// refuses parts that are missing, foreign, out of place or damaged.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sched.h>

#include <functional>
#include <utility>
#include <vector>

#include "support/RunProgram.h"

namespace {

using tessivane::test::Outcome;
using tessivane::test::run;

const QString kCommand = QStringLiteral(TESSIVANE_COMMAND);

QByteArray ffmpegText(const QStringList& args) {
  const Outcome r = run("ffmpeg", QStringList{"-v", "error"} + args);
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  return r.out;
}

// Each stream's packets, by hash.
QByteArray packets(const QString& file) {
  return ffmpegText({"-i", file, "-map", "0", "-c", "copy", "-f", "streamhash", "-"});
}

QByteArray decoded(const QString& file, const char* stream) {
  return ffmpegText({"-i", file, "-map", stream, "-f", "framemd5", "-"});
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class Split : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_input = path("in.mp4");
    // 48 frames with sound, so that four parts of 12 frames meet at FFV1's key frames.
    const Outcome made = run("ffmpeg", {"-v",        "error",
                                        "-f",        "lavfi",
                                        "-i",        "testsrc2=size=320x240:rate=30",
                                        "-f",        "lavfi",
                                        "-i",        "sine=frequency=440:sample_rate=48000",
                                        "-t",        "1.6",
                                        "-c:v",      "libx264",
                                        "-pix_fmt",  "yuv420p",
                                        "-c:a",      "aac",
                                        "-shortest", m_input});
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    // The planning machine's saved settings, and another machine's.
    m_prefs = path("prefs");
    m_otherPrefs = path("other-prefs");
    for (const auto& [prefs, angles] : {std::pair{m_prefs, "0,180"}, {m_otherPrefs, "0,20"}}) {
      ASSERT_TRUE(QDir().mkpath(prefs));
      const Outcome saved = tessivane({"settings", "--angles", angles}, prefs);
      ASSERT_EQ(saved.code, 0) << saved.err.toStdString();
    }
  }

  QString path(const QString& name) const { return m_dir.filePath(name); }

  Outcome tessivane(const QStringList& args, const QString& prefs) const {
    return run(kCommand, QStringList{"-q"} + args, prefs);
  }

  // A plan of the clip into `out`, and the number of parts it printed.
  int plan(const QString& out, const QString& plan, const QStringList& options) {
    const Outcome r =
        tessivane(QStringList{"plan", m_input, "-o", out, "--plan", plan} + options, m_prefs);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    return r.out.trimmed().toInt();
  }

  // Renders the parts in the order given, on the other machine's settings.
  void renderParts(const QString& plan, const std::vector<int>& order) {
    for (int i : order) {
      const Outcome r =
          tessivane({"render", "--plan", plan, "--part", QString::number(i)}, m_otherPrefs);
      ASSERT_EQ(r.code, 0) << "part " << i << ": " << r.err.toStdString();
    }
  }

  QTemporaryDir m_dir;
  QString m_input;
  QString m_prefs;
  QString m_otherPrefs;
};

// Fades of 20 frames run across the first and the last join.
const QStringList kClip = {"--fade-in", "20", "--fade-out", "20", "--start", "0"};

TEST_F(Split, PartsJoinedAreTheSingleRender) {
  struct Case {
    const char* name;
    const char* output;
  };
  for (const Case& c : {Case{"mkv", "%1.mkv"}, Case{"png", "%1/f%d.png"}, Case{"mp4", "%1.mp4"}}) {
    SCOPED_TRACE(c.name);
    const QString single = path(QString(c.output).arg(QStringLiteral("single")));
    const QString joined = path(QString(c.output).arg(QStringLiteral("joined")));
    QDir().mkpath(QFileInfo(single).path());
    QDir().mkpath(QFileInfo(joined).path());
    const Outcome one = tessivane(QStringList{"render", m_input, "-o", single} + kClip, m_prefs);
    ASSERT_EQ(one.code, 0) << one.err.toStdString();

    const QString planFile = path(QStringLiteral("%1.json").arg(c.name));
    const QStringList before = QDir(m_dir.path()).entryList(QDir::Files);
    ASSERT_EQ(plan(joined, planFile, kClip + QStringList{"--parts", "4"}), 4);
    // The plan is all that planning writes.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), before.size() + 1);
    renderParts(planFile, {3, 1, 0, 2});
    const Outcome join = tessivane({"join", planFile}, m_otherPrefs);
    ASSERT_EQ(join.code, 0) << join.err.toStdString();

    if (QString(c.name) == "png") {
      for (int i = 1; i <= 48; ++i) {
        const QString name = QStringLiteral("/f%1.png").arg(i);
        const QByteArray a = readAll(QFileInfo(single).path() + name);
        ASSERT_FALSE(a.isEmpty()) << name.toStdString();
        EXPECT_EQ(a, readAll(QFileInfo(joined).path() + name)) << name.toStdString();
      }
      EXPECT_FALSE(QFileInfo::exists(QFileInfo(joined).path() + "/f49.png"));
    } else {
      // H.264 too: the join encodes the parts' pictures as the render encodes its frames.
      EXPECT_EQ(packets(joined), packets(single));
      EXPECT_EQ(decoded(joined, "0"), decoded(single, "0"));
    }
  }
}

// The parts read the plan's settings, not the machine's: a single render on the other
// machine's settings differs.
TEST_F(Split, PartsTakeThePlansSettings) {
  const QString planFile = path("job.json");
  ASSERT_EQ(plan(path("joined.mkv"), planFile, {"--parts", "2"}), 2);
  renderParts(planFile, {0, 1});
  ASSERT_EQ(tessivane({"join", planFile}, m_otherPrefs).code, 0);
  ASSERT_EQ(tessivane({"render", m_input, "-o", path("mine.mkv")}, m_prefs).code, 0);
  ASSERT_EQ(tessivane({"render", m_input, "-o", path("theirs.mkv")}, m_otherPrefs).code, 0);
  EXPECT_EQ(packets(path("joined.mkv")), packets(path("mine.mkv")));
  EXPECT_NE(packets(path("joined.mkv")), packets(path("theirs.mkv")));
}

TEST_F(Split, JoinRefusesPartsThatAreNotThePlans) {
  const QString planFile = path("job.json");
  const QString out = path("out.mkv");
  ASSERT_EQ(plan(out, planFile, {"--parts", "4"}), 4);
  ASSERT_EQ(plan(path("other.mkv"), path("other.json"), {"--parts", "4", "--fade-in", "5"}), 4);
  renderParts(planFile, {0, 1, 2, 3});
  renderParts(path("other.json"), {1});
  const QString part1 = path("job.part1.mkv");
  const QString part2 = path("job.part2.mkv");
  const QByteArray good1 = readAll(part1);
  const QByteArray good2 = readAll(part2);

  auto put = [](const QString& file, const QByteArray& bytes) {
    QFile::remove(file);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"missing", [&] { QFile::remove(part1); }, "missing"},
      {"swapped",
       [&] {
         put(part1, good2);
         put(part2, good1);
       },
       "is not part 1"},
      {"foreign", [&] { put(part1, readAll(path("other.part1.mkv"))); },
       "is not a part of the plan"},
      {"short", [&] { put(part1, good1.left(good1.size() * 2 / 3)); }, "job.part1.mkv"},
      {"damaged", [&] { put(part1, "not a part"); }, "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    const Outcome r = tessivane({"join", planFile}, m_prefs);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
    put(part1, good1);
    put(part2, good2);
  }
  ASSERT_EQ(tessivane({"join", planFile}, m_prefs).code, 0);
  EXPECT_TRUE(QFileInfo::exists(out));
}

// A part whose input changed fails; put back, it runs again, and the join clears what killed
// parts left.
TEST_F(Split, AFailedPartRunsAgain) {
  const QString planFile = path("job.json");
  ASSERT_EQ(plan(path("out.mkv"), planFile, {"--parts", "2"}), 2);
  renderParts(planFile, {0});
  QFile input(m_input);
  ASSERT_TRUE(input.open(QIODevice::ReadWrite));
  const QDateTime modified = input.fileTime(QFileDevice::FileModificationTime);
  ASSERT_TRUE(input.setFileTime(modified.addSecs(-60), QFileDevice::FileModificationTime));
  const Outcome failed = tessivane({"render", "--plan", planFile, "--part", "1"}, m_otherPrefs);
  EXPECT_EQ(failed.code, 1);
  EXPECT_TRUE(failed.err.contains("has changed")) << failed.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(path("job.part1.mkv")));
  ASSERT_TRUE(input.setFileTime(modified, QFileDevice::FileModificationTime));
  input.close();
  renderParts(planFile, {1});
  // What a killed render of part 1 left: its process is long gone.
  const QString leftover = path(".job.part1.mkv.99999999.part");
  QFile(leftover).open(QIODevice::WriteOnly);
  ASSERT_EQ(tessivane({"join", planFile}, m_prefs).code, 0);
  EXPECT_FALSE(QFileInfo::exists(leftover));
  ASSERT_EQ(tessivane({"render", m_input, "-o", path("single.mkv")}, m_prefs).code, 0);
  EXPECT_EQ(packets(path("out.mkv")), packets(path("single.mkv")));
}

// Fewer frames than parts: the plan has as many parts as fit, and the join is still the render.
TEST_F(Split, AClipShorterThanItsParts) {
  for (const char* output : {"short%d.png", "short.mkv"}) {
    SCOPED_TRACE(output);
    const QStringList clip = {"--start", "30", "--frames", "3"};
    const int parts = plan(path(output), path("short.json"), clip + QStringList{"--parts", "4"});
    EXPECT_EQ(parts, QString(output).endsWith(".png") ? 3 : 1);
    std::vector<int> order;
    for (int i = parts - 1; i >= 0; --i) order.push_back(i);
    renderParts(path("short.json"), order);
    ASSERT_EQ(tessivane({"join", path("short.json")}, m_prefs).code, 0);
    const QString single = QString(output).replace("short", "single");
    ASSERT_EQ(tessivane(QStringList{"render", m_input, "-o", path(single)} + clip, m_prefs).code,
              0);
    if (QString(output).endsWith(".png"))
      for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(readAll(path(QStringLiteral("short%1.png").arg(i))),
                  readAll(path(QStringLiteral("single%1.png").arg(i))));
    else
      EXPECT_EQ(packets(path(output)), packets(path(single)));
  }
}

// A lossless render is the same on a machine of two cores: parts made anywhere fit together.
// (Two, not one: FFmpeg 5.1's scaler leaks a little when it runs on one thread.)
TEST_F(Split, ALosslessRenderIsTheSameOnAnyMachine) {
  ASSERT_EQ(tessivane({"render", m_input, "-o", path("many.mkv")}, m_prefs).code, 0);
  const Outcome two = run(kCommand, {"-q", "render", m_input, "-o", path("two.mkv")}, m_prefs, [] {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    CPU_SET(0, &cores);
    CPU_SET(1, &cores);
    sched_setaffinity(0, sizeof cores, &cores);
  });
  ASSERT_EQ(two.code, 0) << two.err.toStdString();
  EXPECT_EQ(packets(path("two.mkv")), packets(path("many.mkv")));
}

// The sound of a clip that starts inside the file is the whole file's sound from there.
TEST_F(Split, SoundFromAnyFrameIsTheWholeClips) {
  ASSERT_EQ(tessivane({"render", m_input, "-o", path("whole.mkv")}, m_prefs).code, 0);
  ASSERT_EQ(tessivane({"render", m_input, "-o", path("late.mkv"), "--start", "13"}, m_prefs).code,
            0);
  auto samples = [](const QString& file) {
    return ffmpegText({"-i", file, "-map", "0:a", "-f", "s16le", "-"});
  };
  const QByteArray whole = samples(path("whole.mkv"));
  const QByteArray late = samples(path("late.mkv"));
  const qsizetype from = 13 * 1600 * 2;  // 48 kHz at 30 frames a second, 16-bit mono
  ASSERT_GT(whole.size(), from);
  EXPECT_EQ(late, whole.mid(from));
}

}  // namespace
