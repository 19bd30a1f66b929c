// The process.
#pragma once

#include "MacTypes.h"

// Ends the process at once with a failing status (1) after flushing standard output and
// error; registered exit routines run. Never returns.
[[noreturn]] void ExitToShell();
