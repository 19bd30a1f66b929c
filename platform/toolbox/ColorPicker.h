// The colour picker: a modal colour dialog.
//
// NPickColor starts from info->theColor's RGB components and, when the user accepts a colour,
// stores it there (16 bits a channel) and sets newColorChosen; cancelling leaves the record
// as it was with newColorChosen false. Both answer noErr. Without a display it answers noErr
// at once with no colour chosen. Profiles, placement, the event and colour-changed routines
// and the edit-menu information are accepted and not used.
#pragma once

#include "MacTypes.h"

typedef struct OpaqueCMProfileRef* CMProfileRef;
typedef CMProfileRef* CMProfileHandle;
typedef struct OpaqueUserEventUPP* UserEventUPP;
typedef struct OpaqueNColorChangedUPP* NColorChangedUPP;
typedef SInt16 DialogPlacementSpec;
typedef long URefCon;

struct CMRGBColor {
  UInt16 red;
  UInt16 green;
  UInt16 blue;
};

union CMColor {
  CMRGBColor rgb;
  UInt16 components[4];
};

struct NPMColor {
  CMProfileHandle profile;
  CMColor color;
};

struct PickerMenuItemInfo {
  SInt16 editMenuID;
  SInt16 cutItem;
  SInt16 copyItem;
  SInt16 pasteItem;
  SInt16 clearItem;
  SInt16 undoItem;
};

struct NColorPickerInfo {
  NPMColor theColor;
  CMProfileRef dstProfile;
  UInt32 flags;
  DialogPlacementSpec placeWhere;
  Point dialogOrigin;
  OSType pickerType;
  UserEventUPP eventProc;
  NColorChangedUPP colorProc;
  URefCon colorProcData;
  Str255 prompt;
  PickerMenuItemInfo mInfo;
  Boolean newColorChosen;
  UInt8 reserved;
};

enum : UInt32 {
  kColorPickerDialogIsMoveable = 1,
  kColorPickerDialogIsModal = 2,
  kColorPickerCanModifyPalette = 4,
  kColorPickerCanAnimatePalette = 8,
  kColorPickerAppIsColorSyncAware = 16,
  kColorPickerInSystemDialog = 32,
  kColorPickerInApplicationDialog = 64,
  kColorPickerInPickerDialog = 128,
  kColorPickerDetachedFromChoices = 256,
  kColorPickerCallColorProcLive = 512,
};

enum : DialogPlacementSpec {
  kAtSpecifiedOrigin = 0,
  kDeepestColorScreen = 1,
  kCenterOnMainScreen = 2,
};

OSErr NPickColor(NColorPickerInfo* theColorInfo);
