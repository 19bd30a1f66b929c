// The picture control, driven through the toolbox: the empty box, a fitted image, the
// inverted highlight while pressed, inactive and disabled states, hit tests.
#include <gtest/gtest.h>

#include <vector>

#include "plugin/dialog/ControlsWindow.h"
#include "render/CGglue.h"

namespace {

using controlstest::CommandLog;
using controlstest::ControlsWindow;

constexpr unsigned kBlack = 0x000000, kWhite = 0xFFFFFF, kBlue = 0x2080C0;

// The picture is a 30 x 30 box at (40, 90, 70, 120).
class PictureControl : public ControlsWindow {
 protected:
  void TearDown() override {
    if (m_picture) SetPictureControlImage(m_picture, nullptr);
    if (m_image) CGImageRelease(m_image);
    ControlsWindow::TearDown();
  }
  // A solid image, twice as wide as high.
  void AttachWideImage() {
    GWorldPtr gw = AllocateRectGWorld(Rect{0, 0, 20, 40});
    ClearGW(gw, RGBColor{0x2000, 0x8000, 0xC000});
    m_image = GWorld2CGImage(gw);
    DisposeGWorld(gw);
    SetPictureControlImage(m_picture, m_image);
  }
  // Column h = 105 of the box, top to bottom.
  std::vector<unsigned> Column() const {
    std::vector<unsigned> c;
    for (int v = m_pictureBounds.top; v < m_pictureBounds.bottom; ++v) c.push_back(Pixel(105, v));
    return c;
  }
  static std::vector<unsigned> Rows(std::initializer_list<std::pair<int, unsigned>> runs) {
    std::vector<unsigned> c;
    for (const auto& [n, rgb] : runs) c.insert(c.end(), std::size_t(n), rgb);
    return c;
  }
  static std::vector<unsigned> Inverted(std::vector<unsigned> c) {
    for (unsigned& p : c) p = ~p & 0xFFFFFFu;
    return c;
  }
  CGImageRef m_image = nullptr;
};

TEST_F(PictureControl, WithoutImageAWhiteFramedBox) {
  Draw1Control(m_picture);
  const Rect b = m_pictureBounds;
  EXPECT_EQ(Column(), Rows({{1, kBlack}, {28, kWhite}, {1, kBlack}}));
  EXPECT_TRUE(
      AllOf(Rect{SInt16(b.top + 1), SInt16(b.left + 1), SInt16(b.bottom - 1), SInt16(b.right - 1)},
            kWhite));
  EXPECT_TRUE(AllOf(Rect{b.top, b.left, b.bottom, SInt16(b.left + 1)}, kBlack));
  EXPECT_TRUE(AllOf(Rect{b.top, SInt16(b.right - 1), b.bottom, b.right}, kBlack));
  EXPECT_EQ(GetPictureControlImage(m_picture), nullptr);
}

TEST_F(PictureControl, WideImageFillsTheWidthCentredVertically) {
  AttachWideImage();
  EXPECT_EQ(GetPictureControlImage(m_picture), m_image);
  // 30 wide and 15 high, centred: rows 48 to 62 of the box at 40 to 70.
  EXPECT_EQ(Column(), Rows({{1, kBlack}, {7, kWhite}, {15, kBlue}, {6, kWhite}, {1, kBlack}}));
  // Across the full width, inside the frame.
  for (int h = m_pictureBounds.left + 1; h < m_pictureBounds.right - 1; ++h)
    EXPECT_EQ(Pixel(h, 55), kBlue) << "h " << h;
  EXPECT_EQ(Pixel(m_pictureBounds.left, 55), kBlack);
  EXPECT_EQ(Pixel(m_pictureBounds.right - 1, 55), kBlack);

  SetPictureControlImage(m_picture, nullptr);  // taken off: the empty box again
  EXPECT_EQ(Column(), Rows({{1, kBlack}, {28, kWhite}, {1, kBlack}}));
}

TEST_F(PictureControl, InvertedWhilePressedOverIt) {
  AttachWideImage();
  const std::vector<unsigned> normal = Column();
  CommandLog log;
  log.Install(m_window, m_picture);
  std::vector<std::vector<unsigned>> seen;
  const auto look = [&] { seen.push_back(Column()); };
  tbtest::Script script;
  script.press(m_window, Point{50, 100})
      .call(look)
      .drag(m_window, Point{50, 130})  // off the control
      .call(look)
      .drag(m_window, Point{60, 110})  // back over it
      .call(look)
      .release(m_window, Point{60, 110})
      .call(look);
  script.run();
  ASSERT_TRUE(script.finished());
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], Inverted(normal));
  EXPECT_EQ(seen[1], normal);
  EXPECT_EQ(seen[2], Inverted(normal));
  EXPECT_EQ(seen[3], normal);
  ASSERT_EQ(log.seen.size(), 1u);  // the click goes on to the window as the command
  EXPECT_EQ(log.seen[0].first, FOUR_CHAR_CODE("Pict"));
}

TEST_F(PictureControl, InactiveOrDisabledDrawsNothing) {
  AttachWideImage();
  const unsigned mark = 0xFF00FF;
  Mark(m_pictureBounds, mark);
  DisableControl(m_picture);
  Draw1Control(m_picture);
  EXPECT_TRUE(AllOf(m_pictureBounds, mark));
  EnableControl(m_picture);
  EXPECT_EQ(Pixel(105, 55), kBlue);

  Mark(m_pictureBounds, mark);
  Cover();
  Draw1Control(m_picture);
  EXPECT_TRUE(AllOf(m_pictureBounds, mark));
}

TEST_F(PictureControl, HitTestIsTheBoundsWithoutBottomAndRightEdges) {
  const Rect b = m_pictureBounds;
  const struct {
    SInt16 h, v;
    ControlPartCode part;
  } cases[] = {
      {b.left, b.top, 1},
      {SInt16(b.right - 1), SInt16(b.bottom - 1), 1},
      {b.right, SInt16(b.top + 5), 0},
      {SInt16(b.left + 5), b.bottom, 0},
      {SInt16(b.left - 1), SInt16(b.top + 5), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(controlstest::HitTestPart(m_picture, Point{c.v, c.h}), c.part) << c.h << ", " << c.v;
}

}  // namespace
