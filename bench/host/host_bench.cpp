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
//
// The above_floor group gives what a user pays for the effect itself, against what rotate
// costs: (tessivane - its floor) / (rotate - its floor), where a command's floor is ffmpeg
// decoding that command's own output and encoding it again with no filter (the same decoding
// and encoding, on the same picture). H.264 at 720 x 480, 1080p and 2160p, on 2 cores and on 5.
// Every iteration runs each command followed by its floor, the commands taking turns at going
// first; the figure takes the medians of each over the iterations.
//
// TESSIVANE_BENCH_COMMAND names another tessivane to measure in place of the build's;
// TESSIVANE_BENCH_COMMAND_B a second one that above_floor runs in turn with the first, with its
// own floor, for the figures of two builds from the same run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/Command.h"
#include "support/OneCore.h"

#include "Clip.h"
#include "Media.h"
#include "Output.h"

namespace {

using tessivane::host::EncoderSettings;

const char* const kPreset = "medium";
const int kCrf = 23;

// A clip the cases read; made the first time a case asks for it.
struct ClipSpec {
  const char* file;
  const char* size;  // null: the built-in clip, as a lossless file
  int seconds;
};
const ClipSpec kBuiltin{"builtin.mkv", nullptr, 5};
const ClipSpec kSd10{"sd10.mp4", "720x480", 10};
const ClipSpec kHd5{"hd5.mp4", "1920x1080", 5};
const ClipSpec kHd10{"hd10.mp4", "1920x1080", 10};
const ClipSpec kHd60{"hd60.mp4", "1920x1080", 60};
const ClipSpec kUhd3{"uhd3.mp4", "3840x2160", 3};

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

// testsrc2 and a tone, 30 frames a second, H.264 and AAC.
bool generate(const std::string& path, const ClipSpec& spec) {
  const std::string d = std::to_string(spec.seconds);
  return runCommand({"ffmpeg",
                     "-nostdin",
                     "-v",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     "testsrc2=size=" + std::string(spec.size) + ":rate=30:duration=" + d,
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

class Clips {
 public:
  std::string out(const std::string& name) const { return m_dir.path().toStdString() + "/" + name; }

  // Made with every core the process started with; ends the process when it cannot be.
  const std::string& get(const ClipSpec& spec) {
    auto found = m_made.find(&spec);
    if (found != m_made.end()) return found->second;
    const std::string path = out(spec.file);
    if (!(spec.size ? generate(path, spec) : exportBuiltin(path))) {
      std::fprintf(stderr, "cannot make the benchmark's clip %s\n", spec.file);
      std::exit(1);
    }
    return m_made[&spec] = path;
  }

 private:
  QTemporaryDir m_dir;
  std::map<const ClipSpec*, std::string> m_made;
};

Clips& clips() {
  static Clips* c = new Clips;
  return *c;
}

// The tessivane measured: the build's own unless TESSIVANE_BENCH_COMMAND names another.
std::string tessivaneCommand() {
  const char* named = std::getenv("TESSIVANE_BENCH_COMMAND");
  return named && *named ? named : TESSIVANE_COMMAND;
}

// A second tessivane that above_floor measures beside the first; empty: none.
std::string secondCommand() {
  const char* named = std::getenv("TESSIVANE_BENCH_COMMAND_B");
  return named ? named : "";
}

std::vector<std::string> tessivaneRender(const std::string& input, const std::string& output,
                                         const std::string& command = tessivaneCommand()) {
  std::vector<std::string> args = {command, "render"};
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

// Keeps the calling thread, and the commands it starts, to the first n of the process's
// cores (every one for 0) while it lives.
class CoresKept {
 public:
  explicit CoresKept(int n) : m_ok(n == 0 || keepToCores(n) == n) {}
  ~CoresKept() { keepToCores(CPU_SETSIZE); }
  CoresKept(const CoresKept&) = delete;
  CoresKept& operator=(const CoresKept&) = delete;
  bool ok() const { return m_ok; }

 private:
  bool m_ok;
};

struct Case {
  const char* name;
  const ClipSpec* input;
  int frames;
  const char* extension;
  int cores;  // 0: every core the process has
};

const Case kCases[] = {
    {"builtin_720x480_mp4", &kBuiltin, 150, ".mp4", 0},
    {"hd_1080p_5s_mp4", &kHd5, 150, ".mp4", 0},
    {"hd_1080p_10s_mp4", &kHd10, 300, ".mp4", 0},
    {"uhd_2160p_3s_mp4", &kUhd3, 90, ".mp4", 0},
    {"uhd_2160p_3s_mkv", &kUhd3, 90, ".mkv", 0},
    {"hd_1080p_10s_mp4_2cores", &kHd10, 300, ".mp4", 2},
    {"uhd_2160p_3s_mp4_2cores", &kUhd3, 90, ".mp4", 2},
    {"uhd_2160p_3s_mkv_2cores", &kUhd3, 90, ".mkv", 2},
};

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
  const std::string input = clips().get(*k.input);
  const std::string ourOut = clips().out(std::string("t") + k.extension);
  const std::string theirOut = clips().out(std::string("f") + k.extension);
  const std::string plainOut = clips().out(std::string("p") + k.extension);
  // On every core, H.264 output: also ffmpeg alone decoding our turned picture and encoding it
  // again, what decoding and the encoder cost without any filter, the floor of the ratio. Not
  // for FFV1, whose decoding costs more than the source's H.264.
  const bool withFloor = k.cores == 0 && std::string(k.extension) == ".mp4";
  // Both commands start from this thread and keep its processors.
  const CoresKept kept(k.cores);
  if (!kept.ok()) {
    state.SkipWithError("not enough cores");
    return;
  }
  double ours = 0;
  double theirs = 0;
  double peakOurs = 0;
  double peakTheirs = 0;
  std::vector<double> ratios, floors;
  for (auto _ : state) {
    const CommandRun t = runCommand(tessivaneRender(input, ourOut));
    const CommandRun f = runCommand(ffmpegRotate(input, theirOut, k.frames));
    const CommandRun plain =
        withFloor ? runCommand(ffmpegCommand(ourOut, plainOut, "")) : CommandRun{0, 0, 0, true};
    if (!t.ok || !f.ok || !plain.ok) {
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
  const std::string shortClip = clips().get(kHd5);
  const std::string longClip = clips().get(kHd60);
  double shortPeak = 0;
  double longPeak = 0;
  for (auto _ : state) {
    const CommandRun s = runCommand(tessivaneRender(shortClip, clips().out("m5.mp4")));
    const CommandRun l = runCommand(tessivaneRender(longClip, clips().out("m60.mp4")));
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

// The above_floor cases: H.264 out, 30 frames a second, on exactly this many cores.
struct FloorCase {
  const char* name;
  const ClipSpec* input;
  int frames;
  int cores;
};

const FloorCase kFloorCases[] = {
    {"sd_720x480_10s_2cores", &kSd10, 300, 2}, {"sd_720x480_10s_5cores", &kSd10, 300, 5},
    {"hd_1080p_10s_2cores", &kHd10, 300, 2},   {"hd_1080p_10s_5cores", &kHd10, 300, 5},
    {"uhd_2160p_3s_2cores", &kUhd3, 90, 2},    {"uhd_2160p_3s_5cores", &kUhd3, 90, 5},
};

constexpr double kFloorGoal = 0.15, kFloorLimit = 0.20;

// One command's runs beside the runs of its floor.
struct AboveFloor {
  std::vector<double> seconds, floorSeconds;
  std::vector<double> cpuSeconds, floorCpuSeconds;  // processor time, user and system
  double median() const { return ::median(seconds); }
  double floorMedian() const { return ::median(floorSeconds); }
  double above() const { return median() - floorMedian(); }
  double aboveIn(std::size_t run) const { return seconds[run] - floorSeconds[run]; }
  double cpuAbove() const { return ::median(cpuSeconds) - ::median(floorCpuSeconds); }
};

struct FloorResult {
  bool ran = false;
  AboveFloor ours, rotate, second;
  // Ours over rotate's, above the floors: of the medians, and the median of the runs' own.
  double figure(const AboveFloor& which) const { return which.above() / rotate.above(); }
  double cpuFigure(const AboveFloor& which) const { return which.cpuAbove() / rotate.cpuAbove(); }
  double figureOfRuns(const AboveFloor& which) const {
    std::vector<double> each;
    for (std::size_t i = 0; i < which.seconds.size(); ++i)
      each.push_back(which.aboveIn(i) / rotate.aboveIn(i));
    return median(each);
  }
};
FloorResult gFloorResults[std::size(kFloorCases)];

void BM_AboveFloor(benchmark::State& state, std::size_t which) {
  const FloorCase& k = kFloorCases[which];
  const std::string input = clips().get(*k.input);
  const std::string second = secondCommand();
  const CoresKept kept(k.cores);
  if (!kept.ok()) {
    state.SkipWithError("not enough cores");
    return;
  }
  FloorResult r;
  // Each command, then ffmpeg taking its output again through no filter; the commands take
  // turns at going first, so that none always follows the same one.
  struct Measured {
    std::vector<std::string> command;
    std::string output;
    AboveFloor* into;
    const char* failure;
  };
  std::vector<Measured> turns = {{tessivaneRender(input, clips().out("ours.mp4")),
                                  clips().out("ours.mp4"), &r.ours, "tessivane failed"},
                                 {ffmpegRotate(input, clips().out("rotate.mp4"), k.frames),
                                  clips().out("rotate.mp4"), &r.rotate, "ffmpeg failed"}};
  if (!second.empty())
    turns.push_back({tessivaneRender(input, clips().out("second.mp4"), second),
                     clips().out("second.mp4"), &r.second, "the second tessivane failed"});
  for (auto _ : state) {
    for (const Measured& m : turns) {
      const CommandRun run = runCommand(m.command);
      const CommandRun floor =
          run.ok ? runCommand(ffmpegCommand(m.output, clips().out("floor.mp4"), "")) : run;
      if (!run.ok || !floor.ok) {
        state.SkipWithError(run.ok ? "ffmpeg failed on the floor" : m.failure);
        return;
      }
      m.into->seconds.push_back(run.seconds);
      m.into->floorSeconds.push_back(floor.seconds);
      m.into->cpuSeconds.push_back(run.cpuSeconds);
      m.into->floorCpuSeconds.push_back(floor.cpuSeconds);
    }
    std::rotate(turns.begin(), turns.begin() + 1, turns.end());
    state.SetIterationTime(r.ours.seconds.back());
  }
  r.ran = true;
  state.counters["figure"] = r.figure(r.ours);
  state.counters["figure_of_runs"] = r.figureOfRuns(r.ours);
  state.counters["figure_cpu"] = r.cpuFigure(r.ours);
  state.counters["tessivane_s"] = r.ours.median();
  state.counters["its_floor_s"] = r.ours.floorMedian();
  state.counters["rotate_s"] = r.rotate.median();
  state.counters["rotate_floor_s"] = r.rotate.floorMedian();
  if (!second.empty()) {
    state.counters["figure_B"] = r.figure(r.second);
    state.counters["figure_cpu_B"] = r.cpuFigure(r.second);
    state.counters["B_s"] = r.second.median();
    state.counters["B_floor_s"] = r.second.floorMedian();
  }
  gFloorResults[which] = std::move(r);
}

const char* verdict(double figure) {
  return figure <= kFloorGoal ? "" : figure <= kFloorLimit ? "  above the goal" : "  ABOVE 0.20";
}

void printFloorSummary() {
  const bool any = std::any_of(std::begin(gFloorResults), std::end(gFloorResults),
                               [](const FloorResult& r) { return r.ran; });
  if (!any) return;
  const std::string second = secondCommand();
  std::printf(
      "\ncost above the floor: (tessivane - its floor) / (rotate - its floor), from the medians "
      "of the wall times; a floor is ffmpeg decoding that command's output and encoding it again "
      "with no filter; x264 %s crf %d, AAC 192k; goal <= %.2f, never above %.2f. per-run: the "
      "median of each run's own figure; cpu: the figure from processor time (user and system)\n",
      kPreset, kCrf, kFloorGoal, kFloorLimit);
  std::printf("tessivane: %s\n", tessivaneCommand().c_str());
  if (!second.empty()) std::printf("B:         %s\n", second.c_str());
  std::printf("%-22s %6s %7s %6s %10s %10s %10s %10s", "case", "figure", "per-run", "cpu",
              "tessivane", "floor", "rotate", "floor");
  if (!second.empty())
    std::printf(" %8s %7s %6s %10s %10s", "B figure", "per-run", "cpu", "B", "floor");
  std::printf("\n");
  for (std::size_t i = 0; i < std::size(kFloorCases); ++i) {
    const FloorResult& r = gFloorResults[i];
    if (!r.ran) continue;
    std::printf("%-22s %6.3f %7.3f %6.3f %9.2fs %9.2fs %9.2fs %9.2fs", kFloorCases[i].name,
                r.figure(r.ours), r.figureOfRuns(r.ours), r.cpuFigure(r.ours), r.ours.median(),
                r.ours.floorMedian(), r.rotate.median(), r.rotate.floorMedian());
    if (!r.second.seconds.empty())
      std::printf(" %8.3f %7.3f %6.3f %9.2fs %9.2fs", r.figure(r.second), r.figureOfRuns(r.second),
                  r.cpuFigure(r.second), r.second.median(), r.second.floorMedian());
    std::printf("%s\n", verdict(r.figure(r.ours)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  keepToCores(CPU_SETSIZE);  // remembers the cores the process started with
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    benchmark::RegisterBenchmark((std::string("compare/") + kCases[i].name).c_str(), BM_Compare, i)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kSecond);
  for (std::size_t i = 0; i < std::size(kFloorCases); ++i)
    benchmark::RegisterBenchmark((std::string("above_floor/") + kFloorCases[i].name).c_str(),
                                 BM_AboveFloor, i)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The user's configuration stays out of it: a Preferences folder that does not exist.
  setenv("XDG_CONFIG_HOME", clips().out("no-prefs").c_str(), 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::any_of(std::begin(gResults), std::end(gResults),
                  [](const Result& r) { return r.ratio >= 0; }))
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
  printFloorSummary();
  return 0;
}
