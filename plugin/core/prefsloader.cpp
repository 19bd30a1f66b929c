#include "core/prefsloader.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/DataHandling.h"
#include "core/commonprocs.h"
#include "resources/MacMemory.h"
#include "resources/Resources.h"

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
  if constexpr (std::endian::native == std::endian::little)
    return value;
  else
    return Swapped(value);
}

relRect LittleEndian(relRect r) {
  return relRect{LittleEndian(r.left), LittleEndian(r.right), LittleEndian(r.top),
                 LittleEndian(r.bottom)};
}

RGBColor LittleEndian(RGBColor c) {
  return RGBColor{LittleEndian(c.red), LittleEndian(c.green), LittleEndian(c.blue)};
}

bool IsFinite(const relRect& r) {
  return std::isfinite(r.left) && std::isfinite(r.right) && std::isfinite(r.top) &&
         std::isfinite(r.bottom);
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

OSErr PrefsFileSpec(FSSpec* theSpec, Boolean createFolder) {
  SInt16 vRefNum = 0;
  SInt32 dirID = 0;
  OSErr err = FindFolder(kOnSystemDisk, kPreferencesFolderType, createFolder, &vRefNum, &dirID);
  if (err != noErr) return err;
  Str255 name;
  PrefsFileName(name);
  return FSMakeFSSpec(vRefNum, dirID, name, theSpec);
}

// Opens the preferences file and makes it current; -1 when there is none to open, with the
// reason in *theError. Writing makes the Preferences folder when it is missing; while the file
// is open for writing no other program writes it.
ResFileRefNum OpenPrefsFile(SInt8 permission, OSErr* theError) {
  FSSpec spec;
  *theError = PrefsFileSpec(&spec, permission == fsRdPerm ? kDontCreateFolder : kCreateFolder);
  if (*theError != noErr) return -1;
  const ResFileRefNum ref = FSpOpenResFile(&spec, permission);
  *theError = ResError();
  if (ref == -1 || *theError != noErr) {
    if (*theError == noErr) *theError = ioErr;
    return -1;
  }
  UseResFile(ref);
  *theError = ResError();
  return *theError == noErr ? ref : ResFileRefNum(-1);
}

// Closes the file and gives the current file back to whoever had it. The result is the close's.
OSErr ClosePrefsFile(ResFileRefNum ref, ResFileRefNum before) {
  CloseResFile(ref);
  const OSErr err = ResError();
  if (before != 0 && before != ref) UseResFile(before);
  return err;
}

// The stored record of the current file into theConfig, when there is one and it is valid.
Boolean ReadPrefsRecord(pluginDataPtr theConfig) {
  Handle stored = Get1Resource(cPrefsType, cPrefsResID);
  if (!stored) return false;
  // Detached, the handle is the caller's and survives closing the file.
  DetachResource(stored);
  const Boolean applied = Save2Config(theConfig, reinterpret_cast<configSaveH>(stored));
  DisposeHandle(stored);
  return applied;
}

// Puts a record made from theConfig in place of every 'Pref' 1 of the current file, in memory;
// the new resource's handle in *theRecord. The file's next update or its closing writes it.
OSErr PutPrefsRecord(pluginDataPtr theConfig, Handle* theRecord) {
  // Every 'Pref' 1, however many a damaged or hand-made file holds. The removal is written
  // together with the new record: writing it on its own would leave a file without any record
  // if the second write failed.
  while (Handle old = Get1Resource(cPrefsType, cPrefsResID)) {
    // No save of ours protects the record; a protected one (made by hand or by another
    // program) would refuse every later save, so it is replaced all the same.
    const ResAttributes attrs = GetResAttrs(old);
    if (attrs & resProtected) SetResAttrs(old, ResAttributes(attrs & ~resProtected));
    RemoveResource(old);
    if (ResError() != noErr) return ResError();
    DisposeHandle(old);
  }
  if (ResError() != resNotFound) return ResError();  // one could not be loaded

  configSaveH theSaveConfig = reinterpret_cast<configSaveH>(NewHandleClear(sizeof(configsaverec)));
  if (!theSaveConfig || !Config2Save(theConfig, theSaveConfig)) {
    if (theSaveConfig) DisposeHandle(reinterpret_cast<Handle>(theSaveConfig));
    return memFullErr;
  }
  Str255 name;
  CopyCStringToPascal(cPrefsResName, name);
  AddResource(reinterpret_cast<Handle>(theSaveConfig), cPrefsType, cPrefsResID, name);
  if (const OSErr err = ResError(); err != noErr) {
    DisposeHandle(reinterpret_cast<Handle>(theSaveConfig));
    return err;
  }
  *theRecord = reinterpret_cast<Handle>(theSaveConfig);
  return noErr;
}

// A file that is there but is no resource file would make every later save fail, and the
// user's settings would be lost at each start. It is kept aside and a fresh one started.
void ReplaceDamagedPrefsFile(const FSSpec& spec) {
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

}  // namespace

void PrefsFilePath(char* thePath, UInt32 theSize) {
  if (!thePath || theSize == 0) return;
  char folder[1024];
  if (FSFindFolderPath(kOnSystemDisk, kPreferencesFolderType, folder, sizeof folder) != noErr)
    std::snprintf(folder, sizeof folder, "%s", "the Preferences folder");
  std::snprintf(thePath, theSize, "%s/%s%s", folder, cProductCode, cPrefName);
}

void PrefsErrorText(OSErr theError, Str255 theText) {
  const char* words = nullptr;
  switch (theError) {
    case dupFNErr: words = "a file is in the place of its folder"; break;
    case dirNFErr: words = "its folder is missing"; break;
    case fnfErr: words = "the file or its folder does not exist"; break;
    case permErr:
    case wrPermErr: words = "permission is denied"; break;
    case wPrErr:
    case vLckdErr: words = "the disk is read-only"; break;
    case dskFulErr: words = "the disk is full"; break;
    case mapReadErr:
    case eofErr: words = "the file is damaged"; break;
    case rmvResFailed: words = "its old settings could not be removed"; break;
    case opWrErr: words = "another program is writing it"; break;
    case memFullErr: words = "there is not enough memory"; break;
    case tmfoErr: words = "too many files are open"; break;
    case ioErr: words = "the disk reported an error"; break;
    default: break;
  }
  if (words) {
    CopyCStringToPascal(words, theText);
    return;
  }
  Str255 number;
  CopyCStringToPascal("error ", theText);
  Num2Text(theError, number);
  PLstrcat(theText, number);
}

void PreparePrefsFile(void) {
  FSSpec spec;
  // The first write of this system: the Preferences folder is made when it is missing.
  const OSErr err = PrefsFileSpec(&spec, kCreateFolder);
  if (err == fnfErr) {
    FSpCreateResFile(&spec, cPrefsCreator, cPrefsType, smSystemScript);
    return;
  }
  if (err != noErr) return;
  // Held while it is looked at and put aside: of several starts at once, one finds it damaged
  // and the others find the fresh file that one made.
  SInt16 held = 0;
  const Boolean isHeld = FSpOpenDF(&spec, fsRdWrPerm, &held) == noErr;
  ReplaceDamagedPrefsFile(spec);
  if (isHeld) FSClose(held);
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

Boolean SaveConfig(pluginDataPtr theConfig) { return StoreConfig(theConfig) == noErr; }

OSErr StoreConfig(pluginDataPtr theConfig) {
  if (!theConfig) return paramErr;
  const ResFileRefNum before = CurResFile();
  OSErr err = noErr;
  // Write access or nothing, so that a failure says why it could not be had.
  const ResFileRefNum ref = OpenPrefsFile(fsRdWrPerm, &err);
  if (ref == -1) return err;
  Handle theRecord = nil;
  if (const OSErr put = PutPrefsRecord(theConfig, &theRecord); put != noErr) {
    ClosePrefsFile(ref, before);
    return put;
  }
  // A record equal to the stored one leaves the file untouched.
  UpdateResFile(ref);
  const OSErr written = ResError();
  ReleaseResource(theRecord);
  // After a failed update the close tries the write once more; the file keeps the old record
  // if that fails too. Either way the result tells whether the record is stored.
  const OSErr closed = ClosePrefsFile(ref, before);
  return written == noErr ? written : closed;
}

Boolean ReadConfig(pluginDataPtr theConfig) {
  if (!theConfig) return false;
  const ResFileRefNum before = CurResFile();
  OSErr err = noErr;
  const ResFileRefNum ref = OpenPrefsFile(fsRdPerm, &err);
  if (ref == -1) return false;
  const Boolean applied = ReadPrefsRecord(theConfig);
  ClosePrefsFile(ref, before);
  return applied;
}

void InitPluginData(pluginDataPtr theConfig) {
  Assert(theConfig, "Nil theConfig on InitPluginData");
  ResetConfig(theConfig, true);
  // Read and written back in one opening of the file, during which no other program writes
  // it: a save made at the same moment (OK in another window) comes before the reading or after
  // the writing, never between them to be overwritten with the settings read. A record that is
  // already the one written back leaves the file untouched.
  const ResFileRefNum before = CurResFile();
  OSErr err = noErr;
  // Read-only when it cannot be written (or another program keeps it): then only read.
  const ResFileRefNum ref = OpenPrefsFile(fsCurPerm, &err);
  if (ref == -1) return;       // no file: the defaults stand
  ReadPrefsRecord(theConfig);  // on failure the defaults stand
  // So a missing or rejected record is replaced by the defaults; closing writes it.
  Handle theRecord = nil;
  PutPrefsRecord(theConfig, &theRecord);
  ClosePrefsFile(ref, before);
}
