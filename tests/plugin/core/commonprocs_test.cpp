// Alerts, fatal stops and window loading of the plug-in. Fatal paths run in a child process,
// where a script answers the alert and writes down what it said.
#include <gtest/gtest.h>

#include <string>

#include "core/commonprocs.h"
#include "support/ToolboxHarness.h"

namespace {

// A Pascal string keeps its length in byte 0 and its characters from byte 1, with no terminator,
// so the length has to be passed on: {2, '4', '2'} gives "42".
std::string Text(ConstStr255Param s) {
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

void Pascal(const std::string& text, Str255 out) { CopyCStringToPascal(text.c_str(), out); }

// In a child: answer the next alert with OK and print what it said.
void AnswerNextAlertAndEcho() {
  // The echo puts the alert's words on standard error, which is where EXPECT_EXIT looks for its
  // pattern.
  tbtest::echoAlerts(true);
  static tbtest::Script* script = nullptr;
  script = new tbtest::Script;  // lives until the process ends
  // The answer must be queued and the script running before the caller raises its alert, because
  // the code under test gets no further until someone presses a button.
  script->answerAlert(1);
  script->start();
}

class CommonProcs : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the child runs the test program again from its start up to the death test, so
    // the steps below are done afresh there and are not inherited from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tbtest::application();
    tbtest::setDriven(true);
    ASSERT_NE(tbtest::testBundle(), nullptr);
  }
  void TearDown() override {
    // Some tests switch driving off in this process, so it is put back here before the next one
    // starts.
    tbtest::setDriven(true);
    tbtest::settle();
  }
};

using CommonProcsDeathTest = CommonProcs;

TEST_F(CommonProcs, AssertWithAPointerReturnsQuietly) {
  int something = 0;
  // With driving off, the captured standard error would hold the text of a wrongly raised alert,
  // so an empty capture proves silence.
  tbtest::setDriven(false);  // an alert would show on standard error
  testing::internal::CaptureStderr();
  Assert(&something, "nothing missing");
  Str255 where;
  Pascal("nothing missing", where);
  // The same check through the form that takes a Pascal string.
  Assert(&something, where);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// GoogleTest runs suites whose names end in DeathTest before the others, which is why the same
// fixture has a second name.
TEST_F(CommonProcsDeathTest, AssertWithNilShowsTheStopAlertAndEnds) {
  EXPECT_EXIT(
      {
        AnswerNextAlertAndEcho();
        Assert(nullptr, "nil config on RenderLineArt");
      },
      testing::ExitedWithCode(1),
      "alert\\[stop\\] headline<Assertion Failure> text<Assertion failed in: nil config on "
      "RenderLineArt> buttons<1=OK>");
}

TEST_F(CommonProcsDeathTest, AssertTextIsCutAt255Bytes) {
  // "Assertion failed in: " is 21 bytes: of a 300-byte location 234 bytes are shown.
  const std::string where(300, 'x');
  // The anchors make the pattern cover all of standard error. A Pascal string's length byte ends
  // at 255, and 21 + 234 = 255, so one x more or less fails.
  EXPECT_EXIT(
      {
        tbtest::setDriven(false);
        Assert(nullptr, where.c_str());
      },
      testing::ExitedWithCode(1), "^Assertion Failure\nAssertion failed in: x{234}\n$");
}

TEST_F(CommonProcsDeathTest, TerminateShowsItsTextsAndEnds) {
  EXPECT_EXIT(
      {
        AnswerNextAlertAndEcho();
        Terminate("Out of luck", "the reason why");
      },
      testing::ExitedWithCode(1),
      "alert\\[stop\\] headline<Out of luck> text<the reason why> buttons<1=OK>");
}

TEST_F(CommonProcs, StandardWarningButtonsAndAnswers) {
  struct Case {
    const char* cancel;
    int press;
    const char* buttons;
  };
  // press is both the button the script pushes and the result expected: with "Stop" as the cancel
  // text, pressing 2 must return 2.
  const Case cases[] = {{"", 1, "1=Go"}, {"Stop", 2, "1=Go,2=Stop"}, {"Stop", 1, "1=Go,2=Stop"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancel);
    Str255 head, text, ok, cancel;
    Pascal("Careful", head);
    Pascal("what now", text);
    Pascal("Go", ok);
    Pascal(c.cancel, cancel);
    // seen is declared before script and so destroyed after it; the script holds its address and
    // fills it in when the alert is answered.
    tbtest::SeenAlert seen;
    tbtest::Script script;
    script.answerAlert(c.press, &seen);
    script.start();
    EXPECT_EQ(StandardWarning(head, text, ok, cancel), c.press);
    EXPECT_EQ(seen.icon, "caution");
    EXPECT_EQ(seen.headline, "Careful");
    EXPECT_EQ(seen.text, "what now");
    EXPECT_TRUE(tbtest::describe(seen).contains(QString("buttons<%1>").arg(c.buttons)));
  }
}

TEST_F(CommonProcs, NotifyShowsOneOkButtonAndGoesOn) {
  tbtest::SeenAlert seen;
  tbtest::Script script;
  script.answerAlert(1, &seen);
  script.start();
  Notify("Cannot locate manual in bundle");
  // A Notify that returned without any alert would leave the queued answer unused, and the script
  // unfinished.
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(tbtest::describe(seen),
            "alert[caution] headline<Internal Notification:> text<Cannot locate manual in bundle> "
            "buttons<1=ok> default<1>");
}

TEST_F(CommonProcs, WindowFromTheDefaultNibWhenNoneIsNamed) {
  const EventTypeSpec draw = {kEventClassControl, kEventControlDraw};
  ToolboxObjectClassRef box = nullptr;
  // The handler accepts the draw event and paints nothing. The class stays registered until the
  // last window is disposed of.
  RegisterToolboxObjectClass(
      CFSTR("com.brellik.quillane.toolboxtest.box"), nullptr, 1, &draw,
      [](EventHandlerCallRef, EventRef, void*) -> OSStatus { return noErr; }, nullptr, &box);
  // The cast gives the null the same type as its neighbours; a bare nullptr would keep the
  // compiler from deducing one element type for the list.
  for (const char* nib : {"", static_cast<const char*>(nullptr), "veltrion"}) {
    WindowRef w = OpenNibWindowFromCFBundle(tbtest::kTestBundleID, nib, "plain");
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(IsWindowVisible(w));  // the caller shows it
    DisposeWindow(w);
  }
  UnregisterToolboxObjectClass(box);
}

TEST_F(CommonProcsDeathTest, UnknownBundleStopsWithTheAssertion) {
  EXPECT_EXIT(
      {
        AnswerNextAlertAndEcho();
        OpenNibWindowFromCFBundle("com.example.nobody", "veltrion", "plain");
      },
      testing::ExitedWithCode(1),
      "headline<Assertion Failure> text<Assertion failed in: Cannot allocate bundle for ID = "
      "com.example.nobody>");
}

// This failure has a headline of its own, not the assertion's, and its text carries both names
// asked for and the error number. The exit status is still 1.
TEST_F(CommonProcsDeathTest, MissingNibStopsWithItsCode) {
  EXPECT_EXIT(
      {
        AnswerNextAlertAndEcho();
        OpenNibWindowFromCFBundle(tbtest::kTestBundleID, "absent", "plain");
      },
      testing::ExitedWithCode(1),
      "headline<OpenNibWindow Failed> text<Unable to CreateNibReferenceWithCFBundle for "
      "\"com.brellik.quillane.toolboxtest/absent\" as it returned errcode #-43.>");
}

// An exit status keeps only the low eight bits: -43 + 256 = 213, and -609 + 768 = 159. The pattern
// "^$" demands an empty standard error, so with the echo on, an alert shown by mistake would fail
// the first half.
TEST_F(CommonProcsDeathTest, MissingWindowEndsWithTheCodesLowByteAndNoAlert) {
  // fnfErr, -43, ends the process with 213; no alert is shown (none would be answered).
  EXPECT_EXIT(
      {
        tbtest::echoAlerts(true);
        OpenNibWindowFromCFBundle(tbtest::kTestBundleID, "veltrion", "absent");
      },
      testing::ExitedWithCode(213), "^$");
  // Without a display the window cannot be made either: appIsDaemon, -609, gives 159.
  EXPECT_EXIT(
      {
        tbtest::setDriven(false);
        OpenNibWindowFromCFBundle(tbtest::kTestBundleID, "veltrion", "plain");
      },
      testing::ExitedWithCode(159), "^$");
}

TEST(Num2Text, DecimalDigits) {
  // The lowest value is written as a subtraction because 2147483648 does not fit an int, so its
  // negation would have a wider type and be rejected inside the braces.
  const std::pair<SInt32, const char*> cases[] = {
      {0, "0"}, {-5, "-5"}, {42, "42"}, {1000000, "1000000"}, {-2147483647 - 1, "-2147483648"}};
  for (const auto& [n, text] : cases) {
    Str255 s;
    Num2Text(n, s);
    EXPECT_EQ(Text(s), text);
  }
}

TEST(MakeCFString, ReadsMacRoman) {
  // 0x8E is an e with an acute accent in Mac Roman, U+00E9 in Unicode, and so the two bytes C3 A9
  // in UTF-8. Reading the bytes as Latin-1 would give something else.
  const unsigned char cafe[] = {5, 'c', 'a', 'f', 0x8E, '!'};
  CFStringRef s = MakeCFString(cafe);
  ASSERT_NE(s, nullptr);
  char utf8[32] = {};
  ASSERT_TRUE(CFStringGetCString(s, utf8, sizeof utf8, kCFStringEncodingUTF8));
  EXPECT_STREQ(utf8, "caf\xC3\xA9!");
  // The string from MakeCFString belongs to the caller, who has to release it.
  CFRelease(s);
}

}  // namespace
