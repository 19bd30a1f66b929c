// The plug-in's one way to fail and one way to tell the user something, and the loading of
// its windows from the bundle's nib files.
//
// Texts are Str255 (Mac Roman); texts joined from pieces are cut at 255 bytes. A failed
// Assert, Terminate and a window that cannot be opened end the process: they never return.
#pragma once

#include "MacTypes.h"
#include "foundation/CoreFoundation.h"

// Returns when thePtr is not nil; otherwise a stop alert "Assertion Failure" with the text
// "Assertion failed in: " and failLocation, then the end of the process.
void Assert(const void* thePtr, ConstStr255Param failLocation);
void Assert(const void* thePtr, const char* failLocation);

// A stop alert with the two texts and a single OK button, then the end of the process.
[[noreturn]] void Terminate(ConstStr255Param headline, ConstStr255Param description);
[[noreturn]] void Terminate(const char* headline, const char* description);

// A caution alert with an OK button labelled okText and, when cancelText is not empty, a
// cancel button. Returns 1 for OK, 2 for cancel, 0 when no alert could be shown.
SInt16 StandardWarning(ConstStr255Param headline, ConstStr255Param description,
                       ConstStr255Param okText, ConstStr255Param cancelText);

// A caution alert "Internal Notification:" with the message and one button "ok"; then the
// caller goes on.
void Notify(ConstStr255Param theMessage);
void Notify(const char* theMessage);

// The window theWindow of the nib theNib (nil or empty: "veltrion") in the bundle with the
// identifier theIdentifier, as the nib describes it (not yet shown). A bundle or nib that
// cannot be found stops the process with a fatal alert; a window the nib lacks ends it
// without one, with the error code's low byte as exit status.
WindowRef OpenNibWindowFromCFBundle(const char* theIdentifier, const char* theNib,
                                    const char* theWindow);

// Decimal text of a number: a minus for negative values, no grouping, no padding.
void Num2Text(SInt32 theNum, Str255 theText);

// A new string object of the Mac Roman bytes of theString; the caller releases it.
CFStringRef MakeCFString(ConstStr255Param theString);
