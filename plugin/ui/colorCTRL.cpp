/*
 * Implements a control class whose value is a packed colour. Registration ties the event list to
 * one handler, which sorts events by class and kind and passes them to the small functions above
 * it. A click runs the colour picker and stores the result in the control's value, which drawing
 * later reads back. A key press is turned into a simulated click, so both ways of opening the
 * picker share one path.
 */
#include "ui/colorCTRL.h"

#include <cstring>

#include "quickdraw/QuickDraw.h"
#include "render/commonprocs.h"
#include "toolbox/ColorPicker.h"
#include "toolbox/Controls.h"
#include "toolbox/MacWindows.h"
#include "ui/carbonmacros.h"

namespace {

// Set by RegisterColorBox and cleared by UnregisterColorBox; both are needed again to take the
// class down.
ToolboxObjectClassRef lgColorBoxClassRef = nil;
EventHandlerUPP lgMyHandlerUPP = nil;

// The class is registered for these events, so a new case in ColorBoxControlHandler also needs its
// entry here.
const EventTypeSpec kColorBoxEvents[] = {
    {kEventClassControl, kEventControlDraw},
    {kEventClassControl, kEventControlHitTest},
    {kEventClassControl, kEventControlHit},
    // From the keyboard: Tab reaches the box, Space or Return opens the picker.
    {kEventClassControl, kEventControlSetFocusPart},
    {kEventClassKeyboard, kEventRawKeyDown},
};

// The box is one part, as its hit test says.
const ControlPartCode kColorBoxPart = 1;

// "Please choose color:" as a Str255.
const unsigned char kPickerPrompt[] = "\x14Please choose color:";

void ColorBoxHit(EventRef theEvent) {
  ControlRef theControl = SimpleGetEventControl(theEvent);
  RGBColor theColor = LongInt2RGBColor(GetControl32BitValue(theControl));
  const Point where = {0, 0};
  // theColor is both the starting colour and the result. On a cancel it is unchanged and the value
  // isn't written. Packing keeps the high byte of each channel, so a chosen red of 0x12FF is
  // stored as 0x12 and shown as 0x1200.
  if (UseColorPicker(where, kPickerPrompt, theColor, theColor))
    SetControl32BitValue(theControl, RGBColor2LongInt(theColor));
}

void ColorBoxDrawEvent(EventRef theEvent) {
  SavedGWorld saved;
  ControlRef theControl = SimpleGetEventControl(theEvent);
  // The control's bounds are relative to its window, so the window's port must be current before
  // anything is drawn.
  SetPort(GetWindowPort(GetControlOwner(theControl)));
  Rect theBounds = {0, 0, 0, 0};
  GetControlBounds(theControl, &theBounds);
  const ControlPartCode hiliteState = GetControlHilite(theControl);
  // An inactive or disabled box is erased, so its colour can't be seen, though the value stays.
  if (hiliteState == kControlInactivePart || hiliteState == kControlDisabledPart)
    EraseRect(&theBounds);
  else
    ColorBoxDraw(theBounds, LongInt2RGBColor(GetControl32BitValue(theControl)));
}

// Takes the focus whenever it is offered; gives it up when asked.
void ColorBoxSetFocusPart(EventRef theEvent) {
  // If the parameter can't be read, this preset makes the request count as giving up the focus.
  ControlPartCode asked = kControlFocusNoPart;
  (void)GetEventParameter(theEvent, kEventParamControlPart, typeControlPartCode, nil, sizeof asked,
                          nil, &asked);
  ControlPartCode focused = kColorBoxPart;
  // Any other request, such as one for the next or previous part, is answered with the single part
  // 1.
  if (asked == kControlFocusNoPart) focused = kControlFocusNoPart;
  (void)SetEventParameter(theEvent, kEventParamControlPart, typeControlPartCode, sizeof focused,
                          &focused);
}

// Space, Return or Enter without a command, option or control key: the same as a click, so
// the picker opens and the box's command follows.
OSStatus ColorBoxKey(EventRef theEvent) {
  // Zero matches none of the opening keys, so an event without a readable character is passed on.
  char charCode = 0;
  UInt32 modifiers = 0;
  (void)GetEventParameter(theEvent, kEventParamKeyMacCharCodes, typeChar, nil, sizeof charCode, nil,
                          &charCode);
  (void)GetEventParameter(theEvent, kEventParamKeyModifiers, typeUInt32, nil, sizeof modifiers, nil,
                          &modifiers);
  // 0x03 is the character the Enter key of the keypad sends; Return sends '\r'.
  const bool opens = charCode == ' ' || charCode == '\r' || charCode == 0x03;
  if (!opens || (modifiers & (cmdKey | optionKey | controlKey))) return eventNotHandledErr;
  (void)HIViewSimulateClick(SimpleGetEventControl(theEvent), kColorBoxPart, modifiers, nil);
  // The key counts as used up whatever the simulated click returned, so it isn't acted on a second
  // time elsewhere.
  return noErr;
}

}  // namespace

void RegisterColorBox() {
  // The handler pointer must exist first, because the registration below takes it.
  lgMyHandlerUPP = NewEventHandlerUPP(ColorBoxControlHandler);
  (void)RegisterToolboxObjectClass(CFSTR(cColorCTRLID), nil,
                                   sizeof kColorBoxEvents / sizeof kColorBoxEvents[0],
                                   kColorBoxEvents, lgMyHandlerUPP, nil, &lgColorBoxClassRef);
}

void UnregisterColorBox() {
  (void)UnregisterToolboxObjectClass(lgColorBoxClassRef);
  lgColorBoxClassRef = nil;
  // Released only after the class is unregistered, since the class calls its handler through this
  // pointer.
  DisposeEventHandlerUPP(lgMyHandlerUPP);
  lgMyHandlerUPP = nil;
}

OSStatus ColorBoxControlHandler(EventHandlerCallRef /*myHandler*/, EventRef theEvent,
                                void* /*userData*/) {
  // Event kinds are numbered separately within each class, so a key event could carry the same
  // number as a control event. Keyboard events are therefore settled before the switch, which
  // looks at the kind alone.
  if (GetEventClass(theEvent) == kEventClassKeyboard)
    return GetEventKind(theEvent) == kEventRawKeyDown ? ColorBoxKey(theEvent) : eventNotHandledErr;
  OSStatus result = eventNotHandledErr;
  switch (GetEventKind(theEvent)) {
    case kEventControlHit:
      ColorBoxHit(theEvent);
      break;  // passed on, so that the box's command follows
    case kEventControlHitTest:
      SimpleWholeControlHitTest(theEvent);
      result = noErr;
      break;
    case kEventControlDraw:
      ColorBoxDrawEvent(theEvent);
      result = noErr;
      break;
    case kEventControlSetFocusPart:
      ColorBoxSetFocusPart(theEvent);
      result = noErr;
      break;
    default: break;
  }
  return result;
}

void ColorBoxDraw(Rect theRect, RGBColor theColor) {
  RGBForeColor(&theColor);
  PaintRect(&theRect);
  const RGBColor black = SetRGBColor(0, 0, 0);
  // The frame comes after the fill because it is drawn inside the same rectangle and would
  // otherwise be painted over.
  RGBForeColor(&black);
  FrameRect(&theRect);
}

Boolean UseColorPicker(Point where, ConstStr255Param prompt, RGBColor inColor, RGBColor& outColor) {
  NColorPickerInfo theColorInfo;
  // Clears the whole record, so fields not set below reach the picker as zero.
  std::memset(&theColorInfo, 0, sizeof theColorInfo);
  theColorInfo.theColor.profile = nil;
  theColorInfo.theColor.color.rgb.red = inColor.red;
  theColorInfo.theColor.color.rgb.green = inColor.green;
  theColorInfo.theColor.color.rgb.blue = inColor.blue;
  theColorInfo.dstProfile = nil;
  theColorInfo.flags = kColorPickerDialogIsMoveable | kColorPickerDialogIsModal |
                       kColorPickerAppIsColorSyncAware | kColorPickerInPickerDialog;
  theColorInfo.placeWhere = kAtSpecifiedOrigin;
  theColorInfo.dialogOrigin = where;
  theColorInfo.pickerType = 0;
  theColorInfo.eventProc = nil;
  theColorInfo.colorProc = nil;
  theColorInfo.colorProcData = 0;
  // A Pascal string starts with its length, so one byte more than the length is copied: 21 bytes
  // for a prompt of 20 characters.
  std::memcpy(theColorInfo.prompt, prompt, std::size_t(prompt[0]) + 1);
  theColorInfo.newColorChosen = false;

  // Success alone doesn't mean a choice was made, so newColorChosen is tested too. outColor is
  // written only past this point.
  if (NPickColor(&theColorInfo) == noErr && theColorInfo.newColorChosen) {
    outColor.red = theColorInfo.theColor.color.rgb.red;
    outColor.green = theColorInfo.theColor.color.rgb.green;
    outColor.blue = theColorInfo.theColor.color.rgb.blue;
    return true;
  }
  return false;
}
