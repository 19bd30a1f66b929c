#include "TurnFrame.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/DataHandling.h"
#include "core/relrects.h"
#include "quickdraw/GrafPortPrivate.h"
#include "quickdraw/QuickDraw.h"
#include "render/callpixelfx.h"
#include "render/commonprocs.h"
#include "render/lineEffect.h"

static_assert(std::endian::native == std::endian::little,
              "RGBA bytes are the renderer's words with red and blue exchanged only on "
              "little-endian processors");

namespace tessivane::mlt {

namespace {

double finiteOr(double value, double otherwise) { return std::isfinite(value) ? value : otherwise; }

double heldDegrees(double degrees) {
  return std::fmax(-kMaxDegrees, std::fmin(kMaxDegrees, finiteOr(degrees, 0.0)));
}

UInt16 channel16(std::uint8_t c) { return UInt16(c * 257); }

QSize sizeOf(const Rect& r) {
  SInt32 wid = 0, hig = 0;
  GetDims(r, wid, hig);
  return QSize(int(wid), int(hig));
}

// The memory of the scratch images DoEffect makes for frames of this rectangle and size, set
// aside on the thread that renders them while these stay the same: the renderer's own
// allocations stop the process when they fail, so a frame whose images cannot be had must not
// reach it. Where the active rectangle reaches past the frame, its crop: the whole rectangle,
// or else the part of it that can reach the frame. Source and target have the same bounds, so
// the renderer keeps no copy of the background when confining.
struct Scratch {
  tessivane::platform::quickdraw::PixelReserve reserve;
  relRect rect{0, 0, 0, 0};
  Rect frame{0, 0, 0, 0};
  bool sized = false, available = false;
};
thread_local Scratch t_scratch;

bool scratchAvailable(const pluginDataRec& config, const Rect& frame) {
  Scratch& s = t_scratch;
  if (s.sized && std::memcmp(&s.rect, &config.startRel, sizeof s.rect) == 0 &&
      EqualRect(&s.frame, &frame))
    return s.available;
  s.sized = true;
  s.rect = config.startRel;
  s.frame = frame;
  const Rect active = Rel2Rect(config.startRel, frame);
  const QSize whole = sizeOf(active);
  const bool inFrame = active.left >= 0 && active.top >= 0 && active.right <= frame.right &&
                       active.bottom <= frame.bottom;
  s.available = whole.isEmpty() || inFrame
                    ? s.reserve.reserve({})
                    : s.reserve.reserve({whole}) ||
                          s.reserve.reserve({sizeOf(ReachableCropRect(active, frame))});
  return s.available;
}

}  // namespace

FrameConfig frameConfig(const FrameSettings& s, const pluginDataRec& base) {
  FrameConfig out{base, {0, 1}};
  pluginDataRec& c = out.config;
  // Nothing here is owned by the copy: the renderer's image slots stay empty.
  c.theOriginalImage = nullptr;
  c.theRendered = nullptr;
  const double x = finiteOr(s.x, 0.0), y = finiteOr(s.y, 0.0);
  c.startRel = relRect{x, x + finiteOr(s.width, 0.0), y, y + finiteOr(s.height, 0.0)};
  // Red and blue exchanged: the renderer reads the host's RGBA bytes as B, G, R, A.
  c.colors[0] = RGBColor{channel16(s.fill.blue), channel16(s.fill.green), channel16(s.fill.red)};
  c.outside = s.outside;
  c.clipActive = s.confine;
  const double turn = heldDegrees(s.degrees);
  const double start = heldDegrees(turn + heldDegrees(s.startDegrees));
  const double end = heldDegrees(turn + heldDegrees(s.endDegrees));
  const double span = finiteOr(s.span, 0.0);
  const tessivane::frei0r::Turn t =
      tessivane::frei0r::turnAt(-start, -end, finiteOr(s.position, 0.0), span > 0.0 ? span : 0.0);
  c.sliders[0] = t.start;
  c.sliders[1] = t.end;
  out.at = t.at;
  return out;
}

bool leavesFrameAlone(const FrameSettings& s) {
  if (s.outside) return false;
  const double turn = heldDegrees(s.degrees);
  const double start = heldDegrees(s.startDegrees), end = heldDegrees(s.endDegrees);
  return turn + start == 0.0 && (s.span <= 0.0 || turn + end == 0.0);
}

bool renderFrame(const FrameSettings& settings, const pluginDataRec& base, const std::uint8_t* in,
                 std::uint8_t* out, int width, int height) {
  return renderFrame(settings, base, in, out, width, height,
                     width > 0 && width <= 32767 ? width * 4 : 0);
}

bool renderFrame(const FrameSettings& settings, const pluginDataRec& base, const std::uint8_t* in,
                 std::uint8_t* out, int width, int height, int rowBytes) {
  // Frames are QuickDraw rectangles: 16-bit coordinates.
  if (!in || !out || in == out || width <= 0 || height <= 0 || width > 32767 || height > 32767 ||
      rowBytes / 4 < width)
    return false;
  Rect frame;
  SetRect(&frame, 0, 0, SInt16(width), SInt16(height));
  FrameConfig fc = frameConfig(settings, base);
  // The input is lent for reading: the renderer turns the picture straight from it.
  GWorldPtr source = tessivane::platform::quickdraw::createPortReading(frame, in, rowBytes);
  GWorldPtr target = nil;
  if (NewGWorldFromPtr(&target, k32BGRAPixelFormat, &frame, nil, nil, 0, reinterpret_cast<Ptr>(out),
                       SInt32(rowBytes)) != noErr)
    target = nil;
  const bool ready = source && target && scratchAvailable(fc.config, frame);
  if (ready) {
    const tessivane::platform::quickdraw::PixelReserve::Use scratch(t_scratch.reserve);
    SInt16 opacity = 0;
    DoEffect(&fc.config, nullptr, source, target, fc.at.index, 0, 0, fc.at.count, 0.0, 0.0, 0.0,
             &opacity);
  }
  if (target) DisposeGWorld(target);
  if (source) DisposeGWorld(source);
  return ready;
}

}  // namespace tessivane::mlt
