// The configuration dialog: one window per frame format from the bundle's "veltrion" nib, its
// command table, and saving on OK or restoring on Cancel.
//
// The dialog edits the configuration block in place; every change re-renders the preview. A
// change of frame format closes the window and opens the one of the new format, with the edits
// kept. OK saves the configuration to the preferences file (a caution alert names the file and
// the reason when it cannot, and the edits stay in effect); Cancel puts back the configuration
// the dialog first opened with. Help opens the user's guide, or says where it is when no
// program for it is found.
#pragma once

#include "MacTypes.h"
#include "core/PluginDefines.h"
#include "toolbox/CarbonEvents.h"

// Opens and runs the dialog until OK or Cancel, then saves or restores theConfig.
void DoConfig(pluginDataPtr theConfig);
// Binds a freshly opened dialog window to the workspace and fills it from theConfig.
void SetupDialog(WindowPtr theWindow, pluginDataPtr theConfig);
// Binds the six colour boxes: their range, value and visibility.
void SetupColors(WindowPtr theWindow, pluginDataPtr theConfig);
// Copies the configuration into the controls and refreshes the preview.
void Config2Dlg(pluginDataPtr theConfig);
// The dialog window's command handler (userData: the window).
OSStatus TheDialogHandler(EventHandlerCallRef nextHandler, EventRef theEvent, void* userData);

// The name of the window for a frame format: "configNTSC", "configPAL" or "configHD".
const char* ConfigWindowName(SInt16 theMediaType);
// How the last modal loop of the dialog ended: 1 OK, 2 Cancel, 0 a change of frame format,
// -1 while a command runs.
SInt16 GetLastItemHit(void);
