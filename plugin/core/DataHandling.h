// Defaults of the configuration and the entry points the host glue sizes, copies and
// releases configuration blocks with.
//
// Blocks are the platform Memory Manager's pointers (NewPtrClear), as the host's allocator
// hands them out; pCopyConfig compares their allocated sizes (GetPtrSize). A working copy owns
// its theRendered image and never shares an image reference with the block it came from.
#pragma once

#include "MacTypes.h"
#include "core/PluginDefines.h"

// Puts the defaults into theConfig; with fullInit it also forgets (does not release) the
// image references.
void ResetConfig(pluginDataPtr theConfig, Boolean fullInit);

extern "C" {

// Stores the size in bytes of a configuration block.
void pGetConfigSize(UInt32* theSize);
// Sets *theData to a new zero-filled block; failing to get one is fatal.
void pNewConfig(Ptr* theData);
// Frees the block; nil is allowed.
void pDestroyConfig(Ptr aConfig);
// Makes dest a working copy of source; nothing happens when either is nil, and blocks of
// different sizes are fatal.
void pCopyConfig(Ptr source, Ptr dest);
// Releases the image a working copy owns; the block itself is freed by its owner.
void pUncopyConfig(Ptr theData);
// The configured frame format, 1 for a nil block.
SInt16 GetMediaFormat(Ptr theData);

}  // extern "C"
