// The code of a test bundle.
#include "foundation/CoreFoundation.h"
#include "resources/Resources.h"

extern "C" CFBundleRef probeOwnBundle(const char* identifier) {
  return CFBundleGetBundleWithIdentifier(CFSTR(identifier));
}

// A string of the bundle's lists, as the plug-in reads its labels: its own bundle is found first.
extern "C" void probeString(const char* identifier, SInt16 index, Str255 out) {
  CFBundleGetBundleWithIdentifier(CFSTR(identifier));
  GetIndString(out, 31000, index);
}
