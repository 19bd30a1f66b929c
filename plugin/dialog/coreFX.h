// The core's entry points for the host glue, exported by name. They take plain pointers, so the
// glue calls them without knowing the configuration's layout.
#pragma once

#include "MacTypes.h"
#include "quickdraw/QuickDraw.h"

extern "C" {

// One-time initialiser of the core, called once before the first InitMyPlugIn.
void InitCore(void);
// Initialises the live configuration block the glue allocated (*theData): makes sure the
// preferences file exists, puts the defaults in, reads the stored configuration over them and
// writes the result back. A nil block is fatal.
void InitMyPlugIn(Ptr* theData);

// Runs the configuration dialog on the live configuration block theData and returns when it has
// closed. theGW holds the frame to preview (it stays the caller's), params is the host's
// HYPluginParams for fetching further frames, offset 0 of the dialog is frame firstFrameIndex
// counted from params' startFrame, and the clip has numberOfFrames frames. The dialog opens on
// offset openingOffset (kept within the clip), the frame theGW holds. OK saves the
// configuration; Cancel restores it.
void ConfigurePlugIn(Ptr theData, GrafPtr theGW, Ptr params, SInt32 firstFrameIndex,
                     SInt32 numberOfFrames, SInt32 openingOffset);

}  // extern "C"
