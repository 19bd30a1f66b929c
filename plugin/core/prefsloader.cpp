#include "core/prefsloader.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/DataHandling.h"
#include "resources/MacMemory.h"
#include "resources/Resources.h"
#include "ui/commonprocs.h"

static_assert(offsetof(configsaverec, version) == 4);
static_assert(offsetof(configsaverec, startRel) == 8);
static_assert(offsetof(configsaverec, endRel) == 40);
static_assert(offsetof(configsaverec, colors) == 72);
static_assert(offsetof(configsaverec, sliders) == 108);
static_assert(offsetof(configsaverec, frameStartColor) == 120);
static_assert(offsetof(configsaverec, frameEndColor) == 126);
static_assert(offsetof(configsaverec, mediaType) == 132);
static_assert(offsetof(configsaverec, keepProps) == 134);
static_assert(offsetof(configsaverec, outside) == 135);
static_assert(offsetof(configsaverec, sync) == 136);
static_assert(offsetof(configsaverec, clipActive) == 137);
static_assert(offsetof(configsaverec, miscString) == 138);
static_assert(offsetof(configsaverec, reserved) == 394);

namespace {

// The record is little-endian whatever the processor; on a big-endian one every field turns.
template <typename T>
T Swapped(T value) {
  T out;
  auto* from = reinterpret_cast<const unsigned char*>(&value);
  auto* to = reinterpret_cast<unsigned char*>(&out);
  for (std::size_t i = 0; i < sizeof(T); ++i) to[i] = from[sizeof(T) - 1 - i];
  return out;
}

template <typename T>
T LittleEndian(T value) {
  if constexpr (std::endian::native == std::endian::little) return value;
  else return Swapped(value);
}

relRect LittleEndian(relRect r) {
  return relRect{LittleEndian(r.left), LittleEndian(r.right), LittleEndian(r.top), LittleEndian(r.bottom)};
}

RGBColor LittleEndian(RGBColor c) {
  return RGBColor{LittleEndian(c.red), LittleEndian(c.green), LittleEndian(c.blue)};
}

bool IsFinite(const relRect& r) {
  return std::isfinite(r.left) && std::isfinite(r.right) && std::isfinite(r.top) && std::isfinite(r.bottom);
}

// A handle that really holds a whole record; the size field inside is not enough to trust.
bool HoldsRecord(configSaveH theSaveConfig) {
  return theSaveConfig && *theSaveConfig &&
         GetHandleSize(reinterpret_cast<Handle>(theSaveConfig)) >= Size(sizeof(configsaverec));
}

void PrefsFileName(Str255 theName) {
  CopyCStringToPascal(cProductCode, theName);
  Str255 suffix;
  CopyCStringToPascal(cPrefName, suffix);
  PLstrcat(theName, suffix);
}

// Opens the preferences file and makes it current; -1 when there is none to open.
ResFileRefNum OpenPrefsFile() {
  FSSpec spec;
  if (MakePrefsFileSpec(&spec) != noErr) return -1;
  const ResFileRefNum ref = FSpOpenResFile(&spec, fsCurPerm);
  if (ref == -1 || ResError() != noErr) return -1;
  UseResFile(ref);
  return ResError() == noErr ? ref : ResFileRefNum(-1);
}

// Closes the file and gives the current file back to whoever had it. The result is the close's.
OSErr ClosePrefsFile(ResFileRefNum ref, ResFileRefNum before) {
  CloseResFile(ref);
  const OSErr err = ResError();
  if (before != 0 && before != ref) UseResFile(before);
  return err;
}

}  // namespace

OSErr MakePrefsFileSpec(FSSpec* theSpec) {
  SInt16 vRefNum = 0;
  SInt32 dirID = 0;
  OSErr err = FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &vRefNum, &dirID);
  if (err != noErr) return err;
  Str255 name;
  PrefsFileName(name);
  return FSMakeFSSpec(vRefNum, dirID, name, theSpec);
}

void PreparePrefsFile(void) {
  FSSpec spec;
  const OSErr err = MakePrefsFileSpec(&spec);
  if (err == fnfErr) {
    FSpCreateResFile(&spec, cPrefsCreator, cPrefsType, smSystemScript);
    return;
  }
  if (err != noErr) return;

  // A file that is there but is no resource file would make every later save fail, and the
  // user's settings would be lost at each start. Keep it aside and start a fresh one.
  const ResFileRefNum before = CurResFile();
  const ResFileRefNum ref = FSpOpenResFile(&spec, fsRdPerm);
  if (ref != -1) {
    ClosePrefsFile(ref, before);
    return;
  }
  if (ResError() != mapReadErr && ResError() != eofErr) return;  // unreadable, not damaged
  Str255 asideName;
  PrefsFileName(asideName);
  Str255 suffix;
  CopyCStringToPascal(".damaged", suffix);
  PLstrcat(asideName, suffix);
  FSSpec aside;
  if (FSMakeFSSpec(spec.vRefNum, spec.parID, asideName, &aside) == noErr) FSpDelete(&aside);
  if (FSpRename(&spec, asideName) != noErr) return;
  FSpCreateResFile(&spec, cPrefsCreator, cPrefsType, smSystemScript);
}

Boolean Config2Save(pluginDataPtr theConfig, configSaveH theSaveConfig) {
  if (!theConfig || !HoldsRecord(theSaveConfig)) return false;
  configsaverec& rec = **theSaveConfig;
  rec.sizeInBytes = LittleEndian(UInt32(sizeof(configsaverec)));
  rec.version = LittleEndian(cConfigSaveVersion);
  rec.startRel = LittleEndian(theConfig->startRel);
  rec.endRel = LittleEndian(theConfig->endRel);
  for (int i = 0; i < 6; ++i) {
    rec.colors[i] = LittleEndian(theConfig->colors[i]);
    rec.sliders[i] = LittleEndian(theConfig->sliders[i]);
  }
  rec.frameStartColor = LittleEndian(theConfig->frameStartColor);
  rec.frameEndColor = LittleEndian(theConfig->frameEndColor);
  rec.mediaType = LittleEndian(theConfig->mediaType);
  rec.keepProps = theConfig->keepProps;
  rec.sync = theConfig->sync;
  rec.clipActive = theConfig->clipActive;
  rec.outside = theConfig->outside;
  // The length byte and the characters; the rest of the field keeps the cleared block's zeros.
  Str255 text;
  CopyCStringToPascal(cConfigSaveText, text);
  std::memcpy(rec.miscString, text, std::size_t(text[0]) + 1);
  return true;
}

Boolean Save2Config(pluginDataPtr theConfig, configSaveH theSaveConfig) {
  if (!theConfig || !HoldsRecord(theSaveConfig)) return false;
  const configsaverec& rec = **theSaveConfig;
  if (LittleEndian(rec.sizeInBytes) != sizeof(configsaverec)) return false;
  if (LittleEndian(rec.version) != cConfigSaveVersion) return false;
  // No save writes NaN or infinity; such a record would reach the renderer's arithmetic.
  const relRect startRel = LittleEndian(rec.startRel);
  const relRect endRel = LittleEndian(rec.endRel);
  if (!IsFinite(startRel) || !IsFinite(endRel)) return false;

  theConfig->startRel = startRel;
  theConfig->endRel = endRel;
  for (int i = 0; i < 6; ++i) {
    theConfig->colors[i] = LittleEndian(rec.colors[i]);
    theConfig->sliders[i] = LittleEndian(rec.sliders[i]);
  }
  theConfig->frameStartColor = LittleEndian(rec.frameStartColor);
  theConfig->frameEndColor = LittleEndian(rec.frameEndColor);
  theConfig->mediaType = LittleEndian(rec.mediaType);
  theConfig->keepProps = rec.keepProps;
  theConfig->sync = rec.sync;
  theConfig->clipActive = rec.clipActive;
  theConfig->outside = rec.outside;
  return true;
}

Boolean SaveConfig(pluginDataPtr theConfig) {
  if (!theConfig) return false;
  const ResFileRefNum before = CurResFile();
  const ResFileRefNum ref = OpenPrefsFile();
  if (ref == -1) return false;

  // Every 'Pref' 1, however many a damaged or hand-made file holds. The removal is written
  // together with the new record below: writing it on its own would leave a file without any
  // record if the second write failed.
  while (Handle old = Get1Resource(cPrefsType, cPrefsResID)) {
    RemoveResource(old);
    if (ResError() != noErr) {
      ClosePrefsFile(ref, before);
      return false;
    }
    DisposeHandle(old);
  }
  if (ResError() != resNotFound) {  // one could not be loaded, so it cannot be replaced
    ClosePrefsFile(ref, before);
    return false;
  }

  configSaveH theSaveConfig = reinterpret_cast<configSaveH>(NewHandleClear(sizeof(configsaverec)));
  if (!theSaveConfig || !Config2Save(theConfig, theSaveConfig)) {
    if (theSaveConfig) DisposeHandle(reinterpret_cast<Handle>(theSaveConfig));
    ClosePrefsFile(ref, before);
    return false;
  }
  Str255 name;
  CopyCStringToPascal(cPrefsResName, name);
  AddResource(reinterpret_cast<Handle>(theSaveConfig), cPrefsType, cPrefsResID, name);
  if (ResError() != noErr) {
    DisposeHandle(reinterpret_cast<Handle>(theSaveConfig));
    ClosePrefsFile(ref, before);
    return false;
  }
  UpdateResFile(ref);
  const Boolean written = ResError() == noErr;
  ReleaseResource(reinterpret_cast<Handle>(theSaveConfig));
  // After a failed update the close tries the write once more; the file keeps the old record
  // if that fails too. Either way the result tells whether the record is stored.
  const OSErr closed = ClosePrefsFile(ref, before);
  return written || closed == noErr;
}

Boolean ReadConfig(pluginDataPtr theConfig) {
  if (!theConfig) return false;
  const ResFileRefNum before = CurResFile();
  const ResFileRefNum ref = OpenPrefsFile();
  if (ref == -1) return false;
  Handle stored = Get1Resource(cPrefsType, cPrefsResID);
  if (!stored) {
    ClosePrefsFile(ref, before);
    return false;
  }
  DetachResource(stored);
  ClosePrefsFile(ref, before);
  const Boolean applied = Save2Config(theConfig, reinterpret_cast<configSaveH>(stored));
  DisposeHandle(stored);
  return applied;
}

void InitPluginData(pluginDataPtr theConfig) {
  Assert(theConfig, "Nil theConfig on InitPluginData");
  ResetConfig(theConfig, true);
  ReadConfig(theConfig);  // on failure the defaults stand
  SaveConfig(theConfig);  // so a missing or rejected record is replaced by the defaults
}
