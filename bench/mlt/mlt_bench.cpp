// melt playing a 1080p clip through the native service "tessivane", through frei0r.tessivane and
// through MLT's affine filter turning the whole frame, against no filter: the same 10-second
// H.264 clip, the same angles (10 to 50 degrees over the clip, the same turn for our two on the
// middle quarter of the frame, the picture around it kept), MLT's null consumer asking each
// frame in its preview format (yuv422, as an editor's monitor does, without drawing it), no
// frame dropped. Once with one rendering thread (real_time=-1, the editors' default), once with
// four (real_time=-4), each on four cores. Prints frames a second for each, our times over
// frei0r's and affine's, and the filters' own cost above the no-filter run. Every command runs
// five times, interleaved with the others; the ratios take the medians.
//
//   build/bench/mlt/mlt_bench
#include <benchmark/benchmark.h>

#include "support/Interleaved.h"
#include "support/OneCore.h"
#include "support/RatioReporter.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kFrames = 250;
constexpr int kFps = 25;
constexpr int kCores = 4;
constexpr double kStart = 10, kEnd = 50;

std::string g_clip;

bool run(std::vector<std::string> all) {
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string keyframes(double from, double to) {
  char text[128];
  std::snprintf(text, sizeof text, "0=%.10g;%d=%.10g", from, kFrames - 1, to);
  return text;
}

// The filter's arguments on melt's command line; none for the floor.
std::vector<std::string> filterArgs(const std::string& which) {
  if (which == "tessivane")
    return {"-filter", "tessivane", "rect=25%/25%:50%x50%", "angle=" + keyframes(kStart, kEnd)};
  if (which == "frei0r_tessivane")
    // Counter-clockwise, (degrees + 360) / 720: the same turn as the native service's.
    return {"-filter",
            "frei0r.tessivane",
            "left=0.25",
            "top=0.25",
            "right=0.75",
            "bottom=0.75",
            "outside=0",
            "confine=0",
            "length=0",
            "end angle=0.5",
            "start angle=" + keyframes((360 - kStart) / 720, (360 - kEnd) / 720)};
  if (which == "affine")
    return {"-filter", "affine", "transition.fix_rotate_x=" + keyframes(kStart, kEnd)};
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
    if (!run(args)) {
      state.SkipWithError(("melt failed with " + which).c_str());
      break;
    }
  state.counters["fps"] =
      benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

constexpr int kThreadCounts[] = {1, 4};
const char* const kFilters[] = {"none", "tessivane", "frei0r_tessivane", "affine"};

class MeltRatios : public RatioReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%d frames of 1920x1080 H.264, %d cores, null consumer (yuv422)\n", kFrames,
                kCores);
    for (int threads : kThreadCounts) {
      const std::string prefix = "melt/" + std::to_string(threads) + "threads/";
      const double none = m_times[prefix + "none"], ours = m_times[prefix + "tessivane"];
      const double frei0r = m_times[prefix + "frei0r_tessivane"];
      const double affine = m_times[prefix + "affine"];
      if (none <= 0 || ours <= 0 || frei0r <= 0 || affine <= 0) continue;
      std::printf("%d rendering thread(s):\n", threads);
      for (const char* f : kFilters)
        std::printf("  %-17s %6.1f frames a second\n", f, kFrames * 1000.0 / m_times[prefix + f]);
      std::printf("  tessivane / frei0r.tessivane  %.3f whole, %.3f above no filter\n",
                  ours / frei0r, (ours - none) / (frei0r - none));
      std::printf("  tessivane / affine            %.3f whole, %.3f above no filter\n",
                  ours / affine, (ours - none) / (affine - none));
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
  setenv("MLT_REPOSITORY", TESSIVANE_MLT_DIR, 1);
  char source[128];
  std::snprintf(source, sizeof source, "testsrc2=s=1920x1080:r=%d:d=%g", kFps,
                double(kFrames) / kFps);
  if (!run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", source, "-pix_fmt", "yuv420p",
            "-c:v", "libx264", "-preset", "veryfast", g_clip})) {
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
