// Memory Manager: pointers and relocatable blocks (handles).
//
// A Handle points at a master pointer that points at the block's bytes. Blocks never move
// here, so locking only keeps and restores a state byte (bit 7 locked, bit 5 resource).
// Whoever makes a block disposes of it: NewHandle/DisposeHandle, NewPtrClear/DisposePtr.
// Allocation failure returns nil and sets MemError() to memFullErr; nothing throws.
#pragma once

#include "MacTypes.h"

Ptr NewPtrClear(Size byteCount);
void DisposePtr(Ptr p);
Size GetPtrSize(Ptr p);

Handle NewHandle(Size byteCount);
Handle NewHandleClear(Size byteCount);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
void HLock(Handle h);
SInt8 HGetState(Handle h);
void HSetState(Handle h, SInt8 flags);
void MoveHHi(Handle h);
OSErr MemError();

namespace tessivane::platform {

// The record behind a Handle; the master pointer comes first so that a Handle is its address.
// Other platform units (pixel maps) embed one to give out handles of their own.
struct HandleBlock {
  char* master = nullptr;
  Size size = 0;
  SInt8 state = 0;
  UInt32 magic = 0;
  static constexpr UInt32 kHeapMagic = 0x484E444C;     // 'HNDL', bytes owned by the block
  static constexpr UInt32 kForeignMagic = 0x464F5245;  // 'FORE', bytes owned elsewhere
};

inline HandleBlock* handleBlock(Handle h) { return reinterpret_cast<HandleBlock*>(h); }

}  // namespace tessivane::platform
