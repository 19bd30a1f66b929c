/*
 * Wraps the Carbon calls that find controls, change them and read events. The functions taking a
 * signature and a number go through one lookup and act only on a control that was found. The event
 * readers fill preset variables, so a parameter that can't be read leaves a defined value. The hit
 * test joins two of these readers and writes its answer back into the event.
 */
#include "ui/carbonmacros.h"

#include "quickdraw/QuickDraw.h"
#include "toolbox/CarbonEvents.h"
#include "toolbox/Controls.h"

// Shifting works on the value, not on its bytes in memory, so byte order plays no part: 0x6F6B2020
// ("ok  ") gives the length 4, then 6F 6B 20 20.
void CommandID2Str(UInt32 commandID, Str255 theString) {
  theString[0] = 4;
  theString[1] = static_cast<unsigned char>(commandID >> 24);
  theString[2] = static_cast<unsigned char>(commandID >> 16);
  theString[3] = static_cast<unsigned char>(commandID >> 8);
  theString[4] = static_cast<unsigned char>(commandID);
}

ControlRef SimpleGetControlByID(WindowRef theWindow, OSType theSig, SInt16 theID) {
  ControlID theControlID;
  theControlID.signature = theSig;
  theControlID.id = SInt32(theID);
  // The status of the lookup is dropped, so this nil is the callers' only sign that the control is
  // missing.
  ControlRef theControl = nil;
  (void)GetControlByID(theWindow, &theControlID, &theControl);
  return theControl;
}

void SimpleSetControlText(WindowRef theWindow, OSType theSig, SInt16 theID,
                          ConstStr255Param theText) {
  ControlRef theControl = SimpleGetControlByID(theWindow, theSig, theID);
  if (!theControl) return;
  (void)SetControlData(theControl, kControlEntireControl, kControlStaticTextTextTag, theText[0],
                       theText + 1);
  Draw1Control(theControl);
}

void SimpleShowControl(WindowRef theWindow, OSType theSig, SInt16 theID) {
  if (ControlRef theControl = SimpleGetControlByID(theWindow, theSig, theID))
    ShowControl(theControl);
}

void SimpleHideControl(WindowRef theWindow, OSType theSig, SInt16 theID) {
  if (ControlRef theControl = SimpleGetControlByID(theWindow, theSig, theID))
    HideControl(theControl);
}

SInt32 SimpleGetControlValueByID(WindowRef theWindow, OSType theSig, SInt16 theID) {
  ControlRef theControl = SimpleGetControlByID(theWindow, theSig, theID);
  // A result of 0 can mean a missing control or a control whose value is 0; callers that must tell
  // them apart need the lookup itself.
  return theControl ? GetControl32BitValue(theControl) : 0;
}

void SimpleSetControlValueByID(WindowRef theWindow, OSType theSig, SInt16 theID, SInt32 theVal) {
  if (ControlRef theControl = SimpleGetControlByID(theWindow, theSig, theID))
    SetControl32BitValue(theControl, theVal);
}

ControlRef SimpleGetEventControl(EventRef theEvent) {
  ControlRef theControl = nil;
  (void)GetEventParameter(theEvent, kEventParamDirectObject, typeControlRef, nil, sizeof theControl,
                          nil, &theControl);
  return theControl;
}

Point SimpleGetEventMouseLocation(EventRef theEvent) {
  Point theLoc = {0, 0};
  (void)GetEventParameter(theEvent, kEventParamMouseLocation, typeQDPoint, nil, sizeof theLoc, nil,
                          &theLoc);
  return theLoc;
}

void SimpleWholeControlHitTest(EventRef theEvent) {
  const Point theLoc = SimpleGetEventMouseLocation(theEvent);
  // Starts empty, so no point lies inside until real bounds are filled in. With left 10 and right
  // 30, x = 10 can hit and x = 30 can't.
  Rect theBounds = {0, 0, 0, 0};
  GetControlBounds(SimpleGetEventControl(theEvent), &theBounds);
  const ControlPartCode thePart = PtInRect(theLoc, &theBounds) ? 1 : 0;
  (void)SetEventParameter(theEvent, kEventParamControlPart, typeControlPartCode, sizeof thePart,
                          &thePart);
}
