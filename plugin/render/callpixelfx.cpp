/*
 * Passes a frame request down to theLineEffect, working out the active rectangle on the way.
 * DoEffect checks the configuration and guards the caller's drawing target, DoCorePixelEffect
 * computes the rectangle, and PixelDrive hands everything to the renderer.
 */
#include "render/callpixelfx.h"

#include "core/commonprocs.h"
#include "core/relrects.h"
#include "render/commonprocs.h"
#include "render/lineEffect.h"

extern "C" {

void DoEffect(void* myConfig, void*, GrafPtr theSource, GrafPtr theTarget, SInt32 currentFrameIndex,
              SInt32, SInt32, SInt32 totalFrames, double, double, double, SInt16*) {
  Assert(myConfig,
         "uninited theData in Plugin Effect master proc. need to call init before calling me");
  // Held until the function returns, covering the whole rendering. DoCorePixelEffect does not save
  // the target itself.
  SavedGWorld saved;
  DoCorePixelEffect(theSource, theTarget, static_cast<pluginDataPtr>(myConfig), currentFrameIndex,
                    totalFrames);
}

}  // extern "C"

void DoCorePixelEffect(GWorldPtr source, GWorldPtr dest, pluginDataPtr theConfig,
                       SInt32 currentFrameIndex, SInt32 maxFrames) {
  // The rectangle is placed by the destination's bounds, not the source's.
  const Rect theFrame = GetPortRect(dest);
  const Rect theRect = CalcTweenRect(theConfig, theFrame, currentFrameIndex, maxFrames);
  PixelDrive(source, dest, theRect, theConfig, currentFrameIndex, maxFrames);
}

Rect CalcTweenRect(pluginDataPtr theConfig, Rect theFrame, SInt32, SInt32) {
  Assert(theConfig, "nil config on CalcTweenRect");
  // startRel is relative to the frame, so one configuration serves different image sizes.
  return Rel2Rect(theConfig->startRel, theFrame);
}

void PixelDrive(GWorldPtr source, GWorldPtr dest, Rect theRect, pluginDataPtr theConfig,
                SInt32 currentFrame, SInt32 numFrames) {
  theLineEffect(source, dest, theRect, true, theConfig, currentFrame, numFrames);
}
