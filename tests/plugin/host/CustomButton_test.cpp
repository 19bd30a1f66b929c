// The host's custom button through the bundle's `main`: the frame it fetches for each frame
// format, the clip range it takes from the latest frame requests, and the dialog it opens.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QTest>

#include <string>

#include "TestHost.h"
#include "core/PluginDefines.h"
#include "support/PluginBundle.h"
#include "support/ToolboxHarness.h"

namespace {

using tessivane::test::Callback;
using tessivane::test::Fault;
using tessivane::test::TestHost;

ControlRef controlOf(WindowRef w, OSType signature, SInt32 id) {
  const ControlID cid{signature, id};
  ControlRef c = nullptr;
  GetControlByID(w, &cid, &c);
  return c;
}

const char* shownConfigWindow() {
  for (const char* name : {"configNTSC", "configPAL", "configHD"})
    if (tbtest::shownWindow(name)) return name;
  return nullptr;
}

void press(const char* command) {
  const char* window = shownConfigWindow();
  ASSERT_NE(window, nullptr);
  QAbstractButton* b = tbtest::commandButton(window, command);
  ASSERT_NE(b, nullptr) << command;
  QTest::mouseClick(b, Qt::LeftButton);
}

QString clipText() {
  WindowRef w = tbtest::windowNamed(shownConfigWindow());
  return tbtest::controlText(controlOf(w, FOUR_CHAR_CODE("ClpM"), 1));
}

class CustomButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tbtest::application();
    host.setClip(0, 0, 720, 480);
    ASSERT_EQ(host.call(kPlugGetInfo), kPluginOK);  // the plug-in is initialised
    gCoreData = *static_cast<pluginDataPtr*>(host.symbol("gCoreData"));
    ASSERT_NE(gCoreData, nullptr);
  }
  void TearDown() override { tbtest::settle(); }

  // Clicks the button with `script` running inside the dialog.
  SInt32 click(tbtest::Script& script, SInt32 renderFrame) {
    host.clearCalls();
    host.params().renderFrame = renderFrame;
    script.start();
    const SInt32 result = host.call(kPlugCustomButtonClick);
    EXPECT_TRUE(script.finished());
    return result;
  }

  TestHost host;
  pluginDataPtr gCoreData = nullptr;
};

TEST_F(CustomButtonTest, FetchesTheFrameAtTheSizeOfTheFormat) {
  struct Case {
    SInt16 mediaType;
    SInt16 width, height;
    const char* window;
  } cases[] = {
      {1, 720, 480, "configNTSC"}, {2, 720, 576, "configPAL"}, {3, 960, 540, "configHD"},
      {0, 720, 480, "configNTSC"}, {7, 720, 480, "configNTSC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mediaType);
    gCoreData->mediaType = c.mediaType;
    QString shown;
    QSize windowSize;
    tbtest::Script script;
    script.call([&] {
      shown = shownConfigWindow();
      windowSize = tbtest::shownWindow(c.window)->size();
      press("not!");
    });
    EXPECT_EQ(click(script, 4), kPluginOK);
    EXPECT_EQ(shown, c.window);
    // Fits a 1366 x 768 screen with room for a title bar, borders and a panel.
    EXPECT_LE(windowSize.width(), 1366 - 16);
    EXPECT_LE(windowSize.height(), 768 - 64);
    const auto fetched = host.callsOf(Callback::GetFrame);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].width, c.width);
    EXPECT_EQ(fetched[0].height, c.height);
    EXPECT_EQ(fetched[0].quality, kDVHighQuality);
    EXPECT_EQ(fetched[0].frameIndex, 4);  // no frame request yet: the clip starts at 0
    EXPECT_EQ(host.count(Callback::ReleaseFrame), 1);
    EXPECT_EQ(gCoreData->mediaType, c.mediaType);
  }
}

TEST_F(CustomButtonTest, TakesTheClipFromTheLatestFrameRequests) {
  QString before;
  {
    tbtest::Script script;
    script.call([&] {
      before = clipText();
      press("not!");
    });
    click(script, 7);
  }
  EXPECT_EQ(before, "0/0");  // no frame request yet: no frames to step through
  EXPECT_EQ(host.callsOf(Callback::GetFrame).at(0).frameIndex, 7);

  // The host renders a clip that starts at movie frame 300 and has 120 frames.
  host.setClip(300, 120, 720, 480);
  ASSERT_EQ(host.call(kPlugInitialize), kPluginOK);
  host.params().renderFrame = 5;
  ASSERT_EQ(host.call(kPlugDoFrame), kPluginOK);
  ASSERT_EQ(host.call(kPlugTerminate), kPluginOK);

  // The click itself carries no clip range.
  host.params().startFrame = 0;
  host.params().frameCount = 0;
  QString after, stepped;
  tbtest::Script script;
  script.call([&] { after = clipText(); })
      .call([] { press("Adva"); })
      .call([&] {
        stepped = clipText();
        press("not!");
      });
  click(script, 10);
  EXPECT_EQ(after, "0/119");
  EXPECT_EQ(stepped, "1/119");
  const auto fetched = host.callsOf(Callback::GetFrame);
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_EQ(fetched[0].frameIndex, 310);
  EXPECT_EQ(fetched[1].frameIndex, 311);
}

TEST_F(CustomButtonTest, OkWithAnotherFormatChangesTheNextFetch) {
  tbtest::Script script;
  script.call([] {
    QWidget* media = tbtest::widgetOf(
        controlOf(tbtest::windowNamed("configNTSC"), FOUR_CHAR_CODE("Medi"), 1));
    ASSERT_NE(media, nullptr);
    QTest::keyClick(media, Qt::Key_Down);
  }).call([] { press("ok  "); });
  click(script, 0);
  EXPECT_EQ(gCoreData->mediaType, 2);

  tbtest::Script again;
  again.call([] { press("not!"); });
  click(again, 0);
  const auto fetched = host.callsOf(Callback::GetFrame);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].width, 720);
  EXPECT_EQ(fetched[0].height, 576);
}

// A host that delivers no frame: the dialog still opens, on black, and the click is answered.
TEST_F(CustomButtonTest, OpensOnBlackWithoutAFrame) {
  host.addFault(Fault{Callback::GetFrame, kPluginCantGetNeededFrame, true});
  unsigned centre = 0xFFFFFFu;
  QString shown;
  tbtest::Script script;
  script.call([&] {
    shown = shownConfigWindow();
    WindowRef w = tbtest::windowNamed(shown.toLatin1().constData());
    Rect view;
    GetControlBounds(controlOf(w, FOUR_CHAR_CODE("Clip"), 1), &view);
    centre = tbtest::portPixel(w, (view.left + view.right) / 2, (view.top + view.bottom) / 2);
    press("not!");
  });
  EXPECT_EQ(click(script, 0), kPluginOK);
  EXPECT_EQ(shown, "configNTSC");
  EXPECT_EQ(centre, 0u);
}

}  // namespace
