// ffmpeg -vf frei0r=tessivane against ffmpeg -vf rotate: the same 10-second 720 x 480 clip,
// the same angles (10 to 50 degrees over the clip, rotate's angle given per frame n), black
// fill, one codec thread, the same output codec; at 1, 2 and 5 filter threads (-filter_threads),
// each on as many cores. Each run is the whole command's wall time. Beside them, the same
// command with the null filter gives what decoding and writing cost alone, and with format=rgba
// what ffmpeg itself adds around our filter: the conversion to the filter's RGBA it inserts and
// the larger RGBA output.
//
// The figure is the filter's own cost against rotate's: (frei0r - format=rgba) / (rotate -
// null). Each side is its command above the same command without the filter: ours needs the
// conversion whatever the filter does (ffmpeg inserts it for every RGBA frei0r filter), rotate
// turns the decoded yuv420p as it is and needs none, so taking format=rgba from rotate's time
// too would count a conversion it never makes. The stricter reading, format=rgba taken from
// both, is printed beside it. Also our time over rotate's for the whole command. Every command
// runs fifteen times (the runs are short), interleaved with the others; the figures take the
// medians.
//
//   build/bench/frei0r/frei0r_bench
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
constexpr double kStart = 10, kEnd = 50;  // the plug-in's default angles

std::string g_clip;

bool runFfmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"ffmpeg", "-nostdin", "-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  return runCommand(all).ok;
}

// The same command around each filter: its filter threads, one codec thread, raw video out.
std::vector<std::string> command(const std::string& filter, int threads) {
  return {"-filter_threads",
          std::to_string(threads),
          "-threads",
          "1",
          "-i",
          g_clip,
          "-vf",
          filter,
          "-c:v",
          "rawvideo",
          "-f",
          "null",
          "-"};
}

constexpr int kThreadCounts[] = {1, 2, 5};
constexpr double kGoal = 0.10;

std::string frei0rFilter() {
  char length[64];
  std::snprintf(length, sizeof length, "%.17g", double(kFrames) / kFps / 3600.0);
  return std::string("frei0r=tessivane:") + length;
}

std::string rotateFilter() {
  // Ours turn counter-clockwise for positive angles, rotate's clockwise.
  char expr[128];
  std::snprintf(expr, sizeof expr, "rotate=a=-(%g+%g*n/%d)*PI/180:c=black:bilinear=1", kStart,
                kEnd - kStart, kFrames);
  return expr;
}

void BM_Ffmpeg(benchmark::State& state, std::string filter, int threads) {
  if (keepToCores(threads) != threads) {
    state.SkipWithError("not enough cores");
    return;
  }
  const std::vector<std::string> args = command(filter, threads);
  for (auto _ : state)
    if (!runFfmpeg(args)) {
      state.SkipWithError(("ffmpeg failed with -vf " + filter).c_str());
      break;
    }
}

// At the end, the filter's own cost over rotate's, and the whole commands' ratio.
class FilterRatios : public RatioReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%d frames of 720x480, raw video out, medians of the runs\n", kFrames);
    std::printf(
        "figure = (frei0r=tessivane - format=rgba) / (rotate - null): the filter's own cost "
        "above ffmpeg's conversion, against rotate's above no filter; goal <= %.2f\n",
        kGoal);
    std::printf("%-8s %7s %9s %7s %9s %9s %9s %9s\n", "threads", "figure", "stricter", "whole",
                "frei0r", "rgba", "rotate", "null");
    for (int threads : kThreadCounts) {
      const std::string prefix = "ffmpeg/" + std::to_string(threads) + "threads/";
      const double ours = m_times[prefix + "frei0r_tessivane"];
      const double rotate = m_times[prefix + "rotate"];
      const double null = m_times[prefix + "null"];
      const double rgba = m_times[prefix + "rgba"];
      if (ours <= 0 || rotate <= 0 || null <= 0 || rgba <= 0) continue;
      const double figure = (ours - rgba) / (rotate - null);
      std::printf("%-8d %7.3f %9.3f %7.3f %7.0fms %7.0fms %7.0fms %7.0fms%s\n", threads, figure,
                  (ours - rgba) / (rotate - rgba), ours / rotate, ours, rgba, rotate, null,
                  figure <= kGoal ? "" : "  above the goal");
    }
    std::printf(
        "stricter: format=rgba taken from rotate's time too; whole: frei0r=tessivane / rotate, "
        "whole commands\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  keepToOneCore();
  std::string folder = (std::filesystem::temp_directory_path() / "frei0r-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) return 1;
  g_clip = folder + "/clip.nut";
  // The user's configuration stays out of it: a Preferences folder that does not exist.
  setenv("XDG_CONFIG_HOME", (folder + "/no-prefs").c_str(), 1);
  setenv("FREI0R_PATH", TESSIVANE_FREI0R_DIR, 1);
  char source[128];
  std::snprintf(source, sizeof source, "testsrc2=s=720x480:r=%d:d=%g", kFps,
                double(kFrames) / kFps);
  if (!runFfmpeg(
          {"-f", "lavfi", "-i", source, "-pix_fmt", "yuv420p", "-c:v", "rawvideo", g_clip})) {
    std::fprintf(stderr, "frei0r_bench: could not make the clip\n");
    return 1;
  }

  // Each command is run whole once per repetition; the ratios take the medians.
  auto add = [](const std::string& name, const std::string& filter, int threads) {
    benchmark::RegisterBenchmark(name.c_str(), BM_Ffmpeg, filter, threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(15)
        ->ReportAggregatesOnly(true);
  };
  for (int threads : kThreadCounts) {
    const std::string prefix = "ffmpeg/" + std::to_string(threads) + "threads/";
    add(prefix + "null", "null", threads);
    add(prefix + "rgba", "format=rgba", threads);
    add(prefix + "frei0r_tessivane", frei0rFilter(), threads);
    add(prefix + "rotate", rotateFilter(), threads);
  }
  initializeInterleaved(argc, argv);
  FilterRatios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
  return 0;
}
