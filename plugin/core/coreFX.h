// The core's entry points for the host glue, exported by name. They take plain pointers, so the
// glue calls them without knowing the configuration's layout.
#pragma once

#include "MacTypes.h"

extern "C" {

// One-time initialiser of the core, called once before the first InitMyPlugIn.
void InitCore(void);
// Initialises the live configuration block the glue allocated (*theData): makes sure the
// preferences file exists, puts the defaults in, reads the stored configuration over them and
// writes the result back. A nil block is fatal.
void InitMyPlugIn(Ptr* theData);

}  // extern "C"
