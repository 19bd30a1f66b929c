// Standard alerts, the colour picker, opening documents and the end of the process.
#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/TempFolder.h"
#include "support/ToolboxHarness.h"
#include "toolbox/ToolboxPrivate.h"

namespace {

class ToolboxAlert : public ::testing::Test {
 protected:
  void SetUp() override {
    tbtest::application();
    tbtest::setDriven(true);
  }
  // Some tests switch driving off; setting it here puts it back even when an ASSERT leaves the
  // test early.
  void TearDown() override { tbtest::setDriven(true); }
};

TEST_F(ToolboxAlert, WithoutARecordAStopAlertHasOneOKButton) {
  DialogRef alert = nullptr;
  ASSERT_EQ(
      CreateStandardAlert(kAlertStopAlert, CFSTR("Head"), CFSTR("Some text"), nullptr, &alert),
      noErr);
  tbtest::SeenAlert seen;
  tbtest::Script script;
  script.answerAlert(1, &seen);
  script.start();
  DialogItemIndex hit = 0;
  EXPECT_EQ(RunStandardAlert(alert, nullptr, &hit), noErr);
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(seen.icon, "stop");
  EXPECT_EQ(seen.headline, "Head");
  EXPECT_EQ(seen.text, "Some text");
  // ASSERT, because the next line would index an empty list if there were no button.
  ASSERT_EQ(seen.buttons.size(), 1u);
  EXPECT_EQ(seen.buttons[0], (std::pair<int, QString>{1, "OK"}));
}

TEST_F(ToolboxAlert, ButtonsFollowTheRecordAndAnswerTheirNumbers) {
  struct Case {
    CFStringRef cancelText;
    int press;
    std::size_t buttons;
  };
  // Two buttons with each one pressed in turn, then a null cancel text, which must leave a single
  // button.
  const Case cases[] = {{CFSTR("Nope"), 2, 2}, {CFSTR("Nope"), 1, 2}, {nullptr, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press);
    AlertStdCFStringAlertParamRec param;
    ASSERT_EQ(GetStandardAlertDefaultParams(&param, kStdCFStringAlertVersionOne), noErr);
    param.defaultText = CFSTR("Go");
    param.cancelText = c.cancelText;
    // Set in all the cases: in the last one the count is still 1, so it is the text that makes the
    // button.
    param.cancelButton = kAlertStdAlertCancelButton;
    DialogRef alert = nullptr;
    ASSERT_EQ(
        CreateStandardAlert(kAlertCautionAlert, CFSTR("Careful"), CFSTR("Why"), &param, &alert),
        noErr);
    tbtest::SeenAlert seen;
    tbtest::Script script;
    script.answerAlert(c.press, &seen);
    script.start();
    DialogItemIndex hit = 0;
    RunStandardAlert(alert, nullptr, &hit);
    EXPECT_EQ(hit, c.press);
    EXPECT_EQ(seen.icon, "caution");
    ASSERT_EQ(seen.buttons.size(), c.buttons);
    EXPECT_EQ(seen.buttons[0].second, "Go");
    if (c.buttons > 1) {
      EXPECT_EQ(seen.buttons[1], (std::pair<int, QString>{2, "Nope"}));
    }
    EXPECT_EQ(seen.defaultButton, 1);
  }
}

TEST_F(ToolboxAlert, WithoutADisplayTheAlertWritesAndAnswersItsDefault) {
  tbtest::setDriven(false);
  AlertStdCFStringAlertParamRec param;
  GetStandardAlertDefaultParams(&param, kStdCFStringAlertVersionOne);
  param.cancelText = CFSTR("Cancel");
  // Makes Cancel the default, so an answer that was simply button 1 would be caught.
  param.defaultButton = kAlertStdAlertCancelButton;
  DialogRef alert = nullptr;
  CreateStandardAlert(kAlertCautionAlert, CFSTR("Headline here"), CFSTR("and the text"), &param,
                      &alert);
  // Capturing begins right before the run, because the text is compared exactly and other output
  // would spoil it.
  testing::internal::CaptureStderr();
  DialogItemIndex hit = 0;
  EXPECT_EQ(RunStandardAlert(alert, nullptr, &hit), noErr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(hit, kAlertStdAlertCancelButton);
  EXPECT_EQ(err, "Headline here\nand the text\n");
}

TEST_F(ToolboxAlert, ColourPickerGivesTheChosenColourOrNone) {
  struct Case {
    bool accept;
    RGBColor pick;
    bool chosen;
    RGBColor expected;
  };
  // The low bytes are zero on purpose. Cut to 8 bits and widened again, 0x1200 would come back as
  // 0x1212, which the "accepted unchanged" case would notice.
  const RGBColor start{0x1200, 0x3400, 0x5600};
  const Case cases[] = {
      {true, {0xFFFF, 0xFFFF, 0xFFFF}, true, {0xFFFF, 0xFFFF, 0xFFFF}},
      {true, {0x8080, 0x0000, 0xFFFF}, true, {0x8080, 0x0000, 0xFFFF}},
      {true, start, true, start},  // accepted unchanged: exactly as it came, not rounded
      {false, {0, 0, 0}, false, start},
  };
  for (const Case& c : cases) {
    // The picker writes its answer into this record, so each case needs a new one.
    NColorPickerInfo info{};
    info.theColor.color.rgb = CMRGBColor{start.red, start.green, start.blue};
    info.flags = kColorPickerDialogIsMoveable | kColorPickerDialogIsModal;
    CopyCStringToPascal("Please choose color:", info.prompt);
    tbtest::Script script;
    if (c.accept)
      script.pickColor(c.pick);
    else
      script.cancelColorPicker();
    script.start();
    EXPECT_EQ(NPickColor(&info), noErr);
    EXPECT_EQ(bool(info.newColorChosen), c.chosen);
    EXPECT_EQ(info.theColor.color.rgb.red, c.expected.red);
    EXPECT_EQ(info.theColor.color.rgb.green, c.expected.green);
    EXPECT_EQ(info.theColor.color.rgb.blue, c.expected.blue);
  }
  // Without a display the call still succeeds, so a caller has to look at newColorChosen and not
  // at the status.
  tbtest::setDriven(false);
  NColorPickerInfo info{};
  EXPECT_EQ(NPickColor(&info), noErr);
  EXPECT_FALSE(info.newColorChosen);
}

// PATH points at a folder with a stand-in opener that writes down its arguments.
class OpenDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string opener = m_bin.path() + "/xdg-open";
    // Puts a bar after each argument, so "a b" as one argument gives "a b|" and as two gives
    // "a|b|". The text goes to args.tmp first and is then renamed, so a reader of args finds it
    // complete.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << m_out.path()
                          << "/args.tmp\"\nmv \"" << m_out.path() << "/args.tmp\" \""
                          << m_out.path() << "/args\"\n";
    QFile::setPermissions(QString::fromStdString(opener),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    setenv("PATH", (m_bin.path() + ":/bin:/usr/bin").c_str(), 1);
  }
  void TearDown() override { setenv("PATH", m_oldPath.c_str(), 1); }

  // Looks every 10 ms, up to 500 times, so it gives up after about 5 seconds. The text returned
  // then makes the failed comparison explain itself.
  std::string waitForArgs() {
    const std::string file = m_out.path() + "/args";
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(file);
      if (in) return std::string(std::istreambuf_iterator<char>(in), {});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "(opener never ran)";
  }

  tessivane::test::TempFolder m_bin;
  tessivane::test::TempFolder m_out;
  tessivane::test::TempFolder m_docs;
  std::string m_oldPath;
};

TEST_F(OpenDocument, TheOpenerGetsThePathAsOneArgumentWithoutAShell) {
  // A shell would split this name at the blanks and the semicolon and run the part in parentheses.
  const std::string doc = m_docs.path() + "/a manual; $(touch pwned).pdf";
  std::ofstream(doc) << "%PDF";
  FSRef ref{};
  std::snprintf(ref.path, sizeof ref.path, "%s", doc.c_str());
  EXPECT_EQ(LSOpenFSRef(&ref, nullptr), noErr);
  EXPECT_EQ(waitForArgs(), doc + "|");
  EXPECT_FALSE(std::ifstream(m_docs.path() + "/pwned"));
}

TEST_F(OpenDocument, MissingFileOrOpener) {
  FSRef ref{};
  std::snprintf(ref.path, sizeof ref.path, "%s/none.pdf", m_docs.path().c_str());
  // The opener is on PATH here, so the missing document alone decides the code.
  EXPECT_EQ(LSOpenFSRef(&ref, nullptr), fnfErr);
  const std::string doc = m_docs.path() + "/manual.pdf";
  std::ofstream(doc) << "%PDF";
  std::snprintf(ref.path, sizeof ref.path, "%s", doc.c_str());
  setenv("PATH", m_docs.path().c_str(), 1);  // no opener anywhere
  EXPECT_EQ(LSOpenFSRef(&ref, nullptr), kLSApplicationNotFoundErr);
}

// The opener's verdict decides: xdg-open ends unsuccessfully when it finds no program for the
// document. One that is still running after the wait has found one and runs it.
TEST_F(OpenDocument, AnOpenerThatFindsNoProgramIsAFailure) {
  const std::string doc = m_docs.path() + "/manual.pdf";
  std::ofstream(doc) << "%PDF";
  FSRef ref{};
  std::snprintf(ref.path, sizeof ref.path, "%s", doc.c_str());
  // The old wait is put back after the loop. The checks in the loop are EXPECTs, which do not
  // return early, so that line is reached.
  const int oldWait = tessivane::platform::toolbox::setOpenerWait(300);
  struct Case {
    const char* what;
    const char* body;  // of the stand-in opener's script
    bool executable;
    OSStatus status;
  } cases[] = {
      {"opened", "exit 0", true, noErr},
      {"a tool it needs is missing", "exit 3", true, kLSApplicationNotFoundErr},
      {"no program for the type", "echo 'xdg-open: no method available' >&2; exit 4", true,
       kLSApplicationNotFoundErr},
      {"killed", "kill -9 $$", true, kLSApplicationNotFoundErr},
      {"still running the viewer", "exec sleep 3", true, noErr},
      {"not a program", "exit 0", false, kLSApplicationNotFoundErr},
  };
  const std::string opener = m_bin.path() + "/xdg-open";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The existing file may lack write permission, so it cannot be reopened for writing; removing
    // it only needs rights on the folder.
    std::remove(opener.c_str());
    std::ofstream(opener) << "#!/bin/sh\n" << c.body << "\n";
    QFile::setPermissions(QString::fromStdString(opener),
                          c.executable ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                       : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(LSOpenFSRef(&ref, nullptr), c.status);
  }
  tessivane::platform::toolbox::setOpenerWait(oldWait);
}

TEST(ToolboxProcessDeathTest, ExitToShellFailsTheProcess) {
  // This style starts the test program anew for the child instead of only forking, which matters
  // once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitToShell(), testing::ExitedWithCode(1), "");
}

}  // namespace
