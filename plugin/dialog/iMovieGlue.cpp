/*
 * Asks the host for one frame at the target's size and copies it into the target, so the host's
 * image can be handed back at once.
 */
#include "dialog/iMovieGlue.h"

SInt16 GetFrameIntoGW(GWorldPtr theGW, HYPluginParams* params, SInt32 frameIndex,
                      SInt32 disposeAfterUse) {
  Rect bounds;
  GetPortBounds(theGW, &bounds);
  const SInt16 width = SInt16(bounds.right - bounds.left);
  const SInt16 height = SInt16(bounds.bottom - bounds.top);
  const SInt32 index = frameIndex + params->startFrame;
  if (index < 0) return -1;
  // Low quality needs both conditions: a proxy request 240 high gets it, one 480 high does not.
  const HYRefDVQuality quality =
      (params->proxyOnly && height <= 259) ? kDVLowQuality : kDVHighQuality;

  GWorldPtr theClip = nil;
  float volume = 0;
  HYFrameCookie cookie = nil;
  HYPluginResult result = params->procs->GetFrame(params->instance, index, &theClip, width, height,
                                                  quality, &volume, &cookie);
  // Without an image theGW keeps its old pixels and GetFrame's result is returned.
  if (theClip) {
    PixMapHandle clipPixMap = GetGWorldPixMap(theClip);
    const GWorldFlags state = GetPixelsState(clipPixMap);
    LockPixels(clipPixMap);
    Rect clipBounds;
    GetPortBounds(theClip, &clipBounds);
    CopyBits(GetPortBitMapForCopyBits(theClip), GetPortBitMapForCopyBits(theGW), &clipBounds,
             &bounds, srcCopy, nil);
    SetPixelsState(clipPixMap, state);
    // Comes after the copy, since the host may reuse the image once it is released; its result
    // replaces GetFrame's.
    result = params->procs->ReleaseFrame(params->instance, cookie);
    if (disposeAfterUse > 0) DisposeGWorld(theClip);
  }
  return SInt16(result);
}
