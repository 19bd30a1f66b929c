#include "coregraphics/CoreGraphics.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "coregraphics/CoreGraphicsPrivate.h"
#include "quickdraw/GrafPortPrivate.h"

namespace qd = tessivane::platform::quickdraw;
namespace cg = tessivane::platform::coregraphics;

struct CGImage {
  std::atomic<int> refs{1};
  QImage picture;  // ARGB32_Premultiplied; never drawn into
  // An image that skips alpha: the picture's alpha bytes are read as opaque.
  bool opaque = false;
  // Such a picture may view a port's pixels in place, without holding the port's image: the
  // port gives it a copy before its pixels are written, handed out, replaced or freed. Drawing
  // reads the picture holding use shared; the copy is made holding it alone.
  OpaqueGrafPtr* viewing = nullptr;  // under g_viewsMutex
  bool view = false;                 // made as a view; set before the image is handed out
  std::shared_mutex use;
};

struct CGColorSpace {
  std::atomic<int> refs{1};
};

namespace {

// Images viewing ports' pixels in place.
std::mutex g_viewsMutex;
std::vector<CGImage*>& views() {
  static std::vector<CGImage*> images;
  return images;
}

// The port's pixels are about to change or go: the images viewing them take copies.
void giveCopies(OpaqueGrafPtr* port) {
  std::lock_guard lock(g_viewsMutex);
  std::erase_if(views(), [port](CGImage* image) {
    if (image->viewing != port) return false;
    std::unique_lock alone(image->use);
    image->picture = image->picture.copy();
    image->viewing = nullptr;
    port->views.fetch_sub(1, std::memory_order_acq_rel);
    return true;
  });
}

void viewPort(CGImage* image, OpaqueGrafPtr* port) {
  qd::setViewSettler(giveCopies);
  image->view = true;
  std::lock_guard lock(g_viewsMutex);
  image->viewing = port;
  port->views.fetch_add(1, std::memory_order_acq_rel);
  views().push_back(image);
}

void deleteImage(CGImage* image) {
  if (image->view) {
    std::lock_guard lock(g_viewsMutex);
    if (image->viewing) {
      image->viewing->views.fetch_sub(1, std::memory_order_acq_rel);
      std::erase(views(), image);
    }
  }
  delete image;
}

// Holds an image's picture for reading: shared while the port it views may be changing it.
std::shared_lock<std::shared_mutex> reading(CGImage* image) {
  return image->view ? std::shared_lock(image->use) : std::shared_lock<std::shared_mutex>();
}

struct GState {
  QTransform ctm;  // user space to y-up device space
  qreal alpha = 1.0;
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
  QColor fill = Qt::black;
};

}  // namespace

// A context draws either into a port's image or into a bitmap of its own or of the caller's.
// The graphics state is kept here; the painter is only started when something is drawn, so
// that taking an image of an untouched context can share its pixels instead of copying them.
struct CGContext {
  std::atomic<int> refs{1};
  OpaqueGrafPtr* port = nullptr;  // draws into port->image
  QImage bitmap;                  // otherwise: its own pixels, or the caller's (foreign)
  bool foreign = false;           // bitmap wraps memory the caller owns
  QPainter painter;
  GState state;
  std::vector<GState> saved;
  bool dirty = false;
  bool drawn = false;  // anything drawn since the context was made
  // A bitmap of the caller's that lies in a port's pixels, and one that skips alpha over part
  // of them: its images view them.
  OpaqueGrafPtr* over = nullptr;
  OpaqueGrafPtr* viewOf = nullptr;
  // An opaque fill of whole pixels not painted yet: a turned picture drawn next paints it in
  // its own tiles; anything else paints it first.
  std::optional<cg::FillUnder> pending;

  QImage& target() { return port ? port->image : bitmap; }

  // y-up with the origin at the bottom-left corner, 1 unit = 1 pixel.
  QTransform deviceTransform() const {
    const int h = port ? port->image.height() : bitmap.height();
    return state.ctm * QTransform(1, 0, 0, -1, 0, h);
  }

  // Paints the pending fill, as CGContextFillRect would have at once.
  void settle() {
    if (!pending) return;
    const cg::FillUnder f = *pending;
    pending.reset();
    QPainter* p = begin();
    if (!p) return;
    p->resetTransform();
    p->setOpacity(1.0);
    p->setCompositionMode(QPainter::CompositionMode_Source);
    p->fillRect(f.area, QColor::fromRgba(f.colour));
  }

  // Images viewing the pixels drawn into take their copies first; a port's image becomes its
  // own here, so the painter never moves its pixels.
  void writing() {
    if (port)
      qd::writablePixels(port);
    else
      qd::settleViews(over);
  }

  QPainter* begin() {
    writing();
    if (!painter.isActive()) {
      QImage& img = target();
      if (img.isNull() || !painter.begin(&img)) return nullptr;
      drawn = true;
      painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
      if (port) {
        const Rect& b = port->bounds;
        const Rect& c = port->clip;
        if (c.top > b.top || c.left > b.left || c.bottom < b.bottom || c.right < b.right)
          painter.setClipRect(qd::toImageRect(port, c) & img.rect());
      }
    }
    dirty = true;
    return &painter;
  }

  void end() {
    settle();
    if (painter.isActive()) painter.end();
    if (port && dirty) qd::notifyChanged(port, port->bounds);
    dirty = false;
  }
};

namespace {

QPainter::CompositionMode compositionOf(CGBlendMode mode) {
  switch (mode) {
    case kCGBlendModeMultiply: return QPainter::CompositionMode_Multiply;
    case kCGBlendModeScreen: return QPainter::CompositionMode_Screen;
    case kCGBlendModeOverlay: return QPainter::CompositionMode_Overlay;
    case kCGBlendModeDarken: return QPainter::CompositionMode_Darken;
    case kCGBlendModeLighten: return QPainter::CompositionMode_Lighten;
    case kCGBlendModeColorDodge: return QPainter::CompositionMode_ColorDodge;
    case kCGBlendModeColorBurn: return QPainter::CompositionMode_ColorBurn;
    case kCGBlendModeSoftLight: return QPainter::CompositionMode_SoftLight;
    case kCGBlendModeHardLight: return QPainter::CompositionMode_HardLight;
    case kCGBlendModeDifference: return QPainter::CompositionMode_Difference;
    case kCGBlendModeExclusion: return QPainter::CompositionMode_Exclusion;
    case kCGBlendModeClear: return QPainter::CompositionMode_Clear;
    case kCGBlendModeCopy: return QPainter::CompositionMode_Source;
    case kCGBlendModeSourceIn: return QPainter::CompositionMode_SourceIn;
    case kCGBlendModeSourceOut: return QPainter::CompositionMode_SourceOut;
    case kCGBlendModeSourceAtop: return QPainter::CompositionMode_SourceAtop;
    case kCGBlendModeDestinationOver: return QPainter::CompositionMode_DestinationOver;
    case kCGBlendModeDestinationIn: return QPainter::CompositionMode_DestinationIn;
    case kCGBlendModeDestinationOut: return QPainter::CompositionMode_DestinationOut;
    case kCGBlendModeDestinationAtop: return QPainter::CompositionMode_DestinationAtop;
    case kCGBlendModeXOR: return QPainter::CompositionMode_Xor;
    case kCGBlendModePlusLighter: return QPainter::CompositionMode_Plus;
    default: return QPainter::CompositionMode_SourceOver;
  }
}

QImage::Format formatOf(CGBitmapInfo info) {
  switch (info & 0x1F) {
    case kCGImageAlphaPremultipliedFirst: return QImage::Format_ARGB32_Premultiplied;
    case kCGImageAlphaFirst: return QImage::Format_ARGB32;
    case kCGImageAlphaNoneSkipFirst: return QImage::Format_RGB32;
    case kCGImageAlphaPremultipliedLast: return QImage::Format_RGBA8888_Premultiplied;
    case kCGImageAlphaLast: return QImage::Format_RGBA8888;
    case kCGImageAlphaNoneSkipLast: return QImage::Format_RGBX8888;
    default: return QImage::Format_Invalid;
  }
}

// A copy of the picture with every alpha byte opaque; large ones by pieces of rows on the
// drawing pool, as CopyBits copies.
QImage opaqueCopy(const QImage& picture) {
  QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return out;
  const int w = picture.width(), h = picture.height();
  const uchar* from = picture.constBits();
  uchar* to = out.bits();
  const qsizetype fromLine = picture.bytesPerLine(), toLine = out.bytesPerLine();
  auto copyRows = [&](int top, int bottom) {
    for (int y = top; y < bottom; ++y) {
      const auto* f = reinterpret_cast<const QRgb*>(from + y * fromLine);
      auto* t = reinterpret_cast<QRgb*>(to + y * toLine);
      for (int x = 0; x < w; ++x) t[x] = f[x] | 0xFF000000u;
    }
  };
  if (qint64(w) * h < qd::kSharedPixels || h <= qd::kPieceRows) {
    copyRows(0, h);
  } else {
    qd::runShared((h + qd::kPieceRows - 1) / qd::kPieceRows, [&](int i) {
      copyRows(i * qd::kPieceRows, std::min(h, (i + 1) * qd::kPieceRows));
    });
  }
  return out;
}

const QImage& nullPicture() {
  static const QImage none;
  return none;
}

}  // namespace

namespace tessivane::platform::coregraphics {

CGImageRef createImage(const QImage& picture) {
  if (picture.isNull()) return nullptr;
  auto* image = new (std::nothrow) CGImage;
  if (!image) return nullptr;
  image->picture = picture.format() == QImage::Format_ARGB32_Premultiplied
                       ? picture
                       : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (image->picture.isNull()) {
    delete image;
    return nullptr;
  }
  return image;
}

const QImage& pictureOf(CGImageRef image) { return image ? image->picture : nullPicture(); }

}  // namespace tessivane::platform::coregraphics

// Contexts on ports.

OSStatus QDBeginCGContext(CGrafPtr port, CGContextRef* context) {
  if (!context) return paramErr;
  *context = nil;
  if (!port || port->image.isNull()) return paramErr;
  auto* c = new (std::nothrow) CGContext;
  if (!c) return memFullErr;
  c->port = port;
  *context = c;
  return noErr;
}

OSStatus QDEndCGContext(CGrafPtr, CGContextRef* context) {
  if (!context) return paramErr;
  if (*context) {
    (*context)->end();
    CGContextRelease(*context);
    *context = nil;
  }
  return noErr;
}

// State.

void CGContextSetAlpha(CGContextRef c, CGFloat alpha) {
  if (c) c->state.alpha = std::clamp<qreal>(alpha, 0.0, 1.0);
}

void CGContextSetBlendMode(CGContextRef c, CGBlendMode mode) {
  if (c) c->state.mode = compositionOf(mode);
}

void CGContextSaveGState(CGContextRef c) {
  if (c) c->saved.push_back(c->state);
}

void CGContextRestoreGState(CGContextRef c) {
  if (!c || c->saved.empty()) return;
  c->state = c->saved.back();
  c->saved.pop_back();
}

void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty) {
  if (c) c->state.ctm.translate(tx, ty);
}

void CGContextRotateCTM(CGContextRef c, CGFloat angle) {
  if (c) c->state.ctm.rotateRadians(angle);
}

// Drawing.

void CGContextClearRect(CGContextRef c, CGRect rect) {
  if (!c) return;
  c->settle();
  QPainter* p = c->begin();
  if (!p) return;
  p->setTransform(c->deviceTransform());
  p->setOpacity(1.0);
  p->setCompositionMode(QPainter::CompositionMode_Clear);
  p->fillRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height),
              Qt::transparent);
}

void CGContextSetRGBFillColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                              CGFloat alpha) {
  auto unit = [](CGFloat v) { return std::clamp<qreal>(v, 0.0, 1.0); };
  if (c) c->state.fill = QColor::fromRgbF(unit(red), unit(green), unit(blue), unit(alpha));
}

void CGContextFillRect(CGContextRef c, CGRect rect) {
  if (!c || c->target().isNull()) return;
  c->settle();
  const QRectF device = c->deviceTransform().mapRect(
      QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
  const QRect whole = device.toAlignedRect();
  const QColor& colour = c->state.fill;
  // Whole opaque pixels of an upright rectangle wait for what is drawn over them.
  if (c->deviceTransform().type() <= QTransform::TxScale && QRectF(whole) == device &&
      colour.alpha() == 255 && c->state.alpha == 1.0 &&
      c->state.mode == QPainter::CompositionMode_SourceOver) {
    QRect area = whole & c->target().rect();
    if (c->port) area &= qd::toImageRect(c->port, c->port->clip);
    if (!area.isEmpty()) {
      c->pending = cg::FillUnder{area, colour.rgba()};
      c->dirty = c->drawn = true;
    }
    return;
  }
  QPainter* p = c->begin();
  if (!p) return;
  p->setTransform(c->deviceTransform());
  p->setOpacity(c->state.alpha);
  p->setCompositionMode(c->state.mode);
  p->fillRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height), colour);
}

namespace tessivane::platform::coregraphics {
void setParallelDrawing(bool on) { qd::setParallelDrawing(on); }
}  // namespace tessivane::platform::coregraphics

void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image) {
  if (!c || !image || rect.size.width == 0 || rect.size.height == 0) return;
  // First, as the image may be a view of the pixels drawn into.
  c->writing();
  auto held = reading(image);
  const QImage& picture = image->picture;
  if (picture.isNull() || c->target().isNull()) return;
  // The image's first row goes at the top of the rectangle, which in y-up space is its
  // largest y: scale the picture's pixels onto the rectangle upside down.
  const qreal sx = qreal(rect.size.width) / picture.width();
  const qreal sy = qreal(rect.size.height) / picture.height();
  const QTransform place(sx, 0, 0, -sy, rect.origin.x, qreal(rect.origin.y) + rect.size.height);
  const QTransform transform = place * c->deviceTransform();
  // A turned picture at full opacity, as the renderer draws it, goes by tiles on the drawing
  // pool; everything else through the painter.
  if (c->state.alpha == 1.0 && c->state.mode == QPainter::CompositionMode_SourceOver) {
    QRect clip = c->target().rect();
    if (c->port) clip &= qd::toImageRect(c->port, c->port->clip);
    // The tiles paint the pixels directly; the context's own painter must not be open on them.
    if (c->painter.isActive()) c->painter.end();
    const std::optional<cg::FillUnder> under = c->pending;
    if (cg::drawTurnedImage(c->target(), picture, transform, clip, image->opaque,
                            under ? &*under : nullptr)) {
      c->pending.reset();
      c->dirty = c->drawn = true;
      return;
    }
  }
  // The painter draws a picture of its own (a view's pixels are copied here, as they are made
  // opaque), so that the image is let go of before drawing gives other views their copies.
  const QImage own = image->opaque ? opaqueCopy(picture) : picture;
  if (held.owns_lock()) held.unlock();
  c->settle();
  QPainter* p = c->begin();
  if (!p) return;
  p->setTransform(transform);
  p->setOpacity(c->state.alpha);
  p->setCompositionMode(c->state.mode);
  p->drawImage(QPointF(0, 0), own);
}

void CGContextFlush(CGContextRef c) {
  if (c) c->settle();
  if (c && c->port && c->dirty) qd::notifyChanged(c->port, c->port->bounds);
}

void CGContextRelease(CGContextRef c) {
  if (!c || c->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  c->end();
  delete c;
}

// Bitmap contexts.

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() { return new (std::nothrow) CGColorSpace; }

void CGColorSpaceRelease(CGColorSpaceRef space) {
  if (space && space->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete space;
}

CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height,
                                   std::size_t bitsPerComponent, std::size_t bytesPerRow,
                                   CGColorSpaceRef space, CGBitmapInfo bitmapInfo) {
  const QImage::Format format = formatOf(bitmapInfo);
  constexpr std::size_t kMaxSide = 32767;
  if (!space || format == QImage::Format_Invalid || bitsPerComponent != 8 || width == 0 ||
      height == 0 || width > kMaxSide || height > kMaxSide)
    return nil;
  if (bytesPerRow == 0) bytesPerRow = width * 4;
  if (bytesPerRow < width * 4 || bytesPerRow % 4 != 0) return nil;
  auto* c = new (std::nothrow) CGContext;
  if (!c) return nil;
  OpaqueGrafPtr* port = qd::portForPixels(data);
  if (port && format == QImage::Format_ARGB32_Premultiplied &&
      std::size_t(port->image.width()) == width && std::size_t(port->image.height()) == height &&
      std::size_t(port->image.bytesPerLine()) == bytesPerRow) {
    c->port = port;  // a port's own pixels: draw and take images through its image
  } else if (data) {
    c->bitmap =
        QImage(static_cast<uchar*>(data), int(width), int(height), qsizetype(bytesPerRow), format);
    c->foreign = true;
    // Skipping alpha over a rectangle of a port's pixels: images of it can view them.
    QPoint at;
    OpaqueGrafPtr* holder = qd::portHolding(data, at);
    c->over = holder;
    if (holder && format == QImage::Format_RGB32 &&
        std::size_t(holder->image.bytesPerLine()) == bytesPerRow &&
        std::size_t(at.x()) + width <= std::size_t(holder->image.width()) &&
        std::size_t(at.y()) + height <= std::size_t(holder->image.height())) {
      c->viewOf = holder;
    }
  } else {
    c->bitmap = QImage(int(width), int(height), format);
    if (!c->bitmap.isNull()) c->bitmap.fill(Qt::transparent);
  }
  if (c->target().isNull()) {
    delete c;
    return nil;
  }
  return c;
}

CGImageRef CGBitmapContextCreateImage(CGContextRef c) {
  if (!c) return nil;
  c->settle();
  // A picture being painted cannot be shared; finish the drawing first.
  if (c->painter.isActive()) c->painter.end();
  // An untouched view of a port's pixels that skips alpha: the image views them in place (over
  // the caller's memory, which the caller may change at any time, it is a copy made opaque on
  // the way, unless the memory is only lent to be read).
  if (c->viewOf && !c->drawn) {
    auto* image = new (std::nothrow) CGImage;
    if (!image) return nil;
    image->opaque = true;
    const bool inPlace = !c->viewOf->foreignPixels || c->viewOf->readOnlyPixels;
    image->picture = inPlace ? QImage(c->bitmap.constBits(), c->bitmap.width(), c->bitmap.height(),
                                      c->bitmap.bytesPerLine(), QImage::Format_ARGB32_Premultiplied)
                             : opaqueCopy(c->bitmap);
    if (image->picture.isNull()) {
      delete image;
      return nil;
    }
    if (inPlace) viewPort(image, c->viewOf);
    return image;
  }
  // Memory the caller owns can change under us at any time: copy it. Our own pixels are
  // shared, and copied only when drawn into again (a port over the caller's memory must
  // not move off it, so it is copied too).
  const bool callers = c->foreign || (c->port && c->port->foreignPixels);
  return cg::createImage(callers ? c->target().copy() : c->target());
}

// Images.

std::size_t CGImageGetWidth(CGImageRef image) {
  if (!image) return 0;
  const auto held = reading(image);
  return std::size_t(image->picture.width());
}

std::size_t CGImageGetHeight(CGImageRef image) {
  if (!image) return 0;
  const auto held = reading(image);
  return std::size_t(image->picture.height());
}

CGImageRef CGImageRetain(CGImageRef image) {
  if (image) image->refs.fetch_add(1, std::memory_order_relaxed);
  return image;
}

void CGImageRelease(CGImageRef image) {
  if (image && image->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) deleteImage(image);
}

CGImageRef CGImageCreateCopy(CGImageRef image) {
  if (!image) return nil;
  const auto held = reading(image);
  return cg::createImage(image->opaque ? opaqueCopy(image->picture) : image->picture);
}
