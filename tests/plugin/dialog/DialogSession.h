// Whole sessions of the configuration dialog on Qt's offscreen platform: ConfigurePlugIn on a
// frame of a test host's clip, driven by a script of clicks, keys and picker answers through
// the real event path, with the window's controls reached as a user reaches them.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "TestHost.h"
#include "core/DataHandling.h"
#include "core/PluginDefines.h"
#include "dialog/Globals.h"
#include "dialog/configdlghandler.h"
#include "dialog/coreFX.h"
#include "quickdraw/GrafPortPrivate.h"
#include "render/callpixelfx.h"
#include "support/PluginBundle.h"
#include "support/ToolboxHarness.h"
#include "ui/carbonmacros.h"

namespace dialogtest {

using tessivane::test::Callback;
using tessivane::test::Prefs;
using tessivane::test::TestHost;

inline constexpr SInt16 kWidth = 720;
inline constexpr SInt16 kHeight = 480;

// The configuration window that is shown now, whichever format it is for.
inline const char* shownConfigWindow() {
  for (const char* name : {"configNTSC", "configPAL", "configHD"})
    if (tbtest::shownWindow(name)) return name;
  return nullptr;
}

inline WindowRef dialogWindow() {
  const char* name = shownConfigWindow();
  return name ? tbtest::windowNamed(name) : nullptr;
}

// A four-character code from up to four characters, padded with blanks.
inline OSType code(const char* text) {
  char c[4] = {' ', ' ', ' ', ' '};
  std::memcpy(c, text, std::min<std::size_t>(4, std::strlen(text)));
  return OSType(UInt8(c[0])) << 24 | OSType(UInt8(c[1])) << 16 | OSType(UInt8(c[2])) << 8 |
         OSType(UInt8(c[3]));
}

inline ControlRef control(const char* signature, SInt16 number) {
  return SimpleGetControlByID(dialogWindow(), code(signature), number);
}

inline QString textOf(const char* signature, SInt16 number) {
  return tbtest::controlText(control(signature, number));
}

inline SInt32 valueOf(const char* signature, SInt16 number) {
  return GetControl32BitValue(control(signature, number));
}

inline QWidget* widget(const char* signature, SInt16 number) {
  return tbtest::widgetOf(control(signature, number));
}

// Clicks the button of the shown dialog that sends `command`, as a user does.
inline void pressButton(const char* command) {
  const char* window = shownConfigWindow();
  ASSERT_NE(window, nullptr) << "no dialog shown for " << command;
  QAbstractButton* b = tbtest::commandButton(window, command);
  ASSERT_NE(b, nullptr) << command;
  QTest::mouseClick(b, Qt::LeftButton);
}

inline void pressKey(const char* signature, SInt16 number, Qt::Key key, int times = 1) {
  QWidget* w = widget(signature, number);
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < times; ++i) QTest::keyClick(w, key);
}

// A process-command event straight to the dialog window, as a control without a button
// would send it; the result of its handlers.
inline OSStatus sendCommand(UInt32 commandID) {
  EventRef e = nullptr;
  CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e);
  HICommand command{};
  command.commandID = commandID;
  SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  const OSStatus status = SendEventToEventTarget(e, GetWindowEventTarget(dialogWindow()));
  ReleaseEvent(e);
  return status;
}

inline Point centreOf(const char* signature, SInt16 number) {
  Rect r;
  GetControlBounds(control(signature, number), &r);
  return Point{SInt16((r.top + r.bottom) / 2), SInt16((r.left + r.right) / 2)};
}

inline QImage imageOf(GWorldPtr world) { return world->image.copy(); }

inline GWorldPtr newFrame(const QImage& picture) {
  Rect r;
  SetRect(&r, 0, 0, SInt16(picture.width()), SInt16(picture.height()));
  GWorldPtr world = nullptr;
  EXPECT_EQ(NewGWorld(&world, 32, &r, nil, nil, 0), noErr);
  const QImage source = picture.convertToFormat(world->image.format());
  for (int y = 0; y < source.height(); ++y)
    std::memcpy(world->image.scanLine(y), source.constScanLine(y),
                std::size_t(source.bytesPerLine()));
  return world;
}

// What the preview must show: the frame as the render makes that frame of a clip of
// `frameCount` frames with the configuration.
inline QImage expectedPreview(const QImage& frame, pluginDataRec config, SInt32 offset,
                              SInt32 frameCount) {
  GWorldPtr source = newFrame(frame);
  GWorldPtr target = newFrame(frame);
  config.theRendered = nil;
  config.theOriginalImage = nil;
  SInt16 opacity = 0;
  DoEffect(&config, nullptr, source, target, offset, 0, 0, frameCount, 0, 0, 0, &opacity);
  QImage result = imageOf(target);
  DisposeGWorld(target);
  DisposeGWorld(source);
  return result;
}

inline bool sameRecord(const pluginDataRec& a, const pluginDataRec& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// One run of ConfigurePlugIn with a test host lending the clip's frames. The source frame is
// what the custom button would fetch: the movie frame of the opening offset, at the NTSC size.
class DialogSession : public ::testing::Test {
 protected:
  void SetUp() override {
    tbtest::application();
    host = std::make_unique<TestHost>(prefs());
    // A host that sends the button click without a clip range of its own.
    host->params().startFrame = 0;
    ResetConfig(&config, true);
    config.sliders[0] = 0;
    config.sliders[1] = 90;
  }
  void TearDown() override {
    tbtest::settle();
    host.reset();
  }
  virtual Prefs prefs() const { return Prefs::None; }

  QImage frameAt(SInt32 movieFrame) const {
    return TestHost::testFrame(movieFrame, {kWidth, kHeight});
  }

  // Runs the dialog to its end with the script's steps arriving inside it; it opens on offset
  // `opening`, on the frame there (the nearest of the clip, as the custom button fetches it).
  void run(tbtest::Script& script, SInt32 first = 310, SInt32 frames = 100, SInt32 opening = 0) {
    const SInt32 last = std::max<SInt32>(frames, 1) - 1;
    GWorldPtr source = newFrame(frameAt(first + std::clamp<SInt32>(opening, 0, last)));
    host->clearCalls();
    script.start();
    ConfigurePlugIn(reinterpret_cast<Ptr>(&config), source, reinterpret_cast<Ptr>(&host->params()),
                    first, frames, opening);
    EXPECT_TRUE(script.finished()) << "the dialog closed before the script ended";
    DisposeGWorld(source);
  }

  // Movie frames the host was asked for while the dialog ran.
  std::vector<SInt32> fetched() const {
    std::vector<SInt32> out;
    for (const auto& c : host->callsOf(Callback::GetFrame)) out.push_back(c.frameIndex);
    return out;
  }

  std::unique_ptr<TestHost> host;
  pluginDataRec config{};
};

}  // namespace dialogtest
