// What scripts/demo and scripts/test tell the user. The tools they call (cmake, ctest, git,
// clang-format, the package query, the fuzz target) are small stand-ins on PATH, each answering
// as the real one does in the case at hand, so that a failed build, a missing git or a failed
// test is shown in seconds without building anything.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QString>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "support/TempFolder.h"

namespace {

using tessivane::test::TempFolder;

// Read from the environment, so whoever runs the tests must set the variable. Unset, it gives an
// empty string, script() then looks for "/scripts/demo", and each run that cannot start comes back
// with code -1.
QString sourceDir() { return QString::fromLocal8Bit(qgetenv("TESSIVANE_SOURCE_DIR")); }

struct Tool {
  const char* name;
  const char* script;  // the body of a shell script
};

// Every package is there: scripts/setup has nothing to install.
constexpr Tool kPackagesThere{"dpkg-query", "echo 'install ok installed'"};
// One file name ended by a NUL byte rather than a newline. This single name is why the expected
// summaries say "layout of 1 files".
constexpr Tool kGitLists{"git", "printf 'a.cpp\\0'"};
// Leaving git out would not do, since the rest of PATH stays in place and the machine's own git
// would be found. This one hides it and ends with 127, the shell's status for a command it cannot
// find.
constexpr Tool kNoGit{"git", "echo 'git: command not found' >&2; exit 127"};
constexpr Tool kFormatted{"clang-format", "exit 0"};
// Succeeds for the configure and the build call alike and makes nothing, so whatever the script
// runs afterwards must already be there.
constexpr Tool kBuilds{"cmake", "exit 0"};
// As ninja fails: progress, the failed command, the compiler's error, "build stopped".
constexpr Tool kBuildFails{"cmake",
                           "case \"$*\" in *--build*)\n"
                           "  echo '[1/2] Building CXX object a.o'\n"
                           "  echo 'FAILED: a.o'\n"
                           "  echo \"a.cpp:3:1: error: expected ';' before '}' token\"\n"
                           "  echo 'ninja: build stopped: subcommand failed.'\n"
                           "  exit 1 ;;\n"
                           "esac"};
// The 7 comes back in the summary as "its 7 tests", once for each of the three builds.
constexpr Tool kTestsPass{"ctest",
                          "echo '100% tests passed, 0 tests failed out of 7'\n"
                          "echo 'Total Test time (real) =   1.00 sec'"};
// Ends with 8, as ctest does when tests fail. The summary must take "1 of 2" from the first line
// and the name broken_test from the indented list.
constexpr Tool kOneTestFails{"ctest",
                             "echo '50% tests passed, 1 tests failed out of 2'\n"
                             "echo\n"
                             "echo 'The following tests FAILED:'\n"
                             "printf '\\t  2 - broken_test (Failed)\\n'\n"
                             "echo 'Errors while running CTest'\n"
                             "exit 8"};
// The exit status is echo's, 0, so only the text tells that nothing ran; the summary must still
// count this as a failure.
constexpr Tool kNoTests{"ctest", "echo 'No tests were found!!!'"};

// How a script ended. The code stays -1 when it did not start, did not end in time or crashed, so
// it cannot be mistaken for a script's own exit code.
struct Finished {
  int code = -1;
  QByteArray err;  // standard output and error together
  // Trimming comes first, as the newline that ends the output would otherwise give an empty last
  // line. Empty output gives an empty line.
  QByteArray lastLine() const {
    QList<QByteArray> lines = err.trimmed().split('\n');
    return lines.isEmpty() ? QByteArray() : lines.last();
  }
};

class Scripts : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test's body from running, so stand() can count on the folder.
  void SetUp() override { ASSERT_TRUE(QDir().mkpath(bin())); }

  QString bin() const { return QString::fromStdString(m_folder.file("bin")); }
  QString path(const char* name) const { return QString::fromStdString(m_folder.file(name)); }

  void stand(const Tool& tool) const {
    QFile f(bin() + "/" + tool.name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray("#!/bin/sh\n") + tool.script + "\n");
    f.close();
    // The file must be executable to be found as a command through PATH.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  // The fuzz target that scripts/fuzz runs, as libFuzzer reports a clean run.
  void fuzzTargetPasses() const {
    // The same folder that script() passes as FUZZ_BUILD_DIR; the two must stay alike or
    // scripts/test does not find this target.
    ASSERT_TRUE(QDir().mkpath(path("fuzz")));
    QFile f(path("fuzz") + "/prefs_fuzz");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Written to standard error. The 1234 comes back in the summary as "1234 inputs".
    f.write("#!/bin/sh\necho 'stat::number_of_executed_units: 1234' >&2\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  // `extra` goes into the script's environment after the test's own settings.
  Finished script(const char* name, const QStringList& args = {},
                  const QProcessEnvironment& extra = {}) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", bin() + ":" + env.value("PATH"));
    // The build folders lie in the test's own folder, away from any in the source tree.
    env.insert("BUILD_DIR", path("build-test"));
    env.insert("RELEASE_BUILD_DIR", path("build"));
    env.insert("FUZZ_BUILD_DIR", path("fuzz"));
    env.insert("JOBS", "1");
    // Inserting a key that is there replaces its value, so this must come after the settings
    // above: the demo test gives its own BUILD_DIR this way.
    for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);  // in the order the user sees it
    p.start(sourceDir() + "/scripts/" + name, args);
    Finished r;
    // False after two minutes, and also when the script could not be started; the result then has
    // code -1 and no output.
    if (!p.waitForFinished(120000)) return r;
    // After a crash the exit code means nothing, so -1 stands for it.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = p.readAll();
    return r;
  }

  TempFolder m_folder;
};

TEST_F(Scripts, DemoSaysItIsBuildingAndShowsTheErrorOfAFailedBuild) {
  // The failing cmake only fails when its arguments hold --build. The configure call matches no
  // case and ends with 0, so the script gets as far as the build.
  for (const Tool& t : {kPackagesThere, kBuildFails}) stand(t);
  const Finished r = script("demo", {path("demo.mp4")});
  EXPECT_EQ(r.code, 1);
  const std::string err = r.err.toStdString();
  EXPECT_NE(err.find("demo: building"), std::string::npos) << err;
  EXPECT_NE(err.find("a.cpp:3:1: error: expected ';'"), std::string::npos) << err;
  EXPECT_NE(err.find("ninja: build stopped"), std::string::npos) << err;
  EXPECT_EQ(err.find("[1/2]"), std::string::npos) << "progress lines are left out: " << err;
  EXPECT_EQ(r.lastLine(), "demo: the build failed (see above)");
  EXPECT_FALSE(QFile::exists(path("demo.mp4")));
}

// The last frame of a video, as a picture.
QImage lastFrame(const QString& video, const QString& png) {
  QProcess p;
  // Seeks from the end of the file, so the clip need not be decoded from its start; -update 1 lets
  // the picture go to one plain file name instead of a numbered series.
  p.start("ffmpeg", {"-v", "error", "-y", "-sseof", "-0.1", "-i", video, "-update", "1",
                     "-frames:v", "1", png});
  // The result is not looked at here: if ffmpeg fails and no picture is there, the image is null,
  // and the caller's check of the size fails.
  p.waitForFinished(60000);
  return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// Mean difference of the channels of two pictures over the columns [left, right).
double meanDifference(const QImage& a, const QImage& b, int left, int right) {
  // Both pictures must have the rows of `a` and the columns up to `right`, so callers compare
  // sizes first. For one pixel of (10, 20, 30) against (13, 20, 27) the sum is 6 over 3 channels,
  // a mean of 2.0.
  double sum = 0;
  long n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = left; x < right; ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
             std::abs(qBlue(p) - qBlue(q));
      n += 3;
    }
  // An empty range gives 0, the same as equal pictures.
  return n ? sum / double(n) : 0.0;
}

// The demo (built here already: the build stands in) renders the built-in clip with the middle
// turned and the rest of the frame as it was, and leaves the user's settings alone.
TEST_F(Scripts, DemoTurnsTheMiddleOfTheFrameAndKeepsTheRest) {
  for (const Tool& t : {kPackagesThere, kBuilds}) stand(t);
  const QString build = QString::fromLocal8Bit(qgetenv("TESSIVANE_BUILD_DIR"));
  QProcessEnvironment env;
  // Takes the place of the temporary build folder that script() sets, so the demo finds the real
  // program although cmake builds nothing.
  env.insert("BUILD_DIR", build);
  // A folder that does not exist yet: if it is there after the run, something was written to the
  // settings.
  env.insert("XDG_CONFIG_HOME", path("config"));
  const Finished r = script("demo", {path("demo.mp4")}, env);
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.lastLine().toStdString(), path("demo.mp4").toStdString());
  EXPECT_FALSE(QFile::exists(path("config"))) << "the demo touched the user's settings";

  // The source itself: the whole frame at no angle.
  QProcess source;
  QProcessEnvironment none = QProcessEnvironment::systemEnvironment();
  // Another folder without settings, so that saved ones cannot change the picture compared
  // against.
  none.insert("XDG_CONFIG_HOME", path("none"));
  source.setProcessEnvironment(none);
  source.start(build + "/apps/tessivane/tessivane",
               {"render", "-q", "-o", path("source.mp4"), "--rect", "0,0,1,1", "--angles", "0,0"});
  ASSERT_TRUE(source.waitForFinished(120000));
  ASSERT_EQ(source.exitCode(), 0) << source.readAllStandardError().toStdString();

  const QImage demo = lastFrame(path("demo.mp4"), path("demo.png"));
  const QImage plain = lastFrame(path("source.mp4"), path("source.png"));
  ASSERT_EQ(demo.size(), QSize(720, 480));
  // meanDifference() reads both pictures at the same places, so unequal sizes must stop the test
  // here.
  ASSERT_EQ(plain.size(), demo.size());
  // The turned middle reaches 148 to 572 at its widest (45 degrees); beyond it the frame stays.
  EXPECT_LT(meanDifference(demo, plain, 0, 140), 3.0);
  // Starts 8 columns beyond 572, as the left strip ends 8 before 148. The limit is above 0 because
  // the two videos are encoded separately and need not match exactly.
  EXPECT_LT(meanDifference(demo, plain, 580, 720), 3.0);
  EXPECT_GT(meanDifference(demo, plain, 240, 480), 20.0) << "the middle is not turned";
}

// One row of the table: `tools` holds only what differs from a run where everything passes. The
// name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct TestRun {
  const char* name;
  std::vector<Tool> tools;
  int code;
  const char* lastLine;
};

class WholeTestRun : public Scripts, public ::testing::WithParamInterface<TestRun> {};

TEST_P(WholeTestRun, EndsWithOneLineOfWhatRanAndHowItWent) {
  for (const Tool& t : {kPackagesThere, kGitLists, kFormatted, kBuilds, kTestsPass}) stand(t);
  for (const Tool& t : GetParam().tools) stand(t);
  // There in every case, even BuildFails, where the summary must still count fuzz as failed
  // because its build failed.
  fuzzTargetPasses();
  const Finished r = script("test");
  EXPECT_EQ(r.code, GetParam().code) << r.err.toStdString();
  EXPECT_EQ(r.lastLine().toStdString(), GetParam().lastLine) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeTestRun,
    ::testing::Values(
        TestRun{"AllPass",
                {},
                0,
                "scripts/test: passed: layout of 1 files; include layers; release build and its 7 "
                "tests; sanitizer build and its 7 tests; thread sanitizer build and its 7 tests; "
                "fuzz: the preferences reader for 30 s, 1234 inputs, none failed"},
        TestRun{"NoGit",
                {kNoGit},
                1,
                "scripts/test: FAILED: layout (not checked); passed: include layers; release "
                "build and its 7 tests; sanitizer build and its 7 tests; thread sanitizer build "
                "and its 7 tests; fuzz: the preferences reader for 30 s, 1234 inputs, none failed"},
        TestRun{"ATestFails",
                {kOneTestFails},
                1,
                "scripts/test: FAILED: release tests (1 of 2 failed: broken_test); sanitizer "
                "tests (1 of 2 failed: broken_test); thread sanitizer tests (1 of 2 failed: "
                "broken_test); passed: layout of 1 files; include layers; fuzz: the preferences "
                "reader for 30 s, 1234 inputs, none failed"},
        TestRun{"NoTestFound",
                {kNoTests},
                1,
                "scripts/test: FAILED: release tests (none ran); sanitizer tests (none ran); "
                "thread sanitizer tests (none ran); passed: layout of 1 files; include layers; "
                "fuzz: the preferences reader for 30 s, 1234 inputs, none failed"},
        TestRun{"BuildFails",
                {kBuildFails},
                1,
                "scripts/test: FAILED: release build; sanitizer build; thread sanitizer build; "
                "fuzz; passed: layout of 1 files; include layers"}),
    [](const ::testing::TestParamInfo<TestRun>& row) { return std::string(row.param.name); });

// scripts/check-layers on small trees: each include against the layers is named by file and
// line, and a tree that keeps them passes.
struct LayerCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;  // path, contents
  const char* fault;  // what the check must say, nullptr when the tree keeps the layers
};

class Layers : public Scripts, public ::testing::WithParamInterface<LayerCase> {};

TEST_P(Layers, NamesTheFileAndLineOfEveryIncludeAgainstThem) {
  const QString tree = path("tree");
  for (const auto& [name, text] : GetParam().files) {
    const QString file = tree + "/" + name;
    // Opening a file for writing does not make its folders, so they are made first; for folders
    // that exist this succeeds too.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is closed, and so fully written, at the end of each turn of the loop, before the
    // script reads the tree.
    f.write(text);
  }
  const Finished r = script("check-layers", {tree});
  // A null `fault` must not reach the search below, so a tree that keeps the layers is done here.
  if (!GetParam().fault) {
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    return;
  }
  EXPECT_EQ(r.code, 1) << r.err.toStdString();
  // Looks for a part of the output, so a case may give just the start of a message, as
  // PluginSeesThePrivateSide does.
  EXPECT_TRUE(r.err.contains(GetParam().fault)) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Layers,
    ::testing::Values(
        LayerCase{"Downward",
                  {{"plugin/render/a.cpp", "#include \"core/b.h\"\n#include <cmath>\n"},
                   {"plugin/core/b.h", "#include \"MacTypes.h\"\n"},
                   {"platform/MacTypes.h", "#include <cstdint>\n"}},
                  nullptr},
        LayerCase{"Upward",
                  {{"plugin/core/a.cpp", "// first\n#include \"render/b.h\"\n"},
                   {"plugin/render/b.h", ""}},
                  "plugin/core/a.cpp:2: plugin/core includes plugin/render above it"},
        LayerCase{"DialogReachesTheHost",
                  {{"plugin/dialog/a.cpp", "#include \"host/b.h\"\n"}, {"plugin/host/b.h", ""}},
                  "plugin/dialog/a.cpp:1: plugin/dialog includes plugin/host above it"},
        LayerCase{"PluginSpeaksQt",
                  {{"plugin/ui/a.cpp", "#include <QImage>\n"}},
                  "plugin/ui/a.cpp:1: the plug-in includes <QImage>"},
        LayerCase{"PluginSeesThePrivateSide",
                  {{"plugin/render/a.cpp", "#include \"quickdraw/GrafPortPrivate.h\"\n"},
                   {"platform/quickdraw/GrafPortPrivate.h", "#include <QImage>\n"}},
                  "plugin/render/a.cpp:1: the plug-in includes the platform's private"},
        LayerCase{"PublicHeaderSpeaksQt",
                  {{"platform/foundation/Text.h", "#pragma once\n\n#include <QString>\n"}},
                  "platform/foundation/Text.h:3: a public platform header includes <QString>"},
        LayerCase{"UnitMissingFromTheDocument",
                  {{"docs/ARCHITECTURE.md",
                    "Its folders stack:\n\n  ```\n  render    c\n  core      a   notes\n  ```\n"},
                   {"plugin/core/a.cpp", ""},
                   {"plugin/core/b.cpp", ""},
                   {"plugin/render/c.cpp", "#include \"core/a.h\"\n"},
                   {"plugin/core/a.h", ""}},
                  "docs/ARCHITECTURE.md: plugin/core/b.cpp is not in the stack"},
        LayerCase{
            "PlatformReachesUp",
            {{"platform/quickdraw/A.cpp", "#include \"core/b.h\"\n"}, {"plugin/core/b.h", ""}},
            "platform/quickdraw/A.cpp:1: the platform includes plugin/"}),
    [](const ::testing::TestParamInfo<LayerCase>& row) { return std::string(row.param.name); });

}  // namespace
