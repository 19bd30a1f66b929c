// tessivane check on installations laid out in a temporary folder: everything where melt,
// Kdenlive and Shotcut look, then nothing, each missing piece named with where it belongs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

class InstallationCheck : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

  QString path(const QString& name) const { return m_dir.filePath(name); }

  void write(const QString& name) {
    QDir().mkpath(QFileInfo(path(name)).path());
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x\n");
  }

  // A Shotcut program with the given filters in the share folder beside it, first in PATH.
  void shotcutWith(const QStringList& filters) {
    write("bin/shotcut");
    QFile(path("bin/shotcut")).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    for (const QString& f : filters) write("share/shotcut/qml/filters/" + f + "/meta.qml");
  }

  int check(const QString& repository, const QString& frei0r, QString& out) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MLT_REPOSITORY", repository);
    env.insert("FREI0R_PATH", frei0r);
    env.insert("XDG_DATA_HOME", path("data"));
    env.insert("XDG_DATA_DIRS", path("no-data"));
    env.insert("PATH", path("bin") + ":" + env.value("PATH"));
    // melt loads the module, which may be built with the sanitizers when melt is not; with
    // their runtime, Debian's LADSPA plug-ins hang melt's start (tests/support/ForeignHosts.h;
    // the frei0r folder is set above).
    if (!QString(TESSIVANE_SANITIZER_RUNTIME).isEmpty()) {
      env.insert("LD_PRELOAD", TESSIVANE_SANITIZER_RUNTIME);
      env.insert("ASAN_OPTIONS", "detect_leaks=0");
      env.insert("LADSPA_PATH", "");
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(TESSIVANE_COMMAND, {"check"});
    if (!p.waitForFinished(120000)) return -1;
    out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitCode();
  }

  QTemporaryDir m_dir;
};

TEST_F(InstallationCheck, FindsEveryPieceWhereTheEditorsLook) {
  write("data/kdenlive/effects/tessivane.xml");
  write("data/kdenlive/effects/frei0r_tessivane.xml");
  shotcutWith({"tessivane_rotate", "tessivane"});
  QString out;
  EXPECT_EQ(check(TESSIVANE_MLT_DIR, TESSIVANE_FREI0R_DIR, out), 0) << out.toStdString();
  EXPECT_FALSE(out.contains("MISSING")) << out.toStdString();
  for (const char* piece : {"MLT service tessivane", "frei0r.tessivane", "tessivane.xml",
                            "frei0r_tessivane.xml", "Shotcut filter tessivane_rotate"})
    EXPECT_TRUE(out.contains(QString("found    ") + piece) ||
                out.contains(QRegularExpression(QString("found .*") + piece)))
        << piece << "\n"
        << out.toStdString();
}

TEST_F(InstallationCheck, NamesWhatIsMissingAndWhereItBelongs) {
  // MLT with its core module only: MLT_REPOSITORY replaces MLT's own folder.
  QDir().mkpath(path("mlt"));
  ASSERT_TRUE(
      QFile::link(QString(TESSIVANE_MLT_DIR) + "/libmltcore.so", path("mlt/libmltcore.so")));
  QDir().mkpath(path("no-frei0r"));
  shotcutWith({});
  QString out;
  EXPECT_EQ(check(path("mlt"), path("no-frei0r"), out), 1) << out.toStdString();
  for (const char* line :
       {"MISSING  MLT service tessivane", "MISSING  frei0r filter",
        "MISSING  Kdenlive effect tessivane.xml", "MISSING  Shotcut filter tessivane_rotate"})
    EXPECT_TRUE(out.contains(line)) << line << "\n" << out.toStdString();
  EXPECT_TRUE(out.contains(path("mlt"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QDir::cleanPath(path("share/shotcut/qml/filters"))))
      << out.toStdString();
}

}  // namespace
