// Frames of the host's clip for the configuration dialog.
#pragma once

#include "MacTypes.h"
#include "hy/HYPlugin.h"
#include "quickdraw/QuickDraw.h"

// Fetches frame frameIndex (counted from params->startFrame) and copies it, scaled, into
// theGW. With disposeAfterUse > 0 the delivered image is disposed of after it is handed back.
// -1 for a negative movie frame (the host is not asked), else the last callback's result.
SInt16 GetFrameIntoGW(GWorldPtr theGW, HYPluginParams* params, SInt32 frameIndex,
                      SInt32 disposeAfterUse);
