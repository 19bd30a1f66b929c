// Opening documents in the user's default application for them (xdg-open, run directly with
// the path as its one argument: no shell). The call returns once the opener has started.
#pragma once

#include "MacTypes.h"
#include "foundation/CoreFoundation.h"

enum : OSStatus {
  kLSUnknownErr = -10810,
  kLSApplicationNotFoundErr = -10814,
};

// fnfErr when the file does not exist, kLSApplicationNotFoundErr when no opener can be started.
// outLaunchedRef may be nil and is not filled.
OSStatus LSOpenFSRef(const FSRef* inRef, FSRef* outLaunchedRef);
