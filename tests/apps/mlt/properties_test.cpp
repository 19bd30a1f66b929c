// The service's properties as the editors' panels write and read them, through MLT itself: the
// angle in degrees and the rectangle in pixels are kept as written, so a panel reads back what
// it set. On the frei0r filter's scales both came back changed: 10 degrees as
// (10 + 360) / 720 * 720 - 360 = 9.99999999999994, shown as 9 by a spin box that drops the
// decimals; a width of 640 as a fraction of the frame and back, 639.
#include <framework/mlt.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "support/MltInProcess.h"

namespace {

class ServiceProperties : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(tessivane::test::startMlt(TESSIVANE_MLT_DIR), nullptr); }

  void SetUp() override {
    m_profile = mlt_profile_init("atsc_720p_25");
    ASSERT_NE(m_profile, nullptr);
    m_filter = mlt_factory_filter(m_profile, "tessivane", nullptr);
    ASSERT_NE(m_filter, nullptr) << "MLT has no service tessivane";
    // A filter of 100 frames, as on a clip.
    mlt_filter_set_in_and_out(m_filter, 0, 99);
  }
  void TearDown() override {
    mlt_filter_close(m_filter);
    mlt_profile_close(m_profile);
  }

  mlt_properties properties() { return MLT_FILTER_PROPERTIES(m_filter); }

  mlt_profile m_profile = nullptr;
  mlt_filter m_filter = nullptr;
};

TEST_F(ServiceProperties, ReadEveryWholeDegreeBackAsWritten) {
  for (int degrees = -360; degrees <= 360; ++degrees) {
    // As a panel writes a number: a double.
    mlt_properties_set_double(properties(), "angle", degrees);
    EXPECT_EQ(mlt_properties_anim_get_double(properties(), "angle", 0, 100), double(degrees));
    // As a project file holds it.
    mlt_properties_set(properties(), "angle", std::to_string(degrees).c_str());
    EXPECT_EQ(mlt_properties_anim_get_double(properties(), "angle", 0, 100), double(degrees));
  }
}

// Between keyframes the panel shows the value the frame turns by, to the decimal it shows.
TEST_F(ServiceProperties, InterpolateTheAngleInDegrees) {
  mlt_properties_set(properties(), "angle", "0=44;10=45.2;20=-30");
  EXPECT_NEAR(mlt_properties_anim_get_double(properties(), "angle", 5, 100), 44.6, 1e-9);
  EXPECT_NEAR(mlt_properties_anim_get_double(properties(), "angle", 15, 100), 7.6, 1e-9);
  EXPECT_EQ(mlt_properties_anim_get_double(properties(), "angle", 10, 100), 45.2);
}

// Moving the rectangle keeps its size to the pixel, at every position across the frame.
TEST_F(ServiceProperties, KeepTheRectangleToThePixelWhenItMoves) {
  for (int x = -640; x <= 1280; ++x) {
    const mlt_rect written{double(x), 180.0, 640.0, 360.0, 1.0};
    mlt_properties_set_rect(properties(), "rect", written);
    const mlt_rect read = mlt_properties_anim_get_rect(properties(), "rect", 0, 100);
    ASSERT_EQ(read.x, written.x);
    ASSERT_EQ(read.y, written.y);
    ASSERT_EQ(read.w, written.w);
    ASSERT_EQ(read.h, written.h);
  }
  // Keyframed, as the editors save it: halfway, halfway.
  mlt_properties_set(properties(), "rect", "0=0 0 640 360 1;10=20 10 640 360 1");
  const mlt_rect mid = mlt_properties_anim_get_rect(properties(), "rect", 5, 100);
  EXPECT_EQ(mid.x, 10.0);
  EXPECT_EQ(mid.y, 5.0);
  EXPECT_EQ(mid.w, 640.0);
  EXPECT_EQ(mid.h, 360.0);
}

}  // namespace
