// The entry points of the frame renderer: the host's clip rendering (DoEffect) and the
// dialog's preview (CallPixelEffect, in sliderHandlers) both reach theLineEffect through
// DoCorePixelEffect. The renderer reads only what it is passed.
#pragma once

#include "MacTypes.h"
#include "core/PluginDefines.h"
#include "quickdraw/QuickDraw.h"

extern "C" {

// Renders frame currentFrameIndex of totalFrames from theSource into theTarget with the
// configuration myConfig (a pluginDataRec; nil is fatal). params, the fades, s1 to s3 and
// opacity are accepted and play no part; opacity is not written. The caller's drawing
// target is restored.
void DoEffect(void* myConfig, void* params, GrafPtr theSource, GrafPtr theTarget,
              SInt32 currentFrameIndex, SInt32 fadeInFrames, SInt32 fadeOutFrames,
              SInt32 totalFrames, double s1, double s2, double s3, SInt16* opacity);

}  // extern "C"

void DoCorePixelEffect(GWorldPtr source, GWorldPtr dest, pluginDataPtr theConfig,
                       SInt32 currentFrameIndex, SInt32 maxFrames);
// The active rectangle in pixels of theFrame; the same for every frame of a clip.
Rect CalcTweenRect(pluginDataPtr theConfig, Rect theFrame, SInt32 currentFrameIndex,
                   SInt32 maxFrames);
void PixelDrive(GWorldPtr source, GWorldPtr dest, Rect theRect, pluginDataPtr theConfig,
                SInt32 currentFrame, SInt32 numFrames);
