// The host protocol layer: the exported entry point, the effect's description, and the
// rendering of a clip with the host's fades.
#pragma once

#include "MacTypes.h"
#include "core/PluginDefines.h"
#include "hy/HYPlugin.h"
#include "quickdraw/QuickDraw.h"

// The per-clip block, kept in the host's clientData from kPlugInitialize to kPlugTerminate.
struct EffectData {
  SInt32 frameCount;  // not used by the rendering; stays 0
  SInt32 effectSourceCount;
  float sliderValues[3];
  SInt32 fadeInFrames;
  SInt32 fadeOutFrames;
  GWorldPtr effectGWorld;  // intermediate image, nil between frames
  pluginDataPtr coreData;  // the clip's private copy of gCoreData
};
typedef EffectData* EffectDataPtr;

extern Boolean gCoreInited;
extern pluginDataPtr gCoreData;
extern SInt32 gMostRecentStartFrame;
extern SInt32 gMostRecentFrameCount;

// The bundle's entry point, exported as "main".
extern "C" SInt32 pluginMain(SInt32 which, HYPluginParams* params) __asm__("main");

HYPluginResult EffectGetInfo(SInt32 which, HYPluginParams* params);
HYPluginResult SetFilterParamInfo(SInt32 which, HYPluginParams* params);
HYPluginResult MakeEffectPlaceHolder(SInt32 which, HYPluginParams* params);
HYPluginResult EffectBegin(SInt32 which, HYPluginParams* params);
HYPluginResult EffectDrive(SInt32 which, HYPluginParams* params);
HYPluginResult EffectEnd(SInt32 which, HYPluginParams* params);
// The host's custom button: fetches the clicked frame of the clip the latest frame request
// named, at the configured format's size, and runs the configuration dialog on it, its frames
// counted from that clip's start. Always kPluginOK.
HYPluginResult CustomButton(SInt32 which, HYPluginParams* params);
HYPluginResult ApplyEffect(GWorldPtr sourceFrame, HYPluginParams* params);
void ApplyLineArtEffect(GWorldPtr sourceFrame, GWorldPtr targetFrame, HYPluginParams* params);
