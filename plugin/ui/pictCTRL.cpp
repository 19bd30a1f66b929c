/*
 * Implements a control class that displays an attached image. The image reference lives in a
 * property of the control: SetPictureControlImage writes or removes it and redraws, and the draw
 * code fetches it afresh each time through GetPictureControlImage. One handler, tied to the class
 * at registration, draws, answers hit tests and lets clicks through.
 */
#include "ui/pictCTRL.h"

#include "quickdraw/QuickDraw.h"
#include "render/CGglue.h"
#include "render/commonprocs.h"
#include "toolbox/Controls.h"
#include "toolbox/MacWindows.h"
#include "ui/carbonmacros.h"

namespace {

ToolboxObjectClassRef lgPictureControlClassRef = nil;
EventHandlerUPP lgMyHandlerUPP = nil;

const EventTypeSpec kPictureControlEvents[] = {
    {kEventClassControl, kEventControlDraw},
    {kEventClassControl, kEventControlHitTest},
    {kEventClassControl, kEventControlHit},
};

void PictureDraw(EventRef theEvent) {
  SavedGWorld saved;
  ControlRef theControl = SimpleGetEventControl(theEvent);
  CGrafPtr thePort = GetWindowPort(GetControlOwner(theControl));
  // Without a port there is nowhere to draw, so this leaves before SetPort.
  if (!thePort) return;
  SetPort(thePort);

  Rect theBounds = {0, 0, 0, 0};
  GetControlBounds(theControl, &theBounds);
  const ControlPartCode hiliteState = GetControlHilite(theControl);
  // An inactive or disabled control draws nothing here, not even an erased background.
  if (hiliteState != kControlInactivePart && hiliteState != kControlDisabledPart) {
    // The channels of an RGBColor are 16-bit and unsigned, so -1 becomes 65535, the full value.
    const RGBColor white = SetRGBColor(-1, -1, -1);
    const RGBColor black = SetRGBColor(0, 0, 0);
    // EraseRect fills with the background colour, so white has to be set before it.
    RGBBackColor(&white);
    EraseRect(&theBounds);
    if (CGImageRef theImage = GetPictureControlImage(theControl)) {
      Rect theImageRect = CalcProportionalImageForFrame(theImage, theBounds);
      CenterRectInRect(theImageRect, theBounds);
      DrawCGImageInQDRect(thePort, theImage, theImageRect, 0.0f, false);
    }
    RGBForeColor(&black);
    FrameRect(&theBounds);
    // Comes last so that the ground, image and frame are all inverted; the black frame turns white
    // while the control is pressed.
    if (hiliteState != kControlNoPart) InvertRect(&theBounds);
  }
}

}  // namespace

void RegisterPictureControl() {
  lgMyHandlerUPP = NewEventHandlerUPP(PictureControlHandler);
  (void)RegisterToolboxObjectClass(
      CFSTR(cImageCTRLID), nil, sizeof kPictureControlEvents / sizeof kPictureControlEvents[0],
      kPictureControlEvents, lgMyHandlerUPP, nil, &lgPictureControlClassRef);
}

void UnregisterPictureControl() {
  // The class reference is nil if registration gave none, and then there is no class to take down.
  if (lgPictureControlClassRef) (void)UnregisterToolboxObjectClass(lgPictureControlClassRef);
  lgPictureControlClassRef = nil;
  // The class calls its handler through this pointer, so it is disposed of after the class is
  // unregistered.
  DisposeEventHandlerUPP(lgMyHandlerUPP);
  lgMyHandlerUPP = nil;
}

OSStatus PictureControlHandler(EventHandlerCallRef /*myHandler*/, EventRef theEvent,
                               void* /*userData*/) {
  OSStatus result = eventNotHandledErr;
  // Testing the kind alone is enough, because the class registers only for control events.
  switch (GetEventKind(theEvent)) {
    case kEventControlHit: break;  // passed on, so that a command follows the click
    case kEventControlHitTest:
      SimpleWholeControlHitTest(theEvent);
      result = noErr;
      break;
    case kEventControlDraw:
      PictureDraw(theEvent);
      result = noErr;
      break;
    default: break;
  }
  return result;
}

void SetPictureControlImage(ControlRef theControl, CGImageRef theImage) {
  if (!theControl) return;
  // Setting the property again under the same creator and tag replaces the earlier reference, so a
  // swap needs no removal first.
  if (theImage)
    (void)SetControlProperty(theControl, cImageCTRLCreator, cImageCTRLImageTag, sizeof theImage,
                             &theImage);
  else
    (void)RemoveControlProperty(theControl, cImageCTRLCreator, cImageCTRLImageTag);
  Draw1Control(theControl);
}

CGImageRef GetPictureControlImage(ControlRef theControl) {
  CGImageRef theImage = nil;
  UInt32 actualSize = 0;
  // The data is taken as a reference only if the read succeeded and the size is exactly that of a
  // CGImageRef; a property of another size counts as no image.
  if (GetControlProperty(theControl, cImageCTRLCreator, cImageCTRLImageTag, sizeof theImage,
                         &actualSize, &theImage) != noErr ||
      actualSize != sizeof theImage)
    return nil;
  return theImage;
}
