/*
 * Holds the dialog's shared workspace and reads or replaces its edited rectangle by value,
 * asserting first that a configuration is attached.
 */
#include "dialog/Globals.h"

#include "core/commonprocs.h"

pluginWorkSpace gConfigWorkSpace = {};
pluginDataPtr gTheConfig = nil;

relRect GetCurrentRel() {
  Assert(gConfigWorkSpace.theConfig, "nil config on GetCurrentRel");
  return gConfigWorkSpace.theConfig->startRel;
}

void PutCurrentRel(relRect theRel) {
  Assert(gConfigWorkSpace.theConfig, "nil config on PutCurrentRel");
  gConfigWorkSpace.theConfig->startRel = theRel;
}
