// DoEffect against libavfilter's rotate filter (bilinear, black fill) turning the same frames
// by the same angle, and against one pass over memory (a memcpy of the frame). Prints the
// ratio of our time to each per frame size.
//
// Both sides get the same processors: first one core (the filter on one thread, our drawing
// inline, the copy), then four (the filter with four slice threads, our drawing on its pool).
//
//   build/bench/render/render_bench
#include <benchmark/benchmark.h>

#include "support/Interleaved.h"
#include "support/NaturalPicture.h"
#include "support/OneCore.h"
#include "support/RatioReporter.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <sched.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/DataHandling.h"
#include "core/PluginDefines.h"
#include "quickdraw/QuickDraw.h"
#include "render/callpixelfx.h"

namespace {

// Halfway through the clip. The default turn runs from 10 to 50 degrees, so frame 50 of 100 gives
// 10 + 40 * 50 / 100 = 30, which kDegrees must match for rotate to do the same work.
constexpr SInt32 kFrame = 50;  // of kFrames: 30 degrees with the default sliders
constexpr SInt32 kFrames = 100;
constexpr double kDegrees = 30.0;

struct FrameSize {
  int width, height;
};
// The registration in main and the report in Finalize both walk these arrays, so a size added here
// is measured and printed without further edits.
constexpr FrameSize kSizes[] = {{720, 480}, {960, 540}, {1920, 1080}, {3840, 2160}};
constexpr FrameSize kSharedSizes[] = {{1920, 1080}, {3840, 2160}};
constexpr int kShared = 4;  // cores of the second comparison

// Paints the whole world with naturalPixel, the generator that also fills the inputs of BM_Rotate
// and BM_Memcpy, so every contender reads the same picture.
void fillNatural(GWorldPtr gw) {
  PixMapHandle pm = GetGWorldPixMap(gw);
  Rect b;
  GetPortBounds(gw, &b);
  const int w = b.right - b.left, h = b.bottom - b.top;
  char* base = GetPixBaseAddr(pm);
  for (int y = 0; y < h; ++y) {
    // Rows are stepped by the pixmap's row bytes rather than w * 4, because a row may carry
    // padding. The cast to ptrdiff_t widens the product before it is formed.
    auto* row = reinterpret_cast<UInt32*>(base + std::ptrdiff_t(y) * GetPixRowBytes(pm));
    for (int x = 0; x < w; ++x) row[x] = naturalPixel(x, y, w, h);
  }
}

// Makes a 32-bit world that the caller must release with DisposeGWorld. A Rect lists top, left,
// bottom, right, hence height before width; the sides must fit in SInt16, which 3840 does.
GWorldPtr newWorld(FrameSize s) {
  Rect r{0, 0, SInt16(s.height), SInt16(s.width)};
  GWorldPtr gw = nullptr;
  if (NewGWorld(&gw, 32, &r, nil, nil, 0) != noErr) throw std::runtime_error("NewGWorld");
  return gw;
}

// Times DoEffect alone: worlds, picture and settings are prepared before the loop. The core limit
// is set first and is the only thing that tells the runs apart by processor count, since DoEffect
// is passed no thread count.
void BM_DoEffect(benchmark::State& state, FrameSize size, bool partFrame, int cores) {
  if (keepToCores(cores) != cores) {
    state.SkipWithError("not enough cores");
    return;
  }
  GWorldPtr source = newWorld(size);
  GWorldPtr target = newWorld(size);
  fillNatural(source);
  pluginDataRec config{};
  ResetConfig(&config, true);
  // These changes come after ResetConfig so that the defaults do not replace them. They restrict
  // the effect to part of the frame, while the default case keeps the settings as reset.
  if (partFrame) {
    config.startRel = relRect{0.2, 0.75, 0.15, 0.8};
    config.outside = false;
    config.clipActive = true;
  }
  SInt16 opacity = 0;
  for (auto _ : state) {
    DoEffect(&config, nullptr, source, target, kFrame, 0, 0, kFrames, 0, 0, 0, &opacity);
    // Makes the compiler treat the target's pixels as read, so that the drawing cannot be dropped
    // as unused work.
    benchmark::ClobberMemory();
  }
  DisposeGWorld(target);
  DisposeGWorld(source);
}

// libavfilter: buffer -> rotate -> buffersink on BGRA frames (the same bytes as our pixels).
struct RotateGraph {
  // The graph owns the filters created in it, so src and sink are borrowed pointers that become
  // invalid once the graph is freed.
  AVFilterGraph* graph = nullptr;
  AVFilterContext* src = nullptr;
  AVFilterContext* sink = nullptr;

  RotateGraph(FrameSize s, int threads) {
    graph = avfilter_graph_alloc();
    // The thread count has to be set before the first filter is added, as filters pick up the
    // graph's threading when they are created.
    graph->nb_threads = threads;
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1",
                  s.width, s.height, int(AV_PIX_FMT_BGRA));
    check(avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr,
                                       graph));
    check(avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                       nullptr, graph));
    AVFilterContext* rotate = nullptr;
    // Our positive angles turn counter-clockwise; rotate's turn clockwise.
    std::snprintf(args, sizeof args, "angle=%.17g:fillcolor=black:bilinear=1",
                  -kDegrees * M_PI / 180.0);
    // The angle is in radians: -30 degrees becomes about -0.5236, and 17 significant digits carry
    // the double through the text unchanged. No output size is given, so rotate keeps the input's,
    // as DoEffect's target does.
    check(avfilter_graph_create_filter(&rotate, avfilter_get_by_name("rotate"), "rotate", args,
                                       nullptr, graph));
    check(avfilter_link(src, 0, rotate, 0));
    check(avfilter_link(rotate, 0, sink, 0));
    // Configuring comes last, because it checks the links and settles the formats between filters;
    // frames can pass only afterwards.
    check(avfilter_graph_config(graph, nullptr));
  }
  ~RotateGraph() { avfilter_graph_free(&graph); }
  // A copy would hold the same graph pointer and free it a second time.
  RotateGraph(const RotateGraph&) = delete;
  RotateGraph& operator=(const RotateGraph&) = delete;

  // libav calls report failure as a negative code, while zero and positive values count as
  // success.
  static void check(int err) {
    if (err < 0) throw std::runtime_error("libavfilter setup failed");
  }
};

// The one number sets both the allowed cores and the graph's threads, so the filter never has more
// threads than processors.
void BM_Rotate(benchmark::State& state, FrameSize size, int cores) {
  if (keepToCores(cores) != cores) {
    state.SkipWithError("not enough cores");
    return;
  }
  RotateGraph g(size, cores);
  AVFrame* in = av_frame_alloc();
  in->format = AV_PIX_FMT_BGRA;
  in->width = size.width;
  in->height = size.height;
  // Format, width and height must be set before this call, which sizes the buffer from them. An
  // alignment of 0 lets the library choose, so linesize may exceed width * 4 and the fill below
  // steps by it.
  RotateGraph::check(av_frame_get_buffer(in, 0));
  for (int y = 0; y < size.height; ++y) {
    auto* row = reinterpret_cast<UInt32*>(in->data[0] + std::ptrdiff_t(y) * in->linesize[0]);
    for (int x = 0; x < size.width; ++x) row[x] = naturalPixel(x, y, size.width, size.height);
  }
  AVFrame* out = av_frame_alloc();
  int64_t pts = 0;
  for (auto _ : state) {
    in->pts = pts++;
    // KEEP_REF leaves our reference in place so the same input serves each iteration; without it
    // the source would take the frame over and leave it empty.
    RotateGraph::check(av_buffersrc_add_frame_flags(g.src, in, AV_BUFFERSRC_FLAG_KEEP_REF));
    RotateGraph::check(av_buffersink_get_frame(g.sink, out));
    benchmark::DoNotOptimize(out->data[0]);
    // Releases the output buffer before the next frame is fetched into the same AVFrame, so memory
    // does not pile up over the iterations.
    av_frame_unref(out);
  }
  av_frame_free(&out);
  av_frame_free(&in);
}

// The frame's bytes copied from one buffer to another: what a filter that only reads its
// input and writes its output once costs at the least.
void BM_Memcpy(benchmark::State& state, FrameSize size) {
  if (keepToCores(1) != 1) {
    state.SkipWithError("not enough cores");
    return;
  }
  const std::size_t bytes = std::size_t(size.width) * std::size_t(size.height) * 4;
  // Both vectors are zero-filled here, so their pages have been touched before timing starts and
  // first-use page faults stay out of the copy's time.
  std::vector<UInt32> from(bytes / 4), to(bytes / 4);
  // Turns the flat index into a column and a row: at width 720, i = 1441 gives x = 1, y = 2.
  for (std::size_t i = 0; i < from.size(); ++i)
    from[i] = naturalPixel(int(i % std::size_t(size.width)), int(i / std::size_t(size.width)),
                           size.width, size.height);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

// The result is part of the benchmark names and of the keys Finalize looks up, so both sides must
// build it here.
std::string sizeName(FrameSize s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// At the end, our time over the filter's.
class RenderRatios : public RatioReporter {
 public:
  // Looks up times by the exact names main registers; renaming a benchmark there without changing
  // the key here loses its line. A pair prints only when both times are above 0, which also guards
  // the division.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\nratio = DoEffect time / rotate time on the same cores (lower is faster; "
        "target: <= 0.15 on one core, <= 0.08 at 1920x1080 and 3840x2160, <= 0.20 on %d)\n",
        kShared);
    for (FrameSize s : kSizes) {
      const std::string n = sizeName(s);
      const double reference = m_times["rotate/1core/" + n];
      for (const char* config : {"default", "partframe"}) {
        const double ours = m_times[std::string("DoEffect/") + config + "/1core/" + n];
        if (reference > 0 && ours > 0)
          std::printf("ratio 1 core  %-9s %-9s %.3f  (%.3f ms vs %.3f ms)\n", config, n.c_str(),
                      ours / reference, ours, reference);
      }
    }
    std::printf(
        "\nratio = DoEffect time / memcpy of the frame on one core (target: <= 6 at 1920x1080 "
        "and 3840x2160)\n");
    for (FrameSize s : kSizes) {
      const std::string n = sizeName(s);
      const double copy = m_times["memcpy/1core/" + n];
      const double ours = m_times["DoEffect/default/1core/" + n];
      if (copy > 0 && ours > 0)
        std::printf("ratio 1 core  memcpy    %-9s %.2f  (%.3f ms vs %.3f ms)\n", n.c_str(),
                    ours / copy, ours, copy);
    }
    std::printf("\n");
    for (FrameSize s : kSharedSizes) {
      const std::string n = sizeName(s);
      const std::string cores = std::to_string(kShared) + "cores/";
      const double reference = m_times["rotate/" + cores + n];
      const double ours = m_times["DoEffect/default/" + cores + n];
      if (reference > 0 && ours > 0)
        std::printf("ratio %d cores default   %-9s %.3f  (%.3f ms vs %.3f ms)\n", kShared,
                    n.c_str(), ours / reference, ours, reference);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  keepToOneCore();
  for (FrameSize s : kSizes) {
    const std::string n = "1core/" + sizeName(s);
    benchmark::RegisterBenchmark(("DoEffect/default/" + n).c_str(), BM_DoEffect, s, false, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // The true here selects the part-frame settings; its ratio uses the same full-frame rotate
    // time as the default case.
    benchmark::RegisterBenchmark(("DoEffect/partframe/" + n).c_str(), BM_DoEffect, s, true, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("rotate/" + n).c_str(), BM_Rotate, s, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("memcpy/" + n).c_str(), BM_Memcpy, s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  // Wall time: the work is spread over threads the main thread waits for.
  for (FrameSize s : kSharedSizes) {
    // The prefix comes from kShared, as in Finalize, so changing the constant keeps names and
    // lookups in step.
    const std::string n = std::to_string(kShared) + "cores/" + sizeName(s);
    benchmark::RegisterBenchmark(("DoEffect/default/" + n).c_str(), BM_DoEffect, s, false, kShared)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("rotate/" + n).c_str(), BM_Rotate, s, kShared)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  initializeInterleaved(argc, argv);
  RenderRatios reporter;
  // Handing over the reporter is what brings the ratios out: the library feeds it each result and
  // calls its Finalize after the last run.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
