// The colour box: a control class that shows a colour as a filled, black-framed rectangle and
// lets the user pick another one in the colour picker.
//
// The colour is the control's value, packed 0x00RRGGBB (the high byte of each 16-bit channel;
// bits 24-31 are written 0 and ignored on reading). It is shown widened by x 256 per channel,
// so 0xFF shows as 0xFF00. A click released over the box opens the picker; a colour chosen
// there becomes the value, and in every case the click goes on to the platform, so the box's
// command reaches its window after the value is stored. The box is in its window's Tab order;
// with the keyboard focus, Space, Return or Enter does what a click does (so Return opens the
// picker rather than pressing the window's default button).
//
// The class exists from RegisterColorBox to UnregisterColorBox; windows holding colour boxes
// are made and disposed of in between.
#pragma once

#include "MacTypes.h"
#include "toolbox/CarbonEvents.h"

inline constexpr const char* cColorCTRLID = "com.brellik.quillane.color";

void RegisterColorBox();
void UnregisterColorBox();

// Draw, hit test and focus are handled (noErr), and so are the keys that open the picker; a
// hit runs the picker and is passed on (eventNotHandledErr), as is every other event.
OSStatus ColorBoxControlHandler(EventHandlerCallRef myHandler, EventRef theEvent, void* userData);

// Paints theRect in theColor and frames it in black with the current pen, in the current port.
// Leaves the foreground black.
void ColorBoxDraw(Rect theRect, RGBColor theColor);

// Runs the modal colour picker starting from inColor, with prompt as its title. True, with
// the chosen colour in outColor, when the user chose one; false, outColor untouched, when the
// picker was cancelled or failed. inColor and outColor may be the same variable.
Boolean UseColorPicker(Point where, ConstStr255Param prompt, RGBColor inColor, RGBColor& outColor);
