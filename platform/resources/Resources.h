// Resource Manager: typed, numbered, optionally named resources in resource files.
//
// A resource file is a classic resource fork kept in an ordinary file (".rsrc"): a 16-byte
// header, the data area (each resource's bytes behind a 4-byte length) and the resource map
// (type list, reference lists, name list), all big-endian. Whatever a resource's bytes mean is
// up to its owner.
//
// Reading trusts nothing in the file: every offset, length and count is checked against the
// file before use. A file that fails a check does not open (mapReadErr); an empty file gives
// eofErr. The whole file is read when it is opened, so later changes on disk do not show.
//
// Writing (UpdateResFile, and CloseResFile when something changed) replaces the whole file
// atomically: a temporary file in the same folder is written, flushed and renamed over the old
// one, so a reader or a crash sees the old file or the new one, whole. The file's mode and its
// FinderInfo attribute are carried over. Changes that leave the file's bytes as they are write
// nothing.
//
// A file opened for writing is the opener's until it is closed, as with the Mac's exclusive
// write access: other processes opening it for writing wait (up to a few seconds) and then
// read what it holds after the close; readers never wait. With fsCurPerm a file that another
// writer keeps longer opens read-only; other write permissions fail with opWrErr. A write
// replaces the file only while it is still the one that was opened (or last written); when a
// program that does not wait has put another in its place, that one stays and the write fails
// with opWrErr.
//
// The open files form a chain, newest on top. Opening a file makes it current; UseResFile picks
// another. Get1Resource and Count1Resources look only in the current file; GetResource and
// GetIndString search from the current file down to the oldest. Closing the current file makes
// the next one down current. Opening a file that is already open returns its reference number
// again, so one close closes it for everyone.
//
// Ownership: a handle returned by Get1Resource or GetResource belongs to its file. It stays valid
// until ReleaseResource, CloseResFile or RemoveResource; DetachResource and RemoveResource hand
// it to the caller, who then disposes of it with DisposeHandle. AddResource takes a plain handle
// over into the file (it must not be a resource handle already).
//
// Every call sets ResError(). Reference number -1 means failure.
#pragma once

#include "MacTypes.h"
#include "foundation/CoreFoundation.h"
#include "resources/Files.h"

typedef SInt16 ResFileRefNum;
typedef SInt16 ResID;
typedef SInt16 ResAttributes;

// Resource attributes. resChanged is kept in memory only and never written.
enum : ResAttributes {
  resSysHeap = 64,
  resPurgeable = 32,
  resLocked = 16,
  resProtected = 8,
  resPreload = 4,
  resChanged = 2,
};

// Creates a file holding an empty resource map, with the given type and creator. dupFNErr (in
// ResError) when the file exists already; the existing file is left as it was.
void FSpCreateResFile(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode scriptTag);

ResFileRefNum FSpOpenResFile(const FSSpec* spec, SInt8 permission);
ResFileRefNum FSOpenResFile(const FSRef* ref, SInt8 permission);
void UseResFile(ResFileRefNum refNum);
ResFileRefNum CurResFile();  // 0 when no file is open
OSErr ResError();

Handle Get1Resource(ResType theType, ResID theID);
Handle GetResource(ResType theType, ResID theID);
SInt16 Count1Resources(ResType theType);
void GetResInfo(Handle theResource, ResID* theID, ResType* theType, Str255 name);
ResAttributes GetResAttrs(Handle theResource);
// Sets the attributes in memory (resChanged stays the Resource Manager's own); they are written
// with the file's next write.
void SetResAttrs(Handle theResource, ResAttributes attrs);

void DetachResource(Handle theResource);  // resAttrErr while its changes are not written
void RemoveResource(Handle theResource);  // only from the current file; rmvResFailed otherwise
void AddResource(Handle theData, ResType theType, ResID theID, ConstStr255Param name);
void ChangedResource(Handle theResource);  // its bytes are written at the next update
void ReleaseResource(Handle theResource);  // resAttrErr while its changes are not written
void UpdateResFile(ResFileRefNum refNum);
void CloseResFile(ResFileRefNum refNum);

// String index of an 'STR#' list (1 is the first string), searched like GetResource. The empty
// string when the list or the index does not exist or the list is damaged.
void GetIndString(Str255 theString, SInt16 strListID, SInt16 index);
