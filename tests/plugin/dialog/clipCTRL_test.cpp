// The frame view, driven through the toolbox: drawing, redraw requests, and whole drags.
#include <gtest/gtest.h>

#include <QString>

#include <vector>

#include "core/relrects.h"
#include "plugin/dialog/ControlsWindow.h"

namespace {

using controlstest::ControlsWindow;
using controlstest::kFill;
using controlstest::SourceColor;

constexpr unsigned kBlack = 0x000000, kWhite = 0xFFFFFF, kGreen = 0x00FF00;

// Takes h before v, the reverse of the order in which Point stores them.
Point P(SInt16 h, SInt16 v) { return Point{v, h}; }
Rect R(SInt16 top, SInt16 left, SInt16 bottom, SInt16 right) {
  return Rect{top, left, bottom, right};
}

// The view is at (10, 10, 50, 70); the edited rectangle starts at (20, 25, 40, 55), so its
// corners are h 25 / 55 and v 20 / 40.
class FrameView : public ControlsWindow {
 protected:
  // Takes window coordinates, like Pixel, and subtracts the view's origin of (10, 10) to find the
  // same spot in the preview's own pixels.
  unsigned Preview(int h, int v) const {
    return controlstest::GWorldPixel(gConfigWorkSpace.theFXClip, h - 10, v - 10);
  }
  ::testing::AssertionResult RectIs(const Rect& want) const {
    // Compares the stored fractions with those of the wanted rectangle, not the two pixel
    // rectangles. Converting back cuts toward zero and can lose a pixel, so Rel2Rect serves only
    // for the failure message, which therefore says "about".
    const relRect got = m_config.startRel;
    const relRect expect = Rect2Rel(want, m_clipBounds);
    if (got.left == expect.left && got.right == expect.right && got.top == expect.top &&
        got.bottom == expect.bottom)
      return ::testing::AssertionSuccess();
    const Rect r = Rel2Rect(got, m_clipBounds);
    return ::testing::AssertionFailure() << "rectangle is about (" << r.top << ", " << r.left
                                         << ", " << r.bottom << ", " << r.right << ")";
  }
};

// A handle covers twelve pixels each way, from 6 before its corner to 5 after it. For the corner
// at h 25 the rings cross at 19, 20, 21 and again at 28, 29, 30. The outline lies inside the
// rectangle, so the right edge at 55 is drawn at h 54 and the bottom edge at 40 at v 39.
TEST_F(FrameView, DrawsPreviewOutlineHandlesAndBorder) {
  m_config.frameStartColor = RGBColor{0, 0xFFFF, 0};
  const unsigned outsideBefore = Pixel(75, 30);
  Draw1Control(m_clip);
  const struct {
    SInt16 h, v;
    unsigned want;
    const char* what;
  } cases[] = {
      {40, 20, kGreen, "top edge"},
      {25, 30, kGreen, "left edge"},
      {40, 39, kGreen, "bottom edge"},
      {54, 30, kGreen, "right edge"},
      {40, 30, SourceColor(30, 20), "inside"},
      {40, 19, kFill, "above"},
      {56, 30, kFill, "right of it"},
      {40, 40, kFill, "below"},
      // Rings of the top-left handle, also where they cross the outline.
      {25, 14, kBlack, "outer ring"},
      {25, 15, kWhite, "middle ring"},
      {25, 16, kBlack, "inner ring"},
      {25, 17, kFill, "in the rings"},
      {19, 20, kBlack, "outer ring"},
      {20, 20, kWhite, "middle ring"},
      {21, 20, kBlack, "inner ring"},
      {22, 20, kFill, "in the rings"},
      {30, 20, kBlack, "outer ring on the edge"},
      {29, 20, kWhite, "middle ring on the edge"},
      {28, 20, kBlack, "inner ring on the edge"},
      {26, 21, SourceColor(16, 11), "in the rings"},
      // The bottom-right handle.
      {55, 45, kBlack, "outer ring"},
      {55, 44, kWhite, "middle ring"},
      {55, 43, kBlack, "inner ring"},
      {60, 40, kBlack, "outer ring"},
      {59, 40, kWhite, "middle ring"},
      {58, 40, kBlack, "inner ring"},
      // The border over the preview's outermost pixels.
      {10, 30, kBlack, "border"},
      {69, 30, kBlack, "border"},
      {40, 10, kBlack, "border"},
      {40, 49, kBlack, "border"},
      {11, 30, kFill, "inside the border"},
      {68, 30, kFill, "inside the border"},
      {75, 30, outsideBefore, "outside the view"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Pixel(c.h, c.v), c.want) << c.what << " at h " << c.h << " v " << c.v;
}

TEST_F(FrameView, RectanglePartlyOutsideIsCutAtTheView) {
  m_config.startRel = relRect{0.5, 1.5, -0.5, 0.5};  // (-10, 40, 30, 100) in the window
  // SetUp rendered the preview for the old rectangle, so it has to be rendered again before the
  // view is drawn.
  CallPixelEffect(gConfigWorkSpace.sourceClip, gConfigWorkSpace.theFXClip);
  Rect right = R(0, 70, 50, 140);
  Rect above = R(0, 0, 10, 140);
  // Holds the strips right of and above the view, where the rectangle's uncut outline would land.
  // The later loop must visit the pixels in this same order, because i is the only link between a
  // pixel and its saved colour.
  std::vector<unsigned> before;
  for (const Rect& r : {right, above})
    for (int v = r.top; v < r.bottom; ++v)
      for (int h = r.left; h < r.right; ++h) before.push_back(Pixel(h, v));
  Draw1Control(m_clip);
  std::size_t i = 0;
  for (const Rect& r : {right, above})
    for (int v = r.top; v < r.bottom; ++v)
      for (int h = r.left; h < r.right; ++h, ++i)
        ASSERT_EQ(Pixel(h, v), before[i]) << "drawn outside the view at h " << h << " v " << v;
  EXPECT_EQ(Pixel(40, 12), 0xFF0000u);  // the left edge, in the default red
  EXPECT_EQ(Pixel(60, 29), 0xFF0000u);  // the bottom edge
  EXPECT_EQ(Pixel(40, 24), kBlack);     // the bottom-left handle's outer ring
  EXPECT_EQ(Pixel(68, 29), 0xFF0000u);  // the bottom edge runs to the view's edge
  EXPECT_EQ(Pixel(69, 29), kBlack);     // where the border covers it
}

TEST_F(FrameView, WholePreviewIsScaledIntoTheView) {
  // The fixture's preview is released before it is replaced; TearDown then disposes of the
  // replacement through the same field.
  DisposeGWorld(gConfigWorkSpace.theFXClip);
  gConfigWorkSpace.theFXClip = controlstest::MakeSource(30, 20);
  // Moves the outline and handles to the bottom right corner, clear of the pixels compared below.
  m_config.startRel = relRect{0.9, 1.0, 0.9, 1.0};
  Draw1Control(m_clip);
  // The preview is half the view's size, so each of its pixels covers two by two in the window: h
  // 39, v 25 shows preview pixel (14, 7). The loops start at 11 because the border covers 10.
  for (int v = 11; v < 26; ++v)
    for (int h = 11; h < 40; ++h)
      ASSERT_EQ(Pixel(h, v), SourceColor((h - 10) / 2, (v - 10) / 2)) << "h " << h << " v " << v;
}

TEST_F(FrameView, InactiveAndDisabledDrawNothing) {
  // A colour the view does not draw itself, so one drawn pixel is enough to make AllOf fail.
  const unsigned mark = 0xFF00FF;
  Mark(m_clipBounds, mark);
  DisableControl(m_clip);
  EXPECT_EQ(GetControlHilite(m_clip), kControlDisabledPart);
  Draw1Control(m_clip);
  EXPECT_TRUE(AllOf(m_clipBounds, mark));
  EnableControl(m_clip);
  Draw1Control(m_clip);
  EXPECT_EQ(Pixel(40, 30), SourceColor(30, 20));

  Mark(m_clipBounds, mark);
  Cover();
  EXPECT_EQ(GetControlHilite(m_clip), kControlInactivePart);
  Draw1Control(m_clip);
  EXPECT_TRUE(AllOf(m_clipBounds, mark));
  DisposeWindow(m_cover);  // active again: drawn at once
  // TearDown disposes of m_cover when it is set, so it is cleared here to keep the window from
  // being disposed of twice.
  m_cover = nullptr;
  EXPECT_EQ(Pixel(40, 30), SourceColor(30, 20));
}

TEST_F(FrameView, DrawActivateAndOwnerChangeAllDraw) {
  for (EventKind kind :
       {kEventControlDraw, kEventControlActivate, kEventControlOwningWindowChanged}) {
    // Marked anew for each event, or the picture left by the previous one would pass for a fresh
    // draw.
    Mark(m_clipBounds, 0xFF00FF);
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassControl, kind, 0, 0, &e);
    ControlRef control = m_clip;
    SetEventParameter(e, kEventParamDirectObject, typeControlRef, sizeof control, &control);
    EXPECT_EQ(SendEventToEventTarget(e, GetControlEventTarget(m_clip)), noErr) << kind;
    ReleaseEvent(e);
    EXPECT_EQ(Pixel(40, 30), SourceColor(30, 20)) << kind;
  }
}

TEST_F(FrameView, ValueChangeRedraws) {
  // Going to 1 and then back to 0 makes the second call a real change of value. No draw is
  // requested here, so the redraw has to come from setting the value.
  for (SInt32 value : {1, 0}) {
    Mark(m_clipBounds, 0xFF00FF);
    SetControl32BitValue(m_clip, value);
    EXPECT_EQ(Pixel(40, 30), SourceColor(30, 20)) << "value " << value;
    EXPECT_EQ(Pixel(10, 30), kBlack) << "value " << value;
  }
}

// One scripted action between mouse-down and release. A Drag uses only where; KeyDown and KeyUp
// use only key.
struct Step {
  enum Kind { Drag, KeyDown, KeyUp } kind;
  Point where;
  int key;
};
Step D(SInt16 h, SInt16 v) { return Step{Step::Drag, P(h, v), 0}; }
Step Down(int key) { return Step{Step::KeyDown, P(0, 0), key}; }
Step Up(int key) { return Step{Step::KeyUp, P(0, 0), key}; }

// One whole drag in window coordinates. The modifiers go with both the press and the release, so
// keys let go in between are given as steps.
struct DragCase {
  const char* name;
  Point press;
  UInt32 modifiers;
  std::vector<Step> steps;
  Point release;
  Rect want;
};

// Mouse positions outside the view change nothing, and the next one inside counts the whole way
// from mouse-down. In the second case (80, 30) and (100, 45) are skipped, then (47, 34) lies (+7,
// +4) from the press at (40, 30), which moves the rectangle to (24, 32, 44, 62). A drag that ends
// outside keeps the result of its last step inside.
TEST_F(FrameView, Drags) {
  // Option moves the opposite corner the other way: (+5, +7) at the bottom right takes the top
  // left from (25, 20) to (20, 13). Shift keeps the 30 to 20 proportions, with the width leading:
  // a width of 35 gives a height of 23.3 and a bottom of 43. With both, the width is 40 and the
  // top 15, and a height of 26.7 puts the bottom at 42.
  const DragCase cases[] = {
      {"body over two steps", P(40, 30), 0, {D(50, 35), D(53, 33)}, P(53, 33), R(23, 38, 43, 68)},
      {"body out of the view and back catches up",
       P(40, 30),
       0,
       {D(45, 30), D(80, 30), D(100, 45), D(47, 34)},
       P(47, 34),
       R(24, 32, 44, 62)},
      {"corner is absolute from mouse-down",
       P(55, 40),
       0,
       {D(60, 45), D(58, 43)},
       P(58, 43),
       R(20, 25, 43, 58)},
      {"corner out of the view and back",
       P(55, 40),
       0,
       {D(75, 45), D(57, 41)},
       P(57, 41),
       R(20, 25, 41, 57)},
      {"corner drag ending outside keeps the last step inside",
       P(55, 40),
       0,
       {D(60, 45), D(75, 45), D(80, 60)},
       P(80, 60),
       R(20, 25, 45, 60)},
      {"body drag ending outside keeps the last step inside",
       P(40, 30),
       0,
       {D(45, 32), D(90, 32)},
       P(90, 32),
       R(22, 30, 42, 60)},
      {"corner past the opposite one flips",
       P(25, 20),
       0,
       {D(65, 45)},
       P(65, 45),
       R(40, 55, 45, 65)},
      {"release ends the drag where the last step left it",
       P(40, 30),
       0,
       {D(50, 35)},
       P(50, 35),
       R(25, 35, 45, 65)},
      {"a click away from the rectangle starts no drag",
       P(15, 15),
       0,
       {D(40, 30)},
       P(40, 30),
       R(20, 25, 40, 55)},
      {"Option at mouse-down holds after it is let go",
       P(55, 40),
       optionKey,
       {Up(Qt::Key_Alt), D(60, 47)},
       P(60, 47),
       R(13, 20, 47, 60)},
      {"Shift pressed during the drag does nothing",
       P(55, 40),
       0,
       {Down(Qt::Key_Shift), D(60, 47)},
       P(60, 47),
       R(20, 25, 47, 60)},
      {"Shift at mouse-down keeps the proportions",
       P(55, 40),
       shiftKey,
       {D(60, 47)},
       P(60, 47),
       R(20, 25, 43, 60)},
      {"Shift and Option at mouse-down, Shift let go",
       P(55, 40),
       shiftKey | optionKey,
       {Up(Qt::Key_Shift), D(60, 45)},
       P(60, 45),
       R(15, 20, 42, 60)},
  };
  const relRect start = m_config.startRel;
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left its own result in the configuration, so each case starts again from
    // the saved rectangle.
    m_config.startRel = start;
    tbtest::Script script;
    script.press(m_window, c.press, c.modifiers);
    for (const Step& s : c.steps) {
      if (s.kind == Step::Drag)
        script.drag(m_window, s.where);
      else if (s.kind == Step::KeyDown)
        script.keyDown(m_window, s.key);
      else
        script.keyUp(m_window, s.key);
    }
    script.release(m_window, c.release, c.modifiers);
    script.drag(m_window, P(65, 45));  // a move after the release belongs to no drag
    script.run();
    ASSERT_TRUE(script.finished());
    EXPECT_TRUE(RectIs(c.want));
  }
}

// The checks run inside the script, between a step and the release, so they see what the drag has
// done while it is still going on. Their results are gathered and judged once the script has
// ended.
TEST_F(FrameView, EveryStepIsStoredRenderedAndShownAtOnce) {
  std::vector<bool> checks;
  tbtest::Script script;
  script.press(m_window, P(40, 30))
      .drag(m_window, P(50, 35))
      .call([&] {
        // Moved by (+10, +5) to (25, 35, 45, 65): stored, rendered and on the view.
        checks.push_back(RectIs(R(25, 35, 45, 65)));
        checks.push_back(Preview(62, 30) == SourceColor(52, 20));  // newly inside
        checks.push_back(Preview(30, 30) == kFill);                // newly outside
        checks.push_back(Pixel(62, 30) == SourceColor(52, 20));
        // This pixel lies within the twelve-pixel box of the handle now at h 35, v 25, but the
        // rings do not reach the corners of that box, so the fill shows.
        checks.push_back(Pixel(30, 30) == kFill);
        // h 45 lies between the two top handles, which now cover 29 to 40 and 59 to 70, so the
        // plain outline is visible there.
        checks.push_back(Pixel(45, 25) == 0xFF0000u);  // the outline's new top edge
        checks.push_back(Pixel(10, 30) == kBlack);     // the border
      })
      .drag(m_window, P(52, 35))
      .call([&] { checks.push_back(RectIs(R(25, 37, 45, 67))); })
      .release(m_window, P(52, 35));
  script.run();
  ASSERT_TRUE(script.finished());
  // Comparing whole vectors lets a failure print every result, and the position of a false one
  // tells which check failed.
  const std::vector<bool> all(checks.size(), true);
  EXPECT_EQ(checks, all);
  // Seven checks come from the first call and one from the second. Without the count, calls that
  // did not run would leave two empty vectors, which compare equal.
  EXPECT_EQ(checks.size(), 8u);
}

// Parts 1 to 4 are the top left, top right, bottom left and bottom right handles, and 5 is the
// body. A handle is hit anywhere in its twelve-pixel box: around (10, 10) that reaches 15 but not
// 16, and around h 70 it begins at 64. The view cuts the boxes, so (5, 5) gives 0 although it lies
// in the first one. The view's right and bottom edges, 70 and 50, already count as outside.
TEST_F(FrameView, HitTestGivesHandleNumbersInsideTheViewOnly) {
  m_config.startRel = relRect{0.0, 1.0, 0.0, 1.0};  // the view itself: corners on its edges
  const struct {
    SInt16 h, v;
    ControlPartCode part;
  } cases[] = {
      {10, 10, 1}, {15, 15, 1}, {16, 16, 5}, {64, 10, 2}, {69, 49, 4}, {10, 44, 3},
      {40, 30, 5}, {5, 5, 0},   {70, 30, 0}, {40, 50, 0}, {75, 55, 0},  // outside: nothing
  };
  for (const auto& c : cases)
    EXPECT_EQ(controlstest::HitTestPart(m_clip, P(c.h, c.v)), c.part) << c.h << ", " << c.v;
}

}  // namespace
