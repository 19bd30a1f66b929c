// The code of a test bundle.
#include "foundation/CoreFoundation.h"

extern "C" CFBundleRef probeOwnBundle(const char* identifier) {
  return CFBundleGetBundleWithIdentifier(CFSTR(identifier));
}
