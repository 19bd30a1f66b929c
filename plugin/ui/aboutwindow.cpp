/*
 * Shows a modal window with the product name and version. ShowAbout opens it from the bundle,
 * attaches the command handler, sets the two texts and then blocks in the modal loop. The handler
 * ends that loop when a closing command arrives, and only then does ShowAbout dispose of the
 * window.
 */
#include "ui/aboutwindow.h"

#include <cstring>

#include "core/PluginDefines.h"
#include "core/commonprocs.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/MacWindows.h"
#include "ui/carbonmacros.h"

namespace {

WindowRef lgTheWindow = nil;

// The length byte is tested first, so the four bytes compared are the whole string. theCommand
// must supply four characters, hence the padding spaces in "ok  ".
bool IsCommand(ConstStr255Param theText, const char* theCommand) {
  return theText[0] == 4 && std::memcmp(theText + 1, theCommand, 4) == 0;
}

}  // namespace

void ShowAbout(void) {
  SavedGWorld saved;

  lgTheWindow = OpenNibWindowFromCFBundle(cMyBundleID, "about", "about");
  if (lgTheWindow == nil) return;
  const EventTypeSpec commandEvent = {kEventClassCommand, kEventCommandProcess};
  // The window travels as userData, because the handler needs it to say which modal loop to end.
  InstallWindowEventHandler(lgTheWindow, NewEventHandlerUPP(AboutDialogHandler), 1, &commandEvent,
                            lgTheWindow, nil);

  Str255 text;
  CopyCStringToPascal(cMyClearName, text);
  SimpleSetControlText(lgTheWindow, FOUR_CHAR_CODE("Plug"), 1, text);
  Str255 version;
  CopyCStringToPascal("Version ", text);
  CopyCStringToPascal(cPlugVersion, version);
  PLstrcat(text, version);
  SimpleSetControlText(lgTheWindow, FOUR_CHAR_CODE("Vers"), 1, text);

  ShowWindow(lgTheWindow);
  BringToFront(lgTheWindow);
  RunAppModalLoopForWindow(lgTheWindow);
  DisposeWindow(lgTheWindow);
  lgTheWindow = nil;
}

OSStatus AboutDialogHandler(EventHandlerCallRef, EventRef theEvent, void* userData) {
  OSStatus status = eventNotHandledErr;
  HICommand command{};
  GetEventParameter(theEvent, kEventParamDirectObject, typeHICommand, nil, sizeof command, nil,
                    &command);
  Str255 theCommandString;
  CommandID2Str(command.commandID, theCommandString);
  if (IsCommand(theCommandString, "ok  ") || IsCommand(theCommandString, "not!")) {
    QuitAppModalLoopForWindow(static_cast<WindowRef>(userData));
    status = noErr;
  }
  return status;
}
