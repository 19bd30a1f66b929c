// The colour box, driven through the toolbox: picks, cancels, drawing and hit tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>

#include "plugin/dialog/ControlsWindow.h"

namespace {

using controlstest::CommandLog;
using controlstest::ControlsWindow;

// Drives a colour box by mouse and keyboard and checks its value, its command and its pixels. The
// colour is held in the control's 32-bit value as 0x00RRGGBB. Each Script is queued first and
// played by run(), and the CommandLog installed on the window records every command with the value
// the box had at that moment, which shows whether the value was stored first. The mouse and
// drawing tests use the window of the base fixture; the keyboard tests load a second one, where
// the box stands between two buttons in the Tab order.
constexpr UInt32 kCol1 = FOUR_CHAR_CODE("Col1");

// A Point takes the vertical coordinate first. Five pixels in from the top left corner is well
// clear of the one-pixel frame.
Point Inside(const Rect& r) { return Point{SInt16(r.top + 5), SInt16(r.left + 5)}; }

using ColorBox = ControlsWindow;

TEST_F(ColorBox, PickedColourBecomesTheValueBeforeTheCommand) {
  // Each channel keeps its high byte: 0x1212, 0x3434, 0x5656 give 0x12, 0x34, 0x56. That holds for
  // both widenings, since 0x12 x 257 is 0x1212 and 0x12 x 256 is 0x1200.
  const struct {
    SInt32 before;
    RGBColor picked;
    SInt32 want;
  } cases[] = {
      // The picker chooses 8 bits a channel, widened x 257; the box keeps the high bytes.
      {0x00000000, RGBColor{0x1212, 0x3434, 0x5656}, 0x00123456},
      {0x00000000, RGBColor{0xFFFF, 0xFFFF, 0xFFFF}, 0x00FFFFFF},
      {0x7F0000FF, RGBColor{0x8080, 0x0101, 0xFFFF}, 0x008001FF},  // bits 24-31 come back 0
      // The picker starts from the value widened x 256; accepted unchanged, nothing drifts.
      {0x00FFFFFF, RGBColor{0xFF00, 0xFF00, 0xFF00}, 0x00FFFFFF},
      {0x00123456, RGBColor{0x1200, 0x3400, 0x5600}, 0x00123456},
  };
  CommandLog log;
  log.Install(m_window, m_color);
  for (const auto& c : cases) {
    SetControl32BitValue(m_color, c.before);
    // One log serves all the cases, so it is emptied here for the check that exactly one command
    // came.
    log.seen.clear();
    QString title;
    tbtest::Script script;
    script.click(m_window, Inside(m_colorBounds))
        .call([&] {
          // Runs while the picker is still open, before pickColor closes it. If no colour dialog
          // is up the cast gives null, the title stays empty and the comparison below fails.
          if (auto* d = qobject_cast<QColorDialog*>(QApplication::activeModalWidget()))
            title = d->windowTitle();
        })
        .pickColor(c.picked);
    script.run();
    ASSERT_TRUE(script.finished());
    EXPECT_EQ(title, "Please choose color:");
    EXPECT_EQ(GetControl32BitValue(m_color), c.want) << std::hex << c.want;
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].first, kCol1);
    EXPECT_EQ(log.seen[0].second, c.want);  // stored before the command arrived
  }
}

TEST_F(ColorBox, CancelKeepsTheValueAndTheCommandStillFollows) {
  CommandLog log;
  log.Install(m_window, m_color);
  SetControl32BitValue(m_color, 0x00A0B0C0);
  tbtest::Script script;
  script.click(m_window, Inside(m_colorBounds)).cancelColorPicker();
  script.run();
  ASSERT_TRUE(script.finished());
  EXPECT_EQ(GetControl32BitValue(m_color), 0x00A0B0C0);
  // The command arrives after a cancel too, so on its own it does not mean that the value changed.
  ASSERT_EQ(log.seen.size(), 1u);
  EXPECT_EQ(log.seen[0].first, kCol1);
}

TEST_F(ColorBox, ReleasedOutsideIsNoClick) {
  CommandLog log;
  log.Install(m_window, m_color);
  SetControl32BitValue(m_color, 0x00A0B0C0);
  tbtest::Script script;
  // The press lands on the box and only the release is outside, so it is the place of the release
  // that decides against a click.
  script.press(m_window, Inside(m_colorBounds))
      .drag(m_window, Point{60, 60})
      .release(m_window, Point{60, 60});
  script.run();
  ASSERT_TRUE(script.finished());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(GetControl32BitValue(m_color), 0x00A0B0C0);
  EXPECT_TRUE(log.seen.empty());
}

TEST_F(ColorBox, DrawsTheValueFramedInBlack) {
  const Rect b = m_colorBounds;
  const Rect inner = {SInt16(b.top + 1), SInt16(b.left + 1), SInt16(b.bottom - 1),
                      SInt16(b.right - 1)};
  const struct {
    SInt32 value;
    unsigned shown;
  } cases[] = {
      {0x00123456, 0x123456},
      {0x00FFFFFF, 0xFFFFFF},
      {0x7F0000FF, 0x0000FF},  // the top byte is not part of the colour
      {0x00000000, 0x000000},
  };
  // A Rect leaves out its right and bottom edges, so this pixel lies just beyond the box. It is
  // read before any case is drawn, to show later that no drawing spilled over.
  const unsigned outside = Pixel(b.right, b.bottom);
  for (const auto& c : cases) {
    SetControl32BitValue(m_color, c.value);  // a value change redraws
    EXPECT_TRUE(AllOf(inner, c.shown)) << std::hex << c.value;
    // The four one-pixel strips of the frame: top, bottom, left and right.
    for (const Rect& edge : {Rect{b.top, b.left, SInt16(b.top + 1), b.right},
                             Rect{SInt16(b.bottom - 1), b.left, b.bottom, b.right},
                             Rect{b.top, b.left, b.bottom, SInt16(b.left + 1)},
                             Rect{b.top, SInt16(b.right - 1), b.bottom, b.right}})
      EXPECT_TRUE(AllOf(edge, 0x000000)) << std::hex << c.value;
    EXPECT_EQ(Pixel(b.right, b.bottom), outside);
  }
}

TEST_F(ColorBox, InactiveOrDisabledShowsOnlyTheErasedGround) {
  SetControl32BitValue(m_color, 0x00123456);
  RGBColor ground;
  SetPort(GetWindowPort(m_window));
  GetBackColor(&ground);
  // No draw call follows here or after EnableControl: the change of state has to redraw the box by
  // itself.
  DisableControl(m_color);
  EXPECT_TRUE(AllOf(m_colorBounds, controlstest::Rgb(ground)));
  EnableControl(m_color);
  EXPECT_EQ(Pixel(m_colorBounds.left + 5, m_colorBounds.top + 5), 0x123456u);

  Cover();
  // The box is painted over first, so that finding the ground colour afterwards proves that
  // Draw1Control erased it and did not merely leave it alone.
  Mark(m_colorBounds, 0xFF00FF);
  Draw1Control(m_color);
  EXPECT_TRUE(AllOf(m_colorBounds, controlstest::Rgb(ground)));
}

TEST_F(ColorBox, HitTestIsTheBoundsWithoutBottomAndRightEdges) {
  const Rect b = m_colorBounds;
  // The last pixel inside, at right - 1 and bottom - 1, is still part 1, while right or bottom
  // itself already gives 0.
  const struct {
    SInt16 h, v;
    ControlPartCode part;
  } cases[] = {
      {b.left, b.top, 1},
      {SInt16(b.right - 1), SInt16(b.bottom - 1), 1},
      {b.right, b.top, 0},
      {b.left, b.bottom, 0},
      {SInt16(b.left - 1), b.top, 0},
      {b.left, SInt16(b.top - 1), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(controlstest::HitTestPart(m_color, Point{c.v, c.h}), c.part) << c.h << ", " << c.v;
}

}  // namespace

namespace {

using controlstest::CommandLog;
using controlstest::ControlsWindow;

constexpr UInt32 kColour = FOUR_CHAR_CODE("Col1");
constexpr UInt32 kOK = FOUR_CHAR_CODE("ok  ");

// A window of a button, a colour box and a default OK button, in that Tab order.
class ColorBoxKeys : public ControlsWindow {
 protected:
  void SetUp() override {
    ControlsWindow::SetUp();
    OSStatus status = noErr;
    // This window comes in addition to the one the base fixture made, so the inherited members
    // still refer to the other window and its controls.
    m_keys = tbtest::loadWindow("controls", "keys", &status, controlstest::ControlsBundle());
    ASSERT_NE(m_keys, nullptr) << "status " << status;
    m_box = SimpleGetControlByID(m_keys, FOUR_CHAR_CODE("Colr"), 1);
    ASSERT_TRUE(m_box);
    GetControlBounds(m_box, &m_boxBounds);
    SelectWindow(m_keys);
    ShowWindow(m_keys);
    m_log.Install(m_keys, m_box);
    SetControl32BitValue(m_box, 0x00A0B0C0);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, and m_keys may then still be null.
    if (m_keys) DisposeWindow(m_keys);
    ControlsWindow::TearDown();
  }

  // Gives the keyboard focus to the first button, as a person's first click there would.
  void FocusFirst() {
    // The button is found by its object name among the widgets of the window that holds the box.
    SelectWindow(m_keys);
    for (QWidget* w : tbtest::widgetOf(m_box)->window()->findChildren<QWidget*>())
      if (w->objectName() == "before") w->setFocus(Qt::MouseFocusReason);
  }

  // Gives null when no control has the focus.
  ControlRef Focused() const {
    ControlRef focused = nullptr;
    EXPECT_EQ(GetKeyboardFocus(m_keys, &focused), noErr);
    return focused;
  }

  // Keeps the order and the repeats but drops the values, so one comparison with a list proves
  // that no further command was sent.
  std::vector<UInt32> Commands() const {
    std::vector<UInt32> ids;
    for (const auto& seen : m_log.seen) ids.push_back(seen.first);
    return ids;
  }

  WindowRef m_keys = nullptr;
  ControlRef m_box = nullptr;
  Rect m_boxBounds{};
  CommandLog m_log;
};

TEST_F(ColorBoxKeys, TabReachesTheBoxAndSpaceReturnOrEnterOpenThePicker) {
  const struct {
    const char* name;
    int key;
    RGBColor picked;
    SInt32 want;
  } cases[] = {
      {"Space", Qt::Key_Space, RGBColor{0x1212, 0x3434, 0x5656}, 0x00123456},
      {"Return", Qt::Key_Return, RGBColor{0xFFFF, 0x0000, 0x8080}, 0x00FF0080},
      {"Enter", Qt::Key_Enter, RGBColor{0x0101, 0x0202, 0x0303}, 0x00010203},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left the focus on the box, so it is put back on the button for Tab to reach
    // the box again.
    FocusFirst();
    m_log.seen.clear();
    // Read during the script, between the Tab and the key that opens the picker, because the
    // picker takes the focus for a while.
    ControlRef focusedAfterTab = nullptr;
    tbtest::Script script;
    script.key(m_keys, Qt::Key_Tab)
        .call([&] { focusedAfterTab = Focused(); })
        .key(m_keys, c.key)
        .pickColor(c.picked);
    script.run();
    ASSERT_TRUE(script.finished());
    EXPECT_EQ(focusedAfterTab, m_box);
    EXPECT_EQ(GetControl32BitValue(m_box), c.want) << std::hex << c.want;
    // The box's command, with the value already stored; Return did not press OK.
    ASSERT_EQ(m_log.seen.size(), 1u);
    EXPECT_EQ(m_log.seen[0].first, kColour);
    EXPECT_EQ(m_log.seen[0].second, c.want);
    QWidget* box = tbtest::widgetOf(m_box);
    EXPECT_EQ(box->window()->focusWidget(), box) << "the focus comes back to the box";
  }
}

TEST_F(ColorBoxKeys, CancelledFromTheKeyboardTheValueStaysAndTheCommandFollows) {
  FocusFirst();
  tbtest::Script script;
  script.key(m_keys, Qt::Key_Tab).key(m_keys, Qt::Key_Space).cancelColorPicker();
  script.run();
  ASSERT_TRUE(script.finished());
  EXPECT_EQ(GetControl32BitValue(m_box), 0x00A0B0C0);
  // A single entry also shows that Space on the box did not press the OK button.
  EXPECT_EQ(Commands(), std::vector<UInt32>{kColour});
}

TEST_F(ColorBoxKeys, OtherKeysAndOtherFocusLeaveTheBoxAlone) {
  FocusFirst();
  tbtest::Script script;
  // On the box: a letter and Ctrl+Space do nothing; Shift+Tab goes back to the button, where
  // Return presses the default button and no picker opens.
  script.key(m_keys, Qt::Key_Tab)
      .key(m_keys, 'A')
      .key(m_keys, Qt::Key_Space, cmdKey)
      .call([&] { EXPECT_EQ(QApplication::activeModalWidget(), nullptr); })
      .key(m_keys, Qt::Key_Backtab, shiftKey)
      .call([&] {
        // If no widget has the focus the name compared is empty, so the check fails without a null
        // being followed.
        QWidget* w = tbtest::widgetOf(Focused());
        EXPECT_EQ(w ? w->objectName() : QString(), "before");
      })
      .key(m_keys, Qt::Key_Return);
  script.run();
  ASSERT_TRUE(script.finished());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(GetControl32BitValue(m_box), 0x00A0B0C0);
  // The only command is the one from the last Return, so the letter and Ctrl+Space sent none.
  EXPECT_EQ(Commands(), std::vector<UInt32>{kOK});
}

TEST_F(ColorBoxKeys, TheFocusRingShowsOnTheScreenOnlyWhileTheBoxHasTheFocus) {
  const Rect b = m_boxBounds;
  const int h = b.left + 3, v = b.top + 3;  // on the ring, inside the black frame
  const unsigned colour = 0xA0B0C0;
  // With the focus on the button the pixel shows the plain colour, which is the state to compare
  // the ring with.
  FocusFirst();
  EXPECT_EQ(tbtest::shownPixel(m_keys, h, v), colour);
  tbtest::Script script;
  unsigned focused = 0, port = 0;
  script.key(m_keys, Qt::Key_Tab).call([&] {
    // The same pixel is read twice while the box has the focus: as the screen shows it, with the
    // ring, and as the port holds it, without.
    focused = tbtest::shownPixel(m_keys, h, v);
    port = tbtest::portPixel(m_keys, h, v);
  });
  // This second Tab moves the focus on from the box, so the checks after the script see it without
  // its ring.
  script.key(m_keys, Qt::Key_Tab);
  script.run();
  ASSERT_TRUE(script.finished());
  EXPECT_NE(focused, colour);
  EXPECT_EQ(port, colour) << "the ring is not drawn into the port";
  EXPECT_EQ(tbtest::shownPixel(m_keys, h, v), colour);
  EXPECT_EQ(tbtest::shownPixel(m_keys, b.left + 10, b.top + 10), colour);
}

TEST_F(ColorBoxKeys, ADisabledBoxIsSkipped) {
  DisableControl(m_box);
  FocusFirst();
  tbtest::Script script;
  // Were the box not skipped, this Space would open the picker.
  script.key(m_keys, Qt::Key_Tab).key(m_keys, Qt::Key_Space);
  script.run();
  ASSERT_TRUE(script.finished());
  EXPECT_NE(Focused(), m_box);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(Commands(), std::vector<UInt32>{kOK}) << "Tab went on to OK, which Space pressed";
}

}  // namespace
