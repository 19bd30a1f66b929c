#include "core/coreFX.h"

#include "core/PluginDefines.h"
#include "core/prefsloader.h"
#include "ui/commonprocs.h"

void InitCore(void) {
  // Nothing to set up: the core keeps no state of its own before the configuration exists.
}

void InitMyPlugIn(Ptr* theData) {
  Assert(theData ? *theData : nil, "Unable to allocate new data structure");
  PreparePrefsFile();
  InitPluginData(reinterpret_cast<pluginDataPtr>(*theData));
}
