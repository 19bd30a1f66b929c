// A host for protocol tests: the real bundle, loaded fresh, driven in memory. It makes its own
// frames (a function of x, y and the frame index), records every callback, and makes any
// callback fail or hand back nil on demand.
#pragma once

#include <QImage>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "PluginHost.h"

namespace tessivane::test {

enum class Callback {
  NewPtrClear,
  DisposePtr,
  GetFrame,
  ReleaseFrame,
  Blit,
  MixAudio,
  GetFilterInfo,
  ReleaseFilterInfo,
};

const char* callbackName(Callback c);

struct CallRecord {
  Callback callback;
  SInt32 frameIndex = -1;  // GetFrame; ReleaseFrame and MixAudio: the cookie's frame
  SInt16 width = 0;
  SInt16 height = 0;
  HYRefDVQuality quality = -1;
  SInt16 opacity = -1;  // Blit
  Rect srcRect{};       // Blit
  Rect dstRect{};
  SInt32 volume = -1;  // MixAudio
  Size size = 0;       // NewPtrClear
  HYPluginResult result = kPluginOK;
};

struct Fault {
  Callback callback;
  HYPluginResult result = kPluginFailed;  // the answer of a failing call
  // none: NewPtrClear gives nil; GetFrame no image (with result kPluginOK it claims success);
  // GetFilterInfo: no record.
  bool none = false;
  // GetFrame: the delivered image claims bounds far larger than any image can be.
  bool oversized = false;
  int skip = 0;    // calls that go through before the fault
  int times = -1;  // calls that fail, -1 for all after the skipped ones
};

// A copy of the built bundle in a folder of its own.
class FreshBundle {
 public:
  explicit FreshBundle(const std::string& rsrc);
  QString path() const { return m_path; }

 private:
  QTemporaryDir m_dir;
  QString m_path;
};

enum class Prefs {
  None,     // a Preferences folder of this host's own, not there yet: the defaults, and
            // whatever is saved goes with the bundle's folder
  AsGiven,  // XDG_CONFIG_HOME as the test set it (see PrefsFolder)
};

class TestHost : private FreshBundle, public host::PluginHost {
 public:
  // A fresh copy of the built bundle, so that the plug-in's globals start anew; `rsrc`, when
  // given, is a resource file that replaces the bundle's string lists.
  explicit TestHost(Prefs prefs = Prefs::None, const std::string& rsrc = {});
  ~TestHost() override;

  static QString builtBundle();
  static QImage testFrame(SInt32 index, QSize size);

  // The clip: params() gets these fields; frames outside 0..movieFrames-1 cannot be had.
  void setClip(SInt32 startFrame, SInt32 frameCount, SInt16 width, SInt16 height);
  SInt32 movieFrames = 100000;

  void addFault(const Fault& fault) { m_faults.push_back({fault, 0}); }
  void clearFaults() { m_faults.clear(); }

  const std::vector<CallRecord>& calls() const { return m_calls; }
  std::vector<CallRecord> callsOf(Callback c) const;
  int count(Callback c) const;
  void clearCalls() { m_calls.clear(); }

  // Host blocks lent by NewPtrClear and not given back.
  std::size_t liveBlocks() const { return m_blocks.size(); }
  // A symbol of the loaded plug-in (its globals, for white-box checks).
  void* symbol(const char* name) const;

  Ptr newPtrClear(Size byteCount) override;
  void disposePtr(Ptr block) override;
  HYPluginResult getFrame(SInt32 frameIndex, GWorldPtr* image, SInt16 width, SInt16 height,
                          HYRefDVQuality quality, float* volume, HYFrameCookie* cookie) override;
  HYPluginResult releaseFrame(HYFrameCookie cookie) override;
  HYPluginResult blit(PixMapHandle srcPixMap, PixMapHandle dstPixMap, const Rect* srcRect,
                      const Rect* dstRect, SInt16 opacity) override;
  HYPluginResult mixAudio(HYFrameCookie cookie, SInt32 volume) override;
  HYPluginResult getFilterInfo(HYPluginFilterInfo** info) override;
  HYPluginResult releaseFilterInfo(HYPluginFilterInfo* info) override;

 protected:
  QImage sourceFrame(SInt32 index, QSize size, bool lowQuality) override;

 private:
  struct ActiveFault {
    Fault fault;
    int seen;
  };
  // The fault that applies to this call of `c`, or nullptr.
  const Fault* faultFor(Callback c);
  SInt32 frameOf(HYFrameCookie cookie) const;

  std::vector<ActiveFault> m_faults;
  std::vector<CallRecord> m_calls;
  std::vector<Ptr> m_blocks;
  std::vector<std::pair<HYFrameCookie, SInt32>> m_cookies;
  bool m_restorePrefs = false;
  QByteArray m_oldPrefs;
  bool m_hadPrefs = false;
};

}  // namespace tessivane::test
