// One preview refresh of the configuration dialog (RerenderAndBlit: the render of the preview,
// the frame view's redraw into the window and the window reaching the screen) against DoEffect
// alone on the same 960 x 540 frame, in the same run, on Qt's offscreen platform. Prints both
// medians and their ratio; dragging feels as smooth as the render allows when the ratio stays
// near 1 (target: at most 1.5).
//
// The process keeps to one processor, as the render benchmark does, and the repetitions of the
// two are interleaved.
//
//   build/bench/dialog/dialog_bench
#include <benchmark/benchmark.h>

#include "support/Interleaved.h"
#include "support/NaturalPicture.h"
#include "support/OneCore.h"

#include <QCoreApplication>

#include <sched.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/DataHandling.h"
#include "core/PluginDefines.h"
#include "core/commonprocs.h"
#include "dialog/Globals.h"
#include "dialog/clipCTRL.h"
#include "dialog/configdlghandler.h"
#include "dialog/sliderHandlers.h"
#include "foundation/CoreFoundation.h"
#include "render/callpixelfx.h"
#include "render/commonprocs.h"
#include "support/ToolboxHarness.h"
#include "toolbox/Carbon.h"
#include "ui/colorCTRL.h"
#include "ui/pictCTRL.h"

namespace {

constexpr SInt16 kWidth = 960;
constexpr SInt16 kHeight = 540;
constexpr SInt32 kFrame = 50;
constexpr SInt32 kLastFrame = 99;

GWorldPtr naturalFrame() {
  Rect r;
  SetRect(&r, 0, 0, kWidth, kHeight);
  GWorldPtr gw = AllocateRectGWorld(r);
  if (!gw) throw std::runtime_error("no image");
  PixMapHandle pm = GetGWorldPixMap(gw);
  char* base = GetPixBaseAddr(pm);
  for (int y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<UInt32*>(base + std::ptrdiff_t(y) * GetPixRowBytes(pm));
    for (int x = 0; x < kWidth; ++x) row[x] = naturalPixel(x, y, kWidth, kHeight);
  }
  return gw;
}

// The HD dialog, open and shown, previewing the frame: what ConfigurePlugIn sets up before its
// modal loop.
struct OpenDialog {
  pluginDataRec config{};
  GWorldPtr source = nullptr;
  WindowRef window = nullptr;

  OpenDialog() {
    tbtest::application();
    if (!tbtest::openBundle(TESSIVANE_BUNDLE_DIR))
      throw std::runtime_error("no bundle at " TESSIVANE_BUNDLE_DIR);

    ResetConfig(&config, true);
    config.mediaType = 3;
    source = naturalFrame();
    gTheConfig = &config;
    gConfigWorkSpace.theConfig = &config;
    gConfigWorkSpace.sourceClip = source;
    gConfigWorkSpace.theFXClip = AllocateRectGWorld(GetPortRect(source));
    gConfigWorkSpace.currFrameIndex = kFrame;
    gConfigWorkSpace.minFrameIndex = 0;
    gConfigWorkSpace.maxFrameIndex = kLastFrame;
    gConfigWorkSpace.activeRel = 1;
    RegisterColorBox();
    RegisterClipCtrl();
    RegisterPictureControl();
    window = OpenNibWindowFromCFBundle(cMyBundleID, cMyPluginName, ConfigWindowName(3));
    SetupDialog(window, &config);
    ShowWindow(window);
    tbtest::settle();
  }
  ~OpenDialog() {
    DisposeWindow(window);
    tbtest::settle();
    UnregisterClipCtrl();
    UnregisterColorBox();
    UnregisterPictureControl();
    DisposeGWorld(gConfigWorkSpace.theFXClip);
    DisposeGWorld(source);
  }
};

OpenDialog* gDialog = nullptr;

void BM_Refresh(benchmark::State& state) {
  for (auto _ : state) {
    RerenderAndBlit();
    QCoreApplication::processEvents();  // the window shows the new picture
    benchmark::ClobberMemory();
  }
}

void BM_DoEffect(benchmark::State& state) {
  GWorldPtr target = AllocateRectGWorld(GetPortRect(gDialog->source));
  SInt16 opacity = 0;
  for (auto _ : state) {
    DoEffect(&gDialog->config, nullptr, gDialog->source, target, kFrame, 0, 0, kLastFrame, 0, 0, 0,
             &opacity);
    benchmark::ClobberMemory();
  }
  DisposeGWorld(target);
}

// Keeps the medians and prints the refresh's over the render's at the end.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        m_medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double refresh = m_medians["refresh/960x540"];
    const double render = m_medians["DoEffect/960x540"];
    if (refresh > 0 && render > 0)
      std::printf("\nmedian refresh %.3f ms, median DoEffect %.3f ms, ratio %.3f (target <= 1.5)\n",
                  refresh, render, refresh / render);
  }

 private:
  std::map<std::string, double> m_medians;
};

}  // namespace

int main(int argc, char** argv) {
  keepToOneCore();
  OpenDialog dialog;
  gDialog = &dialog;
  benchmark::RegisterBenchmark("refresh/960x540", BM_Refresh)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(21)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("DoEffect/960x540", BM_DoEffect)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(21)
      ->ReportAggregatesOnly(true);
  initializeInterleaved(argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gDialog = nullptr;
  return 0;
}
