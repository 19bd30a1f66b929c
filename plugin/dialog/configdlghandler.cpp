#include "dialog/configdlghandler.h"

#include <cstdio>
#include <cstring>

#include "core/DataHandling.h"
#include "core/commonprocs.h"
#include "core/prefsloader.h"
#include "core/relrects.h"
#include "dialog/Globals.h"
#include "dialog/sliderHandlers.h"
#include "foundation/CoreFoundation.h"
#include "render/commonprocs.h"
#include "render/lineEffect.h"
#include "toolbox/Controls.h"
#include "toolbox/Dialogs.h"
#include "toolbox/LaunchServices.h"
#include "toolbox/MacWindows.h"
#include "ui/aboutwindow.h"
#include "ui/carbonmacros.h"

namespace {

WindowRef lgTheWindow = nil;
SInt16 lgItemHit = -1;

constexpr OSType kColorSig = FOUR_CHAR_CODE("Colr");
constexpr OSType kColorLegendSig = FOUR_CHAR_CODE("CLgd");
constexpr OSType kSliderSig = FOUR_CHAR_CODE("Sldr");

const char* const kMissingColor[6] = {
    "Cannot allocate color1 in SetupDialog", "Cannot allocate color2 in SetupDialog",
    "Cannot allocate color3 in SetupDialog", "Cannot allocate color4 in SetupDialog",
    "Cannot allocate color5 in SetupDialog", "Cannot allocate color6 in SetupDialog",
};

bool IsCommand(ConstStr255Param theText, const char* theCommand) {
  return theText[0] == 4 && std::memcmp(theText + 1, theCommand, 4) == 0;
}

Boolean IsOn(WindowRef theWindow, OSType theSig) {
  return SimpleGetControlValueByID(theWindow, theSig, 1) == 1;
}

// One frame further ("Adva", +1) or back ("Revi", -1), within 0 to maxFrameIndex.
void StepFrame(WindowRef theWindow, SInt32 theStep) {
  ControlRef theSlider = gConfigWorkSpace.clipSlider;
  SInt32 v = GetControl32BitValue(theSlider);
  if (theStep > 0 ? v >= gConfigWorkSpace.maxFrameIndex : v <= 0) return;
  v += theStep;
  SetControl32BitValue(theSlider, v);
  gConfigWorkSpace.currFrameIndex = v;
  AccessRenderAndBlit(v);
  SetClipLegend(theWindow, v);
}

// A caution alert with one OK button. The texts are UTF-8, as file names are, and are not cut
// at 255 bytes: a path must be shown whole.
void TellUser(const char* theHeadline, const char* theText) {
  auto text = [](const char* theBytes) {
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, theBytes, kCFStringEncodingUTF8);
    return s ? s
             : CFStringCreateWithCString(kCFAllocatorDefault, theBytes, kCFStringEncodingMacRoman);
  };
  CFStringRef headline = text(theHeadline);
  CFStringRef description = text(theText);
  AlertStdCFStringAlertParamRec param;
  GetStandardAlertDefaultParams(&param, kStdCFStringAlertVersionOne);
  param.movable = true;
  DialogRef theAlert = nil;
  if (CreateStandardAlert(kAlertCautionAlert, headline, description, &param, &theAlert) == noErr &&
      theAlert)
    RunStandardAlert(theAlert, nil, nil);
  CFRelease(description);
  CFRelease(headline);
}

// OK keeps the edits whether or not they are stored, but the user must know when they are not.
// The file is made sure of first, as at initialisation: it may have gone (or been damaged)
// while the dialog was open.
void SaveOrTell(pluginDataPtr theConfig) {
  PreparePrefsFile();
  const OSErr err = StoreConfig(theConfig);
  if (err == noErr) return;
  char path[1024];
  PrefsFilePath(path, sizeof path);
  Str255 reason;
  PrefsErrorText(err, reason);
  char text[1400];
  std::snprintf(text, sizeof text,
                "They could not be written to %s: %.*s. They apply until the program ends, but the "
                "next start will not have them.",
                path, int(reason[0]), reinterpret_cast<const char*>(reason + 1));
  TellUser("Your settings could not be saved.", text);
}

// The user's guide in the bundle, opened in the user's viewer for it.
void OpenManual(void) {
  CFBundleRef theBundle = CFBundleGetBundleWithIdentifier(CFSTR(cMyBundleID));
  if (theBundle == nil) {
    // Without the bundle there is nowhere to look the manual up.
    Notify("Cannot Locate Bundle. Proceed with caution. Crash imminent");
    return;
  }
  CFURLRef theURL = CFBundleCopyResourceURL(theBundle, CFSTR("manual"), CFSTR("pdf"), nil);
  if (theURL == nil) {
    Notify("Cannot locate manual in bundle");
    return;
  }
  FSRef theRef;
  if (CFURLGetFSRef(theURL, &theRef)) {
    const OSStatus status = LSOpenFSRef(&theRef, nil);
    // A number tells a user nothing; where the guide is lets them open it themselves.
    char text[sizeof theRef.path + 200];
    if (status == kLSApplicationNotFoundErr) {
      std::snprintf(text, sizeof text,
                    "The manual is at %s. Install a PDF viewer, or open the file with a program "
                    "of your choice.",
                    theRef.path);
      TellUser("No program to open PDF files was found.", text);
    } else if (status != noErr) {
      std::snprintf(text, sizeof text, "The manual is at %s (error %ld).", theRef.path,
                    long(status));
      TellUser("The manual could not be opened.", text);
    }
  }
  CFRelease(theURL);
}

// The dialog's commands, each with what it does. The first that matches runs; a command that
// is not here passes on to the window's other handlers.
using CommandAction = OSStatus (*)(WindowRef theWindow, pluginDataPtr theConfig);
struct DialogCommand {
  const char* command;
  CommandAction action;
};

OSStatus EndWith(WindowRef theWindow, SInt16 theItemHit) {
  lgItemHit = theItemHit;
  QuitAppModalLoopForWindow(theWindow);
  return noErr;
}

OSStatus DoOK(WindowRef theWindow, pluginDataPtr) { return EndWith(theWindow, 1); }

OSStatus DoCancel(WindowRef theWindow, pluginDataPtr) { return EndWith(theWindow, 2); }

OSStatus DoInfo(WindowRef, pluginDataPtr) {
  ShowAbout();
  return noErr;
}

// "Col1" to "Col6": colour box n has a new colour.
template <SInt16 n>
OSStatus DoColor(WindowRef theWindow, pluginDataPtr theConfig) {
  theConfig->colors[n - 1] = LongInt2RGBColor(SimpleGetControlValueByID(theWindow, kColorSig, n));
  RerenderAndBlit();
  return noErr;
}

OSStatus DoAdvance(WindowRef theWindow, pluginDataPtr) {
  StepFrame(theWindow, +1);
  return noErr;
}

OSStatus DoReverse(WindowRef theWindow, pluginDataPtr) {
  StepFrame(theWindow, -1);
  return noErr;
}

OSStatus DoReset(WindowRef, pluginDataPtr theConfig) {
  ResetConfig(theConfig, false);
  Config2Dlg(theConfig);
  RenderLineArt(theConfig);
  RerenderAndBlit();
  // Also for the handlers after this one.
  return eventNotHandledErr;
}

// A new frame format reopens the dialog in the window of that format.
OSStatus DoMedia(WindowRef theWindow, pluginDataPtr theConfig) {
  const SInt16 prevType = theConfig->mediaType;
  theConfig->mediaType = SInt16(SimpleGetControlValueByID(theWindow, FOUR_CHAR_CODE("Medi"), 1));
  if (theConfig->mediaType != prevType) EndWith(theWindow, 0);
  return noErr;
}

OSStatus DoSelectAll(WindowRef, pluginDataPtr) {
  relRect whole;
  InitRelRect(whole);
  PutCurrentRel(whole);
  RerenderAndBlit();
  return noErr;
}

OSStatus DoHelp(WindowRef, pluginDataPtr) {
  OpenManual();
  return noErr;
}

// Switching Sync on makes slider 2 follow slider 1 at once; switching it off changes nothing else.
OSStatus DoSync(WindowRef theWindow, pluginDataPtr theConfig) {
  theConfig->sync = IsOn(theWindow, FOUR_CHAR_CODE("Sync"));
  if (theConfig->sync) {
    const SInt32 v = GetControl32BitValue(gConfigWorkSpace.sliders[0]);
    SetControl32BitValue(gConfigWorkSpace.sliders[1], v);
    theConfig->sliders[1] = SInt16(v);
    SetSliderLegend(theWindow, 2, v);
    RerenderAndBlit();
  }
  return noErr;
}

OSStatus DoActive(WindowRef theWindow, pluginDataPtr theConfig) {
  theConfig->clipActive = IsOn(theWindow, FOUR_CHAR_CODE("Acti"));
  RerenderAndBlit();
  return noErr;
}

OSStatus DoOutside(WindowRef theWindow, pluginDataPtr theConfig) {
  theConfig->outside = IsOn(theWindow, FOUR_CHAR_CODE("Outs"));
  RerenderAndBlit();
  return noErr;
}

constexpr DialogCommand kDialogCommands[] = {
    {"ok  ", DoOK},       {"not!", DoCancel},    {"Info", DoInfo},     {"Col1", DoColor<1>},
    {"Col2", DoColor<2>}, {"Col3", DoColor<3>},  {"Col4", DoColor<4>}, {"Col5", DoColor<5>},
    {"Col6", DoColor<6>}, {"Adva", DoAdvance},   {"Revi", DoReverse},  {"Rset", DoReset},
    {"Medi", DoMedia},    {"Sall", DoSelectAll}, {"Help", DoHelp},     {"Sync", DoSync},
    {"Acti", DoActive},   {"Outs", DoOutside},
};

}  // namespace

const char* ConfigWindowName(SInt16 theMediaType) {
  switch (theMediaType) {
    case 2: return "configPAL";
    case 3: return "configHD";
    default: return "configNTSC";
  }
}

SInt16 GetLastItemHit(void) { return lgItemHit; }

void DoConfig(pluginDataPtr theConfig) {
  Assert(theConfig, "Nil theConfig on DoConfig");
  const pluginDataRec theBackup = *theConfig;
  const EventTypeSpec commandEvent = {kEventClassCommand, kEventCommandProcess};
  do {
    lgItemHit = -1;
    lgTheWindow = OpenNibWindowFromCFBundle(cMyBundleID, cMyPluginName,
                                            ConfigWindowName(theConfig->mediaType));
    InstallWindowEventHandler(lgTheWindow, NewEventHandlerUPP(TheDialogHandler), 1, &commandEvent,
                              lgTheWindow, nil);
    SetupDialog(lgTheWindow, theConfig);
    ShowWindow(lgTheWindow);
    SetPort(GetWindowPort(lgTheWindow));
    BringToFront(lgTheWindow);
    // A loop that cannot run would reopen the window for ever: end it as Cancel.
    if (RunAppModalLoopForWindow(lgTheWindow) != noErr) lgItemHit = 2;
    DisposeWindow(lgTheWindow);
    lgTheWindow = nil;
  } while (lgItemHit != 1 && lgItemHit != 2);

  if (lgItemHit == 1) {
    SaveOrTell(theConfig);
  } else {
    // The cached rendering may have been replaced (and the old one released) while the
    // dialog ran; the record keeps the one it owns now.
    CGImageRef owned = theConfig->theRendered;
    *theConfig = theBackup;
    theConfig->theRendered = owned;
  }
}

void SetupDialog(WindowPtr theWindow, pluginDataPtr theConfig) {
  Assert(theWindow, "Nil Window in SetupDialog");
  Assert(theConfig, "Nil theConfig in SetupDialog");
  gConfigWorkSpace.theWindow = theWindow;
  gConfigWorkSpace.theFrameCtrl = SimpleGetControlByID(theWindow, FOUR_CHAR_CODE("Clip"), 1);
  Assert(gConfigWorkSpace.theFrameCtrl, "Cannot acces Clip 1 CTRL");
  SetupColors(theWindow, theConfig);
  SetupSliders(theWindow);
  SimpleHideControl(theWindow, FOUR_CHAR_CODE("Rect"), 1);
  SimpleHideControl(theWindow, FOUR_CHAR_CODE("Rect"), 2);
  SimpleSetControlValueByID(theWindow, FOUR_CHAR_CODE("Medi"), 1, theConfig->mediaType);
  Config2Dlg(theConfig);
  RenderLineArt(theConfig);
  RerenderAndBlit();
}

void SetupColors(WindowPtr theWindow, pluginDataPtr theConfig) {
  for (SInt16 n = 1; n <= 6; ++n) {
    ControlRef theControl = SimpleGetControlByID(theWindow, kColorSig, n);
    Assert(theControl, kMissingColor[n - 1]);
    SetControl32BitMinimum(theControl, 0);
    SetControl32BitMaximum(theControl, 16777215);
    SetControl32BitValue(theControl, RGBColor2LongInt(theConfig->colors[n - 1]));
    if (cUsesColor[n - 1]) {
      SimpleShowControl(theWindow, kColorSig, n);
      SimpleShowControl(theWindow, kColorLegendSig, n);
    } else {
      SimpleHideControl(theWindow, kColorSig, n);
      SimpleHideControl(theWindow, kColorLegendSig, n);
    }
    gConfigWorkSpace.colors[n - 1] = theControl;
  }
}

void Config2Dlg(pluginDataPtr theConfig) {
  Assert(theConfig, "Nil theConfig in Config2Dlg");
  WindowRef theWindow = gConfigWorkSpace.theWindow;
  for (SInt16 n = 1; n <= 6; ++n)
    SimpleSetControlValueByID(theWindow, kColorSig, n, RGBColor2LongInt(theConfig->colors[n - 1]));
  for (SInt16 n = 1; n <= 6; ++n) {
    SimpleSetControlValueByID(theWindow, kSliderSig, n, theConfig->sliders[n - 1]);
    SetSliderLegend(theWindow, n, theConfig->sliders[n - 1]);
  }
  SimpleSetControlValueByID(theWindow, FOUR_CHAR_CODE("Sync"), 1, theConfig->sync ? 1 : 0);
  SimpleSetControlValueByID(theWindow, FOUR_CHAR_CODE("Outs"), 1, theConfig->outside ? 1 : 0);
  SimpleSetControlValueByID(theWindow, FOUR_CHAR_CODE("Acti"), 1, theConfig->clipActive ? 1 : 0);
  RerenderAndBlit();
}

OSStatus TheDialogHandler(EventHandlerCallRef, EventRef theEvent, void* userData) {
  WindowRef theWindow = static_cast<WindowRef>(userData);
  pluginDataPtr theConfig = gConfigWorkSpace.theConfig;
  Assert(theConfig, "Nil theConfig in TheDialogHandler");

  HICommand command{};
  GetEventParameter(theEvent, kEventParamDirectObject, typeHICommand, nil, sizeof command, nil,
                    &command);
  Str255 s;
  CommandID2Str(command.commandID, s);
  lgItemHit = -1;

  for (const DialogCommand& entry : kDialogCommands)
    if (IsCommand(s, entry.command)) return entry.action(theWindow, theConfig);
  return eventNotHandledErr;
}
