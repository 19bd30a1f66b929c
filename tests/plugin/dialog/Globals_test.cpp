// The dialog's workspace and the rectangle it edits.
#include "dialog/Globals.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Points the global workspace at a configuration owned by the fixture. The saved copy has to go
// back in TearDown, or the global would keep a pointer into a destroyed fixture.
class CurrentRel : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = gConfigWorkSpace;
    m_config = pluginDataRec{};
    // All eight fractions differ, so a swapped field or the wrong rectangle cannot pass unnoticed.
    m_config.startRel = relRect{0.1, 0.2, 0.3, 0.4};
    m_config.endRel = relRect{0.5, 0.6, 0.7, 0.8};
    gConfigWorkSpace.theConfig = &m_config;
    gConfigWorkSpace.activeRel = 2;  // plays no part: the current rectangle is startRel
  }
  void TearDown() override { gConfigWorkSpace = m_saved; }

  pluginWorkSpace m_saved{};
  pluginDataRec m_config{};
};

TEST_F(CurrentRel, IsAlwaysTheStartRectangle) {
  relRect got = GetCurrentRel();
  EXPECT_EQ(got.left, 0.1);
  EXPECT_EQ(got.bottom, 0.4);
  PutCurrentRel(relRect{0, 0.5, 0.25, 1});
  EXPECT_EQ(m_config.startRel.right, 0.5);
  EXPECT_EQ(m_config.startRel.top, 0.25);
  EXPECT_EQ(m_config.endRel.left, 0.5);  // untouched
  EXPECT_EQ(GetCurrentRel().right, 0.5);
}

TEST_F(CurrentRel, WithoutAConfigurationIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  gConfigWorkSpace.theConfig = nil;
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run and the
  // second call can be checked too.
  EXPECT_EXIT(GetCurrentRel(), ::testing::ExitedWithCode(EXIT_FAILURE),
              "Assertion Failure\nAssertion failed in: nil config on GetCurrentRel");
  EXPECT_EXIT(PutCurrentRel(relRect{0, 1, 0, 1}), ::testing::ExitedWithCode(EXIT_FAILURE),
              "nil config on PutCurrentRel");
}

}  // namespace
