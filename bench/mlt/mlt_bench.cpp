// melt playing a 1080p clip through the native service "tessivane" and through
// frei0r.tessivane, against MLT's own rotations of the frame: the affine filter and qtblend
// (Kdenlive's Transform), and against no filter: the same 10-second H.264 clip, the same turn
// of the whole frame about its centre (10 to 50 degrees clockwise over the clip), MLT's null
// consumer asking each frame in its preview format (yuv422, as an editor's monitor does, without
// drawing it), no frame dropped. Once with one rendering thread (real_time=-1, the editors'
// default), once with four (real_time=-4), each on four cores. Prints frames a second for each
// and the figure: a filter's cost above no filter over qtblend's, (ours - none) / (qtblend -
// none), goal <= 0.5; beside it the same over affine's. Every command runs five times,
// interleaved with the others; the figures take the medians.
//
//   build/bench/mlt/mlt_bench
#include <benchmark/benchmark.h>

#include "support/Command.h"
#include "support/Interleaved.h"
#include "support/OneCore.h"
#include "support/RatioReporter.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 250;
constexpr int kFps = 25;
constexpr int kCores = 4;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kGoal = 0.5;
constexpr double kStart = 10, kEnd = 50;

std::string g_clip;

std::string keyframes(double from, double to) {
  char text[128];
  std::snprintf(text, sizeof text, "0=%.10g;%d=%.10g", from, kFrames - 1, to);
  return text;
}

// The filter's arguments on melt's command line; none for the floor. Each turns the whole
// frame about its centre, clockwise, the corners left black (or transparent, for qtblend).
std::vector<std::string> filterArgs(const std::string& which) {
  if (which == "tessivane")
    return {"-filter", "tessivane", "rect=0%/0%:100%x100%", "angle=" + keyframes(kStart, kEnd)};
  if (which == "frei0r_tessivane")
    // Counter-clockwise, (degrees + 360) / 720: the same turn as the native service's.
    return {"-filter",
            "frei0r.tessivane",
            "left=0",
            "top=0",
            "right=1",
            "bottom=1",
            "outside=0",
            "confine=0",
            "length=0",
            "end angle=0.5",
            "start angle=" + keyframes((360 - kStart) / 720, (360 - kEnd) / 720)};
  if (which == "affine")
    return {"-filter", "affine", "transition.fix_rotate_x=" + keyframes(kStart, kEnd)};
  if (which == "qtblend")
    // As Kdenlive's Transform sets it: the frame's rectangle, turned about its centre.
    return {"-filter", "qtblend",
            "rect=0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 1",
            "rotation=" + keyframes(kStart, kEnd), "rotate_center=1"};
  return {};
}

void BM_Melt(benchmark::State& state, std::string which, int threads) {
  if (keepToCores(kCores) != kCores) {
    state.SkipWithError("not enough cores");
    return;
  }
  std::vector<std::string> args = {"melt", "-quiet", g_clip, "out=" + std::to_string(kFrames - 1)};
  for (const std::string& a : filterArgs(which)) args.push_back(a);
  for (const char* a : {"-consumer", "null", "terminate_on_pause=1"}) args.push_back(a);
  args.push_back("real_time=-" + std::to_string(threads));
  for (auto _ : state)
    if (!runCommand(args).ok) {
      state.SkipWithError(("melt failed with " + which).c_str());
      break;
    }
  state.counters["fps"] =
      benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

constexpr int kThreadCounts[] = {1, 4};
const char* const kFilters[] = {"none", "tessivane", "frei0r_tessivane", "affine", "qtblend"};

class MeltRatios : public RatioReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\n%d frames of %dx%d H.264, %d cores, null consumer (yuv422), medians of the runs\n",
        kFrames, kWidth, kHeight, kCores);
    std::printf(
        "figure = (ours - no filter) / (qtblend - no filter), qtblend being Kdenlive's "
        "Transform; goal <= %.2f. Beside it the same over affine's\n",
        kGoal);
    for (int threads : kThreadCounts) {
      const std::string prefix = "melt/" + std::to_string(threads) + "threads/";
      auto time = [&](const char* f) { return m_times[prefix + f]; };
      bool all = true;
      for (const char* f : kFilters) all = all && time(f) > 0;
      if (!all) continue;
      std::printf("%d rendering thread(s):\n", threads);
      for (const char* f : kFilters)
        std::printf("  %-17s %6.1f frames a second\n", f, kFrames * 1000.0 / time(f));
      const double none = time("none");
      for (const char* ours : {"tessivane", "frei0r_tessivane"}) {
        const double figure = (time(ours) - none) / (time("qtblend") - none);
        std::printf("  %-17s figure %.3f, over affine's %.3f (whole: %.3f of qtblend's)%s\n", ours,
                    figure, (time(ours) - none) / (time("affine") - none),
                    time(ours) / time("qtblend"), figure <= kGoal ? "" : "  above the goal");
      }
      std::printf("  tessivane / frei0r.tessivane  %.3f whole, %.3f above no filter\n",
                  time("tessivane") / time("frei0r_tessivane"),
                  (time("tessivane") - none) / (time("frei0r_tessivane") - none));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder = (std::filesystem::temp_directory_path() / "mlt-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) return 1;
  g_clip = folder + "/clip.mp4";
  // The user's configuration stays out of it; the build tree's modules and filter are used.
  setenv("XDG_CONFIG_HOME", (folder + "/no-prefs").c_str(), 1);
  setenv("FREI0R_PATH", TESSIVANE_FREI0R_DIR, 1);
  // MLT's Qt module (qtblend) refuses to start without a display named; it draws in memory, so
  // Qt's offscreen platform serves, and no display is opened. Once a display is named, MLT's gdk
  // module makes melt with several rendering threads several times slower, no filter at all
  // alike; nothing here needs it, so the build's modules are taken without it.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("DISPLAY", ":0", 0);
  const std::filesystem::path modules = folder + "/mlt-7";
  std::filesystem::create_directory(modules);
  for (const auto& entry : std::filesystem::directory_iterator(TESSIVANE_MLT_DIR))
    if (entry.path().filename() != "libmltgdk.so")
      std::filesystem::create_symlink(entry.path(), modules / entry.path().filename());
  setenv("MLT_REPOSITORY", modules.c_str(), 1);
  char source[128];
  std::snprintf(source, sizeof source, "testsrc2=s=%dx%d:r=%d:d=%g", kWidth, kHeight, kFps,
                double(kFrames) / kFps);
  if (!runCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", source, "-pix_fmt",
                   "yuv420p", "-c:v", "libx264", "-preset", "veryfast", g_clip})
           .ok) {
    std::fprintf(stderr, "mlt_bench: could not make the clip\n");
    return 1;
  }
  for (int threads : kThreadCounts)
    for (const char* f : kFilters)
      benchmark::RegisterBenchmark(("melt/" + std::to_string(threads) + "threads/" + f).c_str(),
                                   BM_Melt, f, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1)
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
  initializeInterleaved(argc, argv);
  MeltRatios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
  return 0;
}
