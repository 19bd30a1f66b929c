// tessivane.so: the veltrion effect as a frei0r filter, for ffmpeg, melt and GStreamer.
//
// Each frame goes through the plug-in's own renderer (DoEffect), with the host's buffers
// wrapped as offscreen images, so nothing is converted or copied on the way in or out. The
// frames are RGBA8888, the order MLT keeps its pictures in (for BGRA its frei0r module swaps
// red and blue of every pixel, both ways): those bytes are this platform's 0xAARRGGBB pixels
// with red and blue exchanged, which every step of the renderer treats alike, so only the fill
// colour, the one colour it is told, is given to it exchanged. An instance starts from the user's
// saved configuration, read as the plug-in reads it (the file is never written), and the
// parameters override it. The host's time places the frame in the clip; frames the host gives
// no time for are counted on from the frame before (FramePosition.h). Rows are as far apart as
// the host lays them out, which in ffmpeg is not frei0r's width (HostRows.h): the caller of
// f0r_construct tells which host it is.
//
// Threads: frei0r lets several instances run on several threads at once, one thread per
// instance at a time. An instance keeps all its state; the drawing target is per thread; the
// saved configuration is read under a lock, as the resource files are process-wide.
// The API header declares its entry points without C linkage.
extern "C" {
#include <frei0r.h>
}

#include <dlfcn.h>
#include <link.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FramePosition.h"
#include "HostRows.h"
#include "Parameters.h"
#include "core/DataHandling.h"
#include "core/PluginDefines.h"
#include "core/prefsloader.h"
#include "core/relrects.h"
#include "quickdraw/GrafPortPrivate.h"
#include "quickdraw/QuickDraw.h"
#include "render/callpixelfx.h"
#include "render/commonprocs.h"
#include "render/lineEffect.h"

static_assert(std::endian::native == std::endian::little,
              "frei0r's RGBA8888 bytes are this platform's pixels, red and blue exchanged, only "
              "on little-endian processors");

namespace {

namespace f0r = tessivane::frei0r;
namespace qd = tessivane::platform::quickdraw;

// What sizes the scratch images of a frame: worked out again only when one of these changes.
struct ScratchKey {
  relRect rect{0, 0, 0, 0};
  bool inPlace = false;
  bool operator==(const ScratchKey& o) const {
    return std::memcmp(&rect, &o.rect, sizeof rect) == 0 && inPlace == o.inPlace;
  }
};

struct Instance {
  Rect frame{0, 0, 0, 0};
  std::size_t rowBytes = 0;  // from one row of the host's frames to the next
  f0r::Settings settings;
  f0r::FrameClock clock;
  bool warned = false;  // a frame that could not be rendered has been reported
  // The memory of the frame's scratch images, set aside when what sizes them changes, so that
  // the renderer, whose failed allocations stop the process, cannot run short once it began.
  std::optional<ScratchKey> sized;
  qd::PixelReserve scratch;
  std::string shortfall;  // why frames like these cannot be rendered; empty when they can
};

// The paths of the libraries the process has loaded, which tell how the host gives times.
std::vector<std::string> loadedLibraries() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
        return 0;
      },
      &paths);
  return paths;
}

// Which host's code is at address: libavfilter is the library that defines
// avfilter_version(), whatever its file is called.
f0r::Caller callerAt(const void* address) {
  f0r::Caller caller;
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return caller;
  void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (!library) return caller;
  // dlsym also searches the libraries this one needs: the symbol must be its own.
  void* version = dlsym(library, "avfilter_version");
  Dl_info where{};
  if (version && dladdr(version, &where) && where.dli_fbase == info.dli_fbase) {
    caller.libavfilter = true;
    caller.version = reinterpret_cast<unsigned (*)()>(version)();
  } else {
    const std::string_view path(info.dli_fname);
    const std::size_t slash = path.rfind('/');
    caller.libavfilter =
        path.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with("libavfilter.");
  }
  dlclose(library);
  return caller;
}

std::mutex g_prefsMutex;

// The defaults, then the saved record over them. A missing or unreadable record leaves the
// defaults, as in the plug-in.
void readSavedConfiguration(pluginDataRec& config) {
  std::lock_guard lock(g_prefsMutex);
  ResetConfig(&config, true);
  ReadConfig(&config);
}

// Makes and frees an image of theRect's size, before an instance is made for frames of it.
bool canAllocate(const Rect& theRect) {
  SInt32 wid = 0, hig = 0;
  GetDims(theRect, wid, hig);
  if (wid > 32767 || hig > 32767) return false;
  GWorldPtr probe = AllocateRectGWorld(theRect);
  if (!probe) return false;
  DisposeGWorld(probe);
  return true;
}

QSize sizeOf(const Rect& r) {
  SInt32 wid = 0, hig = 0;
  GetDims(r, wid, hig);
  return QSize(int(wid), int(hig));
}

// Why a working picture of that size cannot be had: past the largest one picture may be, or
// the memory.
std::string pictureShortfall(SInt32 wid, SInt32 hig) {
  const double bytes = double(wid) * double(hig) * 4;
  char line[200];
  if (wid > 32767 || hig > 32767 || bytes > double(tessivane::platform::quickdraw::kMaxPixelBytes))
    std::snprintf(line, sizeof line,
                  "a %d x %d working picture, more than the largest one picture may be (32767 "
                  "pixels a side, %lld MiB)",
                  int(wid), int(hig),
                  static_cast<long long>(tessivane::platform::quickdraw::kMaxPixelBytes >> 20));
  else
    std::snprintf(line, sizeof line,
                  "a %d x %d working picture (%.0f MiB), more than the memory free", int(wid),
                  int(hig), bytes / (1 << 20));
  return line;
}

// Sets aside the memory of the scratch images this frame needs, sized as the renderer and
// the filter size them: with the frame drawn in place, a copy of the source; where the active
// rectangle reaches past the frame, its crop (the whole rectangle, or else the part of it that
// can reach the frame). Source and target have the same bounds, so the renderer keeps no copy
// of the background when confining. Returns why they cannot be had, or empty.
std::string reserveScratch(Instance& in, bool inPlace) {
  std::vector<QSize> need;
  if (inPlace) need.push_back(sizeOf(in.frame));
  const Rect active = Rel2Rect(in.settings.config.startRel, in.frame);
  const QSize whole = sizeOf(active);
  const bool inFrame = active.left >= 0 && active.top >= 0 && active.right <= in.frame.right &&
                       active.bottom <= in.frame.bottom;
  if (whole.isEmpty() || inFrame) {
    if (in.scratch.reserve(need)) return {};
    return pictureShortfall(in.frame.right, in.frame.bottom);
  }
  need.push_back(whole);
  if (in.scratch.reserve(need)) return {};
  need.back() = sizeOf(ReachableCropRect(active, in.frame));
  if (in.scratch.reserve(need)) return {};
  // Which of them cannot be had.
  for (const QSize& one : need)
    if (!in.scratch.reserve({one})) {
      in.scratch.release();
      return pictureShortfall(one.width(), one.height());
    }
  in.scratch.release();
  return pictureShortfall(need.back().width(), need.back().height());
}

// Row by row: what lies between the host's rows is not the picture's.
void passThrough(const Instance& in, const uint32_t* inframe, uint32_t* outframe) {
  if (inframe == outframe) return;
  const auto* from = reinterpret_cast<const unsigned char*>(inframe);
  auto* to = reinterpret_cast<unsigned char*>(outframe);
  const std::size_t row = std::size_t(in.frame.right) * sizeof(uint32_t);
  for (SInt16 y = 0; y < in.frame.bottom; ++y)
    std::memcpy(to + y * in.rowBytes, from + y * in.rowBytes, row);
}

GWorldPtr wrap(const Instance& in, uint32_t* pixels) {
  GWorldPtr world = nil;
  if (NewGWorldFromPtr(&world, k32BGRAPixelFormat, &in.frame, nil, nil, 0,
                       reinterpret_cast<Ptr>(pixels), SInt32(in.rowBytes)) != noErr)
    return nil;
  return world;
}

// The renderer only reads its source: the host's input frame is lent to it for reading, and
// the picture it turns is taken straight from that frame.
GWorldPtr lend(const Instance& in, const uint32_t* pixels) {
  return tessivane::platform::quickdraw::createPortReading(
      in.frame, reinterpret_cast<const uchar*>(pixels), qsizetype(in.rowBytes));
}

}  // namespace

extern "C" {

int f0r_init(void) { return 1; }

void f0r_deinit(void) {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (!info) return;
  info->name = "Tessivane";
  info->author = "brellik";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 3;
  info->minor_version = 0;
  info->num_params = f0r::kParamCount;
  info->explanation =
      "Turns the picture inside a rectangle about its centre by an angle that moves from a "
      "start angle to an end angle over the clip; starts from the saved veltrion configuration";
}

void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  f0r::describeParam(param_index, info);
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  // Frames are QuickDraw rectangles: 16-bit coordinates.
  if (width == 0 || height == 0 || width > 32767 || height > 32767) {
    std::fprintf(stderr, "tessivane: cannot work on %u x %u frames\n", width, height);
    return nullptr;
  }
  // Refused before the first frame, where ffmpeg shows it as an error, rather than sheared.
  const f0r::Caller caller = callerAt(__builtin_return_address(0));
  const std::size_t rowBytes = f0r::hostRowBytes(caller, width);
  if (!rowBytes) {
    std::fprintf(stderr, "%s\n", f0r::unknownRowsMessage(caller, width, height).c_str());
    return nullptr;
  }
  Rect frame;
  SetRect(&frame, 0, 0, SInt16(width), SInt16(height));
  if (!canAllocate(frame)) {
    std::fprintf(stderr, "tessivane: cannot work on %u x %u frames: they need %s\n", width, height,
                 pictureShortfall(SInt32(width), SInt32(height)).c_str());
    return nullptr;
  }
  auto* in = new (std::nothrow) Instance;
  if (!in) return nullptr;
  in->frame = frame;
  in->rowBytes = rowBytes;
  in->clock = f0r::FrameClock(f0r::hostTimeOf(loadedLibraries()));
  pluginDataRec saved{};
  readSavedConfiguration(saved);
  in->settings = f0r::settingsFrom(saved);
  return in;
}

void f0r_destruct(f0r_instance_t instance) {
  auto* in = static_cast<Instance*>(instance);
  if (!in) return;
  pUncopyConfig(reinterpret_cast<Ptr>(&in->settings.config));
  delete in;
}

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  if (auto* in = static_cast<Instance*>(instance)) f0r::setParam(in->settings, param_index, param);
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  if (auto* in = static_cast<Instance*>(instance)) f0r::getParam(in->settings, param_index, param);
}

void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
  auto* in = static_cast<Instance*>(instance);
  if (!in || !inframe || !outframe) return;
  // Counted for every frame, rendered or passed through.
  const double seconds = in->clock.secondsOf(time, in->settings.frameRate, in->frame.bottom);

  // In place, the background would be drawn over the source before its crop is taken: work
  // from a copy of it then.
  const bool inPlace = inframe == outframe;
  const ScratchKey key{in->settings.config.startRel, inPlace};
  if (in->sized != key) {
    in->shortfall = reserveScratch(*in, inPlace);
    in->sized = key;
  }
  const qd::PixelReserve::Use scratch(in->scratch);
  GWorldPtr source = nil, target = nil;
  std::string shortfall = in->shortfall;
  if (shortfall.empty()) {
    source = inPlace ? AllocateRectGWorld(in->frame) : lend(*in, inframe);
    target = wrap(*in, outframe);
    if (!source)
      shortfall = pictureShortfall(in->frame.right, in->frame.bottom);
    else if (!target)
      shortfall = "an output frame it can draw into";
  }
  if (!shortfall.empty()) {
    if (!in->warned)
      std::fprintf(stderr,
                   "tessivane: rendering this %d x %d frame needs %s; frames like it are passed "
                   "through unchanged\n",
                   in->frame.right, in->frame.bottom, shortfall.c_str());
    in->warned = true;
    if (source) DisposeGWorld(source);
    if (target) DisposeGWorld(target);
    passThrough(*in, inframe, outframe);
    return;
  }
  if (inPlace) {
    PixMapHandle pixels = GetGWorldPixMap(source);
    auto* base = reinterpret_cast<unsigned char*>(GetPixBaseAddr(pixels));
    const std::size_t rowBytes = std::size_t(GetPixRowBytes(pixels));
    const std::size_t row = std::size_t(in->frame.right) * sizeof(uint32_t);
    const auto* from = reinterpret_cast<const unsigned char*>(inframe);
    for (SInt16 y = 0; y < in->frame.bottom; ++y)
      std::memcpy(base + y * rowBytes, from + y * in->rowBytes, row);
  }

  // Every value is read for this frame: hosts may change any parameter between frames.
  f0r::Settings& settings = in->settings;
  // The turn parameter adds to both angles, so to the angle of every frame.
  const f0r::Turn turn =
      f0r::turnAt(settings.startDegrees + settings.turnDegrees,
                  settings.endDegrees + settings.turnDegrees, seconds, settings.lengthSeconds);
  settings.config.sliders[0] = turn.start;
  settings.config.sliders[1] = turn.end;
  // The renderer reads the host's RGBA bytes as B, G, R, A: so it is told the fill.
  RGBColor& fill = settings.config.colors[0];
  std::swap(fill.red, fill.blue);
  SInt16 opacity = 0;
  DoEffect(&settings.config, nullptr, source, target, turn.at.index, 0, 0, turn.at.count, 0.0, 0.0,
           0.0, &opacity);
  std::swap(fill.red, fill.blue);
  DisposeGWorld(target);
  DisposeGWorld(source);
}

void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1, const uint32_t*,
                 const uint32_t*, uint32_t* outframe) {
  f0r_update(instance, time, inframe1, outframe);
}

}  // extern "C"
