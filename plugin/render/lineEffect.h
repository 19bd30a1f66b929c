// The frame renderer: the active rectangle of the source turned about its centre.
#pragma once

#include "MacTypes.h"
#include "core/PluginDefines.h"
#include "quickdraw/QuickDraw.h"

// Draws frame currFrame of maxFrame into dest. Scratch images are made and freed within the
// call; the current drawing target is restored. copyRest plays no part.
void theLineEffect(GWorldPtr source, GWorldPtr dest, Rect activeRect, Boolean copyRest,
                   pluginDataPtr theConfig, SInt32 currFrame, SInt32 maxFrame);

// The part of activeRect that can reach theFrame when turned about the rectangle's centre by
// any angle, with a margin for smoothing: the rest of the rectangle never lands in the frame.
Rect ReachableCropRect(Rect activeRect, Rect theFrame);

// Rebuilds theConfig->theRendered from theConfig->theOriginalImage (dropping it when there
// is no original).
void RenderLineArt(pluginDataPtr theConfig);
