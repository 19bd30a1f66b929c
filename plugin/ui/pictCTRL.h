// The picture control: a control class that shows an image fitted into its bounds with its
// proportions kept and centred, on a white ground inside a one-pixel black frame, and shows
// itself inverted while it is pressed. A click released over it goes on to the platform, so a
// control with a command sends it to its window.
//
// Attaching an image: a control value of 32 bits cannot hold an image reference here, so the
// image is kept in the control property (cImageCTRLCreator, cImageCTRLImageTag), whose data is
// the CGImageRef itself. SetPictureControlImage attaches one (nil takes it off) and redraws the
// control; without the property the control shows its empty white, framed box. The control
// does not own the image: it neither retains nor releases it, so the caller keeps the image
// alive while it is attached and takes it off before releasing it. The control's value plays
// no part.
//
// The class exists from RegisterPictureControl to UnregisterPictureControl; windows holding
// picture controls are made and disposed of in between.
#pragma once

#include "MacTypes.h"
#include "coregraphics/CoreGraphics.h"
#include "toolbox/CarbonEvents.h"

inline constexpr const char* cImageCTRLID = "com.brellik.quillane.imageCTRL";

enum : OSType {
  cImageCTRLCreator = FOUR_CHAR_CODE("Quil"),
  cImageCTRLImageTag = FOUR_CHAR_CODE("Imag"),
};

void RegisterPictureControl();
void UnregisterPictureControl();

// Draw and hit test are handled (noErr); a hit is passed on (eventNotHandledErr), as is every
// other kind.
OSStatus PictureControlHandler(EventHandlerCallRef myHandler, EventRef theEvent, void* userData);

// The image the control shows: attached and redrawn, or taken off with nil.
void SetPictureControlImage(ControlRef theControl, CGImageRef theImage);
// The attached image, nil when there is none.
CGImageRef GetPictureControlImage(ControlRef theControl);
