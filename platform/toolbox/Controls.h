// Controls: the widgets of a window from a description, named by their identifier.
//
// A control has a 32-bit value, minimum and maximum (setting the value pins it into the range),
// a highlight state, a visibility, an identifier (signature, id) and a command. Its bounds are
// in its window's coordinates. Kinds come from the window description:
// - push button: command sent after a click released over it; highlight 10 while pressed;
// - check box: value 0 or 1, toggled by a click before its command is sent;
// - slider: its action routine (SetControlAction) runs live on every step of the thumb,
//   with part kControlIndicatorPart (or the page parts for clicks beside the thumb);
//   its command, if any, follows the release;
// - pop-up choice: value 1 to n, the item chosen; its command follows a choice;
// - static and edit text: text set and read with the kControlStaticTextTextTag data tag;
// - custom: a class registered with RegisterToolboxObjectClass (CarbonEvents.h). It draws
//   itself through QuickDraw into its window's port when it gets kEventControlDraw, which the
//   toolbox sends when the window is shown, on Draw1Control and ShowControl, when the value
//   changes, when the highlight changes and when the control is (de)activated (activation:
//   kEventControlActivate or kEventControlDeactivate first, and a draw when no handler takes
//   it). kEventControlOwningWindowChanged comes only when a control changes windows: controls
//   made from a description are born in theirs and get none. Controls whose value the toolbox
//   keeps (custom, text, buttons, plain) take the description's "value", "minimum" and
//   "maximum" properties, else 0 to 2147483647.
// Any other widget named by an identifier is a plain control: it holds a value and can be
// shown and hidden.
//
// Mouse-down on a custom control: kEventControlHitTest with the mouse location decides the part;
// part 0 ends the click. Otherwise kEventControlTrack (mouse location, key modifiers of the
// press, the part); without a handler for it the standard tracking runs: the part is
// highlighted while the mouse is over it, and released over it the click counts. A counted
// click sends kEventControlHit (direct object, part, modifiers); when no handler takes the hit,
// the control's command goes to its window as a process-command event.
//
// Keyboard focus: a custom control whose class lists kEventControlSetFocusPart is in its
// window's Tab order (the description's tab stops place it). On gaining the focus it gets
// kEventControlSetFocusPart with kEventParamControlPart kControlFocusNextPart (Tab, a click,
// the window coming back) or kControlFocusPrevPart (Shift+Tab), and puts the part it focused
// into the same parameter; kControlFocusNoPart refuses, and the focus moves on. On losing it,
// the part asked is kControlFocusNoPart. While it has the focus the toolbox rings it, over
// what it drew, and sends it the keys typed (CarbonEvents.h).
//
// GetControlHilite gives 255 (kControlInactivePart) for an inactive control or one in an
// inactive window, 254 (kControlDisabledPart) for a disabled one, else the highlighted part
// (0 when none). A window is inactive while another toolbox window is in front of it.
//
// Controls belong to their window and go with DisposeWindow.
#pragma once

#include "MacTypes.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/CarbonEvents.h"

struct ControlID {
  OSType signature;
  SInt32 id;
};

typedef void (*ControlActionProcPtr)(ControlRef theControl, ControlPartCode partCode);
typedef ControlActionProcPtr ControlActionUPP;
typedef void* SRefCon;
typedef ControlPartCode ControlFocusPart;

// Part codes.
enum : ControlPartCode {
  kControlNoPart = 0,
  kControlLabelPart = 1,
  kControlMenuPart = 2,
  kControlButtonPart = 10,
  kControlCheckBoxPart = 11,
  kControlRadioButtonPart = 12,
  kControlUpButtonPart = 20,
  kControlDownButtonPart = 21,
  kControlPageUpPart = 22,
  kControlPageDownPart = 23,
  kControlIndicatorPart = 129,
  kControlDisabledPart = 254,
  kControlInactivePart = 255,
  kControlEntireControl = 0,
};

enum : ControlFocusPart {
  kControlFocusNoPart = 0,
  kControlFocusNextPart = -1,
  kControlFocusPrevPart = -2,
};

// Data tags.
enum : ResType {
  kControlStaticTextTextTag = FOUR_CHAR_CODE("text"),
  kControlEditTextTextTag = FOUR_CHAR_CODE("text"),
};

// Lookup. outControl becomes nil and the result errUnknownControl when the window holds no
// control with that identifier; with several, the first in the description wins.
OSStatus GetControlByID(WindowRef inWindow, const ControlID* inID, ControlRef* outControl);
WindowRef GetControlOwner(ControlRef inControl);
OSStatus GetControlCommandID(ControlRef inControl, UInt32* outCommandID);

// Value and range. A value change redraws the control; a range change pins the value.
SInt32 GetControl32BitValue(ControlRef theControl);
void SetControl32BitValue(ControlRef theControl, SInt32 newValue);
SInt32 GetControl32BitMinimum(ControlRef theControl);
void SetControl32BitMinimum(ControlRef theControl, SInt32 newMinimum);
SInt32 GetControl32BitMaximum(ControlRef theControl);
void SetControl32BitMaximum(ControlRef theControl, SInt32 newMaximum);

// Data by tag. The text tag takes and gives Mac Roman bytes without a length byte; text,
// static text and edit text controls and buttons take it. Other tags: errDataNotSupported.
OSErr SetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inSize,
                     const void* inData);
// Copies at most inBufferSize bytes; outActualSize (may be nil) gets the full size.
OSErr GetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName,
                     Size inBufferSize, void* inBuffer, Size* outActualSize);

// Properties: bytes kept for the caller under (creator, tag), copied in and out.
OSStatus SetControlProperty(ControlRef control, OSType propertyCreator, OSType propertyTag,
                            UInt32 propertySize, const void* propertyData);
OSStatus GetControlProperty(ControlRef control, OSType propertyCreator, OSType propertyTag,
                            UInt32 bufferSize, UInt32* actualSize, void* propertyBuffer);
OSStatus RemoveControlProperty(ControlRef control, OSType propertyCreator, OSType propertyTag);

// Drawing and state.
void Draw1Control(ControlRef theControl);  // nothing while the control is hidden
void ShowControl(ControlRef inControl);
void HideControl(ControlRef inControl);  // the area shows the window's background again
Boolean IsControlVisible(ControlRef inControl);
OSErr SetControlVisibility(ControlRef inControl, Boolean inIsVisible, Boolean inDoDraw);
Rect* GetControlBounds(ControlRef control, Rect* bounds);  // window coordinates
ControlPartCode GetControlHilite(ControlRef control);
OSErr ActivateControl(ControlRef inControl);
OSErr DeactivateControl(ControlRef inControl);
Boolean IsControlActive(ControlRef inControl);  // false also when its window is inactive
OSStatus EnableControl(ControlRef inControl);
OSStatus DisableControl(ControlRef inControl);

// The control with the keyboard focus in the window (nil when none has it).
OSStatus GetKeyboardFocus(WindowRef inWindow, ControlRef* outControl);

// A click on part of the control as if the mouse had pressed and released it there (what a
// key does for a control that has the focus): kEventControlHit and the control's command as
// after a real click; a push button or check box is clicked as the user clicks it. Nothing for
// an inactive or disabled control (outPartClicked 0). outPartClicked may be nil.
OSStatus HIViewSimulateClick(ControlRef inView, ControlPartCode inPartToClick, UInt32 inModifiers,
                             ControlPartCode* outPartClicked);

// Live action routines of sliders (and of any control while the standard tracking runs).
ControlActionUPP NewControlActionUPP(ControlActionProcPtr userRoutine);
void SetControlAction(ControlRef theControl, ControlActionUPP actionProc);

enum : OSErr {
  errDataNotSupported = -30583,
};
