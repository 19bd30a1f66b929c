// scripts/slurm-render on a real one-node Slurm cluster that the test starts on 127.0.0.1
// (tests/scripts/slurm-cluster) with two CPUs, so that four parts queue: the joined output is
// packet for packet the output of one render, a failed part can be run again alone, and --wait
// fails when a part failed. Where no cluster can start (not root, no slurm-wlm or munge), the
// test says so in one line and runs the same cases with the three commands by hand; under CI=true
// a cluster that does not start is a failure.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>

#include "support/TempFolder.h"

namespace {

using tessivane::test::TempFolder;

QString sourceDir() { return QString::fromLocal8Bit(qgetenv("TESSIVANE_SOURCE_DIR")); }

struct Finished {
  int code = -1;
  QByteArray out;
  QByteArray err;
};

// The settings of every render here: a turn that moves over the clip, so that a part that did not
// know its place in the clip would differ from the single render.
const QStringList kSettings{"--rect", "0.2,0.2,0.8,0.8", "--angles", "0,90", "--keep-outside"};

class SlurmRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = std::make_unique<TempFolder>();
    // The daemons run as munge and slurm: they must reach their folders.
    std::filesystem::permissions(s_folder->path(), std::filesystem::perms(0755));
    const QString dir = folder();

    // A clip of 48 frames (four parts of the lossless output's 12-frame groups) with sound.
    const Finished clip = run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=size=160x120:rate=24:duration=2", "-f", "lavfi",
                                         "-i", "sine=frequency=440:duration=2", "-c:v", "libx264",
                                         "-pix_fmt", "yuv420p", "-c:a", "aac", dir + "/in.mp4"});
    ASSERT_EQ(clip.code, 0) << clip.err.toStdString();
    const Finished single =
        run(command(),
            QStringList{"-q", "render", dir + "/in.mp4", "-o", dir + "/single.mkv"} + kSettings);
    ASSERT_EQ(single.code, 0) << single.err.toStdString();
    s_single = packets(dir + "/single.mkv");

    const Finished cluster = run(sourceDir() + "/tests/scripts/slurm-cluster",
                                 {"start", dir + "/cluster", "2", QString::number(::getpid())});
    if (cluster.code == 0) {
      s_conf = QString::fromLocal8Bit(cluster.out.trimmed());
    } else {
      s_noCluster = QString::fromLocal8Bit(cluster.err.trimmed());
      if (qgetenv("CI") != "true")
        std::fprintf(stderr,
                     "slurm_render_test: no Slurm cluster (%s); the plan, part and join cases "
                     "run without it\n",
                     qPrintable(s_noCluster));
    }
  }
  static void TearDownTestSuite() {
    if (!s_conf.isEmpty()) {
      const Finished stop =
          run(sourceDir() + "/tests/scripts/slurm-cluster", {"stop", folder() + "/cluster"});
      EXPECT_EQ(stop.code, 0) << stop.err.toStdString();
    }
    s_folder.reset();
  }

  void SetUp() override {
    if (s_conf.isEmpty() && qgetenv("CI") == "true")
      FAIL() << "the Slurm cluster did not start: " << s_noCluster.toStdString();
  }

  static QString folder() { return QString::fromStdString(s_folder->path()); }
  static QString command() { return QStringLiteral(TESSIVANE_COMMAND); }
  static bool cluster() { return !s_conf.isEmpty(); }

  static QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Every render here reads no one's saved settings; the jobs get this environment too.
    env.insert("XDG_CONFIG_HOME", folder() + "/config");
    env.insert("TESSIVANE", command());
    if (!s_conf.isEmpty()) env.insert("SLURM_CONF", s_conf);
    env.insert("PATH", "/usr/sbin:" + env.value("PATH"));
    return env;
  }

  static void start(QProcess& p, const QString& program, const QStringList& args) {
    p.setProcessEnvironment(environment());
    p.setWorkingDirectory(folder());
    p.start(program, args);
  }
  static Finished finish(QProcess& p, int ms = 120000) {
    Finished r;
    if (!p.waitForFinished(ms)) {
      p.kill();
      p.waitForFinished();
      r.err = "did not finish in time: " + p.readAllStandardError();
      return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
  }
  static Finished run(const QString& program, const QStringList& args) {
    QProcess p;
    start(p, program, args);
    return finish(p);
  }

  // The packets of every stream (not the container's own bytes), as ffmpeg hashes them.
  static std::string packets(const QString& file) {
    const Finished r = run(
        "ffmpeg", {"-v", "error", "-i", file, "-map", "0", "-c", "copy", "-f", "streamhash", "-"});
    EXPECT_EQ(r.code, 0) << file.toStdString() << ": " << r.err.toStdString();
    return r.out.toStdString();
  }

  static QString slurmRender() { return sourceDir() + "/scripts/slurm-render"; }

  // A job's records ("JobState=... ArrayTaskId=..."), one a line, as scontrol shows them.
  static QString jobs(const QString& id) {
    return QString::fromLocal8Bit(run("scontrol", {"show", "job", "-o", id}).out);
  }
  // Waits until every array task of `id` that `wanted` names has ended.
  static bool waitForTasks(const QString& id, const QStringList& wanted) {
    for (int i = 0; i < 600; ++i) {
      int ended = 0;
      for (const QString& line : jobs(id).split('\n', Qt::SkipEmptyParts)) {
        const QString task = QRegularExpression(" ArrayTaskId=([0-9]+)").match(line).captured(1);
        if (wanted.contains(task) &&
            QRegularExpression(" JobState=(COMPLETED|FAILED|CANCELLED)").match(line).hasMatch())
          ++ended;
      }
      if (ended == wanted.size()) return true;
      ::usleep(100000);
    }
    return false;
  }

  static inline std::unique_ptr<TempFolder> s_folder;
  static inline QString s_conf;  // SLURM_CONF of the running cluster, empty without one
  static inline QString s_noCluster;
  static inline std::string s_single;
};

TEST_F(SlurmRender, FourPartsJoinToTheSingleRender) {
  const QString out = folder() + "/four.mkv";
  const QString plan = folder() + "/four.json";
  if (cluster()) {
    const Finished r = run(slurmRender(), QStringList{folder() + "/in.mp4", "-o", out, "--parts",
                                                      "4", "--plan", plan, "--wait", "--"} +
                                              kSettings);
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(QRegularExpression("^parts: job [0-9]+, tasks 0-3\njoin: job [0-9]+, writes ")
                    .match(QString::fromLocal8Bit(r.out))
                    .hasMatch())
        << r.out.toStdString();
    // Each part has its log beside the plan.
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(QFile::exists(folder() + "/four.logs/part-" + QString::number(i) + ".log")) << i;
  } else {
    const Finished planned = run(command(), QStringList{"-q", "plan", folder() + "/in.mp4", "-o",
                                                        out, "--parts", "4", "--plan", plan} +
                                                kSettings);
    ASSERT_EQ(planned.code, 0) << planned.err.toStdString();
    EXPECT_EQ(planned.out.trimmed(), "4");
    for (int i = 0; i < 4; ++i) {
      const Finished part =
          run(command(), {"-q", "render", "--plan", plan, "--part", QString::number(i)});
      ASSERT_EQ(part.code, 0) << i << ": " << part.err.toStdString();
    }
    const Finished joined = run(command(), {"-q", "join", plan});
    ASSERT_EQ(joined.code, 0) << joined.err.toStdString();
  }
  EXPECT_EQ(packets(out), s_single);
}

// A part that Slurm requeues, as when its node dies (killed while it runs, or started again after
// it ended), runs again over what it had written; the join gives the single render.
TEST_F(SlurmRender, ARequeuedPartGivesTheSameOutput) {
  const QString out = folder() + "/requeued.mkv";
  const QString plan = folder() + "/requeued.json";
  if (cluster()) {
    QProcess render;
    start(render, slurmRender(),
          QStringList{folder() + "/in.mp4", "-o", out, "--parts", "4", "--plan", plan, "--wait",
                      "-H", "--"} +
              kSettings);
    QByteArray said;
    while (said.count('\n') < 2 && render.waitForReadyRead(60000))
      said += render.readAllStandardOutput();
    const QRegularExpressionMatch ids =
        QRegularExpression("^parts: job ([0-9]+), tasks 0-3\njoin: job ([0-9]+),")
            .match(QString::fromLocal8Bit(said));
    ASSERT_TRUE(ids.hasMatch()) << said.toStdString()
                                << render.readAllStandardError().toStdString();
    const QString array = ids.captured(1), join = ids.captured(2);
    ASSERT_EQ(run("scontrol", {"release", array}).code, 0);
    const QString task = array + "_1";
    const QRegularExpression begun(" JobState=(RUNNING|COMPLETED)");
    for (int i = 0; i < 600 && !begun.match(jobs(task)).hasMatch(); ++i) ::usleep(20000);
    const Finished requeued = run("scontrol", {"requeue", task});
    ASSERT_EQ(requeued.code, 0) << requeued.err.toStdString() << jobs(task).toStdString();
    for (int i = 0; i < 600 && !jobs(task).contains(" Restarts=1 "); ++i) ::usleep(100000);
    ASSERT_TRUE(waitForTasks(array, {"0", "1", "2", "3"})) << jobs(array).toStdString();
    EXPECT_NE(jobs(task).indexOf(" JobState=COMPLETED"), -1) << jobs(task).toStdString();
    EXPECT_NE(jobs(task).indexOf(" Restarts=1 "), -1) << jobs(task).toStdString();
    ASSERT_EQ(run("scontrol", {"release", join}).code, 0);
    const Finished waited = finish(render);
    ASSERT_EQ(waited.code, 0) << waited.err.toStdString();
  } else {
    const Finished planned = run(command(), QStringList{"-q", "plan", folder() + "/in.mp4", "-o",
                                                        out, "--parts", "4", "--plan", plan} +
                                                kSettings);
    ASSERT_EQ(planned.code, 0) << planned.err.toStdString();
    for (const char* i : {"0", "1", "2", "3", "1"})
      ASSERT_EQ(run(command(), {"-q", "render", "--plan", plan, "--part", i}).code, 0) << i;
    ASSERT_EQ(run(command(), {"-q", "join", plan}).code, 0);
  }
  EXPECT_EQ(packets(out), s_single);
}

// Part 2 finds its input gone and fails; the join does not run (--wait says which part failed and
// exits 1); part 2 alone, run again once the input is back, lets the join give the single render.
TEST_F(SlurmRender, AFailedPartRunsAgainAloneAndTheJoinSucceeds) {
  const QString input = folder() + "/vanishing.mp4";
  ASSERT_TRUE(QFile::copy(folder() + "/in.mp4", input));
  const QString out = folder() + "/again.mkv";
  const QString plan = folder() + "/again.json";
  const QString away = folder() + "/away.mp4";
  if (cluster()) {
    // Held (sbatch -H), so that parts 0, 1 and 3 run with the input there and part 2 without.
    QProcess render;
    start(render, slurmRender(),
          QStringList{input, "-o", out, "--parts", "4", "--plan", plan, "--wait", "-H", "--"} +
              kSettings);
    QByteArray said;
    while (said.count('\n') < 2 && render.waitForReadyRead(60000))
      said += render.readAllStandardOutput();
    const QRegularExpressionMatch ids =
        QRegularExpression("^parts: job ([0-9]+), tasks 0-3\njoin: job ([0-9]+),")
            .match(QString::fromLocal8Bit(said));
    ASSERT_TRUE(ids.hasMatch()) << said.toStdString()
                                << render.readAllStandardError().toStdString();
    const QString array = ids.captured(1), join = ids.captured(2);
    ASSERT_EQ(run("scontrol", {"release", array + "_0", array + "_1", array + "_3"}).code, 0);
    ASSERT_TRUE(waitForTasks(array, {"0", "1", "3"})) << jobs(array).toStdString();
    ASSERT_TRUE(QFile::rename(input, away));
    ASSERT_EQ(run("scontrol", {"release", array + "_2", join}).code, 0);

    const Finished waited = finish(render);
    EXPECT_EQ(waited.code, 1) << waited.err.toStdString();
    EXPECT_NE(waited.err.indexOf("parts failed: 2 (FAILED"), -1) << waited.err.toStdString();
    // Cancelled, or about to be at Slurm's next pass.
    EXPECT_NE(jobs(join).indexOf(" Reason=DependencyNeverSatisfied"), -1)
        << jobs(join).toStdString();
    EXPECT_FALSE(QFile::exists(out));
    // The part's own message is in its log.
    QFile log(folder() + "/again.logs/part-2.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_NE(log.readAll().indexOf("vanishing.mp4"), -1);
  } else {
    const Finished planned =
        run(command(), QStringList{"-q", "plan", input, "-o", out, "--parts", "4", "--plan", plan} +
                           kSettings);
    ASSERT_EQ(planned.code, 0) << planned.err.toStdString();
    for (const char* i : {"0", "1", "3"})
      ASSERT_EQ(run(command(), {"-q", "render", "--plan", plan, "--part", i}).code, 0) << i;
    ASSERT_TRUE(QFile::rename(input, away));
    const Finished part = run(command(), {"-q", "render", "--plan", plan, "--part", "2"});
    EXPECT_EQ(part.code, 1);
    EXPECT_EQ(part.err.count('\n'), 1) << part.err.toStdString();
    const Finished joined = run(command(), {"-q", "join", plan});
    EXPECT_EQ(joined.code, 1);
    EXPECT_EQ(joined.err.count('\n'), 1) << joined.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
  }

  ASSERT_TRUE(QFile::rename(away, input));
  const Finished part = run(command(), {"-q", "render", "--plan", plan, "--part", "2"});
  ASSERT_EQ(part.code, 0) << part.err.toStdString();
  const Finished joined = run(command(), {"-q", "join", plan});
  ASSERT_EQ(joined.code, 0) << joined.err.toStdString();
  EXPECT_EQ(packets(out), s_single);
}

}  // namespace
