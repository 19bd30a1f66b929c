// The colour box, driven through the toolbox: picks, cancels, drawing and hit tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>

#include "plugin/dialog/ControlsWindow.h"

namespace {

using controlstest::CommandLog;
using controlstest::ControlsWindow;

constexpr UInt32 kCol1 = FOUR_CHAR_CODE("Col1");

Point Inside(const Rect& r) { return Point{SInt16(r.top + 5), SInt16(r.left + 5)}; }

using ColorBox = ControlsWindow;

TEST_F(ColorBox, PickedColourBecomesTheValueBeforeTheCommand) {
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
    log.seen.clear();
    QString title;
    tbtest::Script script;
    script.click(m_window, Inside(m_colorBounds))
        .call([&] {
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
  ASSERT_EQ(log.seen.size(), 1u);
  EXPECT_EQ(log.seen[0].first, kCol1);
}

TEST_F(ColorBox, ReleasedOutsideIsNoClick) {
  CommandLog log;
  log.Install(m_window, m_color);
  SetControl32BitValue(m_color, 0x00A0B0C0);
  tbtest::Script script;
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
  const unsigned outside = Pixel(b.right, b.bottom);
  for (const auto& c : cases) {
    SetControl32BitValue(m_color, c.value);  // a value change redraws
    EXPECT_TRUE(AllOf(inner, c.shown)) << std::hex << c.value;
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
  DisableControl(m_color);
  EXPECT_TRUE(AllOf(m_colorBounds, controlstest::Rgb(ground)));
  EnableControl(m_color);
  EXPECT_EQ(Pixel(m_colorBounds.left + 5, m_colorBounds.top + 5), 0x123456u);

  Cover();
  Mark(m_colorBounds, 0xFF00FF);
  Draw1Control(m_color);
  EXPECT_TRUE(AllOf(m_colorBounds, controlstest::Rgb(ground)));
}

TEST_F(ColorBox, HitTestIsTheBoundsWithoutBottomAndRightEdges) {
  const Rect b = m_colorBounds;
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
