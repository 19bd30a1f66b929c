/*
 * Serves pointers and handles from the C heap. A pointer is one allocation with a hidden header; a
 * handle is two, a HandleBlock record and the bytes its master points at. Allocation and disposal
 * leave their result in a per-thread error, so MemError must be read on the same thread before
 * another call resets it.
 */
#include "MacMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>

using tessivane::platform::HandleBlock;
using tessivane::platform::handleBlock;

namespace {
thread_local OSErr t_memError = noErr;

// Pointers carry their size in front of the bytes, so GetPtrSize works and the host's
// NewPtrClear/DisposePtr pair can be served by these.
struct PtrHeader {
  Size size;
  std::max_align_t align[1];
};
// The offset of a max-aligned member, not sizeof(Size), keeps the caller's bytes aligned: with an
// 8-byte Size and 16-byte alignment they start at 16.
constexpr std::size_t kPtrHeader = offsetof(PtrHeader, align);

Ptr allocPtr(Size n, bool clear) {
  if (n < 0) {
    t_memError = memFullErr;
    return nil;
  }
  void* raw = clear ? std::calloc(1, kPtrHeader + std::size_t(n))
                    : std::malloc(kPtrHeader + std::size_t(n));
  if (!raw) {
    t_memError = memFullErr;
    return nil;
  }
  static_cast<PtrHeader*>(raw)->size = n;
  t_memError = noErr;
  return static_cast<Ptr>(raw) + kPtrHeader;
}

Handle allocHandle(Size n, bool clear) {
  if (n < 0) {
    t_memError = memFullErr;
    return nil;
  }
  auto* block = new (std::nothrow) HandleBlock;
  if (!block) {
    t_memError = memFullErr;
    return nil;
  }
  // Zero-size handles still get a real (one-byte) block so the master pointer is never nil.
  std::size_t bytes = n > 0 ? std::size_t(n) : 1;
  block->master = static_cast<char*>(clear ? std::calloc(1, bytes) : std::malloc(bytes));
  if (!block->master) {
    delete block;
    t_memError = memFullErr;
    return nil;
  }
  // Records the size asked for, so GetHandleSize gives 0 for an empty handle despite its one byte.
  block->size = n;
  block->magic = HandleBlock::kHeapMagic;
  t_memError = noErr;
  return &block->master;
}
}  // namespace

Ptr NewPtrClear(Size byteCount) { return allocPtr(byteCount, true); }

void DisposePtr(Ptr p) {
  if (p) std::free(p - kPtrHeader);
  t_memError = noErr;
}

Size GetPtrSize(Ptr p) { return p ? reinterpret_cast<PtrHeader*>(p - kPtrHeader)->size : 0; }

Handle NewHandle(Size byteCount) { return allocHandle(byteCount, false); }
Handle NewHandleClear(Size byteCount) { return allocHandle(byteCount, true); }

void DisposeHandle(Handle h) {
  if (!h) {
    t_memError = nilHandleErr;
    return;
  }
  HandleBlock* block = handleBlock(h);
  // A block marked as holding bytes owned elsewhere is refused here, before anything is freed.
  if (block->magic != HandleBlock::kHeapMagic) {
    t_memError = memWZErr;
    return;
  }
  std::free(block->master);
  block->magic = 0;
  delete block;
  t_memError = noErr;
}

Size GetHandleSize(Handle h) {
  if (!h) {
    t_memError = nilHandleErr;
    return 0;
  }
  t_memError = noErr;
  return handleBlock(h)->size;
}

void HLock(Handle h) {
  // Sets bit 7 and keeps the rest; to undo it, pass HSetState the value HGetState gave beforehand.
  if (h) handleBlock(h)->state = SInt8(handleBlock(h)->state | 0x80);
}
SInt8 HGetState(Handle h) { return h ? handleBlock(h)->state : SInt8(0); }
void HSetState(Handle h, SInt8 flags) {
  if (h) handleBlock(h)->state = flags;
}
void MoveHHi(Handle) {}
OSErr MemError() { return t_memError; }
