// Windows from test nibs, controls by identifier, and clicks, drags and keys through the real
// event path on the offscreen platform.
#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

#include "support/ToolboxHarness.h"

namespace {

// Loads windows from the test nibs, works them through Toolbox calls and scripted input, and
// compares what the handlers saw. The fixture registers two control classes before it loads the
// window that uses them, then installs a command handler on that window. These handlers write into
// one global log, which is emptied for each test. Input is queued in a Script and either run to
// its end or started just before a modal loop that will take it. Points are in window coordinates.
constexpr OSType kBox = FOUR_CHAR_CODE("Box ");
constexpr OSType kTrak = FOUR_CHAR_CODE("Trak");

// Gives nil when the window has no such control. The array parameter takes exactly four characters
// and the closing zero, so a signature of the wrong length does not compile.
ControlRef Find(WindowRef w, const char (&sig)[5], SInt32 id) {
  ControlID cid{FOUR_CHAR_CODE(sig), id};
  ControlRef c = nullptr;
  GetControlByID(w, &cid, &c);
  return c;
}

// Takes the highest byte first, with shifts of 24, 16, 8 and 0. Blanks are kept, which is why the
// OK command reads "ok  " in the expected lists.
std::string Code(UInt32 code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[std::size_t(i)] = char(code >> (24 - 8 * i));
  return s;
}

// For the OK button's bounds of 200, 230, 228, 310 this gives v = 214 and h = 270.
Point Center(ControlRef c) {
  Rect r;
  GetControlBounds(c, &r);
  return Point{SInt16((r.top + r.bottom) / 2), SInt16((r.left + r.right) / 2)};
}

// Takes the horizontal part first, whereas Point stores the vertical one first.
Point At(SInt16 h, SInt16 v) { return Point{v, h}; }

// On the check box's own square, where a click toggles it.
Point OnBox(ControlRef c) {
  Rect r;
  GetControlBounds(c, &r);
  // Six pixels in from the left edge: for the check box at left 10, top 10, bottom 30 that is h =
  // 16, v = 20.
  return Point{SInt16((r.top + r.bottom) / 2), SInt16(r.left + 6)};
}

// What the test classes and the window's command handler saw.
struct Log {
  std::vector<ControlPartCode> drawHilites;  // the box's highlight at every draw
  std::vector<ControlPartCode> boxHits;
  std::vector<ControlPartCode> trackerHits;
  int trackerTracks = 0;
  Point trackStart{};
  UInt32 trackModifiers = 0;
  std::vector<std::pair<MouseTrackingResult, Point>> tracked;
  std::vector<std::string> commands;  // "window:command"
  std::vector<SInt32> commandValues;  // value of the sending check box or pop-up at the time
  std::vector<std::pair<ControlPartCode, SInt32>> actions;
};
// Shared by all the handlers here; SetUp replaces it so that no test sees the entries of another.
Log gLog;

// Stays nil if the event carries no control.
ControlRef DirectObject(EventRef e) {
  ControlRef c = nullptr;
  GetEventParameter(e, kEventParamDirectObject, typeControlRef, nullptr, sizeof c, nullptr, &c);
  return c;
}

// A box: paints its value as a colour, black while a part is highlighted, nothing while
// inactive or disabled; part 1 anywhere inside; no track handler.
OSStatus BoxHandler(EventHandlerCallRef, EventRef e, void*) {
  ControlRef c = DirectObject(e);
  Rect b;
  GetControlBounds(c, &b);
  switch (GetEventKind(e)) {
    case kEventControlDraw: {
      const ControlPartCode h = GetControlHilite(c);
      // Noted before the early return below, so draws in the inactive and disabled states are
      // counted although they paint nothing.
      gLog.drawHilites.push_back(h);
      if (h == kControlInactivePart || h == kControlDisabledPart) return noErr;
      const UInt32 v = UInt32(GetControl32BitValue(c));
      // The value is read as 0xRRGGBB. Multiplying by 257 repeats the byte in both halves of the
      // 16-bit component: 0xFF becomes 0xFFFF and 0x80 becomes 0x8080.
      RGBColor color{UInt16(((v >> 16) & 0xFF) * 257), UInt16(((v >> 8) & 0xFF) * 257),
                     UInt16((v & 0xFF) * 257)};
      if (h) color = RGBColor{0, 0, 0};
      RGBForeColor(&color);
      PaintRect(&b);
      return noErr;
    }
    case kEventControlHitTest: {
      Point p;
      GetEventParameter(e, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof p, nullptr, &p);
      ControlPartCode part = PtInRect(p, &b) ? 1 : 0;
      // The answer travels back in the event itself; the status only says that the question was
      // handled.
      SetEventParameter(e, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
      return noErr;
    }
    case kEventControlHit: {
      ControlPartCode part = 0;
      GetEventParameter(e, kEventParamControlPart, typeControlPartCode, nullptr, sizeof part,
                        nullptr, &part);
      gLog.boxHits.push_back(part);
      return eventNotHandledErr;  // the command goes on
    }
    default: return eventNotHandledErr;
  }
}

// A tracker: part 1 in its left half, nothing in its right half; tracks the mouse itself.
OSStatus TrackerHandler(EventHandlerCallRef, EventRef e, void*) {
  ControlRef c = DirectObject(e);
  Rect b;
  GetControlBounds(c, &b);
  switch (GetEventKind(e)) {
    case kEventControlHitTest: {
      Point p;
      GetEventParameter(e, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof p, nullptr, &p);
      Rect left = b;
      // With the nib's left of 220 and right of 310 the border lies at 265.
      left.right = SInt16((b.left + b.right) / 2);
      ControlPartCode part = PtInRect(p, &left) ? 1 : 0;
      SetEventParameter(e, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
      return noErr;
    }
    case kEventControlTrack: {
      ++gLog.trackerTracks;
      // The start point and the modifiers are taken from the event, so they describe the press and
      // not the state some time later.
      GetEventParameter(e, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof gLog.trackStart,
                        nullptr, &gLog.trackStart);
      GetEventParameter(e, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof gLog.trackModifiers,
                        nullptr, &gLog.trackModifiers);
      // TrackMouseLocation with a null port uses the current one, so this window's port has to be
      // set first for the points to be in its coordinates.
      SetPort(GetWindowPort(GetControlOwner(c)));
      MouseTrackingResult r = kMouseTrackingMouseDown;
      // Only the release ends the loop, and it is logged as well, so the last entry in tracked is
      // the mouse going up.
      while (r != kMouseTrackingMouseUp) {
        Point p;
        TrackMouseLocation(nullptr, &p, &r);
        gLog.tracked.push_back({r, p});
      }
      return noErr;
    }
    case kEventControlHit: {
      ControlPartCode part = 0;
      GetEventParameter(e, kEventParamControlPart, typeControlPartCode, nullptr, sizeof part,
                        nullptr, &part);
      gLog.trackerHits.push_back(part);
      // Unlike the box, the tracker reports the hit as handled, so nothing is passed on.
      return noErr;
    }
    default: return eventNotHandledErr;
  }
}

struct WindowTag {
  const char* name;
  bool quitOnOK;
};

// The window arrives as user data, because the event's direct object is the command record.
OSStatus CommandHandler(EventHandlerCallRef, EventRef e, void* userData) {
  HICommand command{};
  GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                    &command);
  auto* w = static_cast<WindowRef>(userData);
  // A window that has been disposed of has no port, so a command arriving for one would show up
  // with a question mark in front.
  gLog.commands.push_back(std::string(GetWindowPort(w) ? "" : "?") + Code(command.commandID));
  // Read while the command is being handled, so the log shows whether the control had already
  // changed its value by then.
  if (command.commandID == FOUR_CHAR_CODE("Chek"))
    gLog.commandValues.push_back(GetControl32BitValue(Find(w, "Chek", 1)));
  if (command.commandID == FOUR_CHAR_CODE("Medi"))
    gLog.commandValues.push_back(GetControl32BitValue(Find(w, "Medi", 1)));
  // Ends the modal loop if this window runs one. In tests without a loop the call is refused, and
  // its status is deliberately not looked at.
  if (command.commandID == kHICommandOK || command.commandID == kHICommandCancel)
    QuitAppModalLoopForWindow(w);
  return noErr;
}

// Logs the value as it stands during the call, which shows whether the slider moves before its
// action runs.
void SliderAction(ControlRef c, ControlPartCode part) {
  gLog.actions.push_back({part, GetControl32BitValue(c)});
}

const EventTypeSpec kProcess = {kEventClassCommand, kEventCommandProcess};

class ToolboxWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    tbtest::application();
    gLog = Log{};
    const EventTypeSpec boxEvents[] = {{kEventClassControl, kEventControlDraw},
                                       {kEventClassControl, kEventControlHitTest},
                                       {kEventClassControl, kEventControlHit}};
    // Has to come before the window is loaded: a nib that names an unregistered class fails with
    // errUnknownControl.
    ASSERT_EQ(RegisterToolboxObjectClass(CFSTR("com.brellik.quillane.toolboxtest.box"), nullptr, 3,
                                         boxEvents, BoxHandler, nullptr, &m_boxClass),
              noErr);
    const EventTypeSpec trackerEvents[] = {{kEventClassControl, kEventControlHitTest},
                                           {kEventClassControl, kEventControlTrack},
                                           {kEventClassControl, kEventControlHit}};
    ASSERT_EQ(RegisterToolboxObjectClass(CFSTR("com.brellik.quillane.toolboxtest.tracker"), nullptr,
                                         3, trackerEvents, TrackerHandler, nullptr,
                                         &m_trackerClass),
              noErr);
    OSStatus status = noErr;
    m_window = tbtest::loadWindow("test", "controls", &status);
    ASSERT_EQ(status, noErr);
    ASSERT_NE(m_window, nullptr);
    // Installed on the window, so handlers that a test adds here later are newer and see each
    // command first.
    InstallWindowEventHandler(m_window, CommandHandler, 1, &kProcess, m_window, nullptr);
    ShowWindow(m_window);
  }

  // The window goes first, since its controls belong to the two classes. These must then be
  // unregistered, because the next SetUp registers the same identifiers and would be refused.
  void TearDown() override {
    DisposeWindow(m_window);
    UnregisterToolboxObjectClass(m_boxClass);
    UnregisterToolboxObjectClass(m_trackerClass);
    tbtest::settle();
  }

  ToolboxObjectClassRef m_boxClass = nullptr;
  ToolboxObjectClassRef m_trackerClass = nullptr;
  WindowRef m_window = nullptr;
};

// Runs without the fixture, so it has to ask for the application itself.
TEST(ToolboxNib, FailuresGiveTheirCodes) {
  tbtest::application();
  struct Case {
    const char* nib;
    const char* window;
    OSStatus expected;
  };
  const Case cases[] = {
      {"absent", "controls", fnfErr},               // no such nib folder
      {"test", "absent", fnfErr},                   // no such window in it
      {"test", "unregistered", errUnknownControl},  // names a class nobody registered
      {"test", "broken", paramErr},                 // not a window description
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.nib) + "/" + c.window);
    // Starts as noErr, so the expected code can only come from the call.
    OSStatus status = noErr;
    EXPECT_EQ(tbtest::loadWindow(c.nib, c.window, &status), nullptr);
    EXPECT_EQ(status, c.expected);
  }
  CFBundleRef bundle = tbtest::testBundle();
  IBNibRef ref = nullptr;
  EXPECT_EQ(CreateNibReferenceWithCFBundle(bundle, nullptr, &ref), paramErr);
  EXPECT_EQ(CreateNibReferenceWithCFBundle(nullptr, CFSTR("test"), &ref), paramErr);
}

TEST_F(ToolboxWindow, NoDisplayNoWindow) {
  tbtest::setDriven(false);  // the offscreen platform without a harness counts as no display
  OSStatus status = noErr;
  EXPECT_EQ(tbtest::loadWindow("test", "second", &status), nullptr);
  EXPECT_EQ(status, appIsDaemon);
  // The same window loads once driving is back on, so the refusal above was about the display and
  // not about the nib.
  tbtest::setDriven(true);
  WindowRef w = tbtest::loadWindow("test", "second", &status);
  EXPECT_EQ(status, noErr);
  DisposeWindow(w);
}

TEST_F(ToolboxWindow, ControlsByIdentifierWithBoundsInWindowCoordinates) {
  struct Case {
    const char sig[5];
    SInt32 id;
    Rect bounds;  // top, left, bottom, right
  };
  const Case cases[] = {
      {"Butn", 1, {200, 230, 228, 310}}, {"Butn", 2, {200, 140, 228, 220}},
      {"Chek", 1, {10, 10, 30, 130}},    {"Sldr", 1, {40, 10, 60, 210}},
      {"Sldr", -1, {70, 10, 90, 210}},   {"Medi", 1, {100, 10, 124, 130}},
      {"Lgnd", 1, {100, 140, 120, 240}}, {"Box ", 1, {10, 220, 40, 260}},
      {"Trak", 1, {50, 220, 110, 310}},  {"Rect", 1, {130, 140, 170, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sig) + " " + std::to_string(c.id));
    ControlRef control = Find(m_window, c.sig, c.id);
    ASSERT_NE(control, nullptr);
    Rect r;
    GetControlBounds(control, &r);
    EXPECT_EQ(r.top, c.bounds.top);
    EXPECT_EQ(r.left, c.bounds.left);
    EXPECT_EQ(r.bottom, c.bounds.bottom);
    EXPECT_EQ(r.right, c.bounds.right);
    EXPECT_EQ(GetControlOwner(control), m_window);
  }
  // -1 is -1, not 65535; a missing identifier gives nil and the error.
  EXPECT_EQ(Find(m_window, "Sldr", 65535), nullptr);
  ControlID missing{FOUR_CHAR_CODE("Sldr"), 9};
  // Starts as a value that is not nil, so the check below proves that the failed call cleared it.
  ControlRef out = reinterpret_cast<ControlRef>(1);
  EXPECT_EQ(GetControlByID(m_window, &missing, &out), errUnknownControl);
  EXPECT_EQ(out, nullptr);
  UInt32 command = 0;
  GetControlCommandID(Find(m_window, "Butn", 1), &command);
  EXPECT_EQ(command, kHICommandOK);
}

TEST_F(ToolboxWindow, ValuesArePinnedIntoTheirRange) {
  struct Case {
    const char sig[5];
    SInt32 id;
    SInt32 set;
    SInt32 expected;
  };
  // Each row sets a value and names what must be read back: slider 1 cuts 150 to 100 and raises -3
  // to 0, while slider -1 keeps -50 because its range goes below zero. The pop-up counts from 1,
  // so 0 becomes 1.
  const Case cases[] = {
      {"Sldr", 1, 150, 100},
      {"Sldr", 1, -3, 0},
      {"Sldr", -1, -50, -50},
      {"Chek", 1, 1, 1},
      {"Chek", 1, 7, 1},
      {"Chek", 1, 0, 0},
      {"Medi", 1, 2, 2},
      {"Medi", 1, 9, 3},
      {"Medi", 1, 0, 1},
      {"Box ", 1, 0x00123456, 0x00123456},
      {"Box ", 1, 0x7FFFFFFF, 0x00FFFFFF},
      {"Box ", 1, -1, 0},
      {"Rect", 1, 42, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sig) + " <- " + std::to_string(c.set));
    ControlRef control = Find(m_window, c.sig, c.id);
    SetControl32BitValue(control, c.set);
    EXPECT_EQ(GetControl32BitValue(control), c.expected);
  }
  ControlRef box = Find(m_window, "Box ", 1);
  // Changing a limit moves the value too: 5000 falls to the new maximum of 1000. A minimum of 2000
  // then lies above that maximum, and the value follows the minimum.
  SetControl32BitValue(box, 5000);
  SetControl32BitMaximum(box, 1000);
  EXPECT_EQ(GetControl32BitValue(box), 1000);
  SetControl32BitMinimum(box, 2000);
  EXPECT_EQ(GetControl32BitValue(box), 2000);
  ControlRef slider = Find(m_window, "Sldr", 1);
  SetControl32BitMinimum(slider, 20);
  SetControl32BitMaximum(slider, 30);
  EXPECT_EQ(GetControl32BitMinimum(slider), 20);
  EXPECT_EQ(GetControl32BitMaximum(slider), 30);
  // Only the range is checked here, not the exact place of the value in it.
  EXPECT_GE(GetControl32BitValue(slider), 20);
  EXPECT_LE(GetControl32BitValue(slider), 30);
  EXPECT_EQ(GetControl32BitMaximum(Find(m_window, "Medi", 1)), 3);
}

TEST_F(ToolboxWindow, TextTagTakesMacRomanBytes) {
  ControlRef legend = Find(m_window, "Lgnd", 1);
  // An array and not a string literal, so there is no closing zero and sizeof gives the 7
  // characters. The "<b>" must come out as plain text and not as markup.
  const char cafe[] = {'c', 'a', 'f', char(0x8E), '<', 'b', '>'};  // 0x8E is e acute
  ASSERT_EQ(
      SetControlData(legend, kControlEntireControl, kControlStaticTextTextTag, sizeof cafe, cafe),
      noErr);
  EXPECT_EQ(tbtest::controlText(legend), QString::fromUtf8("caf\u00E9<b>"));
  char back[16] = {};
  Size size = 0;
  // The same 7 bytes come back, so the text is turned into Mac Roman again on the way out.
  EXPECT_EQ(GetControlData(legend, 0, kControlStaticTextTextTag, sizeof back, back, &size), noErr);
  EXPECT_EQ(std::string(back, std::size_t(size)), std::string(cafe, sizeof cafe));

  // A length of 0 empties the text, and the data pointer may then be null.
  EXPECT_EQ(SetControlData(legend, 0, kControlStaticTextTextTag, 0, nullptr), noErr);
  EXPECT_EQ(tbtest::controlText(legend), QString());
  // A tag this control does not know is reported even when no data comes with it.
  EXPECT_EQ(SetControlData(legend, 0, FOUR_CHAR_CODE("font"), 0, nullptr), errDataNotSupported);

  ControlRef edit = Find(m_window, "Edit", 1);
  SetControlData(edit, 0, kControlEditTextTextTag, 3, "abc");
  EXPECT_EQ(tbtest::controlText(edit), QString("abc"));
}

TEST_F(ToolboxWindow, CustomControlDrawsIntoThePortOnValueChange) {
  ControlRef box = Find(m_window, "Box ", 1);
  const Point mid = Center(box);
  // Forgets the draws made while the window was loaded and shown.
  gLog.drawHilites.clear();
  SetControl32BitValue(box, 0x00FF0000);
  // The draw has already happened when the setter returns; no event has to be processed in
  // between. The 0 says that no part was highlighted.
  EXPECT_EQ(gLog.drawHilites, std::vector<ControlPartCode>{0});
  EXPECT_EQ(tbtest::portPixel(m_window, mid.h, mid.v), 0xFF0000u);
  SetControl32BitValue(box, 0x00FF0000);  // unchanged: no redraw
  EXPECT_EQ(gLog.drawHilites.size(), 1u);
  SetControl32BitValue(box, 0x000000FF);
  EXPECT_EQ(gLog.drawHilites.size(), 2u);
  EXPECT_EQ(tbtest::portPixel(m_window, mid.h, mid.v), 0x0000FFu);
  // An explicit draw is carried out even though the value is unchanged.
  Draw1Control(box);
  EXPECT_EQ(gLog.drawHilites.size(), 3u);
  // The window shows what was drawn.
  EXPECT_EQ(tbtest::shownPixel(m_window, mid.h, mid.v), 0x0000FFu);
  SetControl32BitValue(box, 0x0000FF00);
  // The window follows a change of value without a further draw call.
  EXPECT_EQ(tbtest::shownPixel(m_window, mid.h, mid.v), 0x00FF00u);
}

TEST_F(ToolboxWindow, HiddenControlsDoNotDrawAndLeaveTheBackground) {
  ControlRef box = Find(m_window, "Box ", 1);
  const Point mid = Center(box);
  SetControl32BitValue(box, 0x0000FF00);
  ASSERT_EQ(tbtest::portPixel(m_window, mid.h, mid.v), 0x00FF00u);
  // The colour expected where the box was. GetBackColor reads the current port, so the window's
  // port is set first.
  RGBColor back;
  SetPort(GetWindowPort(m_window));
  GetBackColor(&back);
  HideControl(box);
  EXPECT_FALSE(IsControlVisible(box));
  // Keeps the high byte of each 16-bit component and packs the three as 0xRRGGBB, the form
  // portPixel gives.
  EXPECT_EQ(tbtest::portPixel(m_window, mid.h, mid.v),
            unsigned((back.red >> 8) << 16 | (back.green >> 8) << 8 | (back.blue >> 8)));
  gLog.drawHilites.clear();
  Draw1Control(box);
  // The value is stored although nothing is drawn: once the box is shown again, it appears in this
  // red.
  SetControl32BitValue(box, 0x00FF0000);
  EXPECT_TRUE(gLog.drawHilites.empty());
  ShowControl(box);
  EXPECT_TRUE(IsControlVisible(box));
  // Showing the box draws it exactly once.
  EXPECT_EQ(gLog.drawHilites.size(), 1u);
  EXPECT_EQ(tbtest::portPixel(m_window, mid.h, mid.v), 0xFF0000u);
}

TEST_F(ToolboxWindow, HighlightStatesReachTheDrawEvent) {
  ControlRef box = Find(m_window, "Box ", 1);
  gLog.drawHilites.clear();
  DeactivateControl(box);
  EXPECT_FALSE(IsControlActive(box));
  ActivateControl(box);
  DisableControl(box);
  EnableControl(box);
  // One draw for each of the four calls: 255 is the inactive part, 254 the disabled part, and 0
  // the normal state after each.
  EXPECT_EQ(gLog.drawHilites, (std::vector<ControlPartCode>{255, 0, 254, 0}));

  // Another window in front makes this one inactive, and its controls with it.
  gLog.drawHilites.clear();
  WindowRef second = tbtest::loadWindow("test", "second");
  ASSERT_NE(second, nullptr);
  ShowWindow(second);
  EXPECT_TRUE(IsWindowActive(second));
  EXPECT_FALSE(IsWindowActive(m_window));
  EXPECT_EQ(GetControlHilite(box), kControlInactivePart);
  DisposeWindow(second);
  EXPECT_TRUE(IsWindowActive(m_window));
  EXPECT_EQ(GetControlHilite(box), kControlNoPart);
  // The draws of this window's box only (the second window's box draws too).
  std::vector<ControlPartCode> mine;
  // Skips entries up to the first 255, then takes the one that follows it. A log of 0, 255, 0, 0
  // is thus reduced to 255, 0; a further 255 would be added and fail the comparison.
  for (ControlPartCode h : gLog.drawHilites)
    if (h == 255 || mine.size() == 1) mine.push_back(h);
  EXPECT_EQ(mine, (std::vector<ControlPartCode>{255, 0}));
}

TEST_F(ToolboxWindow, ButtonCommandOnlyWhenReleasedOverIt) {
  const Point ok = Center(Find(m_window, "Butn", 1));
  // To the left of the button, which starts at 230, and above its top at 200.
  const Point outside = At(20, 180);
  tbtest::Script script;
  script.press(m_window, ok).drag(m_window, outside).release(m_window, outside);
  script.run();
  EXPECT_TRUE(gLog.commands.empty());

  tbtest::Script again;
  // Leaving the button does not end the press: coming back and releasing there counts, and counts
  // once.
  again.press(m_window, ok).drag(m_window, outside).drag(m_window, ok).release(m_window, ok);
  again.run();
  EXPECT_EQ(gLog.commands, std::vector<std::string>{"ok  "});
}

// Records the command it sees and passes it on, or takes it when it is OK.
struct Recorder {
  std::vector<std::string> seen;
  bool takeOK;
  static OSStatus handle(EventHandlerCallRef, EventRef e, void* data) {
    auto* r = static_cast<Recorder*>(data);
    HICommand c{};
    GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof c, nullptr, &c);
    r->seen.push_back(Code(c.commandID));
    // The casts give both branches the same type, as the two constants need not share one.
    return r->takeOK && c.commandID == kHICommandOK ? OSStatus(noErr)
                                                    : OSStatus(eventNotHandledErr);
  }
};

TEST_F(ToolboxWindow, CommandsTravelFromControlToWindowToApplication) {
  WindowRef second = tbtest::loadWindow("test", "second");
  ASSERT_NE(second, nullptr);
  // The window and the application would both take OK, so the lists below show which of them was
  // asked first. The control's recorder passes everything on.
  Recorder control{{}, false}, window{{}, true}, application{{}, true};
  EventHandlerRef appRef = nullptr;
  // The reference is kept because the application target outlives this test, and the recorder it
  // points to does not.
  InstallEventHandler(GetApplicationEventTarget(), Recorder::handle, 1, &kProcess, &application,
                      &appRef);
  InstallWindowEventHandler(second, Recorder::handle, 1, &kProcess, &window, nullptr);
  InstallControlEventHandler(Find(second, "Butn", 2), Recorder::handle, 1, &kProcess, &control,
                             nullptr);
  ShowWindow(second);
  tbtest::Script script;
  script.click(second, Center(Find(second, "Butn", 1)))
      .click(second, Center(Find(second, "Butn", 2)));
  script.run();
  RemoveEventHandler(appRef);
  DisposeWindow(second);
  // That recorder sits on button 2 alone, so it sees the cancel command and not the OK of button
  // 1.
  EXPECT_EQ(control.seen, std::vector<std::string>{"not!"});
  EXPECT_EQ(window.seen, (std::vector<std::string>{"ok  ", "not!"}));
  EXPECT_EQ(application.seen, std::vector<std::string>{"not!"});  // OK stopped at the window
}

TEST_F(ToolboxWindow, CheckBoxAndPopUpChangeTheirValueBeforeTheCommand) {
  ControlRef media = Find(m_window, "Medi", 1);
  // Starts at the first item, so that one press of the down key leads to 2.
  SetControl32BitValue(media, 1);
  tbtest::Script script;
  // Two clicks switch the check box on and off again. The key goes to the control with the focus,
  // so the pop-up is given it first.
  script.click(m_window, OnBox(Find(m_window, "Chek", 1)))
      .click(m_window, OnBox(Find(m_window, "Chek", 1)))
      .call([&] { tbtest::widgetOf(media)->setFocus(); })
      .key(m_window, Qt::Key_Down);
  script.run();
  EXPECT_EQ(gLog.commands, (std::vector<std::string>{"Chek", "Chek", "Medi"}));
  // On, off, then the second item: each command finds the new value already in place.
  EXPECT_EQ(gLog.commandValues, (std::vector<SInt32>{1, 0, 2}));
}

TEST_F(ToolboxWindow, SliderActionRunsLiveWhileTheThumbMoves) {
  ControlRef slider = Find(m_window, "Sldr", 1);
  SetControlAction(slider, NewControlActionUPP(SliderAction));
  SetControl32BitValue(slider, 20);
  EXPECT_TRUE(gLog.actions.empty());  // setting the value is no user action
  // Asked for after the value is set, because the thumb's place depends on it.
  const Point thumb = tbtest::sliderThumb(slider);
  // Filled from inside the script, between the two drags, where the test itself has no control.
  std::vector<SInt32> midway;
  tbtest::Script script;
  script.press(m_window, thumb)
      .drag(m_window, At(SInt16(thumb.h + 30), thumb.v))
      .call([&] { midway.push_back(GetControl32BitValue(slider)); })
      .drag(m_window, At(SInt16(thumb.h + 60), thumb.v))
      .release(m_window, At(SInt16(thumb.h + 60), thumb.v));
  script.run();
  ASSERT_GE(gLog.actions.size(), 2u);
  SInt32 previous = 20;
  // Each action must report the thumb and a value above the last one, starting from 20, so a
  // repeated or late value fails.
  for (const auto& [part, value] : gLog.actions) {
    EXPECT_EQ(part, kControlIndicatorPart);
    EXPECT_GT(value, previous);
    previous = value;
  }
  ASSERT_EQ(midway.size(), 1u);
  EXPECT_GT(midway[0], 20);  // already moved before the release
  // The last action already gave the final value; the release adds no further change.
  EXPECT_EQ(previous, GetControl32BitValue(slider));
}

TEST_F(ToolboxWindow, StandardTrackingHighlightsThePartAndCountsReleaseOverIt) {
  ControlRef box = Find(m_window, "Box ", 1);
  SetControl32BitValue(box, 0x00FFFFFF);
  const Point in = Center(box);
  // Level with the box but to the left of it, as the box starts at 220.
  const Point out = At(200, 20);
  std::vector<ControlPartCode> hilites;
  auto look = [&] { hilites.push_back(GetControlHilite(box)); };
  tbtest::Script script;
  script.press(m_window, in)
      .call(look)
      .drag(m_window, out)
      .call(look)
      .drag(m_window, in)
      .call(look)
      .release(m_window, in)
      .call(look);
  script.run();
  // Pressed, dragged out, dragged back, released: the highlight follows the mouse and is gone at
  // the end.
  EXPECT_EQ(hilites, (std::vector<ControlPartCode>{1, 0, 1, 0}));
  EXPECT_EQ(gLog.boxHits, std::vector<ControlPartCode>{1});
  EXPECT_EQ(gLog.commands, std::vector<std::string>{"Box!"});
  // The highlighted state was drawn.
  EXPECT_NE(std::find(gLog.drawHilites.begin(), gLog.drawHilites.end(), 1), gLog.drawHilites.end());

  tbtest::Script outside;
  // Pressed inside but released outside: neither a hit nor a command is added to those from the
  // first script.
  outside.press(m_window, in).drag(m_window, out).release(m_window, out);
  outside.run();
  EXPECT_EQ(gLog.boxHits.size(), 1u);
  EXPECT_EQ(gLog.commands.size(), 1u);
  EXPECT_EQ(GetControlHilite(box), kControlNoPart);
}

TEST_F(ToolboxWindow, HitTestPartDecidesWhetherTrackingStarts) {
  ControlRef tracker = Find(m_window, "Trak", 1);
  Rect b;
  GetControlBounds(tracker, &b);
  // At h = 305, right of the middle at 265, where TrackerHandler answers part 0.
  const Point rightHalf = At(SInt16(b.right - 5), SInt16(b.top + 5));
  tbtest::Script script;
  script.click(m_window, rightHalf);
  script.run();
  // Part 0 means nothing was hit, so the control is not even asked to track.
  EXPECT_EQ(gLog.trackerTracks, 0);
  EXPECT_TRUE(gLog.trackerHits.empty());

  const Point leftHalf = At(SInt16(b.left + 5), SInt16(b.top + 5));
  tbtest::Script again;
  again.click(m_window, leftHalf);
  again.run();
  EXPECT_EQ(gLog.trackerTracks, 1);
  // The hit follows once the control's own tracking loop has returned.
  EXPECT_EQ(gLog.trackerHits, std::vector<ControlPartCode>{1});
}

TEST_F(ToolboxWindow, TrackMouseLocationGivesDragsAndUpWithTheModifiersOfThePress) {
  ControlRef tracker = Find(m_window, "Trak", 1);
  Rect b;
  GetControlBounds(tracker, &b);
  const Point down = At(SInt16(b.left + 10), SInt16(b.top + 10));
  tbtest::Script script;
  // Shift is lifted halfway through, so the modifiers of the press and those held later differ.
  script.press(m_window, down, shiftKey | optionKey)
      .drag(m_window, At(SInt16(b.left + 20), SInt16(b.top + 15)))
      .keyUp(m_window, Qt::Key_Shift)
      .drag(m_window, At(5, 230))  // outside the control and below it: still reported
      .release(m_window, At(5, 230));
  script.run();
  EXPECT_EQ(gLog.trackStart.h, down.h);
  EXPECT_EQ(gLog.trackStart.v, down.v);
  // Still both keys, because the track event carries the modifiers of the press.
  EXPECT_EQ(gLog.trackModifiers, UInt32(shiftKey | optionKey));
  // Drag, key change, drag and release. The press is not among them, as it is what started the
  // tracking.
  ASSERT_EQ(gLog.tracked.size(), 4u);
  EXPECT_EQ(gLog.tracked[0].first, kMouseTrackingMouseDragged);
  EXPECT_EQ(gLog.tracked[0].second.h, b.left + 20);
  EXPECT_EQ(gLog.tracked[0].second.v, b.top + 15);
  EXPECT_EQ(gLog.tracked[1].first, kMouseTrackingKeyModifiersChanged);
  EXPECT_EQ(gLog.tracked[2].first, kMouseTrackingMouseDragged);
  EXPECT_EQ(gLog.tracked[2].second.h, 5);
  EXPECT_EQ(gLog.tracked[2].second.v, 230);
  EXPECT_EQ(gLog.tracked[3].first, kMouseTrackingMouseUp);
  EXPECT_EQ(gLog.trackerHits, std::vector<ControlPartCode>{1});
}

TEST_F(ToolboxWindow, TrackingOutsideAWindowEndsAtOnce) {
  Point p{1, 1};
  // Starts as 0, so the mouse-up below must have been set by the call.
  MouseTrackingResult r = 0;
  GWorldPtr offscreen = nullptr;
  Rect bounds{0, 0, 4, 4};
  ASSERT_EQ(NewGWorld(&offscreen, 32, &bounds, nullptr, nullptr, 0), noErr);
  // An offscreen world belongs to no window and gets no mouse. The result is set despite the
  // error, because loops such as the one in TrackerHandler look only at the result.
  EXPECT_NE(TrackMouseLocation(offscreen, &p, &r), noErr);
  EXPECT_EQ(r, kMouseTrackingMouseUp);  // a tracking loop over it ends
  DisposeGWorld(offscreen);
}

TEST_F(ToolboxWindow, ReturnAndEscapePressTheDefaultAndCancelButtons) {
  tbtest::Script script;
  script.key(m_window, Qt::Key_Return).key(m_window, Qt::Key_Escape);
  script.run();
  EXPECT_EQ(gLog.commands, (std::vector<std::string>{"ok  ", "not!"}));
}

TEST_F(ToolboxWindow, CloseBoxActsAsCancel) {
  tbtest::closeBox(m_window);
  EXPECT_EQ(gLog.commands, std::vector<std::string>{"not!"});
  // The close box only sends the command; the window stays until somebody disposes of it.
  EXPECT_TRUE(IsWindowVisible(m_window));
}

// Opens the window "second" modally on the check box's command, inside the click.
OSStatus OpenSecond(EventHandlerCallRef, EventRef e, void*) {
  HICommand c{};
  GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof c, nullptr, &c);
  // Other commands are passed on, so OK still reaches the window's older CommandHandler.
  if (c.commandID != FOUR_CHAR_CODE("Chek")) return eventNotHandledErr;
  WindowRef second = tbtest::loadWindow("test", "second");
  InstallWindowEventHandler(second, CommandHandler, 1, &kProcess, second, nullptr);
  ShowWindow(second);
  // Returns only when the second window's own handler quits the loop. Until then the click that
  // led here is still being handled.
  RunAppModalLoopForWindow(second);
  DisposeWindow(second);
  gLog.commands.push_back("second closed");
  // Takes the command, so CommandHandler never logs a "Chek" for it.
  return noErr;
}

TEST_F(ToolboxWindow, ModalLoopsNestAndOnlyTheInnermostWindowTakesInput) {
  InstallWindowEventHandler(m_window, OpenSecond, 1, &kProcess, nullptr, nullptr);
  const Point ok = Center(Find(m_window, "Butn", 1));
  // A fixed point, because the second window does not exist yet and its button cannot be looked
  // up. The script names that window by its title in the nib for the same reason.
  const Point secondOK = At(150, 74);
  bool outerActiveMeanwhile = true;
  tbtest::Script script;
  script
      .click(m_window, OnBox(Find(m_window, "Chek", 1)))  // opens "second" inside the click
      .call([&] { outerActiveMeanwhile = IsWindowActive(m_window); })
      .click(m_window, ok)        // refused: "second" is modal
      .click("second", secondOK)  // ends the loop of "second"
      .click(m_window, ok);       // ends ours
  // Started and not run: the modal loop on the next line is what takes the queued input.
  script.start();
  EXPECT_EQ(RunAppModalLoopForWindow(m_window), noErr);
  EXPECT_TRUE(script.finished());
  EXPECT_FALSE(outerActiveMeanwhile);
  // The first "ok" comes from the second window, the last one from ours. The refused click in
  // between would have made a fourth entry.
  EXPECT_EQ(gLog.commands, (std::vector<std::string>{"ok  ", "second closed", "ok  "}));
  EXPECT_TRUE(IsWindowActive(m_window));
}

TEST_F(ToolboxWindow, QuitBeforeRunIsRefusedAndStaleWindowsAreIgnored) {
  // No loop is running for this window yet, so there is nothing to quit.
  EXPECT_EQ(QuitAppModalLoopForWindow(m_window), windowWrongStateErr);
  WindowRef second = tbtest::loadWindow("test", "second");
  DisposeWindow(second);
  // From here on the reference is stale on purpose: the calls must notice this and answer with nil
  // or an error.
  EXPECT_EQ(GetWindowPort(second), nullptr);
  EXPECT_EQ(RunAppModalLoopForWindow(second), errInvalidWindowRef);
  EXPECT_EQ(GetWindowEventTarget(second), nullptr);
  DisposeWindow(second);  // twice: nothing happens
}

// Disposes of its window from inside the click that sent the command.
OSStatus DisposeOnOK(EventHandlerCallRef, EventRef e, void* userData) {
  HICommand c{};
  GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof c, nullptr, &c);
  if (c.commandID != kHICommandOK) return eventNotHandledErr;
  // The window goes while its own command is still being delivered, so the code that sent the
  // click must not touch it afterwards.
  DisposeWindow(static_cast<WindowRef>(userData));
  gLog.commands.push_back("disposed");
  return noErr;
}

TEST_F(ToolboxWindow, AWindowCanBeDisposedOfFromItsOwnCommand) {
  WindowRef second = tbtest::loadWindow("test", "second");
  InstallWindowEventHandler(second, DisposeOnOK, 1, &kProcess, second, nullptr);
  ShowWindow(second);
  tbtest::Script script;
  // A fixed point on the window's OK button, the same one the modal test uses.
  script.click(second, At(150, 74));
  script.run();
  // Lets pending work finish before the checks, so anything left over from the disposed window has
  // had its turn.
  tbtest::settle();
  EXPECT_EQ(gLog.commands, std::vector<std::string>{"disposed"});
  EXPECT_EQ(GetWindowPort(second), nullptr);
  // The fixture's window is in front again once the second one is gone.
  EXPECT_TRUE(IsWindowActive(m_window));
}

}  // namespace
