// The manual page and the README say the same about the command: every option that a command's
// --help lists is in both, every file the manual page names is in the README, and both say
// how the Preferences folder is made.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include "support/RunProgram.h"

namespace {

using tessivane::test::Outcome;
using tessivane::test::run;

QString sourceFile(const char* path) {
  QFile f(QString::fromLocal8Bit(qgetenv("TESSIVANE_SOURCE_DIR")) + "/" + path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The man page as text: roff's escaped minus signs as plain ones.
QString manPage() { return sourceFile("apps/tessivane/tessivane.1").replace("\\-", "-"); }

QSet<QString> longOptions(const QString& text) {
  QSet<QString> names;
  static const QRegularExpression option(QStringLiteral("--[a-z][a-z0-9-]*"));
  for (const QRegularExpressionMatch& m : option.globalMatch(text)) names.insert(m.captured());
  return names;
}

class EveryCommand : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryCommand, HasEachOptionOfItsHelpInTheManPageAndTheReadme) {
  QStringList args;
  if (*GetParam()) args << GetParam();
  args << "--help";
  const Outcome help = run(QStringLiteral(TESSIVANE_COMMAND), args);
  ASSERT_EQ(help.code, 0) << help.err.toStdString();
  const QString man = manPage();
  const QString readme = sourceFile("README.md");
  ASSERT_FALSE(man.isEmpty());
  ASSERT_FALSE(readme.isEmpty());
  const QSet<QString> inMan = longOptions(man);
  const QSet<QString> inReadme = longOptions(readme);
  for (const QString& option : longOptions(QString::fromUtf8(help.out))) {
    if (option == "--help") continue;
    EXPECT_TRUE(inMan.contains(option)) << option.toStdString() << " is not in the man page";
    EXPECT_TRUE(inReadme.contains(option)) << option.toStdString() << " is not in the README";
  }
}

// tessivane-rsrc's manual page against its commands' --help.
TEST(Docs, TheResourceToolsManPageHasEachOptionOfItsHelp) {
  const QString man = sourceFile("tools/rsrc/tessivane-rsrc.1").replace("\\-", "-");
  ASSERT_FALSE(man.isEmpty());
  for (const char* command : {"compile", "dump"}) {
    const Outcome help = run(QStringLiteral(RSRC_COMMAND), {command, "--help"});
    ASSERT_EQ(help.code, 0) << help.err.toStdString();
    EXPECT_TRUE(man.contains(QString("tessivane-rsrc ") + command)) << command;
    for (const QString& option : longOptions(QString::fromUtf8(help.out))) {
      if (option == "--help") continue;
      EXPECT_TRUE(man.contains(option)) << option.toStdString() << " is not in its man page";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, EveryCommand,
                         ::testing::Values("", "info", "render", "plan", "join", "thumbnail",
                                           "configure", "settings"));

TEST(Docs, TheReadmeNamesEveryFileOfTheManPage) {
  const QString man = manPage();
  const int files = man.indexOf(".SH FILES");
  ASSERT_NE(files, -1);
  const QString section = man.mid(files, man.indexOf(".SH", files + 1) - files);
  static const QRegularExpression entry(QStringLiteral("^\\.I (\\S+)$"),
                                        QRegularExpression::MultilineOption);
  const QString readme = sourceFile("README.md");
  int count = 0;
  for (const QRegularExpressionMatch& m : entry.globalMatch(section)) {
    const QString name = m.captured(1).section('/', -1);
    ++count;
    EXPECT_TRUE(readme.contains(name)) << name.toStdString() << " is not in the README";
  }
  EXPECT_GE(count, 4);
}

TEST(Docs, BothSayAMissingPreferencesFolderIsMadeWithMode0700) {
  for (const QString& text : {manPage(), sourceFile("README.md")}) {
    const QString flat = QString(text).replace('\n', ' ');
    EXPECT_TRUE(flat.contains("makes it (mode 0700")) << "no word of the folder being made";
    EXPECT_FALSE(flat.contains("never created")) << "says the folder is never made";
  }
}

// ffmpeg writes the filter's BGRA as 4:4:4 H.264 unless told otherwise, which many players
// cannot decode: every example that writes H.264 through the filter converts to 4:2:0 first.
TEST(Docs, FfmpegExamplesWriteH264ThatPlayersDecode) {
  const QString readme = sourceFile("README.md");
  const QString man = manPage();
  int examples = 0;
  for (const QString& text : {readme, man})
    for (const QString& line : text.split('\n')) {
      if (!line.contains("ffmpeg -i") || !line.contains("frei0r=") || !line.contains(".mp4"))
        continue;
      ++examples;
      EXPECT_TRUE(line.contains("format=yuv420p")) << line.toStdString();
    }
  EXPECT_GE(examples, 4);
}

}  // namespace
