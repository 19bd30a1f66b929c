/*
 * Runs the frame view as one event handler attached to a registered control class. The handler
 * sends each event by kind to hit testing, drawing or tracking, which all find the rectangle
 * through the workspace. Coordinates go both ways: stored fractions become view pixels for testing
 * and dragging, and each applied drag step turns pixels back into fractions before rendering and
 * drawing. Drawing goes to the dialog window's port, so the window must be in the workspace before
 * such an event arrives.
 */
#include "dialog/clipCTRL.h"

#include "core/commonprocs.h"
#include "core/relrects.h"
#include "dialog/Globals.h"
#include "dialog/dlgUtils.h"
#include "dialog/sliderHandlers.h"
#include "quickdraw/QuickDraw.h"
#include "render/commonprocs.h"
#include "toolbox/Controls.h"
#include "toolbox/MacWindows.h"
#include "ui/carbonmacros.h"

namespace {

// Both are set on registration and return to nil on unregistration.
ToolboxObjectClassRef lgClipCtrlClassRef1 = nil;
EventHandlerUPP lgClipCtrlHandlerUPP = nil;

const EventTypeSpec kClipCtrlEvents[] = {
    {kEventClassControl, kEventControlDraw},
    {kEventClassControl, kEventControlHitTest},
    {kEventClassControl, kEventControlHit},
    {kEventClassControl, kEventControlActivate},
    {kEventClassControl, kEventControlOwningWindowChanged},
    {kEventClassControl, kEventControlTrack},
};

// The dialog window's port, made current; the caller restores the saved target.
CGrafPtr MakeDialogPortCurrent(const char* theRoutine) {
  Assert(gConfigWorkSpace.theWindow, theRoutine);
  CGrafPtr thePort = GetWindowPort(gConfigWorkSpace.theWindow);
  Assert(thePort, theRoutine);
  SetPort(thePort);
  return thePort;
}

OSStatus ClipHitTest(EventRef theEvent) {
  // Declared before the port is switched, so that it holds the caller's target and not the
  // dialog's.
  SavedGWorld saved;
  MakeDialogPortCurrent("nil dialog window on ClipCtrl hit test");

  ControlRef theControl = SimpleGetEventControl(theEvent);
  const Point theLoc = SimpleGetEventMouseLocation(theEvent);
  Rect controlBounds = {0, 0, 0, 0};
  GetControlBounds(theControl, &controlBounds);
  // Stays the answer for a point outside the view; the part code is written into the event either
  // way.
  ControlPartCode whatPart = cNoHandle;
  if (PtInRect(theLoc, &controlBounds)) {
    // With a view from 10 to 330 across, a stored left of 0.25 gives 10 + 80 = 90.
    const Rect testRect = Rel2Rect(GetCurrentRel(), controlBounds);
    whatPart = IsHandleHit(testRect, theLoc);
  }
  (void)SetEventParameter(theEvent, kEventParamControlPart, typeControlPartCode, sizeof whatPart,
                          &whatPart);
  return noErr;
}

OSStatus ClipDraw(EventRef theEvent) {
  SavedGWorld saved;
  ControlRef theControl = SimpleGetEventControl(theEvent);
  MakeDialogPortCurrent("nil dialog window on ClipCtrl draw");

  Rect controlBounds = {0, 0, 0, 0};
  GetControlBounds(theControl, &controlBounds);
  const ControlPartCode hiliteState = GetControlHilite(theControl);
  // An inactive or disabled view draws nothing, yet the event still counts as handled.
  if (hiliteState != kControlInactivePart && hiliteState != kControlDisabledPart)
    DrawFrameContents(gConfigWorkSpace.theWindow, controlBounds);
  return noErr;
}

// The new rectangle of one applied step: stored, rendered and shown at once.
void ApplyStep(const Rect& testRect, const Rect& controlBounds) {
  // Storing comes first because the next step and any redraw read the rectangle from the
  // workspace. Left 90 in a view from 10 to 330 is stored as 80 / 320 = 0.25.
  PutCurrentRel(Rect2Rel(testRect, controlBounds));
  CallPixelEffect(gConfigWorkSpace.sourceClip, gConfigWorkSpace.theFXClip);
  DrawFrameContents(gConfigWorkSpace.theWindow, controlBounds);
}

OSStatus ClipTrack(EventRef theEvent) {
  ControlRef theControl = SimpleGetEventControl(theEvent);
  Point mouseLocation = SimpleGetEventMouseLocation(theEvent);
  UInt32 modifierKeys = 0;
  (void)GetEventParameter(theEvent, kEventParamKeyModifiers, typeUInt32, nil, sizeof modifierKeys,
                          nil, &modifierKeys);

  SavedGWorld saved;
  CGrafPtr thePort = MakeDialogPortCurrent("nil dialog window on ClipCtrl track");

  Rect controlBounds = {0, 0, 0, 0};
  GetControlBounds(theControl, &controlBounds);
  ClipRect(&controlBounds);

  Rect testRect = Rel2Rect(GetCurrentRel(), controlBounds);
  // Copied now, since each applied step overwrites the stored rectangle.
  const relRect origRel = GetCurrentRel();
  const Rect origRect = testRect;
  // A press on no part matches neither branch below, so the loop just waits for the button to be
  // released.
  const SInt16 whatPart = IsHandleHit(testRect, mouseLocation);

  MouseTrackingResult trackingResult = kMouseTrackingMouseDown;
  Point newLoc = mouseLocation;
  while (trackingResult != kMouseTrackingMouseUp) {
    if (trackingResult == kMouseTrackingMouseDragged && PtInRect(newLoc, &controlBounds)) {
      if (whatPart >= cTopLeftHandle && whatPart <= cBottomRightHandle) {
        // The start point stays at mouse-down here, so the rectangle must too: moves to 5 and then
        // 10 pixels away would otherwise add up to 15.
        testRect = origRect;
        DragCorner(whatPart, testRect, mouseLocation, newLoc, modifierKeys, controlBounds, origRel);
        ApplyStep(testRect, controlBounds);
      } else if (whatPart == cRectBody) {
        DragRect(testRect, mouseLocation, newLoc, modifierKeys);
        ApplyStep(testRect, controlBounds);
        // Advances only on applied steps, so movement made outside the view is caught up when the
        // mouse returns.
        mouseLocation = newLoc;
      }
    }
    (void)TrackMouseLocation(nil, &newLoc, &trackingResult);
  }

  // The narrowed clip belongs to the port and would outlast the drag; ClipRect acts on the current
  // port, hence SetPort first.
  const Rect thePortRect = GetPortRect(thePort);
  SetPort(thePort);
  ClipRect(&thePortRect);
  return noErr;
}

}  // namespace

void RegisterClipCtrl() {
  lgClipCtrlHandlerUPP = NewEventHandlerUPP(ClipCtrlControlHandler);
  (void)RegisterToolboxObjectClass(
      CFSTR(cClipCtrlID), nil, sizeof kClipCtrlEvents / sizeof kClipCtrlEvents[0], kClipCtrlEvents,
      lgClipCtrlHandlerUPP, nil, &lgClipCtrlClassRef1);
}

void UnregisterClipCtrl() {
  (void)UnregisterToolboxObjectClass(lgClipCtrlClassRef1);
  // The class goes before the handler it calls is disposed of.
  lgClipCtrlClassRef1 = nil;
  DisposeEventHandlerUPP(lgClipCtrlHandlerUPP);
  lgClipCtrlHandlerUPP = nil;
}

OSStatus ClipCtrlControlHandler(EventHandlerCallRef /*myHandler*/, EventRef theEvent,
                                void* /*userData*/) {
  OSStatus result = eventNotHandledErr;
  switch (GetEventKind(theEvent)) {
    // Claimed without work, as dragging is done by the track event.
    case kEventControlHit: result = noErr; break;
    case kEventControlHitTest: result = ClipHitTest(theEvent); break;
    case kEventControlDraw:
    case kEventControlActivate:
    case kEventControlOwningWindowChanged: result = ClipDraw(theEvent); break;
    case kEventControlTrack: result = ClipTrack(theEvent); break;
    default: break;
  }
  // Whatever the event was, later drawing is no longer held to the view.
  if (gConfigWorkSpace.theWindow) {
    if (CGrafPtr thePort = GetWindowPort(gConfigWorkSpace.theWindow)) {
      const Rect thePortRect = GetPortRect(thePort);
      ClipRect(&thePortRect);
    }
  }
  return result;
}
