/*
 * Manages the life of a configuration block: allocation, defaults, copying, image release and
 * disposal. pNewConfig gives a zeroed block and ResetConfig puts the defaults in. pCopyConfig
 * fills a second, already allocated block and gives it an image reference of its own, which
 * pUncopyConfig releases. pDestroyConfig frees only the memory, so pUncopyConfig has to run first
 * on a copy.
 */
#include "core/DataHandling.h"

#include <cstring>

#include "core/commonprocs.h"
#include "core/relrects.h"
#include "coregraphics/CoreGraphics.h"
#include "resources/MacMemory.h"

void ResetConfig(pluginDataPtr theConfig, Boolean fullInit) {
  Assert(theConfig, "nil config on ResetConfig");
  InitRelRect(theConfig->startRel);
  InitRelRect(theConfig->endRel);
  for (RGBColor& color : theConfig->colors) color = RGBColor{0, 0, 0};
  theConfig->sliders[0] = 10;
  theConfig->sliders[1] = 50;
  for (int i = 2; i < 6; ++i) theConfig->sliders[i] = 0;
  theConfig->frameStartColor = RGBColor{65535, 0, 0};
  theConfig->mediaType = 1;
  theConfig->keepProps = false;
  // Nothing is released here, so fullInit suits a block whose image fields own nothing yet.
  if (fullInit) {
    theConfig->theOriginalImage = nil;
    theConfig->theRendered = nil;
  }
  theConfig->sync = false;
  theConfig->outside = true;
  theConfig->clipActive = false;
}

extern "C" {

void pGetConfigSize(UInt32* theSize) {
  if (theSize) *theSize = UInt32(sizeof(pluginDataRec));
}

void pNewConfig(Ptr* theData) {
  Assert(theData, "nil data reference in pNewConfig");
  *theData = nil;
  *theData = NewPtrClear(Size(sizeof(pluginDataRec)));
  Assert(*theData, "Unable to allocate new data structure in pNewConfig");
}

void pDestroyConfig(Ptr aConfig) {
  if (aConfig) DisposePtr(aConfig);
}

void pCopyConfig(Ptr source, Ptr dest) {
  if (!source || !dest) return;
  if (GetPtrSize(source) != GetPtrSize(dest))
    Terminate("Non-Matching Blocks", "The Size of Source and Dest do not match");
  std::memmove(dest, source, sizeof(pluginDataRec));
  auto* from = reinterpret_cast<pluginDataPtr>(source);
  auto* to = reinterpret_cast<pluginDataPtr>(dest);
  // The byte copy left source's reference in dest; a separate one lets pUncopyConfig release
  // dest's image without touching source's.
  if (from->theRendered) to->theRendered = CGImageCreateCopy(from->theRendered);
  to->theOriginalImage = nil;
}

void pUncopyConfig(Ptr theData) {
  Assert(theData, "Nil data in pUncopyConfig");
  auto* config = reinterpret_cast<pluginDataPtr>(theData);
  if (config->theRendered) {
    CGImageRelease(config->theRendered);
    // Cleared so that a second call finds nothing to release.
    config->theRendered = nil;
  }
}

SInt16 GetMediaFormat(Ptr theData) {
  if (!theData) return 1;
  return reinterpret_cast<pluginDataPtr>(theData)->mediaType;
}

}  // extern "C"
