/*
 * Stands between the plug-in and PluginHost: the callback overrides note each call in m_calls and,
 * unless a fault applies, pass on the base class's answer. faultFor picks the fault by counting
 * calls; some callbacks then skip the base, while others let it do its work and change only the
 * answer. m_blocks holds the memory lent and not yet given back, and m_cookies ties cookies to
 * frame numbers so that later calls can be recorded by frame. The destructor puts the environment
 * back and frees the blocks that are left.
 */
#include "TestHost.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "quickdraw/GrafPortPrivate.h"

namespace tessivane::test {

const char* callbackName(Callback c) {
  switch (c) {
    case Callback::NewPtrClear: return "NewPtrClear";
    case Callback::DisposePtr: return "DisposePtr";
    case Callback::GetFrame: return "GetFrame";
    case Callback::ReleaseFrame: return "ReleaseFrame";
    case Callback::Blit: return "Blit";
    case Callback::MixAudio: return "MixAudio";
    case Callback::GetFilterInfo: return "GetFilterInfo";
    case Callback::ReleaseFilterInfo: return "ReleaseFilterInfo";
  }
  return "?";
}

FreshBundle::FreshBundle(const std::string& rsrc) {
  namespace fs = std::filesystem;
  const fs::path from = TestHost::builtBundle().toStdString();
  const fs::path to = fs::path(m_dir.path().toStdString()) / "veltrion.bundle";
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive, ec);
  // The copied bundle can already hold this file, and copy_file would then fail without
  // overwrite_existing.
  if (!rsrc.empty())
    fs::copy_file(rsrc, to / "Contents/Resources/veltrion.rsrc",
                  fs::copy_options::overwrite_existing, ec);
  m_path = QString::fromStdString(to.string());
}

QString TestHost::builtBundle() {
  if (const char* dir = std::getenv("TESSIVANE_BUILD_DIR"))
    return QFile::decodeName(dir) + QStringLiteral("/veltrion.bundle");
  return QStringLiteral(TESSIVANE_TEST_BUNDLE);
}

// FreshBundle is the first base, so the copy is made before PluginHost gets its path, and the
// folder goes only after PluginHost is destroyed. The environment changes in the body, after
// PluginHost's constructor has run.
TestHost::TestHost(Prefs prefs, const std::string& rsrc)
    : FreshBundle(rsrc), PluginHost(FreshBundle::path()) {
  if (prefs == Prefs::None) {
    m_restorePrefs = true;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
      m_hadPrefs = true;
      m_oldPrefs = old;
    }
    const QByteArray none = QFile::encodeName(FreshBundle::path()) + "/no-such-folder";
    ::setenv("XDG_CONFIG_HOME", none.constData(), 1);
  }
}

TestHost::~TestHost() {
  // m_hadPrefs keeps a variable that was not set apart from one that was empty, which m_oldPrefs
  // alone could not.
  if (m_restorePrefs) {
    if (m_hadPrefs)
      ::setenv("XDG_CONFIG_HOME", m_oldPrefs.constData(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  // The plug-in keeps its configuration block for the life of the process, in this host's
  // memory; it is given back here, where this host's process ends for the plug-in.
  for (Ptr block : m_blocks) ::DisposePtr(block);
}

// The same index, x and y give the same colour, so a test can compute what it should find. Pixel
// (10, 4) of frame 2 has red 10*9+2*3 = 96, green 4*7+2 = 30 and blue (2^1)*16 = 48. The values
// wrap at 256, so colours repeat across a large picture.
QImage TestHost::testFrame(SInt32 index, QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x)
      row[x] =
          qRgb((x * 9 + index * 3) & 0xFF, (y * 7 + index) & 0xFF, ((x / 4) ^ (y / 4)) * 16 & 0xFF);
  }
  return image;
}

void TestHost::setClip(SInt32 startFrame, SInt32 frameCount, SInt16 width, SInt16 height) {
  setOutputSize(width, height);
  params().startFrame = startFrame;
  params().frameCount = frameCount;
  params().renderFrame = 0;
}

// The records are copies and stay valid after clearCalls() or further callbacks.
std::vector<CallRecord> TestHost::callsOf(Callback c) const {
  std::vector<CallRecord> out;
  for (const CallRecord& r : m_calls)
    if (r.callback == c) out.push_back(r);
  return out;
}

int TestHost::count(Callback c) const {
  return int(std::count_if(m_calls.begin(), m_calls.end(),
                           [c](const CallRecord& r) { return r.callback == c; }));
}

void* TestHost::symbol(const char* name) const {
  return CFBundleGetFunctionPointerForName(bundle(), CFSTR(name));
}

// The counter of a fault goes up for calls that it lets through as well. With skip 1 and times 2,
// call 0 passes, calls 1 and 2 fail, and call 3 passes again. The first fault in the list that
// applies wins, and faults after it do not count that call. The pointer leads into m_faults, so it
// must not be kept past addFault or clearFaults.
const Fault* TestHost::faultFor(Callback c) {
  for (ActiveFault& f : m_faults) {
    if (f.fault.callback != c) continue;
    const int n = f.seen++;
    if (n < f.fault.skip) continue;
    if (f.fault.times >= 0 && n >= f.fault.skip + f.fault.times) continue;
    return &f.fault;
  }
  return nullptr;
}

SInt32 TestHost::frameOf(HYFrameCookie cookie) const {
  // Newest first: a cookie's address can come back in a later call.
  for (auto it = m_cookies.rbegin(); it != m_cookies.rend(); ++it)
    if (it->first == cookie) return it->second;
  // No cookie handed out by getFrame matches; the call is recorded with -1, the same as a record
  // without a frame.
  return -1;
}

QImage TestHost::sourceFrame(SInt32 index, QSize size, bool) {
  // A null image stands for a frame that cannot be had, and m_frameError keeps the reason.
  if (index < 0 || index >= movieFrames) {
    m_frameError = QStringLiteral("frame %1 is not in the movie").arg(index);
    return {};
  }
  return testFrame(index, size);
}

Ptr TestHost::newPtrClear(Size byteCount) {
  CallRecord r{Callback::NewPtrClear};
  r.size = byteCount;
  Ptr p = nil;
  // Any fault on this callback gives nil, whatever its result and none fields say. The record gets
  // its result from the pointer, as the callback itself returns no status.
  if (const Fault* f = faultFor(Callback::NewPtrClear); !f) {
    p = PluginHost::newPtrClear(byteCount);
    if (p) m_blocks.push_back(p);
  }
  r.result = p ? kPluginOK : kPluginOutOfMemory;
  m_calls.push_back(r);
  return p;
}

void TestHost::disposePtr(Ptr block) {
  m_calls.push_back(CallRecord{Callback::DisposePtr});
  auto it = std::find(m_blocks.begin(), m_blocks.end(), block);
  // A block that is not in m_blocks fails the test and is not passed to the base, so an unknown
  // pointer or a second disposal never reaches the real DisposePtr. The call is recorded either
  // way.
  if (it == m_blocks.end()) {
    ADD_FAILURE() << "DisposePtr of a block this host did not lend";
    return;
  }
  m_blocks.erase(it);
  PluginHost::disposePtr(block);
}

HYPluginResult TestHost::getFrame(SInt32 frameIndex, GWorldPtr* image, SInt16 width, SInt16 height,
                                  HYRefDVQuality quality, float* volume, HYFrameCookie* cookie) {
  CallRecord r{Callback::GetFrame};
  r.frameIndex = frameIndex;
  r.width = width;
  r.height = height;
  r.quality = quality;
  const Fault* f = faultFor(Callback::GetFrame);
  // A failing fault, or one with none set, skips the base, so no frame is made and there is no
  // cookie to release. A fault meant to be oversized must set result to kPluginOK, because the
  // default kPluginFailed ends up in this branch.
  if (f && (f->none || f->result != kPluginOK)) {
    if (image) *image = nil;
    if (cookie) *cookie = nil;
    r.result = f->result;
  } else {
    r.result = PluginHost::getFrame(frameIndex, image, width, height, quality, volume, cookie);
    if (r.result == kPluginOK && cookie) m_cookies.emplace_back(*cookie, frameIndex);
    // Only the bounds are changed, after the base has delivered the image; the pixel memory behind
    // them keeps its real size.
    if (f && f->oversized && image && *image) {
      (*image)->bounds.bottom = 32000;
      (*image)->bounds.right = 32000;
    }
  }
  m_calls.push_back(r);
  return r.result;
}

HYPluginResult TestHost::releaseFrame(HYFrameCookie cookie) {
  CallRecord r{Callback::ReleaseFrame};
  // The frame is looked up from the cookie's value before the base takes the cookie back.
  r.frameIndex = frameOf(cookie);
  r.result = PluginHost::releaseFrame(cookie);
  // The base has already released the frame, so a fault here changes only what the plug-in is
  // told.
  if (const Fault* f = faultFor(Callback::ReleaseFrame)) r.result = f->result;
  m_calls.push_back(r);
  return r.result;
}

HYPluginResult TestHost::blit(PixMapHandle srcPixMap, PixMapHandle dstPixMap, const Rect* srcRect,
                              const Rect* dstRect, SInt16 opacity) {
  CallRecord r{Callback::Blit};
  r.opacity = opacity;
  if (srcRect) r.srcRect = *srcRect;
  if (dstRect) r.dstRect = *dstRect;
  // Under a fault nothing is drawn and the destination stays as it was. The record still shows the
  // rectangles asked for, or all zeros for a null one.
  if (const Fault* f = faultFor(Callback::Blit))
    r.result = f->result;
  else
    r.result = PluginHost::blit(srcPixMap, dstPixMap, srcRect, dstRect, opacity);
  m_calls.push_back(r);
  return r.result;
}

HYPluginResult TestHost::mixAudio(HYFrameCookie cookie, SInt32 volume) {
  CallRecord r{Callback::MixAudio};
  r.frameIndex = frameOf(cookie);
  r.volume = volume;
  // As with blit, a fault replaces the base call, so no audio is mixed.
  if (const Fault* f = faultFor(Callback::MixAudio))
    r.result = f->result;
  else
    r.result = PluginHost::mixAudio(cookie, volume);
  m_calls.push_back(r);
  return r.result;
}

HYPluginResult TestHost::getFilterInfo(HYPluginFilterInfo** info) {
  CallRecord r{Callback::GetFilterInfo};
  const Fault* f = faultFor(Callback::GetFilterInfo);
  // The base is asked even when a fault applies; the fault then replaces the status and, with none
  // set, hides the record from the caller.
  r.result = PluginHost::getFilterInfo(info);
  if (f) {
    r.result = f->result;
    if (f->none && info) *info = nil;
  }
  m_calls.push_back(r);
  return r.result;
}

HYPluginResult TestHost::releaseFilterInfo(HYPluginFilterInfo* info) {
  CallRecord r{Callback::ReleaseFilterInfo};
  r.result = PluginHost::releaseFilterInfo(info);
  // As in releaseFrame, the record is given back first and the fault only alters the answer.
  if (const Fault* f = faultFor(Callback::ReleaseFilterInfo)) r.result = f->result;
  m_calls.push_back(r);
  return r.result;
}

}  // namespace tessivane::test
