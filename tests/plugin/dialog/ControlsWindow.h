// A window of the test nib "controls" holding one frame view ('Clip', 1), one colour box
// ('Colr', 1, command 'Col1') and one picture control ('Pict', 1, command 'Pict'), shown on
// the offscreen platform with the three classes registered and the dialog workspace filled as
// the dialog has it while it is open.
//
// The source frame is as large as the frame view, so that the view shows the preview pixel
// for pixel; its colour at (x, y) is SourceColor(x, y). The configuration turns by 0 degrees
// and fills outside the active rectangle with kFill, so the preview shows the source inside
// the rectangle and kFill around it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/DataHandling.h"
#include "dialog/Globals.h"
#include "dialog/clipCTRL.h"
#include "dialog/sliderHandlers.h"
#include "quickdraw/QuickDraw.h"
#include "render/callpixelfx.h"
#include "render/commonprocs.h"
#include "support/ToolboxHarness.h"
#include "ui/carbonmacros.h"
#include "ui/colorCTRL.h"
#include "ui/pictCTRL.h"

namespace controlstest {

inline constexpr unsigned kFill = 0x2050A0;

// Never black, white, kFill or a pure primary.
inline unsigned SourceColor(int x, int y) {
  return unsigned(0x40 + 2 * x) << 16 | unsigned(0x40 + 3 * y) << 8 | 0x90u;
}

inline GWorldPtr MakeSource(SInt16 wid, SInt16 hig) {
  GWorldPtr gw = AllocateRectGWorld(Rect{0, 0, hig, wid});
  PixMapHandle pm = GetGWorldPixMap(gw);
  for (int y = 0; y < hig; ++y) {
    auto* row = reinterpret_cast<UInt32*>(GetPixBaseAddr(pm) + y * GetPixRowBytes(pm));
    for (int x = 0; x < wid; ++x) row[x] = 0xFF000000u | SourceColor(x, y);
  }
  return gw;
}

inline unsigned GWorldPixel(GWorldPtr gw, int h, int v) {
  PixMapHandle pm = GetGWorldPixMap(gw);
  const auto* row = reinterpret_cast<const UInt32*>(GetPixBaseAddr(pm) + v * GetPixRowBytes(pm));
  return row[h] & 0xFFFFFFu;
}

inline CFBundleRef ControlsBundle() {
  static CFBundleRef bundle = [] {
    const char* source = std::getenv("TESSIVANE_SOURCE_DIR");
    return tbtest::openBundle(std::string(source ? source : ".") +
                              "/tests/plugin/dialog/controls.bundle");
  }();
  return bundle;
}

// The part a control's hit test gives for a point, asked through the control's event target.
inline ControlPartCode HitTestPart(ControlRef control, Point where) {
  EventRef e = nullptr;
  CreateEvent(nullptr, kEventClassControl, kEventControlHitTest, 0, 0, &e);
  SetEventParameter(e, kEventParamDirectObject, typeControlRef, sizeof control, &control);
  SetEventParameter(e, kEventParamMouseLocation, typeQDPoint, sizeof where, &where);
  ControlPartCode part = -1;
  if (SendEventToEventTarget(e, GetControlEventTarget(control)) == noErr)
    GetEventParameter(e, kEventParamControlPart, typeControlPartCode, nullptr, sizeof part, nullptr,
                      &part);
  ReleaseEvent(e);
  return part;
}

inline unsigned Rgb(const RGBColor& c) {
  return unsigned(c.red >> 8) << 16 | unsigned(c.green >> 8) << 8 | unsigned(c.blue >> 8);
}

class ControlsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    tbtest::application();
    RegisterColorBox();
    RegisterClipCtrl();
    RegisterPictureControl();

    m_config = pluginDataRec{};
    ResetConfig(&m_config, true);
    m_config.sliders[0] = 0;
    m_config.sliders[1] = 0;
    m_config.colors[0] = RGBColor{0x2000, 0x5000, 0xA000};  // kFill
    m_config.startRel = relRect{0.25, 0.75, 0.25, 0.75};
    gTheConfig = &m_config;
    gConfigWorkSpace = pluginWorkSpace{};
    gConfigWorkSpace.theConfig = &m_config;
    gConfigWorkSpace.sourceClip = MakeSource(60, 40);
    gConfigWorkSpace.theFXClip = AllocateRectGWorld(Rect{0, 0, 40, 60});
    gConfigWorkSpace.activeRel = 1;
    CallPixelEffect(gConfigWorkSpace.sourceClip, gConfigWorkSpace.theFXClip);

    OSStatus status = noErr;
    m_window = tbtest::loadWindow("controls", "controls", &status, ControlsBundle());
    ASSERT_NE(m_window, nullptr) << "status " << status;
    gConfigWorkSpace.theWindow = m_window;
    m_clip = SimpleGetControlByID(m_window, FOUR_CHAR_CODE("Clip"), 1);
    m_color = SimpleGetControlByID(m_window, FOUR_CHAR_CODE("Colr"), 1);
    m_picture = SimpleGetControlByID(m_window, FOUR_CHAR_CODE("Pict"), 1);
    ASSERT_TRUE(m_clip && m_color && m_picture);
    gConfigWorkSpace.theFrameCtrl = m_clip;
    GetControlBounds(m_clip, &m_clipBounds);
    GetControlBounds(m_color, &m_colorBounds);
    GetControlBounds(m_picture, &m_pictureBounds);
    ShowWindow(m_window);
    SetPort(GetWindowPort(m_window));
  }

  void TearDown() override {
    if (m_cover) DisposeWindow(m_cover);
    if (m_window) DisposeWindow(m_window);
    tbtest::settle();
    SetGWorld(nullptr, nullptr);
    UnregisterClipCtrl();
    UnregisterColorBox();
    UnregisterPictureControl();
    DisposeGWorld(gConfigWorkSpace.sourceClip);
    DisposeGWorld(gConfigWorkSpace.theFXClip);
    gConfigWorkSpace = pluginWorkSpace{};
    gTheConfig = nullptr;
  }

  unsigned Pixel(int h, int v) const { return tbtest::portPixel(m_window, h, v); }

  // Paints r of the window's port, so that a draw that draws nothing shows.
  void Mark(const Rect& r, unsigned rgb) {
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    SetPort(GetWindowPort(m_window));
    const RGBColor c{UInt16((rgb >> 16 & 0xFF) << 8), UInt16((rgb >> 8 & 0xFF) << 8),
                     UInt16((rgb & 0xFF) << 8)};
    RGBForeColor(&c);
    PaintRect(&r);
    SetGWorld(savedPort, savedDevice);
  }

  // Whether every pixel of r is rgb.
  ::testing::AssertionResult AllOf(const Rect& r, unsigned rgb) const {
    for (int v = r.top; v < r.bottom; ++v)
      for (int h = r.left; h < r.right; ++h)
        if (Pixel(h, v) != rgb)
          return ::testing::AssertionFailure() << "pixel h " << h << " v " << v << " is 0x"
                                               << std::hex << Pixel(h, v) << ", not 0x" << rgb;
    return ::testing::AssertionSuccess();
  }

  // Shows a second window in front, which makes this one inactive.
  void Cover() {
    OSStatus status = noErr;
    m_cover = tbtest::loadWindow("controls", "cover", &status, ControlsBundle());
    ASSERT_NE(m_cover, nullptr) << "status " << status;
    ShowWindow(m_cover);
    ASSERT_FALSE(IsWindowActive(m_window));
  }

  pluginDataRec m_config{};
  WindowRef m_window = nullptr;
  WindowRef m_cover = nullptr;
  ControlRef m_clip = nullptr;
  ControlRef m_color = nullptr;
  ControlRef m_picture = nullptr;
  Rect m_clipBounds{};
  Rect m_colorBounds{};
  Rect m_pictureBounds{};
};

// Records the commands that reach a window and what a control's value was at that moment.
struct CommandLog {
  ControlRef watched = nullptr;
  std::vector<std::pair<UInt32, SInt32>> seen;

  static OSStatus Handler(EventHandlerCallRef, EventRef e, void* userData) {
    auto* log = static_cast<CommandLog*>(userData);
    HICommand command{};
    GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                      &command);
    log->seen.push_back({command.commandID, GetControl32BitValue(log->watched)});
    return noErr;
  }
  void Install(WindowRef window, ControlRef control) {
    watched = control;
    const EventTypeSpec spec = {kEventClassCommand, kEventCommandProcess};
    InstallWindowEventHandler(window, Handler, 1, &spec, this, nullptr);
  }
};

}  // namespace controlstest
