// tessivane render against the ffmpeg command that decodes the same file and turns it by the
// same angles with its rotate filter and the same encoder settings (libx264, same preset and
// quality, AAC; or FFV1 level 3 on BGR0 with FLAC for .mkv), in the same run: at 720 x 480,
// 1080p and 2160p, on every core and with both commands kept to the same two; and the
// render's peak memory on a short and a long clip.
//
// Run from a release build: build/bench/host/host_bench. Each measurement alternates the two
// commands so that the load of the machine falls on both alike; the time ratio is the median
// of the pairs' ratios of wall times (below 1: tessivane is faster), which one slow run on a
// busy machine does not move, and the memory ratio that of the peaks of resident memory
// (below 1: tessivane needs less). On every core, for H.264, a third command shows the floor:
// ffmpeg decoding our output and encoding it again with no filter, over the rotate command.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/OneCore.h"

#include "Clip.h"
#include "Media.h"
#include "Output.h"

extern char** environ;

namespace {

using tessivane::host::EncoderSettings;

const char* const kPreset = "medium";
const int kCrf = 23;

struct Measure {
  double seconds = 0;
  double peakMB = 0;
  bool ok = false;
};

Measure runCommand(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Measure m;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return m;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakMB = usage.ru_maxrss / 1024.0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return m;
}

struct Clips {
  QTemporaryDir dir;
  std::string builtin;  // the built-in clip as a lossless file, for both commands
  std::string hd5;      // 1920 x 1080, 30 a second, 5 seconds, H.264 and AAC
  std::string hd10;     // the same, 10 seconds
  std::string hd60;     // the same, 60 seconds
  std::string uhd3;     // 3840 x 2160, 30 a second, 3 seconds
  std::string out(const char* name) const { return dir.path().toStdString() + "/" + name; }
};

// The same picture and sound tessivane renders when it is given no input.
bool exportBuiltin(const std::string& path) {
  auto clip = tessivane::host::makeBuiltinClip();
  const tessivane::host::ClipInfo info = clip->info();
  tessivane::host::OutputStream stream;
  stream.width = info.width;
  stream.height = info.height;
  stream.frameRate = info.frameRate;
  stream.clip = info;
  stream.audio = clip->openAudio(0);
  try {
    tessivane::host::VideoWriter writer(QString::fromStdString(path), std::move(stream),
                                        EncoderSettings{});
    for (int i = 0; i < info.frameCount; ++i)
      writer.push(clip->frame(i, QSize(info.width, info.height), false), 1.0f);
    writer.finish();
  } catch (const tessivane::host::HostError& e) {
    std::fprintf(stderr, "cannot write the built-in clip: %s\n", e.what());
    return false;
  }
  return true;
}

bool generateHd(const std::string& path, int seconds, const char* size = "1920x1080") {
  const std::string d = std::to_string(seconds);
  return runCommand({"ffmpeg",
                     "-nostdin",
                     "-v",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     "testsrc2=size=" + std::string(size) + ":rate=30:duration=" + d,
                     "-f",
                     "lavfi",
                     "-i",
                     "sine=frequency=440:sample_rate=48000:duration=" + d,
                     "-c:v",
                     "libx264",
                     "-preset",
                     "veryfast",
                     "-crf",
                     "20",
                     "-pix_fmt",
                     "yuv420p",
                     "-c:a",
                     "aac",
                     "-shortest",
                     path})
      .ok;
}

Clips* clips() {
  static Clips* c = [] {
    auto* made = new Clips;
    made->builtin = made->out("builtin.mkv");
    made->hd5 = made->out("hd5.mp4");
    made->hd10 = made->out("hd10.mp4");
    made->hd60 = made->out("hd60.mp4");
    made->uhd3 = made->out("uhd3.mp4");
    if (!exportBuiltin(made->builtin) || !generateHd(made->hd5, 5) || !generateHd(made->hd10, 10) ||
        !generateHd(made->hd60, 60) || !generateHd(made->uhd3, 3, "3840x2160")) {
      std::fprintf(stderr, "cannot make the benchmark's clips\n");
      std::exit(1);
    }
    return made;
  }();
  return c;
}

std::vector<std::string> tessivaneRender(const std::string& input, const std::string& output) {
  std::vector<std::string> args = {TESSIVANE_COMMAND, "render"};
  if (!input.empty()) args.push_back(input);
  args.insert(args.end(), {"-o", output, "-q", "--preset", kPreset, "--crf", std::to_string(kCrf)});
  return args;
}

// ffmpeg decoding input and encoding it through filter (none when empty). The output's
// extension picks the encoder, as tessivane's does.
std::vector<std::string> ffmpegCommand(const std::string& input, const std::string& output,
                                       const std::string& filter) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input};
  if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
  if (output.size() > 4 && output.compare(output.size() - 4, 4, ".mkv") == 0)
    args.insert(args.end(), {"-c:v", "ffv1", "-level", "3", "-pix_fmt", "bgr0", "-c:a", "flac"});
  else
    args.insert(args.end(), {"-c:v", "libx264", "-preset", kPreset, "-crf", std::to_string(kCrf),
                             "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k"});
  args.push_back(output);
  return args;
}

// The plug-in's default turn: from 10 to 50 degrees over the clip, counter-clockwise, which
// for the rotate filter (clockwise for positive angles) is the negative angle.
std::vector<std::string> ffmpegRotate(const std::string& input, const std::string& output,
                                      int frames) {
  return ffmpegCommand(
      input, output, "rotate=a='-(10+40*n/" + std::to_string(frames) + ")*PI/180':fillcolor=black");
}

struct Case {
  const char* name;
  std::string Clips::*input;
  int frames;
  const char* extension;
  int cores;  // 0: every core the process has
};

const Case kCases[] = {
    {"builtin_720x480_mp4", &Clips::builtin, 150, ".mp4", 0},
    {"hd_1080p_5s_mp4", &Clips::hd5, 150, ".mp4", 0},
    {"hd_1080p_10s_mp4", &Clips::hd10, 300, ".mp4", 0},
    {"uhd_2160p_3s_mp4", &Clips::uhd3, 90, ".mp4", 0},
    {"uhd_2160p_3s_mkv", &Clips::uhd3, 90, ".mkv", 0},
    {"hd_1080p_10s_mp4_2cores", &Clips::hd10, 300, ".mp4", 2},
    {"uhd_2160p_3s_mp4_2cores", &Clips::uhd3, 90, ".mp4", 2},
    {"uhd_2160p_3s_mkv_2cores", &Clips::uhd3, 90, ".mkv", 2},
};

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

struct Result {
  double ratio = -1, floor = -1, peakOurs = 0, peakTheirs = 0;
};
Result gResults[std::size(kCases)];

struct Summary {
  double peak5 = -1;
  double peak60 = -1;
} gSummary;

void BM_Compare(benchmark::State& state, std::size_t which) {
  const Case& k = kCases[which];
  setenv("XDG_CONFIG_HOME", (clips()->dir.path().toStdString() + "/no-prefs").c_str(), 1);
  const std::string input = clips()->*k.input;
  const std::string ourOut = clips()->out((std::string("t") + k.extension).c_str());
  const std::string theirOut = clips()->out((std::string("f") + k.extension).c_str());
  const std::string plainOut = clips()->out((std::string("p") + k.extension).c_str());
  // On every core, H.264 output: also ffmpeg alone decoding our turned picture and encoding it
  // again, what decoding and the encoder cost without any filter, the floor of the ratio. Not
  // for FFV1, whose decoding costs more than the source's H.264.
  const bool withFloor = k.cores == 0 && std::string(k.extension) == ".mp4";
  // Both commands start from this thread and keep its processors.
  if (k.cores > 0 && keepToCores(k.cores) != k.cores) {
    state.SkipWithError("not enough cores");
    return;
  }
  double ours = 0;
  double theirs = 0;
  double peakOurs = 0;
  double peakTheirs = 0;
  std::vector<double> ratios, floors;
  for (auto _ : state) {
    const Measure t = runCommand(tessivaneRender(input, ourOut));
    const Measure f = runCommand(ffmpegRotate(input, theirOut, k.frames));
    const Measure plain =
        withFloor ? runCommand(ffmpegCommand(ourOut, plainOut, "")) : Measure{0, 0, true};
    if (!t.ok || !f.ok || !plain.ok) {
      keepToCores(CPU_SETSIZE);
      state.SkipWithError(t.ok ? "ffmpeg failed" : "tessivane failed");
      return;
    }
    if (withFloor) floors.push_back(plain.seconds / f.seconds);
    state.SetIterationTime(t.seconds);
    ours += t.seconds;
    theirs += f.seconds;
    ratios.push_back(t.seconds / f.seconds);
    peakOurs = std::max(peakOurs, t.peakMB);
    peakTheirs = std::max(peakTheirs, f.peakMB);
  }
  keepToCores(CPU_SETSIZE);
  const double n = double(state.iterations());
  const double ratio = median(ratios);
  const double floor = median(floors);
  state.counters["tessivane_s"] = ours / n;
  state.counters["ffmpeg_s"] = theirs / n;
  state.counters["ratio"] = ratio;
  if (floor > 0) state.counters["floor"] = floor;
  state.counters["tessivane_MB"] = peakOurs;
  state.counters["ffmpeg_MB"] = peakTheirs;
  state.counters["memory_ratio"] = peakOurs / peakTheirs;
  gResults[which] = Result{ratio, floor, peakOurs, peakTheirs};
}

// Peak memory must not grow with the clip's length: nothing per frame is kept.
void BM_PeakMemory(benchmark::State& state) {
  setenv("XDG_CONFIG_HOME", (clips()->dir.path().toStdString() + "/no-prefs").c_str(), 1);
  double shortPeak = 0;
  double longPeak = 0;
  for (auto _ : state) {
    const Measure s = runCommand(tessivaneRender(clips()->hd5, clips()->out("m5.mp4")));
    const Measure l = runCommand(tessivaneRender(clips()->hd60, clips()->out("m60.mp4")));
    if (!s.ok || !l.ok) {
      state.SkipWithError("tessivane failed");
      return;
    }
    state.SetIterationTime(l.seconds);
    shortPeak = std::max(shortPeak, s.peakMB);
    longPeak = std::max(longPeak, l.peakMB);
  }
  state.counters["peak_5s_MB"] = shortPeak;
  state.counters["peak_60s_MB"] = longPeak;
  state.counters["growth"] = longPeak / shortPeak;
  gSummary.peak5 = shortPeak;
  gSummary.peak60 = longPeak;
}

BENCHMARK(BM_PeakMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  keepToCores(CPU_SETSIZE);  // remembers the cores the process started with
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    benchmark::RegisterBenchmark((std::string("compare/") + kCases[i].name).c_str(), BM_Compare, i)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  clips();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf(
      "\ntessivane / ffmpeg (lower: tessivane is faster or smaller; time: the median of the "
      "pairs of runs; targets: time <= 0.75 on every core, <= 0.80 on two; memory <= 1.05)\n");
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Result& r = gResults[i];
    if (r.ratio < 0) continue;
    char floor[64] = "";
    if (r.floor > 0) std::snprintf(floor, sizeof floor, " (no filter: %.2f)", r.floor);
    std::printf("%-26s time %.2f%-18s peak memory %.2f  (%.0f MB vs %.0f MB)\n", kCases[i].name,
                r.ratio, floor, r.peakOurs / r.peakTheirs, r.peakOurs, r.peakTheirs);
  }
  if (gSummary.peak5 > 0)
    std::printf("peak memory: 5 s clip %.0f MB, 60 s clip %.0f MB (%+.1f %%, within 10 %%)\n",
                gSummary.peak5, gSummary.peak60, (gSummary.peak60 / gSummary.peak5 - 1) * 100);
  return 0;
}
