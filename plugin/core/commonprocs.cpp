/*
 * Shows alerts, ends the process on fatal errors and loads windows from nib files. The C string
 * forms of Assert, Terminate and Notify convert their texts to Pascal strings and pass them to the
 * Pascal forms. A failed Assert ends in Terminate, while Notify goes through StandardWarning and
 * returns. OpenNibWindowFromCFBundle goes from identifier to bundle to nib to window, and reports
 * a missing bundle or nib through the same fatal path.
 */
#include "core/commonprocs.h"

#include <cstdlib>

#include "toolbox/Dialogs.h"
#include "toolbox/IBCarbonRuntime.h"
#include "toolbox/Processes.h"
#include "toolbox/TextUtils.h"

namespace {

// PLstrcat joins Pascal strings only, so the piece is converted first. text must already hold a
// valid length byte.
void AppendCString(Str255 text, const char* piece) {
  Str255 p;
  CopyCStringToPascal(piece, p);
  PLstrcat(text, p);
}

// The exit status of a window that cannot be made: the error code's low byte, never 0, so
// that the failure cannot pass for success.
int ExitStatusFor(OSStatus err) {
  // For example, -5600 is 0xFFFFEA20 and gives 0x20, or 32; -256 has a low byte of 0 and gives 1.
  int status = int(UInt32(err) & 0xFF);
  return status ? status : 1;
}

}  // namespace

void Assert(const void* thePtr, ConstStr255Param failLocation) {
  if (thePtr) return;
  Str255 text;
  CopyCStringToPascal("Assertion failed in: ", text);
  PLstrcat(text, failLocation);
  Str255 headline;
  CopyCStringToPascal("Assertion Failure", headline);
  Terminate(headline, text);
}

void Assert(const void* thePtr, const char* failLocation) {
  if (thePtr) return;
  Str255 where;
  CopyCStringToPascal(failLocation, where);
  Assert(thePtr, where);
}

// The alert is best effort: when it cannot be made, the process still ends through ExitToShell.
void Terminate(ConstStr255Param headline, ConstStr255Param description) {
  CFStringRef theDescription = MakeCFString(description);
  CFStringRef theHeadline = MakeCFString(headline);
  DialogRef theAlert = nil;
  if (CreateStandardAlert(kAlertStopAlert, theHeadline, theDescription, nil, &theAlert) == noErr &&
      theAlert) {
    DialogItemIndex itemHit = 0;
    RunStandardAlert(theAlert, nil, &itemHit);
  }
  CFRelease(theHeadline);
  CFRelease(theDescription);
  ExitToShell();
}

void Terminate(const char* headline, const char* description) {
  Str255 h;
  Str255 d;
  CopyCStringToPascal(headline, h);
  CopyCStringToPascal(description, d);
  Terminate(h, d);
}

SInt16 StandardWarning(ConstStr255Param headline, ConstStr255Param description,
                       ConstStr255Param okText, ConstStr255Param cancelText) {
  CFStringRef theOK = MakeCFString(okText);
  // Without a cancel text the reference stays nil, and the alert gets no cancel button.
  CFStringRef theCancel = cancelText && cancelText[0] ? MakeCFString(cancelText) : nil;
  AlertStdCFStringAlertParamRec param;
  param.version = kStdCFStringAlertVersionOne;
  param.movable = true;
  param.helpButton = false;
  param.defaultText = theOK;
  param.cancelText = theCancel;
  param.otherText = nil;
  param.defaultButton = kAlertStdAlertOKButton;
  param.cancelButton = kAlertStdAlertCancelButton;
  param.position = 0;
  param.flags = 0;

  CFStringRef theHeadline = MakeCFString(headline);
  CFStringRef theDescription = MakeCFString(description);
  DialogItemIndex itemHit = 0;
  DialogRef theAlert = nil;
  if (CreateStandardAlert(kAlertCautionAlert, theHeadline, theDescription, &param, &theAlert) ==
          noErr &&
      theAlert) {
    // A failed run is reported as 0, so that it cannot be taken for the user's answer.
    if (RunStandardAlert(theAlert, nil, &itemHit) != noErr) itemHit = 0;
  }
  CFRelease(theDescription);
  CFRelease(theHeadline);
  // CFRelease must not be given nil, and theCancel is nil for an alert with one button.
  if (theCancel) CFRelease(theCancel);
  CFRelease(theOK);
  return itemHit;
}

void Notify(ConstStr255Param theMessage) {
  Str255 headline;
  Str255 ok;
  Str255 none;
  CopyCStringToPascal("Internal Notification:", headline);
  CopyCStringToPascal("ok", ok);
  // A length byte of 0 is an empty Pascal string, which StandardWarning takes as no cancel button.
  none[0] = 0;
  (void)StandardWarning(headline, theMessage, ok, none);
}

void Notify(const char* theMessage) {
  Str255 message;
  CopyCStringToPascal(theMessage, message);
  Notify(message);
}

WindowRef OpenNibWindowFromCFBundle(const char* theIdentifier, const char* theNib,
                                    const char* theWindow) {
  Str255 message;
  CFStringRef bundleID =
      theIdentifier
          ? CFStringCreateWithCString(kCFAllocatorDefault, theIdentifier, kCFStringEncodingMacRoman)
          : nil;
  if (!bundleID) {
    CopyCStringToPascal("Cannot allocate CFSTR for ", message);
    AppendCString(message, theIdentifier);
    Assert(bundleID, message);
  }
  CFBundleRef theBundle = CFBundleGetBundleWithIdentifier(bundleID);
  CFRelease(bundleID);
  if (!theBundle) {
    CopyCStringToPascal("Cannot allocate bundle for ID = ", message);
    AppendCString(message, theIdentifier);
    Assert(theBundle, message);
  }
  // The lookup does not hand over ownership, so the bundle is retained while the nib is in use.
  // The nib failure path and the normal path each release it once.
  CFRetain(theBundle);

  const char* nibName = theNib && theNib[0] ? theNib : "veltrion";
  CFStringRef theNibName =
      CFStringCreateWithCString(kCFAllocatorDefault, nibName, kCFStringEncodingMacRoman);
  IBNibRef theNibRef = nil;
  OSStatus err = CreateNibReferenceWithCFBundle(theBundle, theNibName, &theNibRef);
  if (theNibName) CFRelease(theNibName);
  if (err != noErr) {
    CFRelease(theBundle);
    Str255 headline;
    Str255 number;
    CopyCStringToPascal("OpenNibWindow Failed", headline);
    // The pieces join into one sentence, with the identifier and nib name as "identifier/nib" in
    // quotes and the error number after the #.
    CopyCStringToPascal("Unable to CreateNibReferenceWithCFBundle for \"", message);
    AppendCString(message, theIdentifier);
    AppendCString(message, "/");
    AppendCString(message, nibName);
    AppendCString(message, "\" as it returned errcode #");
    Num2Text(err, number);
    PLstrcat(message, number);
    AppendCString(message, ".");
    Terminate(headline, message);
  }

  CFStringRef theWindowName = theWindow ? CFStringCreateWithCString(kCFAllocatorDefault, theWindow,
                                                                    kCFStringEncodingMacRoman)
                                        : nil;
  WindowRef window = nil;
  err = CreateWindowFromNib(theNibRef, theWindowName, &window);
  if (theWindowName) CFRelease(theWindowName);
  // The window does not depend on the nib reference once it is made. Releasing everything before
  // err is checked serves success and failure alike.
  DisposeNibReference(theNibRef);
  CFRelease(theBundle);
  if (err != noErr) std::exit(ExitStatusFor(err));
  return window;
}

void Num2Text(SInt32 theNum, Str255 theText) { NumToString(theNum, theText); }

CFStringRef MakeCFString(ConstStr255Param theString) {
  return CFStringCreateWithPascalString(kCFAllocatorDefault, theString, kCFStringEncodingMacRoman);
}
