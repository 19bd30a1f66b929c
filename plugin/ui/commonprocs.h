// The plug-in's one way to fail and one way to tell the user something.
#pragma once

#include "MacTypes.h"

// Returns when thePtr is not nil; otherwise stops the process with a fatal alert.
void Assert(const void* thePtr, ConstStr255Param failLocation);
void Assert(const void* thePtr, const char* failLocation);
[[noreturn]] void Terminate(ConstStr255Param headline, ConstStr255Param description);
[[noreturn]] void Terminate(const char* headline, const char* description);
