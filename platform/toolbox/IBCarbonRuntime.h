// Window descriptions from nib folders.
//
// A nib is a folder NAME.nib in a bundle's Resources with one Qt Designer file per window,
// WINDOW.ui. Controls carry their identifier as the dynamic properties "signature" (four
// characters) and "controlID" (a number), and their command as "command" (four characters);
// shorter texts are padded with blanks. A custom control names the identifier of its class as
// its widget class; custom controls take "value", "minimum" and "maximum" properties.
//
// Errors: fnfErr when the nib folder or the window's file is missing; errUnknownControl when
// the window names a custom class that is not registered; appIsDaemon when there is no display
// to show a window on; paramErr for nil arguments or a file that is not a window description.
#pragma once

#include "MacTypes.h"
#include "foundation/CoreFoundation.h"

typedef struct OpaqueIBNibRef* IBNibRef;

enum : OSStatus {
  appIsDaemon = -609,
};

OSStatus CreateNibReferenceWithCFBundle(CFBundleRef inBundle, CFStringRef inNibName,
                                        IBNibRef* outNibRef);
OSStatus CreateWindowFromNib(IBNibRef inNibRef, CFStringRef inName, WindowRef* outWindow);
void DisposeNibReference(IBNibRef inNibRef);
