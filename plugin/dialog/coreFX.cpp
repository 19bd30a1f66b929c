/*
 * Prepares the live configuration block and runs the dialog on it. ConfigurePlugIn hands its
 * arguments to the dialog through the shared gConfigWorkSpace, which the sliders and the frame
 * view read, so the workspace has to be filled before the first render and before DoConfig. The
 * preview image theFXClip lives only as long as that call.
 */
#include "dialog/coreFX.h"

#include <algorithm>

#include "core/PluginDefines.h"
#include "core/commonprocs.h"
#include "core/prefsloader.h"
#include "dialog/Globals.h"
#include "dialog/clipCTRL.h"
#include "dialog/configdlghandler.h"
#include "dialog/sliderHandlers.h"
#include "render/commonprocs.h"
#include "ui/colorCTRL.h"
#include "ui/pictCTRL.h"

void InitCore(void) {
  // Nothing to set up: the core keeps no state of its own before the configuration exists.
}

void InitMyPlugIn(Ptr* theData) {
  Assert(theData ? *theData : nil, "Unable to allocate new data structure");
  PreparePrefsFile();
  InitPluginData(reinterpret_cast<pluginDataPtr>(*theData));
}

void ConfigurePlugIn(Ptr theData, GrafPtr theGW, Ptr params, SInt32 firstFrameIndex,
                     SInt32 numberOfFrames, SInt32 openingOffset) {
  Assert(theGW, "Nil theGW in ConfigurePlugIn");
  // The dialog makes its windows current; the caller gets its own drawing target back.
  SavedGWorld saved;
  gTheConfig = reinterpret_cast<pluginDataPtr>(theData);
  gConfigWorkSpace.theConfig = gTheConfig;
  gConfigWorkSpace.sourceClip = theGW;
  gConfigWorkSpace.iMovieParams = reinterpret_cast<HYPluginParams*>(params);
  gConfigWorkSpace.minFrameIndex = firstFrameIndex;
  // Counting at least one frame keeps the clamp's upper bound from falling below 0. 30 frames give
  // offsets 0 to 29, and an opening offset of 45 becomes 29.
  gConfigWorkSpace.maxFrameIndex = std::max<SInt32>(numberOfFrames, 1) - 1;
  gConfigWorkSpace.currFrameIndex =
      std::clamp<SInt32>(openingOffset, 0, gConfigWorkSpace.maxFrameIndex);
  gConfigWorkSpace.activeRel = 1;

  GWorldPtr theProcessed = AllocateRectGWorld(GetPortRect(theGW));
  Assert(theProcessed, "Unable to allocate theProcessed in ConffigurePlug Init run");
  gConfigWorkSpace.theFXClip = theProcessed;
  Assert(theData, "uninited theData in Configure master proc. need to call init before calling me");

  // Fills the new preview image before DoConfig can show it.
  CallPixelEffect(theGW, theProcessed);

  RegisterColorBox();
  RegisterClipCtrl();
  RegisterPictureControl();
  DoConfig(gTheConfig);
  UnregisterClipCtrl();
  UnregisterColorBox();
  UnregisterPictureControl();

  DisposeGWorld(gConfigWorkSpace.theFXClip);
  // Once cleared, a late DrawFrameContents stops on its assertion instead of copying from a
  // disposed image.
  gConfigWorkSpace.theFXClip = nil;
}
