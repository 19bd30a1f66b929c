#include "host/effectGlue.h"

#include <algorithm>
#include <cstring>

#include "core/DataHandling.h"
#include "dialog/coreFX.h"
#include "foundation/CoreFoundation.h"
#include "render/callpixelfx.h"
#include "render/commonprocs.h"
#include "resources/MacMemory.h"
#include "resources/Resources.h"

Boolean gCoreInited = false;
pluginDataPtr gCoreData = nil;
SInt32 gMostRecentStartFrame = 0;
SInt32 gMostRecentFrameCount = 0;

namespace {

enum : UInt32 {
  cFilterFlags = 0x380 | 0x1000,
};

enum : SInt16 {
  cSliderLabelList = 128,
  cSliderEndLabelList = 129,
  cButtonTitleList = 130,
  cGroupList = 17000,
};

constexpr SInt32 cBaseMemoryNeeded = 50000;
constexpr SInt32 cMixFullVolume = 256;
constexpr SInt16 cLowQualityMaxHeight = 259;

// A string of the bundle's lists into a host text field, cut to fit with its NUL kept.
void CopyIndString(char* field, std::size_t fieldSize, SInt16 listID, SInt16 index) {
  Str255 text;
  GetIndString(text, listID, index);
  std::size_t n = text[0];
  if (n > fieldSize - 1) n = fieldSize - 1;
  std::memcpy(field, text + 1, n);
  field[n] = '\0';
}

struct LockedPixels {
  PixMapHandle pixMap;
  GWorldFlags pixelsState;
  SInt8 handleState;
};

LockedPixels LockPixMap(GWorldPtr world, bool withHandle) {
  LockedPixels locked{GetGWorldPixMap(world), 0, 0};
  locked.pixelsState = GetPixelsState(locked.pixMap);
  LockPixels(locked.pixMap);
  if (withHandle) {
    Handle h = reinterpret_cast<Handle>(locked.pixMap);
    locked.handleState = HGetState(h);
    MoveHHi(h);
    HLock(h);
  }
  return locked;
}

void UnlockPixMap(const LockedPixels& locked, bool withHandle) {
  SetPixelsState(locked.pixMap, locked.pixelsState);
  if (withHandle) HSetState(reinterpret_cast<Handle>(locked.pixMap), locked.handleState);
}

// The fade opacity, 0 to 255. A percent outside 0..1 (a frame before the clip, a fade longer
// than the clip) stays within the range instead of overflowing the 16-bit value.
SInt16 FadeOpacity(double percent) {
  double opacity = 255.0 * (1.0 - percent);
  if (!(opacity >= 0.0)) opacity = 0.0;  // also NaN
  if (opacity > 255.0) opacity = 255.0;
  return SInt16(opacity);
}

}  // namespace

SInt32 pluginMain(SInt32 which, HYPluginParams* params) {
  if (params == nil) return kPluginBadParams;
  if (SInt16(params->interfaceVersion) <= 3) return kPluginAppIsTooOld;
  if (!gCoreInited) {
    InitCore();
    gCoreInited = true;
  }
  if (gCoreData == nil) {
    UInt32 size = 0;
    pGetConfigSize(&size);
    gCoreData = reinterpret_cast<pluginDataPtr>(params->procs->NewPtrClear(Size(size)));
    InitMyPlugIn(reinterpret_cast<Ptr*>(&gCoreData));
  }
  switch (params->selector) {
    case kPlugGetInfo: return EffectGetInfo(which, params);
    case kPlugInitialize: return EffectBegin(which, params);
    case kPlugFilePlaceHolder: return MakeEffectPlaceHolder(which, params);
    case kPlugDoFrame: return EffectDrive(which, params);
    case kPlugTerminate: return EffectEnd(which, params);
    case kPlugCustomButtonClick: return CustomButton(which, params);
    default: return kPluginOK;
  }
}

HYPluginResult EffectGetInfo(SInt32 which, HYPluginParams* params) {
  HYPluginGetInfo& info = params->getInfo;
  info.pluginType = kPluginFilterType;
  info.pluginFlags |= cFilterFlags;
  info.framesToBeRendered = params->getInfo2.selectedFrames;
  info.takeFromClipBefore = 0;
  info.takeFromClipAfter = params->getInfo2.selectedFrames;
  info.minSpeedFrames = 0;
  info.maxSpeedFrames = 0;
  info.mustTakeFromSingleClips = false;
  SetFilterParamInfo(which, params);
  return kPluginOK;
}

HYPluginResult SetFilterParamInfo(SInt32, HYPluginParams* params) {
  // However the host loaded the bundle, finding it opens its string lists.
  CFBundleGetBundleWithIdentifier(CFSTR(cMyBundleID));
  HY2PluginGetInfo& info = params->getInfo2;
  info.baseMemoryNeeded = cBaseMemoryNeeded;
  for (SInt16 i = 0; i < kHYSliderCount; ++i) {
    HYPluginFilterSliderInfo& slider = info.filterSliders[i];
    slider.defaultValue = 0.5f;
    CopyIndString(slider.label, sizeof slider.label, cSliderLabelList, SInt16(i + 1));
    CopyIndString(slider.minLabel, sizeof slider.minLabel, cSliderEndLabelList, SInt16(2 * i + 1));
    CopyIndString(slider.maxLabel, sizeof slider.maxLabel, cSliderEndLabelList, SInt16(2 * i + 2));
  }
  CopyIndString(params->getInfo3.buttonTitle, sizeof params->getInfo3.buttonTitle, cButtonTitleList,
                1);
  CopyIndString(info.group, sizeof info.group, cGroupList, 1);
  return kPluginOK;
}

HYPluginResult MakeEffectPlaceHolder(SInt32 which, HYPluginParams* params) {
  SavedGWorld saved;
  SetGWorld(params->frame, nil);

  // A private block: the host's own, its clientData included, is not touched. The rendering
  // gets a per-clip block of its own, so a clip the host has begun keeps its block.
  HYPluginParams local = *params;
  local.clientData = nil;
  local.renderFrame = local.getInfo.bestThumbOffset;
  local.selector = kPlugInitialize;
  HYPluginResult result = EffectBegin(which, &local);
  if (result == kPluginOK) {
    local.selector = kPlugDoFrame;
    result = EffectDrive(which, &local);
  }
  // Whatever happened, the private block goes, a half-made one included.
  local.selector = kPlugTerminate;
  EffectEnd(which, &local);

  return result;
}

HYPluginResult EffectBegin(SInt32, HYPluginParams* params) {
  if (params->clientData == nil) {
    params->clientData = params->procs->NewPtrClear(Size(sizeof(EffectData)));
    if (params->clientData == nil) return kPluginOutOfMemory;
  }
  EffectDataPtr data = static_cast<EffectDataPtr>(params->clientData);
  // A repeated start takes a fresh copy; the one it replaces would otherwise be lost.
  if (data->coreData != nil) {
    pUncopyConfig(reinterpret_cast<Ptr>(data->coreData));
    params->procs->DisposePtr(reinterpret_cast<Ptr>(data->coreData));
    data->coreData = nil;
  }
  UInt32 size = 0;
  pGetConfigSize(&size);
  data->coreData = reinterpret_cast<pluginDataPtr>(params->procs->NewPtrClear(Size(size)));
  if (data->coreData == nil) return kPluginOutOfMemory;
  pCopyConfig(reinterpret_cast<Ptr>(gCoreData), reinterpret_cast<Ptr>(data->coreData));
  data->effectSourceCount = 1;

  HYPluginFilterInfo* info = nil;
  const HYPluginResult result = params->procs->GetFilterInfo(params->instance, &info);
  if (info != nil) {
    data->fadeInFrames = info->fadeInFrames;
    data->fadeOutFrames = info->fadeOutFrames;
    for (int i = 0; i < kHYSliderCount; ++i) data->sliderValues[i] = info->sliderValues[i];
    params->procs->ReleaseFilterInfo(params->instance, info);
  }

  const SInt32 n = params->frameCount;
  const SInt32 half = n / 2;
  if (data->fadeInFrames != 0 && data->fadeOutFrames != 0) {
    if (data->fadeInFrames > half) data->fadeInFrames = half;
    if (data->fadeOutFrames > half) data->fadeOutFrames = half;
  } else if (data->fadeInFrames != 0 && data->fadeInFrames > n) {
    data->fadeInFrames = n;
  } else if (data->fadeOutFrames != 0 && data->fadeOutFrames > n) {
    data->fadeOutFrames = n;
  }
  data->effectGWorld = nil;
  return result;
}

HYPluginResult EffectDrive(SInt32, HYPluginParams* params) {
  if (params->clientData == nil) return kPluginBadParams;
  EffectDataPtr data = static_cast<EffectDataPtr>(params->clientData);
  HYProcs* procs = params->procs;

  SavedGWorld saved;
  SetGWorld(params->frame, nil);

  const SInt16 width = SInt16(params->frameRect.right - params->frameRect.left);
  const SInt16 height = SInt16(params->frameRect.bottom - params->frameRect.top);
  const SInt32 index = params->startFrame + params->renderFrame;
  gMostRecentStartFrame = params->startFrame;
  gMostRecentFrameCount = params->frameCount;
  if (index < 0) return kPluginOK;
  const HYRefDVQuality quality =
      (params->proxyOnly && height <= cLowQualityMaxHeight) ? kDVLowQuality : kDVHighQuality;

  GWorldPtr gWorldBefore = nil;
  float volume = 0;
  HYFrameCookie cookie = nil;
  HYPluginResult result = procs->GetFrame(params->instance, index, &gWorldBefore, width, height,
                                          quality, &volume, &cookie);
  GWorldPtr gWorldOriginal = nil;
  QDErr originalError = noErr;
  if (result == kPluginOK && gWorldBefore == nil) result = kPluginCantGetNeededFrame;
  if (result == kPluginOK) {
    Rect rect = params->frameRect;
    OffsetRect(&rect, SInt16(-rect.left), SInt16(-rect.top));

    bool fadeInFrame = false;
    bool fadeOutFrame = false;
    if (data->fadeInFrames > 0 || data->fadeOutFrames != 0) {
      if (params->renderFrame < data->fadeInFrames)
        fadeInFrame = true;
      else if (params->renderFrame > params->frameCount - data->fadeOutFrames)
        fadeOutFrame = true;
    }
    const bool fadeFrame = fadeInFrame || fadeOutFrame;
    SInt16 opacity = 255;
    if (fadeFrame) {
      originalError = NewGWorld(&gWorldOriginal, 32, &rect, nil, nil, 0);
      if (originalError != noErr) gWorldOriginal = nil;
    }
    if (originalError == noErr) {
      if (fadeFrame) {
        const LockedPixels original = LockPixMap(gWorldOriginal, true);
        CopyBits(GetPortBitMapForCopyBits(gWorldBefore), GetPortBitMapForCopyBits(gWorldOriginal),
                 &rect, &rect, srcCopy, nil);
        UnlockPixMap(original, true);
        const double percent =
            fadeInFrame
                ? double(params->renderFrame) / double(data->fadeInFrames)
                : double(params->frameCount - params->renderFrame) / double(data->fadeOutFrames);
        opacity = FadeOpacity(percent);
      }

      result = ApplyEffect(gWorldBefore, params);

      // Only a frame the effect was drawn into is blended; a failure stays the result.
      if (fadeFrame && result == kPluginOK) {
        Rect srcRect;
        GetPortBounds(gWorldBefore, &srcRect);
        Rect dstRect = params->frameRect;
        const LockedPixels original = LockPixMap(gWorldOriginal, true);
        const LockedPixels output = LockPixMap(params->frame, true);
        result = procs->Blit(original.pixMap, output.pixMap, &srcRect, &dstRect, opacity);
        UnlockPixMap(output, true);
        UnlockPixMap(original, true);
      }
      if (result == kPluginOK && !params->proxyOnly)
        result = procs->MixAudio(params->instance, cookie, cMixFullVolume);
    }
  }

  const HYPluginResult released = procs->ReleaseFrame(params->instance, cookie);
  if (result == kPluginOK) result = released;
  if (gWorldOriginal != nil) DisposeGWorld(gWorldOriginal);
  if (result == kPluginOK && originalError != noErr) result = kPluginFailed;
  return result;
}

namespace {

// Whether the effect drawn straight into the output gives what a copy of the intermediate
// image would: the output is its own image at the origin, of the source's size, open to
// drawing everywhere. The renderer's background covers every pixel before anything else is
// drawn, and a same-size copy moves each pixel to itself.
bool DrawsStraightIntoOutput(GWorldPtr sourceFrame, const Rect& rect, HYPluginParams* params) {
  GWorldPtr output = params->frame;
  if (output == nil || output == sourceFrame) return false;
  Rect bounds;
  GetPortBounds(output, &bounds);
  const Rect& f = params->frameRect;
  if (!EqualRect(&bounds, &f) || f.top != 0 || f.left != 0 || !EqualRect(&rect, &f)) return false;
  Rect clip;
  {
    SavedGWorld saved;
    SetGWorld(output, nil);
    GetClipRect(&clip);
  }
  Rect open;
  SectRect(&clip, &bounds, &open);
  return EqualRect(&open, &bounds);
}

}  // namespace

HYPluginResult ApplyEffect(GWorldPtr sourceFrame, HYPluginParams* params) {
  EffectDataPtr data = static_cast<EffectDataPtr>(params->clientData);
  Rect rect;
  GetPortBounds(sourceFrame, &rect);
  OffsetRect(&rect, SInt16(-rect.left), SInt16(-rect.top));
  const LockedPixels source = LockPixMap(sourceFrame, false);

  // Where the output takes the intermediate image pixel for pixel, the effect is drawn into
  // it directly: one frame-sized image and one copy of it fewer per frame.
  if (DrawsStraightIntoOutput(sourceFrame, rect, params)) {
    const LockedPixels output = LockPixMap(params->frame, false);
    ApplyLineArtEffect(sourceFrame, params->frame, params);
    UnlockPixMap(output, false);
    UnlockPixMap(source, false);
    return kPluginOK;
  }

  const QDErr error = NewGWorld(&data->effectGWorld, 32, &rect, nil, nil, 0);
  if (error == noErr) {
    const LockedPixels effect = LockPixMap(data->effectGWorld, false);
    // No copy of the source into the intermediate image first: the renderer's background
    // (the whole frame in colour 1, or a copy of the source) covers every pixel of it before
    // anything else is drawn.
    ApplyLineArtEffect(sourceFrame, data->effectGWorld, params);
    const LockedPixels output = LockPixMap(params->frame, false);
    CopyBits(GetPortBitMapForCopyBits(data->effectGWorld), GetPortBitMapForCopyBits(params->frame),
             &rect, &params->frameRect, srcCopy, nil);
    UnlockPixMap(output, false);
    UnlockPixMap(effect, false);
    DisposeGWorld(data->effectGWorld);
  }
  data->effectGWorld = nil;
  UnlockPixMap(source, false);

  if (error == noErr) return kPluginOK;
  return error == memFullErr ? kPluginOutOfMemory : kPluginFailed;
}

void ApplyLineArtEffect(GWorldPtr sourceFrame, GWorldPtr targetFrame, HYPluginParams* params) {
  EffectDataPtr data = static_cast<EffectDataPtr>(params->clientData);
  SavedGWorld saved;
  SetGWorld(targetFrame, nil);
  SInt16 opacity = 0;
  DoEffect(data->coreData, params, sourceFrame, targetFrame, params->renderFrame,
           data->fadeInFrames, data->fadeOutFrames, params->frameCount, data->sliderValues[0],
           data->sliderValues[1], data->sliderValues[2], &opacity);
}

HYPluginResult EffectEnd(SInt32, HYPluginParams* params) {
  if (params->clientData != nil) {
    EffectDataPtr data = static_cast<EffectDataPtr>(params->clientData);
    if (data->effectGWorld != nil) {
      DisposeGWorld(data->effectGWorld);
      data->effectGWorld = nil;
    }
    if (data->coreData != nil) {
      pUncopyConfig(reinterpret_cast<Ptr>(data->coreData));
      params->procs->DisposePtr(reinterpret_cast<Ptr>(data->coreData));
    }
    params->procs->DisposePtr(static_cast<Ptr>(params->clientData));
    params->clientData = nil;
  }
  return kPluginOK;
}

HYPluginResult CustomButton(SInt32, HYPluginParams* params) {
  // The dialog's offsets are the clip's frames, 0 to its count less 1; it opens on the clicked
  // one (kept within the clip once the clip is known).
  SInt32 offset = params->renderFrame;
  if (gMostRecentFrameCount > 0) offset = std::clamp<SInt32>(offset, 0, gMostRecentFrameCount - 1);
  const SInt32 index = offset + gMostRecentStartFrame;
  SInt16 width = 720;
  SInt16 height = 480;
  switch (GetMediaFormat(reinterpret_cast<Ptr>(gCoreData))) {
    case 2: height = 576; break;
    case 3:
      width = 960;
      height = 540;
      break;
    default: break;
  }
  GWorldPtr theGW = nil;
  float volume = 0;
  HYFrameCookie cookie = nil;
  params->procs->GetFrame(params->instance, index, &theGW, width, height, kDVHighQuality, &volume,
                          &cookie);

  // Without a frame from the host the dialog still opens, on black, so the settings can be
  // changed.
  GWorldPtr blackFrame = nil;
  if (theGW == nil) {
    Rect bounds;
    SetRect(&bounds, 0, 0, width, height);
    blackFrame = AllocateRectGWorld(bounds);
    ClearGW(blackFrame, RGBColor{0, 0, 0});
  }
  // The dialog's fetches add the click's own startFrame back, so offset 0 is the clip's start
  // whatever the click carries.
  ConfigurePlugIn(reinterpret_cast<Ptr>(gCoreData), theGW ? theGW : blackFrame,
                  reinterpret_cast<Ptr>(params), gMostRecentStartFrame - params->startFrame,
                  gMostRecentFrameCount, offset);
  if (blackFrame) DisposeGWorld(blackFrame);
  params->procs->ReleaseFrame(params->instance, cookie);
  return kPluginOK;
}
