#include "Commands.h"

#include <malloc.h>
#include <unistd.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>

#include "Clip.h"
#include "Media.h"
#include "PluginHost.h"
#include "foundation/CoreFoundationPrivate.h"

namespace tessivane::host {
namespace {

std::atomic<bool> gInterrupted{false};

extern "C" void onInterrupt(int) { gInterrupted = true; }

// While a render runs, an interrupt ends it cleanly so that no partial output is left.
class InterruptGuard {
 public:
  InterruptGuard() {
    gInterrupted = false;
    m_int = std::signal(SIGINT, onInterrupt);
    m_term = std::signal(SIGTERM, onInterrupt);
  }
  ~InterruptGuard() {
    std::signal(SIGINT, m_int);
    std::signal(SIGTERM, m_term);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  void (*m_int)(int);
  void (*m_term)(int);
};

void fail(const std::string& message) {
  std::fprintf(stderr, "tessivane: %s\n", message.c_str());
}

std::string text(const QString& s) { return s.toStdString(); }

QString bundleOf(const CommonOptions& common) {
  return common.bundle.isEmpty() ? defaultBundlePath() : common.bundle;
}

// The clip, and once what it is not that the file claims (unless quiet).
std::unique_ptr<Clip> clipFor(const CommonOptions& common, const QString& input) {
  std::unique_ptr<Clip> clip = input.isEmpty() ? makeBuiltinClip() : openClip(input);
  if (!common.quiet && !clip->note().isEmpty())
    std::fprintf(stderr, "tessivane: %s\n", text(clip->note()).c_str());
  return clip;
}

QString inputName(const QString& input) {
  return input.isEmpty() ? QStringLiteral("the built-in clip") : input;
}

// A frame option must name a frame of the clip.
void checkFrameOption(const char* option, int frame, const QString& input, const ClipInfo& info) {
  if (frame < 0 || frame >= info.frameCount)
    throw HostError(std::string(option) + " " + std::to_string(frame) + " is outside " +
                    text(inputName(input)) + ", which has frames 0 to " +
                    std::to_string(info.frameCount - 1));
}

// A text field of the plug-in's description: Mac Roman bytes up to the NUL.
std::string fieldText(const char* field, std::size_t size) {
  std::size_t n = 0;
  while (n < size && field[n]) ++n;
  const std::string bytes(field, n);
  CFStringRef s = CFStringCreateWithCString(nullptr, bytes.c_str(), kCFStringEncodingMacRoman);
  const std::string result = text(tessivane::platform::foundation::toQString(s));
  CFRelease(s);
  return result;
}

template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
  return fieldText(field, N);
}

// Progress on standard error while it is a terminal: frames, speed, time left.
class Progress {
 public:
  Progress(bool quiet, int total)
      : m_show(!quiet && isatty(fileno(stderr))), m_total(total),
        m_start(std::chrono::steady_clock::now()) {}
  ~Progress() {
    if (m_shown) std::fputc('\n', stderr);
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void frameDone(int done) {
    if (!m_show) return;
    const auto now = std::chrono::steady_clock::now();
    if (done < m_total && now - m_last < std::chrono::milliseconds(200)) return;
    m_last = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double fps = seconds > 0 ? done / seconds : 0.0;
    const int left = fps > 0 ? int((m_total - done) / fps + 0.5) : 0;
    std::fprintf(stderr, "\rtessivane: frame %d of %d, %.1f fps, %d:%02d left   ", done, m_total,
                 fps, left / 60, left % 60);
    std::fflush(stderr);
    m_shown = true;
  }

 private:
  bool m_show;
  bool m_shown = false;
  int m_total;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_last{};
};

}  // namespace

void initialiseHost() {
  av_log_set_level(AV_LOG_QUIET);
  // Every frame makes and frees images of the frame's size. Kept in the heap instead of being
  // mapped and unmapped each time, their memory is reused warm: no page faults per frame, and
  // no more memory than the few frames in flight.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

const char* resultText(HYPluginResult result) {
  switch (result) {
    case kPluginOK: return "done";
    case kPluginCancel: return "cancelled";
    case kPluginFinished: return "finished";
    case kPluginBadParams: return "bad parameters";
    case kPluginOutOfMemory: return "out of memory";
    case kPluginOutOfDiskSpace: return "out of disk space";
    case kPluginFailed: return "failed";
    case kPluginCantGetNeededFrame: return "a frame it needs cannot be had";
    case kPluginUnimplemented: return "not implemented";
    case kPluginTryAgainLater: return "try again later";
    case kPluginAppIsTooOld: return "this host is too old for it";
    case kPluginAppIsTooNew: return "this host is too new for it";
    default: return "unknown result";
  }
}

int runInfo(const CommonOptions& common, std::FILE* out) {
  try {
    PluginHost host(bundleOf(common));
    HYPluginParams& p = host.params();
    const SInt32 r = host.call(kPlugGetInfo);
    if (r != kPluginOK) throw HostError(std::string("the plug-in cannot describe itself (") +
                                        resultText(r) + ")");
    const UInt32 flags = p.getInfo.pluginFlags;
    std::string uses;
    for (int i = 0; i < kHYSliderCount; ++i)
      if (flags & (kHYFlagSlider1 << i)) uses += " slider" + std::to_string(i + 1);
    if (flags & kHYFlagCustomButton) uses += " button";
    std::fprintf(out, "type: %d%s\n", int(p.getInfo.pluginType),
                 p.getInfo.pluginType == kPluginFilterType ? " (filter)" : "");
    std::fprintf(out, "flags: 0x%08X%s%s\n", unsigned(flags), uses.empty() ? "" : " uses",
                 uses.c_str());
    std::fprintf(out, "memory: %d bytes\n", int(p.getInfo2.baseMemoryNeeded));
    for (int i = 0; i < kHYSliderCount; ++i) {
      const HYPluginFilterSliderInfo& s = p.getInfo2.filterSliders[i];
      std::fprintf(out, "slider %d: \"%s\" from \"%s\" to \"%s\", default %.2f\n", i + 1,
                   fieldText(s.label).c_str(), fieldText(s.minLabel).c_str(),
                   fieldText(s.maxLabel).c_str(), double(s.defaultValue));
    }
    std::fprintf(out, "button: \"%s\"\n", fieldText(p.getInfo3.buttonTitle).c_str());
    std::fprintf(out, "group: \"%s\"\n", fieldText(p.getInfo2.group).c_str());
    return 0;
  } catch (const HostError& e) {
    fail(e.what());
    return 1;
  }
}

int runRender(const CommonOptions& common, const RenderOptions& o) {
  InterruptGuard interrupts;
  try {
    checkOutputPath(o.output);  // before any work: a bad output is said at once
    std::unique_ptr<Clip> clip = clipFor(common, o.input);
    const ClipInfo info = clip->info();
    const int start = o.start;
    checkFrameOption("--start", start, o.input, info);
    const int frames = o.frames < 0 ? info.frameCount - start : o.frames;
    if (frames < 1 || frames > info.frameCount - start)
      throw HostError("--frames " + std::to_string(frames) + " from frame " +
                      std::to_string(start) + " is outside " + text(inputName(o.input)) +
                      ", which has " + std::to_string(info.frameCount) + " frames");
    if (o.fadeIn < 0 || o.fadeOut < 0) throw HostError("fades are counted in frames, 0 or more");

    PluginHost host(bundleOf(common));
    host.setClip(clip.get());
    if (!host.setOutputSize(info.width, info.height))
      throw HostError("out of memory for a " + std::to_string(info.width) + " x " +
                      std::to_string(info.height) + " frame");
    HYPluginParams& p = host.params();
    p.startFrame = start;
    p.frameCount = frames;
    p.renderFrame = 0;
    p.proxyOnly = o.proxy;
    p.clientData = nullptr;
    HYPluginFilterInfo& filter = host.filterInfo();
    for (int i = 0; i < kHYSliderCount; ++i) filter.sliderValues[i] = o.sliders[std::size_t(i)];
    filter.fadeInFrames = o.fadeIn;
    filter.fadeOutFrames = o.fadeOut;

    OutputStream stream;
    stream.width = info.width;
    stream.height = info.height;
    stream.frameRate = info.frameRate;
    stream.clip = info;
    stream.firstFrame = start;
    if (info.hasAudio) stream.audio = clip->openAudio(start);
    VideoWriter writer(o.output, std::move(stream), o.encoder);

    SInt32 r = host.call(kPlugInitialize);
    if (r != kPluginOK) {
      host.call(kPlugTerminate);
      throw HostError(std::string("the plug-in cannot start the clip (") + resultText(r) + ")");
    }
    Progress progress(common.quiet, frames);
    for (int k = 0; k < frames; ++k) {
      if (gInterrupted) {
        host.call(kPlugTerminate);
        throw HostError("interrupted; nothing was written");
      }
      p.renderFrame = k;
      r = host.call(kPlugDoFrame);
      if (r != kPluginOK) {
        const QString why = host.frameError();
        host.call(kPlugTerminate);
        if (!why.isEmpty()) throw HostError(text(inputName(o.input)) + ": " + text(why));
        throw HostError("the plug-in failed on frame " + std::to_string(start + k) + " (" +
                        resultText(r) + ")");
      }
      const float volume = host.mixedVolume(start + k);
      writer.push(host.takeOutput(), volume < 0 ? 0.0f : volume);
      progress.frameDone(k + 1);
    }
    host.call(kPlugTerminate);
    writer.finish();
    return 0;
  } catch (const HostError& e) {
    fail(e.what());
    return 1;
  }
}

int runThumbnail(const CommonOptions& common, const ThumbnailOptions& o) {
  try {
    checkPngPath(o.output);
    std::unique_ptr<Clip> clip = clipFor(common, o.input);
    const ClipInfo info = clip->info();
    checkFrameOption("--offset", o.offset, o.input, info);
    PluginHost host(bundleOf(common));
    host.setClip(clip.get());
    if (!host.setOutputSize(info.width, info.height)) throw HostError("out of memory");
    HYPluginParams& p = host.params();
    p.startFrame = 0;
    p.frameCount = info.frameCount;
    p.renderFrame = 0;
    p.getInfo.bestThumbOffset = o.offset;
    const SInt32 r = host.call(kPlugFilePlaceHolder);
    if (r != kPluginOK) {
      if (!host.frameError().isEmpty())
        throw HostError(text(inputName(o.input)) + ": " + text(host.frameError()));
      throw HostError(std::string("the plug-in cannot make the thumbnail (") + resultText(r) +
                      ")");
    }
    writePng(host.takeOutput(), o.output);
    return 0;
  } catch (const HostError& e) {
    fail(e.what());
    return 1;
  }
}

int runConfigure(const CommonOptions& common, const ConfigureOptions& o) {
  try {
    std::unique_ptr<Clip> clip = clipFor(common, o.input);
    const ClipInfo info = clip->info();
    checkFrameOption("--frame", o.frame, o.input, info);
    // The settings window is a real window; without a display Qt would abort.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
      throw HostError("configure opens a window and needs a display (DISPLAY is not set)");
    int argc = 1;
    char name[] = "tessivane";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
        QGuiApplication::platformName() == QLatin1String("minimal"))
      throw HostError("configure opens a window and needs a display, not the " +
                      text(QGuiApplication::platformName()) + " platform");

    PluginHost host(bundleOf(common));
    host.setClip(clip.get());
    if (!host.setOutputSize(info.width, info.height)) throw HostError("out of memory");
    HYPluginParams& p = host.params();
    p.startFrame = 0;
    p.frameCount = info.frameCount;
    p.renderFrame = 0;
    p.getInfo.bestThumbOffset = o.frame;
    // As an editor shows a preview when the effect is chosen: the placeholder's frame request
    // tells the plug-in where the clip starts and how long it is.
    SInt32 r = host.call(kPlugFilePlaceHolder);
    if (r != kPluginOK) {
      if (!host.frameError().isEmpty())
        throw HostError(text(inputName(o.input)) + ": " + text(host.frameError()));
      throw HostError(std::string("the plug-in cannot show the clip (") + resultText(r) + ")");
    }
    p.renderFrame = o.frame;
    r = host.call(kPlugCustomButtonClick);
    if (r != kPluginOK)
      throw HostError(std::string("the plug-in's settings window failed (") + resultText(r) +
                      ")");
    return 0;
  } catch (const HostError& e) {
    fail(e.what());
    return 1;
  }
}

}  // namespace tessivane::host
