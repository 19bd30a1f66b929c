// The About window: the product name and version filled in, closed by OK, Cancel or Escape,
// a fresh window at every opening, other commands passed on.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include "core/PluginDefines.h"
#include "support/PluginBundle.h"
#include "support/ToolboxHarness.h"
#include "ui/aboutwindow.h"
#include "ui/carbonmacros.h"

namespace {

// Runs ShowAbout and looks at the window from inside that call. The steps of a Script are queued
// and started first, because ShowAbout returns only once the window has closed; the last step of
// each script closes it, by a click, a key or a command. What the steps find goes into locals
// captured by reference, which are checked after the call together with script.finished(), so a
// step that never ran cannot pass unnoticed.
class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tbtest::application();
    ASSERT_NE(tbtest::pluginBundle(), nullptr) << tbtest::pluginBundlePath();
  }
};

// Sends the window a command event and returns what its handlers answered: eventNotHandledErr when
// none of them took the command. The status is saved before the event is released.
OSStatus SendCommand(WindowRef window, UInt32 commandID) {
  EventRef e = nullptr;
  CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e);
  HICommand command{};
  command.commandID = commandID;
  SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  const OSStatus status = SendEventToEventTarget(e, GetWindowEventTarget(window));
  ReleaseEvent(e);
  return status;
}

TEST_F(AboutTest, ShowsNameAndVersionAndClosesOnEitherButton) {
  for (const char* closing : {"ok  ", "not!"}) {
    SCOPED_TRACE(closing);
    QString product, version;
    QPointer<QWidget> shown;
    tbtest::Script script;
    script.call([&] {
      WindowRef w = tbtest::windowNamed("about");
      ASSERT_NE(w, nullptr);
      // A QPointer turns null when its widget is deleted, so the check after the call tells a
      // destroyed window from a hidden one.
      shown = tbtest::shownWindow("about");
      product = tbtest::controlText(SimpleGetControlByID(w, FOUR_CHAR_CODE("Plug"), 1));
      version = tbtest::controlText(SimpleGetControlByID(w, FOUR_CHAR_CODE("Vers"), 1));
      QAbstractButton* b = tbtest::commandButton("about", closing);
      ASSERT_NE(b, nullptr);
      QTest::mouseClick(b, Qt::LeftButton);
    });
    script.start();
    ShowAbout();
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(product, "Tessivane");
    EXPECT_EQ(version, QString("Version ") + cPlugVersion);
    tbtest::settle();
    EXPECT_TRUE(shown.isNull()) << "the window outlives ShowAbout";
    EXPECT_EQ(tbtest::windowNamed("about"), nullptr);
  }
}

TEST_F(AboutTest, EscapeClosesAndEveryOpeningIsAFreshWindow) {
  QPointer<QWidget> first;
  bool firstGoneWhenSecondShows = false;
  QPointer<QWidget> second;
  for (int opening = 0; opening < 2; ++opening) {
    tbtest::Script script;
    script
        .call([&, opening] {
          if (opening == 0) {
            first = tbtest::shownWindow("about");
          } else {
            second = tbtest::shownWindow("about");
            firstGoneWhenSecondShows = first.isNull();
          }
        })
        .call([] { QTest::keyClick(tbtest::shownWindow("about"), Qt::Key_Escape); });
    script.start();
    ShowAbout();
    EXPECT_TRUE(script.finished());
    tbtest::settle();
  }
  EXPECT_TRUE(firstGoneWhenSecondShows);
  EXPECT_TRUE(second.isNull());
}

TEST_F(AboutTest, OtherCommandsPassOnAndLeaveTheWindowOpen) {
  // Each status starts as the opposite of what is expected, so a command that was never sent fails
  // the test.
  OSStatus info = noErr, help = noErr, ok = eventNotHandledErr;
  bool stillOpen = false;
  tbtest::Script script;
  script
      .call([&] {
        WindowRef w = tbtest::windowNamed("about");
        info = SendCommand(w, FOUR_CHAR_CODE("Info"));
        // Differs from the OK command "ok  " in the third byte alone (0x6F6B2120 against
        // 0x6F6B2020), so the whole code has to match.
        help = SendCommand(w, FOUR_CHAR_CODE("ok! "));
      })
      .call([&] {
        stillOpen = tbtest::shownWindow("about") != nullptr;
        ok = SendCommand(tbtest::windowNamed("about"), kHICommandOK);
      });
  script.start();
  ShowAbout();
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(info, eventNotHandledErr);
  EXPECT_EQ(help, eventNotHandledErr);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(ok, noErr);
}

}  // namespace
