// The settings window and the command line say the same: settings changed in the real window
// (on Qt's offscreen platform) and saved with OK, printed by `tessivane settings` as options,
// give the same picture when those options are given to a command over no saved settings.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

#include "plugin/dialog/DialogSession.h"
#include "support/RunProgram.h"

namespace {

using namespace dialogtest;
using tessivane::test::Outcome;

const QString kCommand = QStringLiteral(TESSIVANE_COMMAND);

// Points this process's Preferences folder at a temporary one for the length of a test, so that
// the window's OK saves where the commands are then told to look.
class WindowAndOptions : public DialogSession {
 protected:
  // The variable is set before the base class sets up, so that whatever it does with the settings
  // already meets the temporary folder.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // Kept as a copy, since the setenv below may invalidate the pointer; left empty if the
    // variable was not set.
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) m_old = v;
    ::setenv("XDG_CONFIG_HOME", saved().toLocal8Bit().constData(), 1);
    DialogSession::SetUp();
  }
  // The reverse order of SetUp: the session ends while the variable still names the temporary
  // folder, and only then does the old value return.
  void TearDown() override {
    DialogSession::TearDown();
    m_old ? ::setenv("XDG_CONFIG_HOME", m_old->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  }
  Prefs prefs() const override { return Prefs::AsGiven; }

  QString saved() const { return m_dir.filePath("saved"); }
  QString file(const char* name) const { return m_dir.filePath(name); }

  QTemporaryDir m_dir;
  std::optional<std::string> m_old;
};

TEST_F(WindowAndOptions, WhatTheWindowSavesIsPrintedAsOptionsThatGiveItsPicture) {
  ResetConfig(&config, true);
  const pluginDataRec before = config;
  tbtest::Script script;
  // The rectangle's bottom right corner dragged to the middle of the preview.
  script
      .press("configNTSC",
             [] {
               Rect r;
               GetControlBounds(control("Clip", 1), &r);
               // A Point holds the vertical part first. A Rect's bottom and right lie just past
               // its last pixel, so two less is inside the corner.
               return Point{SInt16(r.bottom - 2), SInt16(r.right - 2)};
             })
      .drag("configNTSC", [] { return centreOf("Clip", 1); })
      .release("configNTSC", [] { return centreOf("Clip", 1); })
      .call([] { pressKey("Sldr", 1, Qt::Key_PageUp, 3); })
      .call([] { pressKey("Sldr", 2, Qt::Key_PageDown); })
      .call([] { QTest::mouseClick(widget("Acti", 1), Qt::LeftButton); })
      .call([] { QTest::mouseClick(widget("Outs", 1), Qt::LeftButton); })
      .click("configNTSC", [] { return centreOf("Colr", 1); })
      .pickColor(RGBColor{0x1212, 0x8080, 0xC0C0})
      .call([] { pressButton("ok  "); });
  run(script);
  // The script's last step presses OK. Had the window closed in another way, nothing would be
  // saved and the pictures below would say nothing about it.
  ASSERT_EQ(GetLastItemHit(), 1);
  // Each setting must really have moved: one still at its default would give equal pictures even
  // if its option were lost.
  EXPECT_NE(config.startRel.right, before.startRel.right) << "the rectangle was not resized";
  EXPECT_NE(config.sliders[0], before.sliders[0]);
  EXPECT_NE(config.sliders[1], before.sliders[1]);
  EXPECT_NE(config.clipActive, before.clipActive);
  EXPECT_NE(config.outside, before.outside);
  EXPECT_NE(config.colors[0].green, before.colors[0].green);

  Outcome printed = tessivane::test::run(kCommand, {"settings"}, saved());
  ASSERT_EQ(printed.code, 0) << printed.err.toStdString();
  QStringList options;
  // Drops the '#' line with the file's path and cuts the others at spaces, so `--angles 5,-30`
  // becomes two arguments.
  for (const QByteArray& line : printed.out.split('\n'))
    if (!line.isEmpty() && !line.startsWith('#'))
      options += QString::fromUtf8(line).split(' ', Qt::SkipEmptyParts);
  // Four options with a value (rect, angles, fill, format) make eight, and three switches make
  // eleven.
  ASSERT_EQ(options.size(), 11) << printed.out.toStdString();

  // Ends with -o, so the file name has to be the next thing added.
  const QStringList thumbnail{"thumbnail", "--offset", "90", "-o"};
  const Outcome fromSaved =
      tessivane::test::run(kCommand, thumbnail + QStringList{file("saved.png")}, saved());
  // The folder "none" holds no settings, so this picture can owe its look only to the options and
  // the defaults.
  const Outcome fromOptions = tessivane::test::run(
      kCommand, thumbnail + QStringList{file("options.png")} + options, file("none"));
  ASSERT_EQ(fromSaved.code, 0) << fromSaved.err.toStdString();
  ASSERT_EQ(fromOptions.code, 0) << fromOptions.err.toStdString();
  const QImage a = QImage(file("saved.png")).convertToFormat(QImage::Format_RGB32);
  const QImage b = QImage(file("options.png")).convertToFormat(QImage::Format_RGB32);
  // Two null images would compare equal; checking one is enough, as a null and a real picture
  // differ.
  ASSERT_FALSE(a.isNull());
  EXPECT_TRUE(a == b) << "options " << options.join(' ').toStdString();
}

}  // namespace
