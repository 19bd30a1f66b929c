// The host's custom button through the bundle's `main`: the frame it fetches for each frame
// format, the clip range it takes from the latest frame requests, and the dialog it opens.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QTest>

#include <string>
#include <vector>

#include "TestHost.h"
#include "core/PluginDefines.h"
#include "quickdraw/GrafPortPrivate.h"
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

// The preview as the frame view shows it, without the rectangle's outline and handles that
// the view draws along its edges.
QImage previewInside() {
  WindowRef w = tbtest::windowNamed(shownConfigWindow());
  Rect view;
  GetControlBounds(controlOf(w, FOUR_CHAR_CODE("Clip"), 1), &view);
  const CGrafPtr port = GetWindowPort(w);
  const int margin = 8;
  return port->image
      .copy(view.left - port->bounds.left + margin, view.top - port->bounds.top + margin,
            view.right - view.left - 2 * margin, view.bottom - view.top - 2 * margin)
      .convertToFormat(QImage::Format_RGB32);
}

// Moves the clip slider to its last position with the keyboard, as a user can.
void clipSliderToEnd() {
  WindowRef w = tbtest::windowNamed(shownConfigWindow());
  QWidget* slider = tbtest::widgetOf(controlOf(w, FOUR_CHAR_CODE("ClpS"), 1));
  ASSERT_NE(slider, nullptr);
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_End);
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
      {1, 720, 480, "configNTSC"}, {2, 720, 576, "configPAL"},  {3, 960, 540, "configHD"},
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
  script.call([&] { after = clipText(); }).call([] { press("Adva"); }).call([&] {
    stepped = clipText();
    press("not!");
  });
  click(script, 10);
  // The dialog counts frames from the clip's start and opens on the clicked one.
  EXPECT_EQ(after, "10/119");
  EXPECT_EQ(stepped, "11/119");
  const auto fetched = host.callsOf(Callback::GetFrame);
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_EQ(fetched[0].frameIndex, 310);
  EXPECT_EQ(fetched[1].frameIndex, 311);
}

// Whatever start frame the click's own block carries, the dialog's frames are those of the clip
// the host last rendered: it opens on the clicked frame, turned as the render turns it, and its
// slider ends on the clip's last frame, never past it.
TEST_F(CustomButtonTest, ShowsTheClipsFramesAsTheRenderMakesThem) {
  host.setClip(300, 120, 720, 480);
  std::vector<QImage> rendered;
  ASSERT_EQ(host.call(kPlugInitialize), kPluginOK);
  for (SInt32 frame : {10, 119}) {
    host.params().renderFrame = frame;
    ASSERT_EQ(host.call(kPlugDoFrame), kPluginOK);
    const QImage out = host.params().frame->image.convertToFormat(QImage::Format_RGB32);
    rendered.push_back(out.copy(8, 8, out.width() - 16, out.height() - 16));
  }
  ASSERT_EQ(host.call(kPlugTerminate), kPluginOK);
  ASSERT_TRUE(rendered[0] != rendered[1]);

  struct Case {
    SInt32 clickStart;   // the startFrame the click's block carries
    SInt32 renderFrame;  // the clicked frame
    const char* opened;  // the clip text it opens with
    std::vector<SInt32> fetched;
    int openedRender;  // which of the rendered frames it opens on
  } cases[] = {
      {0, 10, "10/119", {310, 419}, 0},
      {300, 10, "10/119", {310, 419}, 0},
      {57, 10, "10/119", {310, 419}, 0},
      {0, 150, "119/119", {419}, 1},  // past the clip: its last frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clickStart << ", " << c.renderFrame);
    host.params().startFrame = c.clickStart;
    host.params().frameCount = 0;
    QString opened, atEnd, pastEnd;
    QImage openedPreview, endPreview;
    tbtest::Script script;
    script
        .call([&] {
          opened = clipText();
          openedPreview = previewInside();
          clipSliderToEnd();
        })
        .call([&] {
          atEnd = clipText();
          endPreview = previewInside();
          press("Adva");
        })
        .call([&] {
          pastEnd = clipText();
          press("not!");
        });
    EXPECT_EQ(click(script, c.renderFrame), kPluginOK);
    EXPECT_EQ(opened.toStdString(), c.opened);
    EXPECT_EQ(atEnd.toStdString(), "119/119");
    EXPECT_EQ(pastEnd.toStdString(), "119/119");
    EXPECT_TRUE(openedPreview == rendered[c.openedRender])
        << "the opening preview is not the render of its frame";
    EXPECT_TRUE(endPreview == rendered[1]) << "the last position is not the render's last frame";
    std::vector<SInt32> fetched;
    for (const auto& call : host.callsOf(Callback::GetFrame)) fetched.push_back(call.frameIndex);
    EXPECT_EQ(fetched, c.fetched);
  }
}

TEST_F(CustomButtonTest, OkWithAnotherFormatChangesTheNextFetch) {
  tbtest::Script script;
  script
      .call([] {
        QWidget* media = tbtest::widgetOf(
            controlOf(tbtest::windowNamed("configNTSC"), FOUR_CHAR_CODE("Medi"), 1));
        ASSERT_NE(media, nullptr);
        QTest::keyClick(media, Qt::Key_Down);
      })
      .call([] { press("ok  "); });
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
