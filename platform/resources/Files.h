// File Manager and Folder Manager: folders by type, FSSpec file references, renaming, deleting.
//
// A folder is named by a volume reference and a directory ID, as on the Mac. Here there is one
// volume, the system disk (kOnSystemDisk); directory IDs are handed out per process by
// FindFolder and stay valid while the process runs.
//
// The Preferences folder ('pref') is $XDG_CONFIG_HOME when that is an absolute path, else
// $HOME/.config. On the Mac it always exists; here it may not yet, so kCreateFolder makes it
// when it is missing, mode 0700 as the base-directory convention asks, with the folders above
// it that are missing too (but never a missing $HOME). kDontCreateFolder leaves it missing.
//
// File names are Pascal strings of up to 63 bytes. Only ASCII names are taken (other bytes, '/',
// empty names, "." and ".." give bdNamErr), so a name means the same on every file system.
// File type and creator live in the extended attribute user.com.apple.FinderInfo (type, then
// creator, in the first 8 of its 32 bytes) where the file system takes extended attributes.
#pragma once

#include "MacTypes.h"

enum : SInt16 {
  kOnSystemDisk = -32768,
};

enum : OSType {
  kPreferencesFolderType = FOUR_CHAR_CODE("pref"),
};

enum : Boolean {
  kDontCreateFolder = 0,
  kCreateFolder = 1,
};

enum : ScriptCode {
  smSystemScript = -1,
  smRoman = 0,
};

// Errors of the file calls beyond those in MacTypes.h.
enum : OSErr {
  mFulErr = -41,    // the file will not fit its format (a resource map too large)
  wrPermErr = -61,  // write to a file opened read-only
};

// Open permissions.
enum : SInt8 {
  fsCurPerm = 0,  // read and write when allowed, else read only
  fsRdPerm = 1,
  fsWrPerm = 2,
  fsRdWrPerm = 3,
  fsRdWrShPerm = 4,
};

struct FSSpec {
  SInt16 vRefNum;
  SInt32 parID;
  Str63 name;
};
typedef FSSpec* FSSpecPtr;

// The folder of a type on a volume. fnfErr when it does not exist (and is not to be, or cannot
// be, made) or the type is unknown here; when making it fails, the reason: dupFNErr for a file
// in its place, permErr, wPrErr (read-only disk), dskFulErr, ...
OSErr FindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder, SInt16* foundVRefNum,
                 SInt32* foundDirID);

// Not the Mac's: where the folder of a type is or would be, as a NUL-terminated path, whether
// it exists or not; for telling the user where something could not be stored. fnfErr when
// there is no place for it at all, bdNamErr when the path does not fit.
OSErr FSFindFolderPath(SInt16 vRefNum, OSType folderType, char* path, UInt32 maxPathSize);

// Fills spec for (vRefNum, dirID, fileName). noErr when the file exists; fnfErr when the folder
// exists but the file does not (spec is filled and can be used to create it); dirNFErr when the
// folder is unknown or gone; bdNamErr for a name this platform does not take.
OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec);

// Removes the file. fnfErr when it does not exist.
OSErr FSpDelete(const FSSpec* spec);

// Renames the file within its folder. dupFNErr when a file of the new name exists.
OSErr FSpRename(const FSSpec* spec, ConstStr255Param newName);

// Opens the file's data. With a write permission the file is the opener's until FSClose, as
// with the Resource Manager's writing: other writers of the file wait for it, and a writer
// that keeps it longer than a few seconds makes the open fail with opWrErr. Only the holding
// is provided here, no reading or writing through refNum.
OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, SInt16* refNum);
OSErr FSClose(SInt16 refNum);
