// Standard alerts.
//
// An alert has a headline (the emphasised main text), an informative text and up to four
// buttons with Carbon's numbers: 1 the OK (default text) button, 2 cancel, 3 other, 4 help.
// With no parameter record it has a single "OK" button. RunStandardAlert shows it modally,
// tells which button was pressed and disposes of it.
//
// Without a display (no application object, or a platform without a screen) the alert writes
// its headline and text to standard error and answers its default button at once.
#pragma once

#include "MacTypes.h"
#include "foundation/CoreFoundation.h"

typedef struct OpaqueDialogPtr* DialogRef;
typedef DialogRef DialogPtr;
typedef SInt16 AlertType;
typedef SInt16 DialogItemIndex;
typedef struct OpaqueModalFilterUPP* ModalFilterUPP;  // not called: pass nil

enum : AlertType {
  kAlertStopAlert = 0,
  kAlertNoteAlert = 1,
  kAlertCautionAlert = 2,
  kAlertPlainAlert = 3,
};

enum : SInt16 {
  kAlertStdAlertOKButton = 1,
  kAlertStdAlertCancelButton = 2,
  kAlertStdAlertOtherButton = 3,
  kAlertStdAlertHelpButton = 4,
};

enum : UInt32 {
  kStdCFStringAlertVersionOne = 1,
};

enum : UInt16 {
  kWindowDefaultPosition = 0,
};

// Button texts meaning "the standard text" ("OK", "Cancel", "Don't Save").
#define kAlertDefaultOKText ((CFStringRef)(long)-1)
#define kAlertDefaultCancelText ((CFStringRef)(long)-1)
#define kAlertDefaultOtherText ((CFStringRef)(long)-1)

// A nil text means no such button; the default (OK) button always exists and takes "OK" when
// its text is nil. defaultButton and cancelButton name the buttons that Return and Escape press.
struct AlertStdCFStringAlertParamRec {
  UInt32 version;
  Boolean movable;
  Boolean helpButton;
  CFStringRef defaultText;
  CFStringRef cancelText;
  CFStringRef otherText;
  SInt16 defaultButton;
  SInt16 cancelButton;
  UInt16 position;
  OptionBits flags;
};
typedef AlertStdCFStringAlertParamRec* AlertStdCFStringAlertParamPtr;

// The record of an alert with OK as default and no other button.
OSStatus GetStandardAlertDefaultParams(AlertStdCFStringAlertParamPtr param, UInt32 version);
// The texts are copied; the caller keeps its references. param may be nil.
OSStatus CreateStandardAlert(AlertType alertType, CFStringRef error, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec* param, DialogRef* outAlert);
OSStatus RunStandardAlert(DialogRef inAlert, ModalFilterUPP filterProc,
                          DialogItemIndex* outItemHit);
