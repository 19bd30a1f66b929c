// Numbers as text.
#pragma once

#include "MacTypes.h"

// Decimal digits with a leading minus for negative values; no grouping, no padding.
void NumToString(SInt32 theNum, Str255 theString);
