// The host side of the plug-in interface (hy/HYPlugin.h): loads a bundle, owns the parameter
// block and the callback table, lends frames from a clip, and keeps the frame-image rule: every
// image that GetFrame delivered during a call and that the plug-in did not dispose of is freed
// when the call returns.
//
// Every callback is a virtual member, so a test host can record calls or make any of them
// fail; the base does what the interface promises. Calls into the plug-in come from the
// thread that made the host, one at a time.
#pragma once

#include <QImage>
#include <QString>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Clip.h"
#include "foundation/CoreFoundation.h"
#include "hy/HYPlugin.h"

namespace tessivane::host {

// The bundle built or installed beside the running program.
QString defaultBundlePath();

class PluginHost {
 public:
  // Loads the bundle's code and finds its `main`. Throws HostError when the path is no bundle,
  // its code cannot be loaded or it has no `main`.
  explicit PluginHost(const QString& bundlePath);
  virtual ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // The block handed to every call; fill in the clip's fields before calling.
  HYPluginParams& params() { return m_params; }
  const HYPluginParams& params() const { return m_params; }
  HYPluginFilterInfo& filterInfo() { return m_filterInfo; }

  // The clip that frames come from (not owned); nullptr: every fetch fails.
  void setClip(Clip* clip) { m_clip = clip; }
  Clip* clip() const { return m_clip; }

  // Makes `params().frame` an output image of `size` at origin (0, 0) and sets frameRect.
  // Returns false when the image cannot be made.
  bool setOutputSize(int width, int height);
  // The output image as it is now. It shares the pixels: while it is held, the next call into
  // the plug-in draws into another image (an image held elsewhere is never drawn into).
  QImage takeOutput();

  // One request: sets the selector, calls `main`, then frees the frames left alive.
  SInt32 call(HYPluginSelector selector);
  // Calls `main` with a block of the caller's (tests: a nil block, old versions).
  SInt32 callWith(HYPluginParams* params);

  // The volume (0 to 1) the plug-in mixed movie frame `index` with in the last call, or a
  // negative value when it did not mix it.
  float mixedVolume(SInt32 movieIndex) const;
  // Why the last frame fetch failed, in a few words.
  QString frameError() const { return m_frameError; }
  // The loaded bundle (owned by the host).
  CFBundleRef bundle() const { return m_bundle; }
  // Images delivered by GetFrame that are still alive (between calls: always 0).
  std::size_t liveFrames() const { return m_alive.size(); }

  // Callbacks.
  virtual Ptr newPtrClear(Size byteCount);
  virtual void disposePtr(Ptr block);
  virtual HYPluginResult getFrame(SInt32 frameIndex, GWorldPtr* image, SInt16 width, SInt16 height,
                                  HYRefDVQuality quality, float* volume, HYFrameCookie* cookie);
  virtual HYPluginResult releaseFrame(HYFrameCookie cookie);
  virtual HYPluginResult blit(PixMapHandle srcPixMap, PixMapHandle dstPixMap, const Rect* srcRect,
                              const Rect* dstRect, SInt16 opacity);
  virtual HYPluginResult mixAudio(HYFrameCookie cookie, SInt32 volume);
  virtual HYPluginResult getFilterInfo(HYPluginFilterInfo** info);
  virtual HYPluginResult releaseFilterInfo(HYPluginFilterInfo* info);

 protected:
  // The picture of movie frame `index` at `size`; a null image when there is none (the reason
  // goes to m_frameError). The base asks the clip.
  virtual QImage sourceFrame(SInt32 index, QSize size, bool lowQuality);

  QString m_frameError;

 private:
  struct Lent {
    SInt32 index;
    GWorldPtr image;
    bool released = false;
  };

  Lent* lentFor(HYFrameCookie cookie);
  void freeLeftovers();
  void ownOutput();

  CFBundleRef m_bundle = nullptr;
  HYPluginMainProc m_main = nullptr;
  HYProcs m_procs{};
  HYPluginParams m_params{};
  HYPluginFilterInfo m_filterInfo{};
  Clip* m_clip = nullptr;
  GWorldPtr m_output = nullptr;
  // Output images kept for reuse: as many as are in flight to the writer and one more, fewer
  // when they are large.
  static constexpr std::size_t kPoolLimit = 12;
  static constexpr std::size_t kPoolBytes = 160u << 20;
  std::vector<QImage> m_outputPool;           // output images, some still held by a writer
  std::vector<std::unique_ptr<Lent>> m_lent;  // this call's frames, by cookie
  std::set<GWorldPtr> m_alive;
  std::map<SInt32, float> m_mixed;
  bool m_filterInfoLent = false;
};

// One clip rendered through the plug-in, from kPlugInitialize to kPlugTerminate. However the
// work on the clip ends (done, an error, an interrupt), the plug-in is told the clip is over and
// frees what it keeps for it.
class ClipSession {
 public:
  // Begins the clip. Throws HostError when the plug-in refuses it (after ending it).
  explicit ClipSession(PluginHost& host);
  ~ClipSession();
  ClipSession(const ClipSession&) = delete;
  ClipSession& operator=(const ClipSession&) = delete;

 private:
  PluginHost& m_host;
};

// A plug-in result in words ("out of memory").
const char* resultText(HYPluginResult result);

}  // namespace tessivane::host
