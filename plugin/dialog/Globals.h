// The dialog's working record and the globals it is reached through.
#pragma once

#include "MacTypes.h"
#include "core/PluginDefines.h"
#include "quickdraw/QuickDraw.h"

struct HYPluginParams;

struct pluginWorkSpace {
  pluginDataPtr theConfig;       // the plug-in's own block, edited in place
  HYPluginParams* iMovieParams;  // the host's block, for fetching frames
  GWorldPtr sourceClip;          // source frame shown; the host glue's
  GWorldPtr theFXClip;           // rendered preview, same size as sourceClip
  SInt32 currFrameIndex;         // offset shown, 0 to maxFrameIndex
  SInt32 minFrameIndex;          // added to an offset when fetching a frame
  SInt32 maxFrameIndex;          // frame count less 1, never below 0
  SInt16 activeRel;              // always 1: the start rectangle
  ControlRef theFrameCtrl;       // ('Clip', 1)
  ControlRef sliders[6];         // ('Sldr', 1 to 6)
  ControlRef clipSlider;         // ('ClpS', 1)
  ControlRef colors[6];          // ('Colr', 1 to 6)
  WindowRef theWindow;
};

extern pluginWorkSpace gConfigWorkSpace;
extern pluginDataPtr gTheConfig;

// The rectangle being edited: startRel of gConfigWorkSpace.theConfig.
relRect GetCurrentRel();
void PutCurrentRel(relRect theRel);
