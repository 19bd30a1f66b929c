// The saved configuration: one configsaverec, stored as resource 'Pref' 1 "Config Settings" in
// the resource file "kelvo-Prefs" of the Preferences folder.
//
// Storage routines return whether they worked and report nothing; no caller acts on the result,
// so a failure leaves the defaults or the previous file content. A record that fails a check
// is never partly applied.
#pragma once

#include "MacTypes.h"
#include "core/PluginDefines.h"
#include "resources/Files.h"

inline constexpr const char* cPrefName = "-Prefs";  // after cProductCode: "kelvo-Prefs"
inline constexpr OSType cPrefsType = FOUR_CHAR_CODE("Pref");
inline constexpr OSType cPrefsCreator = FOUR_CHAR_CODE("brlk");
inline constexpr UInt32 cConfigSaveVersion = 3;
inline constexpr SInt16 cPrefsResID = 1;
inline constexpr const char* cPrefsResName = "Config Settings";
inline constexpr const char* cConfigSaveText = "Config save for brellik iMovie plug-in";

// The stored form, 396 bytes, every multi-byte field little-endian on every processor. Doubles
// sit 4-aligned (as the format was laid out on i386), so the record is packed to 4.
#pragma pack(push, 4)
struct configsaverec {
  UInt32 sizeInBytes;  // 396
  UInt32 version;      // cConfigSaveVersion
  relRect startRel;
  relRect endRel;
  RGBColor colors[6];  // before sliders, unlike pluginDataRec
  SInt16 sliders[6];
  RGBColor frameStartColor;
  RGBColor frameEndColor;
  SInt16 mediaType;
  Boolean keepProps;  // the Booleans in this order, unlike pluginDataRec
  Boolean outside;
  Boolean sync;
  Boolean clipActive;
  Str255 miscString;  // written as cConfigSaveText, zero-padded; never read
  UInt8 reserved[2];  // zero
};
#pragma pack(pop)
typedef configsaverec* configSavePtr;
typedef configSavePtr* configSaveH;

static_assert(sizeof(configsaverec) == 396);

// The configuration into the record. False, doing nothing, for a nil argument or a block too
// small for a record.
Boolean Config2Save(pluginDataPtr theConfig, configSaveH theSaveConfig);
// The record into the configuration when it is valid: size 396, version 3, the block that big,
// every double finite. False, changing nothing, otherwise. Never touches the image references.
Boolean Save2Config(pluginDataPtr theConfig, configSaveH theSaveConfig);
// Replaces the stored record with one made from theConfig. Never creates the file (it makes a
// missing Preferences folder, so that the reason a save fails is the folder's). A 'Pref' 1
// marked protected, which no save of ours makes, is replaced all the same. The file is held
// for the save: a save or start in another process waits for it, and it for them.
Boolean SaveConfig(pluginDataPtr theConfig);
// SaveConfig with the reason it failed: noErr when the record is stored.
OSErr StoreConfig(pluginDataPtr theConfig);
// Loads the stored record into theConfig.
Boolean ReadConfig(pluginDataPtr theConfig);
// Defaults, then the stored record over them, then the result written back, all while the
// file is held: a save in another process lands before or after, never in between. A record
// that is already the result is not written.
void InitPluginData(pluginDataPtr theConfig);

// Where the preferences file is or would be, as a path for messages, cut to theSize.
void PrefsFilePath(char* thePath, UInt32 theSize);
// Why a storage call failed, in words for the user ("the disk is full").
void PrefsErrorText(OSErr theError, Str255 theText);
// Makes sure the preferences file exists and opens as a resource file: a missing one is
// created, and with it the Preferences folder when that is missing; one that is not a resource file (damaged, truncated, foreign) is renamed aside to
// "kelvo-Prefs.damaged", replacing an older one, and a fresh one takes its place. Any failure
// is ignored.
void PreparePrefsFile(void);
