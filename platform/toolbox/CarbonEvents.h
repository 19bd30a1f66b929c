// Carbon events: event records with typed parameters, event targets with handler stacks,
// custom control classes, and mouse tracking.
//
// Rules kept from the Mac toolbox:
// - Handlers on one target run newest first. A handler that returns eventNotHandledErr passes
//   the event on to the next one (or calls CallNextEventHandler itself); any other result ends
//   the dispatch and is what SendEventToEventTarget returns.
// - An event sent to a control travels on to its window and then to the application; when
//   nobody handles it, the toolbox's standard behaviour runs (a control hit sends the control's
//   command, a track without a handler gets the standard tracking, see Controls.h).
// - Keys go to the control that has the keyboard focus (see Controls.h) as raw-key events, and
//   travel on like any other event; a key nobody takes goes to the window's own keys (Return
//   and Enter press the default button, Escape the cancel button).
// - An event record belongs to whoever created it (CreateEvent, ReleaseEvent). Handlers only
//   borrow the event they are called with.
// - Routine descriptors (UPPs) are the routines themselves: New...UPP returns the routine and
//   Dispose...UPP does nothing, so disposing of one while it is installed is harmless.
// - Everything runs on the thread that made the application object.
#pragma once

#include "MacTypes.h"
#include "foundation/CoreFoundation.h"
#include "quickdraw/QuickDraw.h"

typedef UInt32 EventClass;
typedef UInt32 EventKind;
typedef OSType EventParamName;
typedef OSType EventParamType;
typedef UInt32 ItemCount;
typedef UInt32 ByteCount;
typedef double EventTime;
typedef UInt32 EventAttributes;
typedef SInt16 ControlPartCode;
typedef UInt16 MouseTrackingResult;
typedef struct OpaqueToolboxObjectClassRef* ToolboxObjectClassRef;
typedef struct OpaqueMenuRef* MenuRef;
typedef UInt16 MenuItemIndex;

struct EventTypeSpec {
  EventClass eventClass;
  EventKind eventKind;
};

typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent,
                                        void* inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;

// A command, as a control or the keyboard gives it to the handlers of the process-command
// event (direct object, type typeHICommand).
struct HICommand {
  UInt32 attributes;
  UInt32 commandID;
  struct {
    MenuRef menuRef;
    MenuItemIndex menuItemIndex;
  } menu;
};

enum : UInt32 {
  kHICommandFromMenu = 1u << 0,
  kHICommandFromControl = 1u << 1,
  kHICommandFromWindow = 1u << 2,
};

// Standard commands.
enum : UInt32 {
  kHICommandOK = FOUR_CHAR_CODE("ok  "),
  kHICommandCancel = FOUR_CHAR_CODE("not!"),
};

// Event classes.
enum : EventClass {
  kEventClassMouse = FOUR_CHAR_CODE("mous"),
  kEventClassKeyboard = FOUR_CHAR_CODE("keyb"),
  kEventClassApplication = FOUR_CHAR_CODE("appl"),
  kEventClassCommand = FOUR_CHAR_CODE("cmds"),
  kEventClassControl = FOUR_CHAR_CODE("cntl"),
  kEventClassWindow = FOUR_CHAR_CODE("wind"),
};

// Kinds of the command class.
enum : EventKind {
  kEventCommandProcess = 1,
  kEventCommandUpdateStatus = 2,
};

// Kinds of the control class.
enum : EventKind {
  kEventControlHit = 1,
  kEventControlSimulateHit = 2,
  kEventControlHitTest = 3,
  kEventControlDraw = 4,
  kEventControlSetFocusPart = 7,
  kEventControlGetFocusPart = 8,
  kEventControlActivate = 9,
  kEventControlDeactivate = 10,
  kEventControlTrack = 51,
  kEventControlValueFieldChanged = 151,
  kEventControlOwningWindowChanged = 159,
  kEventControlInitialize = 1000,
  kEventControlDispose = 1001,
};

// Kinds of the keyboard class: the direct object is the control with the focus (typeControlRef);
// kEventParamKeyMacCharCodes (typeChar, one
// Mac Roman byte: 0x0D Return, 0x03 Enter, 0x20 Space, 0x1B Escape, 0x09 Tab, 0x08 Backspace,
// 0x1C to 0x1F the arrows left, right, up, down, else the character typed or 0),
// kEventParamKeyCode (typeUInt32, the Mac virtual key code; only for the named keys above) and
// kEventParamKeyModifiers.
enum : EventKind {
  kEventRawKeyDown = 1,
  kEventRawKeyRepeat = 2,
  kEventRawKeyUp = 3,
};

// Kinds of the window class.
enum : EventKind {
  kEventWindowClose = 72,
};

// Parameter names.
enum : EventParamName {
  kEventParamDirectObject = FOUR_CHAR_CODE("----"),
  kEventParamMouseLocation = FOUR_CHAR_CODE("mloc"),
  kEventParamWindowMouseLocation = FOUR_CHAR_CODE("wmou"),
  kEventParamKeyModifiers = FOUR_CHAR_CODE("kmod"),
  kEventParamKeyCode = FOUR_CHAR_CODE("kcod"),
  kEventParamKeyMacCharCodes = FOUR_CHAR_CODE("kchr"),
  kEventParamControlPart = FOUR_CHAR_CODE("cprt"),
  kEventParamControlAction = FOUR_CHAR_CODE("caup"),
  kEventParamControlOriginalOwningWindow = FOUR_CHAR_CODE("from"),
  kEventParamControlCurrentOwningWindow = FOUR_CHAR_CODE("to  "),
  kEventParamGrafPort = FOUR_CHAR_CODE("graf"),
  kEventParamWindowRef = FOUR_CHAR_CODE("wind"),
};

// Parameter types.
enum : EventParamType {
  typeWildCard = FOUR_CHAR_CODE("****"),
  typeControlRef = FOUR_CHAR_CODE("ctrl"),
  typeWindowRef = FOUR_CHAR_CODE("wind"),
  typeQDPoint = FOUR_CHAR_CODE("QDPt"),
  typeUInt32 = FOUR_CHAR_CODE("magn"),
  typeSInt32 = FOUR_CHAR_CODE("long"),
  typeSInt16 = FOUR_CHAR_CODE("shor"),
  typeBoolean = FOUR_CHAR_CODE("bool"),
  typeChar = FOUR_CHAR_CODE("TEXT"),
  typeControlPartCode = FOUR_CHAR_CODE("cprt"),
  typeControlActionUPP = FOUR_CHAR_CODE("caup"),
  typeHICommand = FOUR_CHAR_CODE("hcmd"),
  typeGrafPtr = FOUR_CHAR_CODE("grap"),
};

// Errors of this interface besides those in MacTypes.h.
enum : OSStatus {
  errAECoercionFail = -1700,
  hiObjectClassExistsErr = -22080,
  hiObjectClassHasInstancesErr = -22081,
};

// Key modifier bits (kEventParamKeyModifiers). On this platform Ctrl is the command key and
// the Meta (Super) key is the control key, as Qt maps them on the Mac.
enum : UInt32 {
  cmdKey = 1u << 8,
  shiftKey = 1u << 9,
  alphaLock = 1u << 10,
  optionKey = 1u << 11,
  controlKey = 1u << 12,
};

enum : UInt32 {
  cmdKeyBit = 8,
  shiftKeyBit = 9,
  alphaLockBit = 10,
  optionKeyBit = 11,
  controlKeyBit = 12,
};

// Results of TrackMouseLocation.
enum : MouseTrackingResult {
  kMouseTrackingMouseDown = 1,
  kMouseTrackingMouseUp = 2,
  kMouseTrackingMouseExited = 3,
  kMouseTrackingMouseEntered = 4,
  kMouseTrackingMouseDragged = 5,
  kMouseTrackingKeyModifiersChanged = 6,
  kMouseTrackingUserCancelled = 7,
  kMouseTrackingTimedOut = 8,
  kMouseTrackingMouseMoved = 9,
};

// Routine descriptors.
EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine);
void DisposeEventHandlerUPP(EventHandlerUPP userUPP);

// Targets and handlers. A handler lives until RemoveEventHandler or until its target goes
// (a window's or control's handlers go with it).
EventTargetRef GetWindowEventTarget(WindowRef inWindow);
EventTargetRef GetControlEventTarget(ControlRef inControl);
EventTargetRef GetApplicationEventTarget();
OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler,
                             ItemCount inNumTypes, const EventTypeSpec* inList, void* inUserData,
                             EventHandlerRef* outRef);  // outRef may be nil
OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef);
// Passes the event to the handlers after the calling one; eventNotHandledErr when none takes it.
OSStatus CallNextEventHandler(EventHandlerCallRef inCallRef, EventRef inEvent);

inline OSStatus InstallWindowEventHandler(WindowRef w, EventHandlerUPP h, ItemCount n,
                                          const EventTypeSpec* list, void* userData,
                                          EventHandlerRef* outRef) {
  return InstallEventHandler(GetWindowEventTarget(w), h, n, list, userData, outRef);
}
inline OSStatus InstallControlEventHandler(ControlRef c, EventHandlerUPP h, ItemCount n,
                                           const EventTypeSpec* list, void* userData,
                                           EventHandlerRef* outRef) {
  return InstallEventHandler(GetControlEventTarget(c), h, n, list, userData, outRef);
}

// Event records.
OSStatus CreateEvent(CFAllocatorRef inAllocator, EventClass inClassID, EventKind inKind,
                     EventTime inWhen, EventAttributes inAttributes, EventRef* outEvent);
EventRef RetainEvent(EventRef inEvent);
void ReleaseEvent(EventRef inEvent);
EventClass GetEventClass(EventRef inEvent);
EventKind GetEventKind(EventRef inEvent);
EventTime GetCurrentEventTime();  // seconds since an arbitrary start
// Copies at most inBufferSize bytes of the parameter into outData; outActualType and
// outActualSize (either may be nil) tell its type and full size. The desired type must be
// the stored one or typeWildCard: errAECoercionFail otherwise, eventParameterNotFoundErr when
// the event has no such parameter.
OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, ByteCount inBufferSize,
                           ByteCount* outActualSize, void* outData);
OSStatus SetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inType,
                           ByteCount inSize, const void* inDataPtr);
OSStatus SendEventToEventTarget(EventRef inEvent, EventTargetRef inTarget);

// Custom control classes, by identifier. A window description names the class by that
// identifier; the control made for it gets the class's handler for the listed event types
// below any handler installed on the control itself. The identifier is copied. Registering
// an identifier twice fails with hiObjectClassExistsErr. After UnregisterToolboxObjectClass no
// new controls of the class can be made; existing ones keep working until their window goes.
OSStatus RegisterToolboxObjectClass(CFStringRef inClassID, ToolboxObjectClassRef inBaseClass,
                                    ItemCount inNumEvents, const EventTypeSpec* inEventList,
                                    EventHandlerUPP inEventHandler, void* inEventHandlerData,
                                    ToolboxObjectClassRef* outClassRef);
OSStatus UnregisterToolboxObjectClass(ToolboxObjectClassRef inClassRef);

// Waits for the next mouse event of the window whose port is inPort (nil: the current port)
// and reports where it happened, in that window's coordinates, and what it was: moved with the
// button down (kMouseTrackingMouseDragged), released (kMouseTrackingMouseUp), pressed, moved,
// or a modifier key going down or up. Runs a nested event loop meanwhile; other windows get
// no mouse input. On any failure (no such window, no display, the window going away) it
// reports kMouseTrackingMouseUp at the last known location, so a tracking loop always ends.
OSStatus TrackMouseLocation(GrafPtr inPort, Point* outPt, MouseTrackingResult* outResult);
