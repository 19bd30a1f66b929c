// The host plug-in interface: what a video editor and a filter plug-in say to each other.
//
// The host loads the bundle, resolves its exported `main` (HYPluginMainProc) and calls it with a
// selector and one parameter block for every request. Every call comes from the same thread and
// calls never overlap; a request runs to completion, nested loops (dialogs) included.
//
// Ownership and lifetime:
// - HYPluginParams and the HYProcs table belong to the host and stay valid for the call.
//   `clientData` is the plug-in's: the host keeps the pointer between calls and never frees it.
// - NewPtrClear/DisposePtr are the platform's Memory Manager calls: a block the plug-in gets from
//   NewPtrClear it frees with DisposePtr (or keeps for the life of the process).
// - GetFilterInfo lends a host-owned record; the plug-in hands it back with ReleaseFilterInfo.
// - Frame images. GetFrame delivers an image (GWorldPtr) owned by the host, valid until the
//   request that fetched it (the call to `main`) returns. ReleaseFrame hands the frame (its
//   cookie) back but does not free the image. When `main` returns, the host frees every image it
//   delivered during that call and that is still alive. The plug-in may dispose of a delivered
//   image itself with DisposeGWorld once it has released the frame; the host hears of it through
//   the port's disposal notice and does not free it again. So a plug-in that only releases and a
//   plug-in that releases and disposes both neither leak nor free twice.
// - The output image `frame` belongs to the host; the plug-in draws into it at `frameRect`.
// - Texts in the info records are NUL-terminated byte strings, cut to fit their fields.
#pragma once

#include "MacTypes.h"
#include "quickdraw/QuickDraw.h"

// The host's interface version; a plug-in refuses hosts older than 4.
inline constexpr SInt16 kHYInterfaceVersion = 4;

typedef UInt8 HYPluginSelector;
enum : HYPluginSelector {
  kPlugGetInfo = 1,
  kPlugInitialize = 2,
  kPlugDrawIcon = 3,
  kPlugDrawThumbNail = 4,
  kPlugFilePlaceHolder = 5,
  kPlugDoFrame = 6,
  kPlugCallOnceWithInitAndTerminate = 7,
  kPlugTerminate = 8,
  kPlugCustomButtonClick = 9,
};

typedef SInt32 HYPluginResult;
enum : HYPluginResult {
  kPluginOK = 0,
  kPluginCancel = 1,
  kPluginFinished = 2,
  kPluginBadParams = 3,
  kPluginOutOfMemory = 4,
  kPluginOutOfDiskSpace = 5,
  kPluginFailed = 6,
  kPluginCantGetNeededFrame = 7,
  kPluginUnimplemented = 8,
  kPluginTryAgainLater = 9,
  kPluginAppIsTooOld = 10,
  kPluginAppIsTooNew = 11,
};

typedef SInt32 HYPluginType;
enum : HYPluginType { kPluginFilterType = 105 };

typedef SInt16 HYRefDVQuality;
enum : HYRefDVQuality { kDVLowQuality = 0, kDVHighQuality = 1 };

// What this host reads from pluginFlags; other bits are kept and ignored.
enum : UInt32 {
  kHYFlagSlider1 = 1u << 7,
  kHYFlagSlider2 = 1u << 8,
  kHYFlagSlider3 = 1u << 9,
  kHYFlagCustomButton = 1u << 12,
};

// The volume given to MixAudio that leaves a frame's audio as it is.
inline constexpr SInt32 kHYFullVolume = 256;

inline constexpr int kHYLabelLength = 128;
inline constexpr int kHYButtonTitleLength = 32;
inline constexpr int kHYSliderCount = 3;

typedef void* HYFrameCookie;

struct HYPluginGetInfo {
  HYPluginType pluginType;
  UInt32 pluginFlags;
  SInt32 framesToBeRendered;
  SInt32 takeFromClipBefore;
  SInt32 takeFromClipAfter;
  SInt32 minSpeedFrames;
  SInt32 maxSpeedFrames;
  Boolean mustTakeFromSingleClips;
  SInt32 bestThumbOffset;  // read: the frame of the clip the placeholder shows
};

struct HYPluginFilterSliderInfo {
  char label[kHYLabelLength];
  char minLabel[kHYLabelLength];
  char maxLabel[kHYLabelLength];
  float defaultValue;  // 0 to 1
};

struct HY2PluginGetInfo {
  char group[kHYLabelLength];
  HYPluginFilterSliderInfo filterSliders[kHYSliderCount];
  SInt32 selectedFrames;  // read: frames of the selection the effect is applied to
  SInt32 baseMemoryNeeded;
};

struct HY3PluginGetInfo {
  char buttonTitle[kHYButtonTitleLength];
};

// The clip's filter settings, lent by GetFilterInfo.
struct HYPluginFilterInfo {
  float sliderValues[kHYSliderCount];  // 0 to 1
  SInt32 fadeInFrames;
  SInt32 fadeOutFrames;
};

// Callbacks. All but NewPtrClear and DisposePtr return a HYPluginResult.
struct HYProcs {
  Ptr (*NewPtrClear)(Size byteCount);  // zero-filled, nil when there is no memory
  void (*DisposePtr)(Ptr block);
  // Frame `frameIndex` of the movie scaled to width x height, as an image at origin (0, 0).
  // `image` receives nil when no frame could be had; `volume` the frame's audio level (0 to 1).
  HYPluginResult (*GetFrame)(void* instance, SInt32 frameIndex, GWorldPtr* image, SInt16 width,
                             SInt16 height, HYRefDVQuality quality, float* volume,
                             HYFrameCookie* cookie);
  HYPluginResult (*ReleaseFrame)(void* instance, HYFrameCookie cookie);
  // Lays srcRect of the source over dstRect of the destination at opacity/255.
  HYPluginResult (*Blit)(PixMapHandle srcPixMap, PixMapHandle dstPixMap, const Rect* srcRect,
                         const Rect* dstRect, SInt16 opacity);
  // Keeps the fetched frame's audio in the output, at volume/256.
  HYPluginResult (*MixAudio)(void* instance, HYFrameCookie cookie, SInt32 volume);
  HYPluginResult (*GetFilterInfo)(void* instance, HYPluginFilterInfo** info);
  HYPluginResult (*ReleaseFilterInfo)(void* instance, HYPluginFilterInfo* info);
};

struct HYPluginParams {
  SInt16 interfaceVersion;
  HYPluginSelector selector;
  void* instance;  // the host's, handed back in every callback
  HYProcs* procs;
  HYPluginGetInfo getInfo;
  HY2PluginGetInfo getInfo2;
  HY3PluginGetInfo getInfo3;
  SInt32 startFrame;   // the clip's first frame in the movie
  SInt32 renderFrame;  // the frame to render, counted from startFrame
  SInt32 frameCount;   // frames in the clip
  Boolean proxyOnly;   // a quick preview render
  Rect frameRect;      // where in `frame` the output goes
  GWorldPtr frame;     // the output image
  void* clientData;    // the plug-in's per-clip pointer
};

// The bundle's exported entry point, resolved by the name "main".
typedef SInt32 (*HYPluginMainProc)(SInt32 which, HYPluginParams* params);
