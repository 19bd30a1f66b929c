// Controls by identifier, on a window of the test bundle.
#include <gtest/gtest.h>

#include <string>

#include "support/ToolboxHarness.h"
#include "ui/carbonmacros.h"

namespace {

// Checks how a four-byte code becomes a Pascal string, and how controls are found by signature and
// number to be filled, shown, hidden or given a value. The control tests use a window with a box
// of a custom class, whose draw handler adds to gDraws; SetUp and TearDown build and remove both
// around each test. Pascal strings carry their length in byte 0, so Text copies by that count and
// keeps embedded NULs.
std::string Text(ConstStr255Param s) {
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

int gDraws = 0;

// Draws nothing itself, but returns noErr so that the event counts as handled. The count is a
// global because the class is registered with no user data.
OSStatus CountDraws(EventHandlerCallRef, EventRef e, void*) {
  if (GetEventKind(e) == kEventControlDraw) ++gDraws;
  return noErr;
}

TEST(CommandID2Str, MostSignificantByteFirstWithNulsKept) {
  // The expected strings that hold NULs are built with a length: 0x00410042 gives the bytes 00 41
  // 00 42, and a plain literal would end at the first of them.
  const std::pair<UInt32, std::string> cases[] = {
      {0x6F6B2020, "ok  "},
      {0x6E6F7421, "not!"},
      {0x436F6C72, "Colr"},
      {0, std::string(4, '\0')},
      {0x00410042, std::string("\0A\0B", 4)},
  };
  for (const auto& [code, text] : cases) {
    Str255 s;
    CommandID2Str(code, s);
    EXPECT_EQ(s[0], 4);
    EXPECT_EQ(Text(s), text);
  }
}

class CarbonMacros : public ::testing::Test {
 protected:
  void SetUp() override {
    tbtest::application();
    const EventTypeSpec draw = {kEventClassControl, kEventControlDraw};
    // The class is registered before the window is loaded, since the box in it is made from that
    // class, and is unregistered only after the window is gone.
    RegisterToolboxObjectClass(CFSTR("com.brellik.quillane.toolboxtest.box"), nullptr, 1, &draw,
                               CountDraws, nullptr, &m_box);
    m_window = tbtest::loadWindow("veltrion", "plain");
    ASSERT_NE(m_window, nullptr);
    ShowWindow(m_window);
    // Cleared after ShowWindow, so that a test counts only the draws it causes itself.
    gDraws = 0;
  }
  void TearDown() override {
    DisposeWindow(m_window);
    UnregisterToolboxObjectClass(m_box);
    tbtest::settle();
  }
  ToolboxObjectClassRef m_box = nullptr;
  WindowRef m_window = nullptr;
};

TEST_F(CarbonMacros, IdOfMinusOneIsLookedUpAsMinusOne) {
  ControlRef bySimple = SimpleGetControlByID(m_window, FOUR_CHAR_CODE("Sldr"), -1);
  ASSERT_NE(bySimple, nullptr);
  ControlID id{FOUR_CHAR_CODE("Sldr"), -1};
  ControlRef direct = nullptr;
  GetControlByID(m_window, &id, &direct);
  EXPECT_EQ(bySimple, direct);
  EXPECT_EQ(SimpleGetControlByID(m_window, FOUR_CHAR_CODE("Sldr"), 1), nullptr);
  EXPECT_EQ(SimpleGetControlByID(m_window, FOUR_CHAR_CODE("Nope"), 1), nullptr);
}

TEST_F(CarbonMacros, TextIsSetAndTheControlRedrawn) {
  ControlRef legend = SimpleGetControlByID(m_window, FOUR_CHAR_CODE("Lgnd"), 1);
  Str255 text;
  CopyCStringToPascal("12/99", text);
  SimpleSetControlText(m_window, FOUR_CHAR_CODE("Lgnd"), 1, text);
  EXPECT_EQ(tbtest::controlText(legend), "12/99");
  // A zero length byte alone makes the string empty, though the characters of "12/99" still stand
  // behind it.
  text[0] = 0;
  SimpleSetControlText(m_window, FOUR_CHAR_CODE("Lgnd"), 1, text);
  EXPECT_EQ(tbtest::controlText(legend), "");
  // A custom control is redrawn at once.
  CopyCStringToPascal("x", text);
  SimpleSetControlText(m_window, FOUR_CHAR_CODE("Box "), 1, text);
  EXPECT_EQ(gDraws, 1);
}

TEST_F(CarbonMacros, MissingControlsChangeNothing) {
  ControlRef legend = SimpleGetControlByID(m_window, FOUR_CHAR_CODE("Lgnd"), 1);
  Str255 text;
  CopyCStringToPascal("changed", text);
  // The signature exists but number 2 does not, so a lookup has to match both parts. Reading the
  // value of such a control gives 0.
  SimpleSetControlText(m_window, FOUR_CHAR_CODE("Lgnd"), 2, text);
  SimpleHideControl(m_window, FOUR_CHAR_CODE("Lgnd"), 2);
  SimpleShowControl(m_window, FOUR_CHAR_CODE("Lgnd"), 2);
  SimpleSetControlValueByID(m_window, FOUR_CHAR_CODE("Lgnd"), 2, 5);
  EXPECT_EQ(SimpleGetControlValueByID(m_window, FOUR_CHAR_CODE("Lgnd"), 2), 0);
  EXPECT_EQ(tbtest::controlText(legend), "from the nib");
  EXPECT_TRUE(IsControlVisible(legend));
  EXPECT_EQ(gDraws, 0);
}

TEST_F(CarbonMacros, ShowHideAndValueById) {
  const OSType sldr = FOUR_CHAR_CODE("Sldr");
  ControlRef slider = SimpleGetControlByID(m_window, sldr, -1);
  Rect before;
  GetControlBounds(SimpleGetControlByID(m_window, FOUR_CHAR_CODE("Butn"), 1), &before);
  SimpleHideControl(m_window, sldr, -1);
  EXPECT_FALSE(IsControlVisible(slider));
  Rect after;
  GetControlBounds(SimpleGetControlByID(m_window, FOUR_CHAR_CODE("Butn"), 1), &after);
  EXPECT_EQ(after.top, before.top);  // hiding moves nothing else
  SimpleShowControl(m_window, sldr, -1);
  EXPECT_TRUE(IsControlVisible(slider));
  SimpleSetControlValueByID(m_window, sldr, -1, -40);
  EXPECT_EQ(SimpleGetControlValueByID(m_window, sldr, -1), -40);
  EXPECT_EQ(GetControl32BitValue(slider), -40);
  UInt32 command = 0;
  GetControlCommandID(SimpleGetControlByID(m_window, FOUR_CHAR_CODE("Butn"), 1), &command);
  EXPECT_EQ(command, FOUR_CHAR_CODE("ok  "));  // "ok" in the nib, padded with blanks
}

}  // namespace
