/*
 * Loads a plug-in bundle, calls its entry point with one parameter block, and answers the
 * callbacks the plug-in makes during that call. A request goes from call to callWith, which
 * readies the output image, marks this host as current for the thread and enters the plug-in; the
 * free functions in the callback table bring control back to the virtual members. Frames from the
 * clip are lent as graphics worlds, tracked by cookie and by pointer until the call returns, when
 * what is left is freed. Output images rotate through a small pool, and ClipSession brackets the
 * requests of one clip.
 */
#include "PluginHost.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdint>

#include "Media.h"
#include "foundation/CoreFoundationPrivate.h"
#include "quickdraw/GrafPortPrivate.h"
#include "resources/MacMemory.h"

namespace tessivane::host {
namespace {

namespace cf = tessivane::platform::foundation;
namespace qd = tessivane::platform::quickdraw;

// The host whose call is running on this thread: Blit and the allocator carry no instance.
thread_local PluginHost* tCurrent = nullptr;

// Premultiplied source over destination at opacity op/255, each channel correctly rounded:
// (s x op / 255) + d x (1 - a x op / 255^2), in units of 1/255^2. White over black gives op.
// A colour above its alpha (words written without alpha) stops at 255 and spills into no
// other channel.
inline std::uint32_t blendOver(std::uint32_t s, std::uint32_t d, std::uint32_t op) {
  // The source and destination terms reach at most 255 x 65025 each, 33162750 together, so the sum
  // with its rounding half fits 32 bits. A pixel 0x00FFFFFF at op 255 over white comes to 510
  // before std::min stops it at 255.
  constexpr std::uint32_t kFull = 255 * 255;
  const std::uint32_t keep = kFull - (s >> 24) * op;
  std::uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t sc = (s >> shift) & 0xFFu, dc = (d >> shift) & 0xFFu;
    result |= std::min((sc * op * 255 + dc * keep + kFull / 2) / kFull, 255u) << shift;
  }
  return result;
}

PluginHost* hostOf(void* instance) { return static_cast<PluginHost*>(instance); }

// Rows are stepped by bytesPerLine and not by width x 4, since a row may be padded.
void fillOpaqueBlack(GWorldPtr world) {
  uchar* bits = qd::writablePixels(world);
  const qsizetype bytesPerLine = world->image.bytesPerLine();
  for (int y = 0; y < world->image.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(bits + y * bytesPerLine);
    std::fill_n(row, world->image.width(), 0xFF000000u);
  }
}

// Outside a call into the plug-in there is no current host, and the global function serves; an
// override in a derived host is reached only during a call.
Ptr cbNewPtrClear(Size byteCount) {
  return tCurrent ? tCurrent->newPtrClear(byteCount) : ::NewPtrClear(byteCount);
}
// A block made during a call may come back when no host is current, so an override of newPtrClear
// has to hand out blocks that the global DisposePtr can free.
void cbDisposePtr(Ptr block) {
  if (tCurrent)
    tCurrent->disposePtr(block);
  else
    ::DisposePtr(block);
}
// The instance is the host's own address, put into the parameter block by the constructor, so this
// callback does without tCurrent.
HYPluginResult cbGetFrame(void* instance, SInt32 frameIndex, GWorldPtr* image, SInt16 width,
                          SInt16 height, HYRefDVQuality quality, float* volume,
                          HYFrameCookie* cookie) {
  if (!instance) return kPluginBadParams;
  return hostOf(instance)->getFrame(frameIndex, image, width, height, quality, volume, cookie);
}
HYPluginResult cbReleaseFrame(void* instance, HYFrameCookie cookie) {
  return instance ? hostOf(instance)->releaseFrame(cookie) : kPluginBadParams;
}
// With no instance to go by, a blit is refused when no call is running on this thread.
HYPluginResult cbBlit(PixMapHandle src, PixMapHandle dst, const Rect* srcRect, const Rect* dstRect,
                      SInt16 opacity) {
  return tCurrent ? tCurrent->blit(src, dst, srcRect, dstRect, opacity) : kPluginBadParams;
}
HYPluginResult cbMixAudio(void* instance, HYFrameCookie cookie, SInt32 volume) {
  return instance ? hostOf(instance)->mixAudio(cookie, volume) : kPluginBadParams;
}
HYPluginResult cbGetFilterInfo(void* instance, HYPluginFilterInfo** info) {
  return instance ? hostOf(instance)->getFilterInfo(info) : kPluginBadParams;
}
HYPluginResult cbReleaseFilterInfo(void* instance, HYPluginFilterInfo* info) {
  return instance ? hostOf(instance)->releaseFilterInfo(info) : kPluginBadParams;
}

}  // namespace

QString defaultBundlePath() {
  // The link is resolved to the real program, so a start through a symbolic link still searches
  // beside the program itself.
  const QString exeDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
  const QStringList candidates = {
      // Installed first, so an installed program never picks up a folder above its prefix.
      exeDir + QStringLiteral("/../" TESSIVANE_PLUGIN_INSTALL_DIR "/veltrion.bundle"),
      exeDir + QStringLiteral("/../../veltrion.bundle"),  // the build tree
      QStringLiteral(TESSIVANE_BUILT_BUNDLE),
  };
  for (const QString& c : candidates)
    if (QFileInfo(c + QStringLiteral("/Contents/Info.plist")).isFile())
      return QFileInfo(c).canonicalFilePath();
  // Nothing was found: the first place is returned all the same, so that the host's error can name
  // it. canonicalFilePath would give an empty string for a missing path.
  return QFileInfo(candidates.first()).absoluteFilePath();
}

// A constructor that throws gets no destructor call, so each failure after the bundle exists has
// to release it here.
PluginHost::PluginHost(const QString& bundlePath) {
  const QString path = QFileInfo(bundlePath).absoluteFilePath();
  CFURLRef url = cf::createURL(path, true);
  m_bundle = CFBundleCreate(nullptr, url);
  CFRelease(url);
  if (!m_bundle)
    throw HostError(text(bundlePath) + ": not a plug-in bundle (" + text(cf::lastBundleError()) +
                    ")");
  if (!CFBundleLoadExecutable(m_bundle)) {
    const QString why = cf::lastBundleError();
    CFRelease(m_bundle);
    throw HostError(text(bundlePath) + ": cannot load the plug-in's code (" + text(why) + ")");
  }
  m_main = reinterpret_cast<HYPluginMainProc>(
      CFBundleGetFunctionPointerForName(m_bundle, CFSTR("main")));
  if (!m_main) {
    // Code without the entry point is no plug-in; nothing of it has run, so it can go.
    CFBundleUnloadExecutable(m_bundle);
    CFRelease(m_bundle);
    throw HostError(text(bundlePath) + ": the plug-in has no entry point 'main'");
  }
  m_procs.NewPtrClear = cbNewPtrClear;
  m_procs.DisposePtr = cbDisposePtr;
  m_procs.GetFrame = cbGetFrame;
  m_procs.ReleaseFrame = cbReleaseFrame;
  m_procs.Blit = cbBlit;
  m_procs.MixAudio = cbMixAudio;
  m_procs.GetFilterInfo = cbGetFilterInfo;
  m_procs.ReleaseFilterInfo = cbReleaseFilterInfo;
  m_params.interfaceVersion = kHYInterfaceVersion;
  // The block points at the host and at a table inside it, so the host must stay at one address
  // while the plug-in can use them.
  m_params.instance = this;
  m_params.procs = &m_procs;
  for (float& v : m_filterInfo.sliderValues) v = 0.5f;
}

// A ClipSession calls into the host when it ends, so it must be gone before this runs.
PluginHost::~PluginHost() {
  freeLeftovers();
  if (m_output) DisposeGWorld(m_output);
  // The plug-in stays loaded: it keeps blocks of ours for the life of the process.
  CFRelease(m_bundle);
}

// The old image goes first and params().frame becomes null, so a refused size leaves no pointer to
// a disposed world; frameRect then keeps its former value. The pool is emptied because its images
// have the old size.
bool PluginHost::setOutputSize(int width, int height) {
  if (m_output) DisposeGWorld(m_output);
  m_output = nullptr;
  m_outputPool.clear();
  m_params.frame = nullptr;
  // Rect runs top, left, bottom, right: 720 x 480 gives {0, 0, 480, 720}. The casts hold only for
  // sizes that pass the next test, and r is not used before it.
  const Rect r{0, 0, SInt16(height), SInt16(width)};
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return false;
  if (NewGWorld(&m_output, 32, &r, nil, nil, 0) != noErr) return false;
  fillOpaqueBlack(m_output);
  m_params.frame = m_output;
  m_params.frameRect = r;
  return true;
}

QImage PluginHost::takeOutput() {
  if (!m_output) return {};
  qd::settleViews(m_output);  // handed out: no image may go on viewing it in place
  return m_output->image;
}

// The port draws into an image nobody else holds: its own when whoever took the last frame has
// let go of it (a writer that converts at once), else one a writer has finished with, else a
// new one. So an image still held is never drawn into, and never copied first.
void PluginHost::ownOutput() {
  if (!m_output || m_output->image.isNull()) return;
  qd::settleViews(m_output);
  // True when nobody else shares the pixels, so drawing in place cannot alter a picture taken
  // earlier.
  if (m_output->image.isDetached()) return;
  const QSize size = m_output->image.size();
  auto spare = std::find_if(m_outputPool.begin(), m_outputPool.end(),
                            [&](const QImage& i) { return i.isDetached() && i.size() == size; });
  QImage next;
  if (spare != m_outputPool.end()) {
    next = std::move(*spare);
    m_outputPool.erase(spare);
  } else {
    // Only a new image is blackened; a spare comes back with the pixels last drawn in it.
    next = QImage(size, QImage::Format_ARGB32_Premultiplied);
    if (next.isNull()) next = m_output->image.copy();  // no memory: try once more
    next.fill(0xFF000000u);
  }
  // The image given up joins the pool while its taker may still hold it, and counts as a spare
  // once that reference is gone.
  QImage held = qd::replaceImage(m_output, std::move(next));
  const std::size_t bytes = std::size_t(held.sizeInBytes());
  m_outputPool.push_back(std::move(held));
  // Drops the oldest until both limits hold, but keeps one whatever its size. All images here have
  // one size, so count x bytes is the total: 3840 x 2160 takes 33177600 bytes, five fit in the
  // 167772160 allowed and a sixth pushes one out. Erasing drops only the pool's reference; a
  // writer's own stays good.
  while (m_outputPool.size() > 1 &&
         (m_outputPool.size() > kPoolLimit || m_outputPool.size() * bytes > kPoolBytes))
    m_outputPool.erase(m_outputPool.begin());
}

SInt32 PluginHost::call(HYPluginSelector selector) {
  m_params.selector = selector;
  return callWith(&m_params);
}

SInt32 PluginHost::callWith(HYPluginParams* params) {
  // Cleared at the start and not at the end, so that mixedVolume and frameError can be asked about
  // the last call.
  m_mixed.clear();
  m_frameError.clear();
  ownOutput();
  // The former host is put back afterwards, so a call made from inside another host's callback
  // leaves that host current again.
  PluginHost* outer = tCurrent;
  tCurrent = this;
  const SInt32 result = m_main(0, params);
  tCurrent = outer;
  freeLeftovers();
  return result;
}

float PluginHost::mixedVolume(SInt32 movieIndex) const {
  auto it = m_mixed.find(movieIndex);
  return it == m_mixed.end() ? -1.0f : it->second;
}

Ptr PluginHost::newPtrClear(Size byteCount) { return ::NewPtrClear(byteCount); }

void PluginHost::disposePtr(Ptr block) { ::DisposePtr(block); }

QImage PluginHost::sourceFrame(SInt32 index, QSize size, bool lowQuality) {
  if (!m_clip) {
    m_frameError = QStringLiteral("no clip");
    return {};
  }
  QImage image = m_clip->frame(index, size, lowQuality);
  // The reason stays until the next call into the plug-in; a later fetch that succeeds does not
  // clear it.
  if (image.isNull()) m_frameError = m_clip->error();
  return image;
}

// Image and cookie are required, volume may be null. The outputs are cleared before a fetch can
// fail, so a refused one leaves nil pointers and volume 0.
HYPluginResult PluginHost::getFrame(SInt32 frameIndex, GWorldPtr* image, SInt16 width,
                                    SInt16 height, HYRefDVQuality quality, float* volume,
                                    HYFrameCookie* cookie) {
  if (!image || !cookie) return kPluginBadParams;
  *image = nil;
  *cookie = nil;
  if (volume) *volume = 0.0f;
  if (width <= 0 || height <= 0) return kPluginBadParams;
  QImage picture = sourceFrame(frameIndex, QSize(width, height), quality == kDVLowQuality);
  if (picture.isNull()) return kPluginCantGetNeededFrame;
  // blit reads pixels as 32-bit premultiplied words, so other formats are converted here.
  if (picture.format() != QImage::Format_ARGB32_Premultiplied)
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // An override of sourceFrame may return another size, and the world's bounds would then disagree
  // with its pixels.
  if (picture.size() != QSize(width, height)) return kPluginFailed;
  const Rect bounds{0, 0, height, width};
  GWorldPtr world = nil;
  if (NewGWorld(&world, 32, &bounds, nil, nil, 0) != noErr) return kPluginOutOfMemory;
  qd::replaceImage(world, std::move(picture));
  // Serves a world the plug-in disposes of itself: it leaves m_alive, so freeLeftovers does not
  // free it again, and its picture goes back to the clip. The m_lent entry stays, so the cookie
  // can still be mixed.
  world->onDispose = [this, world] {
    m_alive.erase(world);
    QImage given = qd::replaceImage(world, QImage());
    if (m_clip) m_clip->recycle(std::move(given));
  };
  m_alive.insert(world);
  // The cookie is the address of the Lent; held by unique_ptr, it stays put when the vector grows.
  m_lent.push_back(std::make_unique<Lent>(Lent{frameIndex, world}));
  *cookie = m_lent.back().get();
  *image = world;
  if (volume) *volume = 1.0f;
  return kPluginOK;
}

// The cookie is compared and not followed, so a null or unknown one simply finds nothing.
PluginHost::Lent* PluginHost::lentFor(HYFrameCookie cookie) {
  for (auto& l : m_lent)
    if (l.get() == cookie) return l.get();
  return nullptr;
}

// Marks the cookie and refuses a second release. The image lives on until it is disposed of or the
// call ends.
HYPluginResult PluginHost::releaseFrame(HYFrameCookie cookie) {
  Lent* lent = lentFor(cookie);
  if (!lent || lent->released) return kPluginBadParams;
  lent->released = true;
  return kPluginOK;
}

HYPluginResult PluginHost::blit(PixMapHandle srcPixMap, PixMapHandle dstPixMap, const Rect* srcRect,
                                const Rect* dstRect, SInt16 opacity) {
  OpaqueGrafPtr* src = qd::portOf(srcPixMap);
  OpaqueGrafPtr* dst = qd::portOf(dstPixMap);
  if (!src || !dst || !srcRect || !dstRect) return kPluginBadParams;
  const QRect from = qd::toImageRect(src, *srcRect);
  const QRect to = qd::toImageRect(dst, *dstRect);
  // Only the drawn area is clipped. The scaling below measures from the whole target rectangle, so
  // a target partly outside the image shows the matching part of the source and not all of it
  // squeezed in.
  const QRect drawn = to & dst->image.rect();
  const auto op = std::uint32_t(std::clamp<int>(opacity, 0, 255));
  // A reversed rectangle is empty, as QuickDraw has it: QRect's & would turn it round first.
  if (from.isEmpty() || to.isEmpty() || drawn.isEmpty() || op == 0) return kPluginOK;
  // Within one image the source is read as it was before the blend.
  const QImage source = src == dst ? src->image.copy() : src->image;
  uchar* bits = qd::writablePixels(dst);
  const qsizetype bytesPerLine = dst->image.bytesPerLine();
  // With i counted from the target's top, the source row is (2i + 1) x source height / (2 x target
  // height), cut to a whole number. Four rows into two take rows 1 and 3; two rows into four take
  // 0, 0, 1, 1. Columns work the same way.
  for (int y = drawn.top(); y <= drawn.bottom(); ++y) {
    // Stretched by nearest neighbour, from the centre of each target pixel.
    const int sy = from.top() +
                   int((2 * qint64(y - to.top()) + 1) * from.height() / (2 * qint64(to.height())));
    // The source rectangle may reach beyond its image; target pixels that would come from there
    // keep what they have.
    if (sy < 0 || sy >= source.height()) continue;
    const auto* in = reinterpret_cast<const std::uint32_t*>(source.constScanLine(sy));
    auto* out = reinterpret_cast<std::uint32_t*>(bits + y * bytesPerLine);
    for (int x = drawn.left(); x <= drawn.right(); ++x) {
      const int sx = from.left() +
                     int((2 * qint64(x - to.left()) + 1) * from.width() / (2 * qint64(to.width())));
      if (sx < 0 || sx >= source.width()) continue;
      out[x] = blendOver(in[sx], out[x], op);
    }
  }
  qd::notifyChanged(dst, *dstRect);
  return kPluginOK;
}

// Volumes are kept by movie frame and not by cookie, so mixing one frame twice leaves the last
// volume. A released cookie is accepted until the call ends.
HYPluginResult PluginHost::mixAudio(HYFrameCookie cookie, SInt32 volume) {
  Lent* lent = lentFor(cookie);
  if (!lent) return kPluginBadParams;
  // Clamped before the division: -5 counts as 0 and 2000 as 1024.
  m_mixed[lent->index] = std::clamp(volume, 0, 1024) / float(kHYFullVolume);
  return kPluginOK;
}

HYPluginResult PluginHost::getFilterInfo(HYPluginFilterInfo** info) {
  if (!info) return kPluginBadParams;
  *info = &m_filterInfo;
  // A flag and not a count: two gets are settled by one release, and a second release is refused.
  m_filterInfoLent = true;
  return kPluginOK;
}

HYPluginResult PluginHost::releaseFilterInfo(HYPluginFilterInfo* info) {
  if (info != &m_filterInfo || !m_filterInfoLent) return kPluginBadParams;
  m_filterInfoLent = false;
  return kPluginOK;
}

ClipSession::ClipSession(PluginHost& host) : m_host(host) {
  const SInt32 r = m_host.call(kPlugInitialize);
  if (r != kPluginOK) {
    // The throw below keeps the destructor from running, so the terminate request has to be sent
    // here.
    m_host.call(kPlugTerminate);  // a clip that began part-way is ended all the same
    throw HostError(std::string("the plug-in cannot start the clip (") + resultText(r) + ")");
  }
}

// The result is dropped, as a destructor has no way to return it.
ClipSession::~ClipSession() { m_host.call(kPlugTerminate); }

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

// Ends what the call lent: afterwards its cookies and undisposed worlds are dead, so the plug-in
// must not keep them for the next request.
void PluginHost::freeLeftovers() {
  for (GWorldPtr world : m_alive) {
    // Removed before the world goes, because it would erase from m_alive under this loop's
    // iterator. Its other duty, giving the picture back to the clip, is done by hand below.
    world->onDispose = nullptr;
    QImage picture = qd::replaceImage(world, QImage());
    if (m_clip) m_clip->recycle(std::move(picture));
    DisposeGWorld(world);
  }
  m_alive.clear();
  m_lent.clear();
}

}  // namespace tessivane::host
