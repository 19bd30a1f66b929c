// The dialog's sliders and its live preview.
//
// Sliders 1 and 2 set the start and end angles (sliders[0] and sliders[1] of the configuration),
// sliders 3 to 6 exist in the window but stay hidden, and the clip slider chooses the frame
// offset the preview shows. Their action routines run on every step of a thumb drag and each
// step renders the whole preview once; the frame view redraws because its value changes.
#pragma once

#include "MacTypes.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/Controls.h"

// Binds and fills every slider of a freshly opened dialog window. A missing slider is fatal.
void SetupSliders(WindowPtr theWindow);

// Live action routines; thePart has no effect.
void Slider1Action(ControlRef theControl, ControlPartCode thePart);
void Slider2Action(ControlRef theControl, ControlPartCode thePart);
void ClipSliderAction(ControlRef theControl, ControlPartCode thePart);

// The dialog's preview, at the frame the workspace shows, as DoEffect renders that frame of a
// clip of maxFrameIndex + 1 frames.
void CallPixelEffect(GWorldPtr source, GWorldPtr dest);
// Renders the preview anew from the source frame and makes the frame view redraw.
void RerenderAndBlit(void);
// Fetches the frame at offset theVal into the source image (a frame that does not come leaves
// the old picture), then RerenderAndBlit.
void AccessRenderAndBlit(SInt32 theVal);

// Legend texts: an angle and one space; the clip position "offset/maxFrameIndex".
void SetSliderLegend(WindowRef theWindow, SInt16 theSlider, SInt32 theValue);
void SetClipLegend(WindowRef theWindow, SInt32 theOffset);
