// ffmpeg -vf frei0r=tessivane against ffmpeg -vf rotate: the same 10-second 720 x 480 clip,
// the same angles (10 to 50 degrees over the clip, rotate's angle given per frame n), black
// fill, one codec thread, the same output codec; one filter thread on one core, then four
// filter threads on four cores. Each run is the whole command's wall time; a run with the null
// filter gives what decoding and writing cost alone, and one with format=bgra what ffmpeg itself
// adds around our filter: the conversion to the filter's BGRA it inserts and the larger BGRA
// output. Prints our time over rotate's, for the whole command and above the null run, and how
// much of our command is ffmpeg's own part, the floor of the ratio. Every command runs seven
// times, interleaved with the others; the ratios take the medians.
//
// The ffmpeg started keeps to as many processors as it has filter threads, so that neither
// side can spread its work over more.
//
//   build/bench/frei0r/frei0r_bench
#include <benchmark/benchmark.h>

#include "support/Interleaved.h"
#include "support/OneCore.h"
#include "support/RatioReporter.h"

#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kFrames = 250;
constexpr int kFps = 25;
constexpr double kStart = 10, kEnd = 50;  // the plug-in's default angles

std::string g_clip;

bool runFfmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"ffmpeg", "-nostdin", "-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

constexpr int kThreadCounts[] = {1, 4};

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

// At the end, our time over the filter's.
class FilterRatios : public RatioReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%d frames of 720x480, raw video out\n", kFrames);
    std::printf(
        "ratio = frei0r=tessivane time / rotate time (target: <= 0.7 on one thread, "
        "<= 0.35 on four)\n");
    for (int threads : kThreadCounts) {
      const std::string prefix = "ffmpeg/" + std::to_string(threads) + "threads/";
      const double ours = m_times[prefix + "frei0r_tessivane"];
      const double rotate = m_times[prefix + "rotate"];
      const double baseline = m_times[prefix + "null"];
      const double bgra = m_times[prefix + "bgra"];
      if (ours <= 0 || rotate <= 0) continue;
      std::printf("%d filter thread(s) on as many cores:\n", threads);
      std::printf("  ratio whole command   %.3f  (%.0f ms vs %.0f ms)\n", ours / rotate, ours,
                  rotate);
      if (baseline > 0 && rotate > baseline)
        std::printf("  ratio above null run  %.3f  (%.0f ms vs %.0f ms over %.0f ms)\n",
                    (ours - baseline) / (rotate - baseline), ours - baseline, rotate - baseline,
                    baseline);
      if (bgra > 0)
        std::printf(
            "  ffmpeg's own part     %.3f  (%.0f ms with format=bgra and no filter; the filter "
            "adds %.0f ms)\n",
            bgra / rotate, bgra, ours - bgra);
    }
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
        ->Repetitions(7)
        ->ReportAggregatesOnly(true);
  };
  for (int threads : kThreadCounts) {
    const std::string prefix = "ffmpeg/" + std::to_string(threads) + "threads/";
    add(prefix + "null", "null", threads);
    add(prefix + "bgra", "format=bgra", threads);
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
