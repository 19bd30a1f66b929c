// Everything of the toolbox at once, as the Mac umbrella header gives it.
#pragma once

#include "MacTypes.h"
#include "foundation/CoreFoundation.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/CarbonEvents.h"
#include "toolbox/ColorPicker.h"
#include "toolbox/Controls.h"
#include "toolbox/Dialogs.h"
#include "toolbox/IBCarbonRuntime.h"
#include "toolbox/LaunchServices.h"
#include "toolbox/MacWindows.h"
#include "toolbox/Processes.h"
#include "toolbox/TextUtils.h"
