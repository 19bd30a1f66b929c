/*
 * Carries out the host's commands: describing the plug-in, rendering a clip or one part of it,
 * making a thumbnail and opening the settings window. The work of each runs inside reporting(),
 * and a step that must refuse throws HostError. Those that need a clip open it first and check the
 * frame options against its info, then fill the plug-in's parameter block and call it. A render
 * also hands each finished picture to a VideoWriter, and calls finish() only after the last one.
 */
#include "Commands.h"

#include <malloc.h>
#include <unistd.h>

#include <QApplication>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>

#include "Clip.h"
#include "Media.h"
#include "OutputNames.h"
#include "PluginHost.h"
#include "foundation/CoreFoundationPrivate.h"

namespace tessivane::host {
namespace {

// Atomic because the handler may run on any thread, at any moment, while the render loop reads it.
std::atomic<bool> gInterrupted{false};

// Sets the flag and nothing more, since very little is allowed inside a signal handler. The render
// loop does the actual stopping.
extern "C" void onInterrupt(int) { gInterrupted = true; }

// While a render runs, an interrupt, a termination or a hang-up (the terminal closed) ends it
// cleanly so that no partial output is left.
class InterruptGuard {
 public:
  // The flag is cleared before the handlers go in, so a signal that ended an earlier render in
  // this process does not end this one, and one that arrives from here on is kept.
  InterruptGuard() {
    gInterrupted = false;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
      m_old[i] = std::signal(kSignals[i], onInterrupt);
  }
  // Puts back whatever handlers were there before, so outside a render the signals act as they
  // did.
  ~InterruptGuard() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) std::signal(kSignals[i], m_old[i]);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
  std::array<void (*)(int), 3> m_old{};
};

QString bundleOf(const CommonOptions& common) {
  return common.bundle.isEmpty() ? defaultBundlePath() : common.bundle;
}

// How much of an input that is read once (a pipe) has been copied, on standard error while it
// is a terminal.
class ReadingLine {
 public:
  ReadingLine(bool quiet, const QString& input)
      : m_show(!quiet && isatty(fileno(stderr))), m_input(text(input)) {}
  // Ends the line only if one was begun. The count is printed once more because the last calls may
  // have fallen within the 200 ms pause and gone unshown.
  ~ReadingLine() {
    if (!m_shown) return;
    show();  // all of it
    std::fputc('\n', stderr);
  }
  ReadingLine(const ReadingLine&) = delete;
  ReadingLine& operator=(const ReadingLine&) = delete;

  void bytesRead(std::int64_t bytes) {
    if (!m_show) return;
    // Stored before the pause is tested, so the destructor has the latest count. With calls at 0,
    // 100 and 250 ms, the line is printed at 0 and 250.
    m_bytes = bytes;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_last < std::chrono::milliseconds(200)) return;
    m_last = now;
    show();
    m_shown = true;
  }

 private:
  void show() {
    std::fprintf(stderr, "\rtessivane: reading %s: %.1f MB   ", m_input.c_str(), m_bytes / 1e6);
    std::fflush(stderr);
  }

  std::int64_t m_bytes = 0;
  bool m_show;
  bool m_shown = false;
  std::string m_input;
  std::chrono::steady_clock::time_point m_last{};
};

// The clip, and once what it is not that the file claims (unless quiet).
std::unique_ptr<Clip> clipFor(const CommonOptions& common, const QString& input) {
  std::unique_ptr<Clip> clip;
  if (input.isEmpty()) {
    clip = makeBuiltinClip();
  } else {
    // Lives only in this branch: its newline is written before the clip's note, and also when
    // openClip() throws.
    ReadingLine line(common.quiet, input);
    clip = openClip(input, [&](std::int64_t bytes) { line.bytesRead(bytes); });
  }
  if (!common.quiet && !clip->note().isEmpty()) say(text(clip->note()));
  return clip;
}

QString inputName(const QString& input) {
  return input.isEmpty() ? QStringLiteral("the built-in clip") : input;
}

// Why a call into the plug-in failed: the frame it could not have, else `otherwise`.
HostError pluginFailure(const PluginHost& host, const QString& input,
                        const std::string& otherwise) {
  if (!host.frameError().isEmpty())
    return HostError(text(inputName(input)) + ": " + text(host.frameError()));
  return HostError(otherwise);
}

// H.264 in 4:2:0 needs an even width and height: an odd one loses its last column or row.
void noteEvenSize(const QString& output, const ClipInfo& info) {
  const bool oddWidth = info.width % 2 != 0;
  const bool oddHeight = info.height % 2 != 0;
  if (!oddWidth && !oddHeight) return;
  // For 721 x 480 only the width is odd: the message says "column", and clearing the lowest bit
  // with & ~1 gives 720 x 480.
  const char* lost = oddWidth && oddHeight ? "column and row" : oddWidth ? "column" : "row";
  say(text(output) + ": H.264 needs an even width and height, so the output is " +
      std::to_string(info.width & ~1) + " x " + std::to_string(info.height & ~1) +
      ", without the input's last " + lost + " (.mkv keeps every pixel)");
}

// A frame option must name a frame of the clip.
void checkFrameOption(const char* option, int frame, const QString& input, const ClipInfo& info) {
  // A clip of 150 frames accepts 0 to 149.
  if (frame < 0 || frame >= info.frameCount)
    throw HostError(std::string(option) + " " + std::to_string(frame) + " is outside " +
                    text(inputName(input)) + ", which has frames 0 to " +
                    std::to_string(info.frameCount - 1));
}

// A text field of the plug-in's description: Mac Roman bytes up to the NUL.
std::string fieldText(const char* field, std::size_t size) {
  // The scan stops at `size` because a full field may have no NUL. The copy made from it supplies
  // the terminator that the CFString call needs.
  std::size_t n = 0;
  while (n < size && field[n]) ++n;
  const std::string bytes(field, n);
  CFStringRef s = CFStringCreateWithCString(nullptr, bytes.c_str(), kCFStringEncodingMacRoman);
  const std::string result = text(tessivane::platform::foundation::toQString(s));
  // A string from a Create function belongs to the caller; it is released once its text has been
  // copied into `result`.
  CFRelease(s);
  return result;
}

// Takes the length from the array's type, so a caller cannot pass a size that does not match the
// field.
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
  // Runs on an exception as well, so a message that follows starts on a line of its own.
  ~Progress() {
    if (m_shown) std::fputc('\n', stderr);
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void frameDone(int done) {
    if (!m_show) return;
    const auto now = std::chrono::steady_clock::now();
    // The last frame passes whatever the time, so the line always ends on the full count.
    if (done < m_total && now - m_last < std::chrono::milliseconds(200)) return;
    m_last = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double fps = seconds > 0 ? done / seconds : 0.0;
    // The average speed since the start is applied to the frames that remain. With 300 of 1500
    // done after 20 s it is 15 fps, so 1200 frames need 80 s, shown as 1:20. Adding 0.5 rounds to
    // the nearest second.
    const int left = fps > 0 ? int((m_total - done) / fps + 0.5) : 0;
    // The return at the front overwrites the previous line, and the spaces at the end cover what
    // is left of a longer one.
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

// The placeholder request over the whole clip, for the frame at `offset`: a thumbnail, or the
// preview an editor shows when the effect is chosen.
SInt32 askPlaceholder(PluginHost& host, Clip* clip, const ClipInfo& info, int offset) {
  host.setClip(clip);
  if (!host.setOutputSize(info.width, info.height)) throw HostError("out of memory");
  HYPluginParams& p = host.params();
  p.startFrame = 0;
  p.frameCount = info.frameCount;
  p.renderFrame = 0;
  // The wanted frame travels as this offset while renderFrame stays 0. As startFrame is 0 too, the
  // offset equals the frame's index in the clip.
  p.getInfo.bestThumbOffset = offset;
  return host.call(kPlugFilePlaceHolder);
}

}  // namespace

void initialiseHost() {
  captureMediaLog();
  // Every frame makes and frees images of the frame's size. Kept in the heap instead of being
  // mapped and unmapped each time, their memory is reused warm: no page faults per frame, and
  // no more memory than the few frames in flight.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  // Up to 1 GiB of freed memory at the top of the heap may stay with the process before it is
  // given back.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

int runInfo(const CommonOptions& common, std::FILE* out) {
  return reporting([&] {
    PluginHost host(bundleOf(common));
    HYPluginParams& p = host.params();
    const SInt32 r = host.call(kPlugGetInfo);
    if (r != kPluginOK)
      throw HostError(std::string("the plug-in cannot describe itself (") + resultText(r) + ")");
    const UInt32 flags = p.getInfo.pluginFlags;
    std::string uses;
    // The sliders' flags are taken as consecutive bits: i = 2 tests the first flag shifted by two
    // and adds " slider3".
    for (int i = 0; i < kHYSliderCount; ++i)
      if (flags & (kHYFlagSlider1 << i)) uses += " slider" + std::to_string(i + 1);
    if (flags & kHYFlagCustomButton) uses += " button";
    std::fprintf(out, "type: %d%s\n", int(p.getInfo.pluginType),
                 p.getInfo.pluginType == kPluginFilterType ? " (filter)" : "");
    std::fprintf(out, "flags: 0x%08X%s%s\n", unsigned(flags), uses.empty() ? "" : " uses",
                 uses.c_str());
    std::fprintf(out, "memory: %d bytes\n", int(p.getInfo2.baseMemoryNeeded));
    // Every slider is listed, including those whose flag is not set.
    for (int i = 0; i < kHYSliderCount; ++i) {
      const HYPluginFilterSliderInfo& s = p.getInfo2.filterSliders[i];
      std::fprintf(out, "slider %d: \"%s\" from \"%s\" to \"%s\", default %.2f\n", i + 1,
                   fieldText(s.label).c_str(), fieldText(s.minLabel).c_str(),
                   fieldText(s.maxLabel).c_str(), double(s.defaultValue));
    }
    std::fprintf(out, "button: \"%s\"\n", fieldText(p.getInfo3.buttonTitle).c_str());
    std::fprintf(out, "group: \"%s\"\n", fieldText(p.getInfo2.group).c_str());
    return 0;
  });
}

int runRender(const CommonOptions& common, const RenderOptions& o) {
  // Stands outside the lambda so that the handlers stay in place until the writer and everything
  // else in it have been destroyed, also after a failure.
  InterruptGuard interrupts;
  return reporting([&] {
    const std::optional<PartJob>& part = o.part;
    // before any work: said at once
    const OutputKind kind = checkOutputPath(part ? part->file : o.output);
    std::unique_ptr<CommandSettings> settings =
        part ? std::make_unique<CommandSettings>(part->settings)
             : std::make_unique<CommandSettings>(o.settings);
    std::unique_ptr<Clip> clip = clipFor(common, o.input);
    const ClipInfo info = clip->info();
    // A part's range was counted for an input of this length; in a clip of another length the same
    // numbers would mean other pictures.
    if (part && info.frameCount != part->inputFrames)
      throw HostError(text(inputName(o.input)) + ": has " + std::to_string(info.frameCount) +
                      " frames, not the " + std::to_string(part->inputFrames) +
                      " of the plan's input");
    settings->place(info.width, info.height);
    const int start = o.start;
    checkFrameOption("--start", start, o.input, info);
    // A negative count means up to the clip's end: --start 30 in a clip of 150 frames gives 120.
    // The start has been checked by now, so the subtraction below cannot go negative.
    const int frames = o.frames < 0 ? info.frameCount - start : o.frames;
    if (frames < 1 || frames > info.frameCount - start)
      throw HostError("--frames " + std::to_string(frames) + " from frame " +
                      std::to_string(start) + " is outside " + text(inputName(o.input)) +
                      ", which has " + std::to_string(info.frameCount) + " frames");
    if (o.fadeIn < 0 || o.fadeOut < 0) throw HostError("fades are counted in frames, 0 or more");
    // The frames rendered: the whole clip, or a part's range of it.
    const int first = part ? part->first : 0;
    const int count = part ? part->frames : frames;
    // `first` counts from `start`, not from the clip's beginning. With start 30, 120 frames, first
    // 60 and count 60, the part ends exactly at the limit and covers clip frames 90 to 149.
    if (first < 0 || count < 1 || first + count > frames)
      throw HostError("the part's frames lie outside the clip");
    QStringList replaced = outputFiles(part ? part->file : o.output, kind, frames);
    if (kind == OutputKind::PngSequence) replaced += earlierPictures(o.output, frames);
    // Done before the plug-in is loaded and the writer made, so that a refusal comes before any
    // rendering.
    checkOutputFiles(replaced, o.input);
    if ((kind == OutputKind::Mp4 || kind == OutputKind::Mov) && !common.quiet)
      noteEvenSize(o.output, info);

    PluginHost host(bundleOf(common));
    // The host gets a plain pointer. The clip is declared earlier and so outlives it.
    host.setClip(clip.get());
    if (!host.setOutputSize(info.width, info.height))
      throw HostError("out of memory for a " + std::to_string(info.width) + " x " +
                      std::to_string(info.height) + " frame");
    HYPluginParams& p = host.params();
    // The plug-in is told the whole range even when a part is rendered, and renderFrame then runs
    // over the part's slice. What it derives from the position in that range, such as a fade, is
    // thus based on the same numbers as in an undivided render.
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
    stream.firstFrame = start + first;
    if (part) stream.part = part->stamp;
    // Opened at the same clip frame as stream.firstFrame, so sound and picture begin together:
    // with start 30 and first 60, both begin at frame 90.
    if (info.hasAudio) stream.audio = clip->openAudio(start + first);
    VideoWriter writer(part ? part->file : o.output, std::move(stream), o.encoder);
    if (!common.quiet && !writer.note().isEmpty()) say(text(writer.note()));

    {
      // The inner block ends the progress line and then the session before finish() is called.
      ClipSession session(host);
      Progress progress(common.quiet, count);
      for (int k = first; k < first + count; ++k) {
        // Looked at before each frame, so a frame under way is completed first. The exception
        // skips finish().
        if (gInterrupted) throw HostError("interrupted; nothing was written");
        p.renderFrame = k;
        const SInt32 r = host.call(kPlugDoFrame);
        if (r != kPluginOK)
          throw pluginFailure(host, o.input,
                              "the plug-in failed on frame " + std::to_string(start + k) + " (" +
                                  resultText(r) + ")");
        // renderFrame counts from startFrame, but the volume is asked for by the clip's own index,
        // hence start + k. A negative volume is passed on as silence.
        const float volume = host.mixedVolume(start + k);
        writer.push(host.takeOutput(), volume < 0 ? 0.0f : volume);
        progress.frameDone(k - first + 1);
      }
    }
    writer.finish();
    return 0;
  });
}

int runThumbnail(const CommonOptions& common, const ThumbnailOptions& o) {
  return reporting([&] {
    // The output is checked before the clip is opened, as opening may mean copying a whole pipe.
    checkPngPath(o.output);
    checkOutputFiles({o.output}, o.input);
    CommandSettings settings(o.settings);
    std::unique_ptr<Clip> clip = clipFor(common, o.input);
    const ClipInfo info = clip->info();
    settings.place(info.width, info.height);
    checkFrameOption("--offset", o.offset, o.input, info);
    PluginHost host(bundleOf(common));
    const SInt32 r = askPlaceholder(host, clip.get(), info, o.offset);
    if (r != kPluginOK)
      throw pluginFailure(host, o.input,
                          std::string("the plug-in cannot make the thumbnail (") + resultText(r) +
                              ")");
    // The placeholder call left its picture in the host, which hands it over here.
    writePng(host.takeOutput(), o.output);
    return 0;
  });
}

int runConfigure(const CommonOptions& common, const ConfigureOptions& o) {
  return reporting([&] {
    std::unique_ptr<Clip> clip = clipFor(common, o.input);
    const ClipInfo info = clip->info();
    checkFrameOption("--frame", o.frame, o.input, info);
    // The settings window is a real window; without a display Qt would abort.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
      throw HostError("configure opens a window and needs a display (DISPLAY is not set)");
    // QApplication keeps references to argc and argv, so they are locals declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "tessivane";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // The platform's name is known only once the application exists. These two platforms show
    // nothing on a screen, so nobody could use the window.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
        QGuiApplication::platformName() == QLatin1String("minimal"))
      throw HostError("configure opens a window and needs a display, not the " +
                      text(QGuiApplication::platformName()) + " platform");

    // Made after the application and so destroyed before it: the plug-in's host goes while Qt is
    // still up.
    PluginHost host(bundleOf(common));
    // As an editor shows a preview when the effect is chosen: the placeholder's frame request
    // tells the plug-in where the clip starts and how long it is.
    SInt32 r = askPlaceholder(host, clip.get(), info, o.frame);
    if (r != kPluginOK)
      throw pluginFailure(host, o.input,
                          std::string("the plug-in cannot show the clip (") + resultText(r) + ")");
    // Must follow askPlaceholder(), which sets renderFrame to 0.
    host.params().renderFrame = o.frame;
    r = host.call(kPlugCustomButtonClick);
    if (r != kPluginOK)
      throw HostError(std::string("the plug-in's settings window failed (") + resultText(r) + ")");
    return 0;
  });
}

}  // namespace tessivane::host
