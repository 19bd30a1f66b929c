// Controls of a window by identifier (signature, number), and command IDs as text.
//
// Every call looks the control up anew. A missing control is not reported: text, show and hide
// then do nothing, the value reads as 0 and setting it does nothing.
#pragma once

#include "MacTypes.h"

// The four characters of a code, most significant byte first, on every processor; NUL bytes
// stay NUL characters. The result always has length 4.
void CommandID2Str(UInt32 commandID, Str255 theString);

// theID is widened with its sign: -1 is looked up as -1.
ControlRef SimpleGetControlByID(WindowRef theWindow, OSType theSig, SInt16 theID);
// Sets the control's text to the bytes of theText and redraws it at once.
void SimpleSetControlText(WindowRef theWindow, OSType theSig, SInt16 theID,
                          ConstStr255Param theText);
void SimpleShowControl(WindowRef theWindow, OSType theSig, SInt16 theID);
void SimpleHideControl(WindowRef theWindow, OSType theSig, SInt16 theID);
SInt32 SimpleGetControlValueByID(WindowRef theWindow, OSType theSig, SInt16 theID);
void SimpleSetControlValueByID(WindowRef theWindow, OSType theSig, SInt16 theID, SInt32 theVal);

// What the custom control classes read from their events.
// The control an event is about (its direct object), or nil.
ControlRef SimpleGetEventControl(EventRef theEvent);
// The mouse location an event carries, in window coordinates.
Point SimpleGetEventMouseLocation(EventRef theEvent);
// Answers a hit test for a control of one part: part 1 when the mouse lies in the control's
// bounds (top and left edges included, bottom and right edges excluded), else 0.
void SimpleWholeControlHitTest(EventRef theEvent);
