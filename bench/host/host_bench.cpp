// tessivane render against the ffmpeg command that turns the same clip by the same angles with
// its rotate filter and the same encoder settings (libx264, same preset and quality, AAC), in
// the same run; and the render's peak memory on a short and a long clip.
//
// Run from a release build: build/bench/host/host_bench. Each measurement alternates the two
// commands so that the load of the machine falls on both alike; the figures are ratios of wall
// times (below 1: tessivane is faster) and of peak resident memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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
  std::string builtin;  // the built-in clip as a lossless file, for ffmpeg
  std::string hd5;      // 1920 x 1080, 30 a second, 5 seconds, H.264 and AAC
  std::string hd60;     // the same, 60 seconds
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

bool generateHd(const std::string& path, int seconds) {
  const std::string d = std::to_string(seconds);
  return runCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=1920x1080:rate=30:duration=" + d, "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=48000:duration=" + d, "-c:v", "libx264",
                     "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-c:a", "aac",
                     "-shortest", path})
      .ok;
}

Clips* clips() {
  static Clips* c = [] {
    auto* made = new Clips;
    made->builtin = made->out("builtin.mkv");
    made->hd5 = made->out("hd5.mp4");
    made->hd60 = made->out("hd60.mp4");
    if (!exportBuiltin(made->builtin) || !generateHd(made->hd5, 5) ||
        !generateHd(made->hd60, 60)) {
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

// The plug-in's default turn: from 10 to 50 degrees over the clip, counter-clockwise, which
// for the rotate filter (clockwise for positive angles) is the negative angle.
std::vector<std::string> ffmpegRotate(const std::string& input, const std::string& output,
                                      int frames) {
  const std::string angle =
      "rotate=a='-(10+40*n/" + std::to_string(frames) + ")*PI/180':fillcolor=black";
  return {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input, "-vf", angle, "-c:v", "libx264",
          "-preset", kPreset, "-crf", std::to_string(kCrf), "-pix_fmt", "yuv420p", "-c:a", "aac",
          "-b:a", "192k", output};
}

struct Summary {
  double builtinRatio = -1;
  double hdRatio = -1;
  double peak5 = -1;
  double peak60 = -1;
} gSummary;

void compare(benchmark::State& state, const std::string& tessivaneInput,
             const std::string& ffmpegInput, int frames, double* ratioOut) {
  setenv("XDG_CONFIG_HOME", (clips()->dir.path().toStdString() + "/no-prefs").c_str(), 1);
  double ours = 0;
  double theirs = 0;
  double peakOurs = 0;
  double peakTheirs = 0;
  for (auto _ : state) {
    const Measure t = runCommand(tessivaneRender(tessivaneInput, clips()->out("t.mp4")));
    const Measure f = runCommand(ffmpegRotate(ffmpegInput, clips()->out("f.mp4"), frames));
    if (!t.ok || !f.ok) {
      state.SkipWithError(t.ok ? "ffmpeg failed" : "tessivane failed");
      return;
    }
    state.SetIterationTime(t.seconds);
    ours += t.seconds;
    theirs += f.seconds;
    peakOurs = std::max(peakOurs, t.peakMB);
    peakTheirs = std::max(peakTheirs, f.peakMB);
  }
  const double n = double(state.iterations());
  state.counters["tessivane_s"] = ours / n;
  state.counters["ffmpeg_s"] = theirs / n;
  state.counters["ratio"] = ours / theirs;
  state.counters["tessivane_MB"] = peakOurs;
  state.counters["ffmpeg_MB"] = peakTheirs;
  *ratioOut = ours / theirs;
}

void BM_BuiltinClip(benchmark::State& state) {
  compare(state, "", clips()->builtin, 150, &gSummary.builtinRatio);
}

void BM_HdClip(benchmark::State& state) {
  compare(state, clips()->hd5, clips()->hd5, 150, &gSummary.hdRatio);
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

BENCHMARK(BM_BuiltinClip)->UseManualTime()->Iterations(5)->Unit(benchmark::kSecond);
BENCHMARK(BM_HdClip)->UseManualTime()->Iterations(5)->Unit(benchmark::kSecond);
BENCHMARK(BM_PeakMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  clips();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\ntessivane/ffmpeg wall time: built-in clip %.2f, 1920x1080 clip %.2f (at most 1.0)\n",
              gSummary.builtinRatio, gSummary.hdRatio);
  if (gSummary.peak5 > 0)
    std::printf("peak memory: 5 s clip %.0f MB, 60 s clip %.0f MB (%+.1f %%, within 10 %%)\n",
                gSummary.peak5, gSummary.peak60, (gSummary.peak60 / gSummary.peak5 - 1) * 100);
  return 0;
}
