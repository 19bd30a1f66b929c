// Opening documents in the user's default application for them (xdg-open, run directly with
// the path as its one argument: no shell). The call waits a moment for the opener's verdict:
// it returns when the opener has ended, or after about three seconds while it still runs (it
// then runs the program it found), drawing the screen meanwhile but taking no user input.
#pragma once

#include "MacTypes.h"
#include "foundation/CoreFoundation.h"

enum : OSStatus {
  kLSUnknownErr = -10810,
  kLSApplicationNotFoundErr = -10814,
};

// fnfErr when the file does not exist; kLSApplicationNotFoundErr when there is no opener or it
// found no program for the document (it ended unsuccessfully); kLSUnknownErr when no process
// could be started. outLaunchedRef may be nil and is not filled.
OSStatus LSOpenFSRef(const FSRef* inRef, FSRef* outLaunchedRef);
