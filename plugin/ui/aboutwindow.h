// The plug-in's About window: product name and version from the bundle's "about" window,
// closed by its OK or Cancel command. It runs its own modal loop over the dialog's.
#pragma once

#include "MacTypes.h"
#include "toolbox/CarbonEvents.h"

// Opens the About window, runs it modally and returns once it is closed and disposed of.
void ShowAbout(void);

// The About window's command handler (userData: the window): ends its modal loop on "ok  " and
// "not!"; any other command is passed on.
OSStatus AboutDialogHandler(EventHandlerCallRef nextHandler, EventRef theEvent, void* userData);
