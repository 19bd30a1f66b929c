/*
 * Keeps a process-wide chain of resource files in memory and hands out handles to what they hold.
 * Opening parses the whole file into an OpenFile; a handle is made from the parsed bytes when a
 * resource is first asked for, and calls that take a handle find its owner by scanning the chain.
 * Edits stay in memory, marked by resChanged or mapChanged, until an update or close serialises
 * the file anew and swaps it in under the lock taken at opening. One mutex guards the chain; the
 * error code is kept per thread.
 */
#include "resources/Resources.h"

#include <unistd.h>

#include <QMutex>
#include <QMutexLocker>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resources/MacMemory.h"
#include "resources/ResourceFilePrivate.h"

using namespace tessivane::platform;

namespace {

// Lives in the handle's state byte. It has the same value as resPurgeable, which belongs to
// ResourceEntry's attributes; the two must not be mixed.
constexpr SInt8 kResourceHandleState = 0x20;  // the Memory Manager's resource bit

// entry.data stays filled while the handle is loaded, so a resource that was released or detached
// can be loaded again without reading the file.
struct LiveResource {
  ResourceEntry entry;  // attributes carry resChanged while the bytes are not written
  Handle handle = nil;  // the loaded copy, owned by the file until detached or removed
};

struct OpenFile {
  ResFileRefNum refNum = 0;
  std::string path;
  bool writable = false;
  // A writable file is held from its opening to its closing (lockFile): the file it was read
  // from, which stamp describes, stays the file at path, and stored is what it holds.
  int lockFd = -1;
  FileStamp stamp;
  std::string stored;
  // Read once at opening and passed along with each write, because a write puts a new file in
  // place of the old one.
  std::optional<FinderInfo> finderInfo;
  UInt16 fileAttributes = 0;
  std::vector<LiveResource> resources;
  // Set for changes that no remaining entry's resChanged bit would show, such as a removal or new
  // attributes.
  bool mapChanged = false;
};

// The chain of open files, oldest first, and which one is current. One per process.
struct ResourceChain {
  QMutex mutex;
  std::vector<std::unique_ptr<OpenFile>> files;
  ResFileRefNum current = 0;
  ResFileRefNum nextRefNum = 1;
};

// Allocated and not freed, so no destructor runs at exit that would close or write files still
// open.
ResourceChain& chain() {
  static ResourceChain* c = new ResourceChain;  // lives as long as the process
  return *c;
}

thread_local OSErr t_resError = noErr;

// Records success as well as failure: callers pass noErr to clear an earlier error. Returns its
// argument.
OSErr fail(OSErr err) { return t_resError = err; }

std::size_t indexOf(const ResourceChain& c, ResFileRefNum refNum) {
  for (std::size_t i = 0; i < c.files.size(); ++i)
    if (c.files[i]->refNum == refNum) return i;
  return SIZE_MAX;
}

OpenFile* fileOf(ResourceChain& c, ResFileRefNum refNum) {
  const std::size_t i = indexOf(c, refNum);
  return i == SIZE_MAX ? nullptr : c.files[i].get();
}

// Names a resource by file and index. It holds until the file's resources are added to or erased
// from, so use it under the same mutex lock that covered the search.
struct Found {
  OpenFile* file = nullptr;
  std::size_t index = 0;
  explicit operator bool() const { return file != nullptr; }
  LiveResource& resource() const { return file->resources[index]; }
};

Found findHandle(ResourceChain& c, Handle h) {
  // Resources not yet loaded have a nil handle, so without this test nil would match the first of
  // them.
  if (!h) return {};
  for (auto& f : c.files)
    for (std::size_t i = 0; i < f->resources.size(); ++i)
      if (f->resources[i].handle == h) return {f.get(), i};
  return {};
}

bool isChanged(const OpenFile& f) {
  if (f.mapChanged) return true;
  for (const LiveResource& r : f.resources)
    if (r.entry.attributes & resChanged) return true;
  return false;
}

std::string handleBytes(Handle h) { return std::string(*h, std::size_t(GetHandleSize(h))); }

// Changes the one bit and writes the rest of the state back as it was.
void markResourceHandle(Handle h, bool isResource) {
  const SInt8 state = HGetState(h);
  HSetState(h,
            SInt8(isResource ? (state | kResourceHandleState) : (state & ~kResourceHandleState)));
}

// Works on a copy of the entries, so when serialising or replacing fails the resChanged bits and
// mapChanged are still set and a later update tries again. The caller holds the chain's mutex.
OSErr writeFile(OpenFile& f) {
  if (!f.writable) return wrPermErr;
  ResourceFork fork;
  fork.fileAttributes = f.fileAttributes;
  fork.entries.reserve(f.resources.size());
  for (const LiveResource& r : f.resources) {
    ResourceEntry e = r.entry;
    // Bytes come from the handle only when the resource was marked changed; an edit made in a
    // handle without ChangedResource is not written.
    if ((e.attributes & resChanged) && r.handle) e.data = handleBytes(r.handle);
    e.attributes = UInt8(e.attributes & ~resChanged);
    fork.entries.push_back(std::move(e));
  }
  std::string bytes;
  if (OSErr err = serializeResourceFork(fork, bytes)) return err;
  // Changes that come back to what the file holds (a resource removed and the same one added)
  // leave the file as it is.
  if (bytes != f.stored) {
    // On success this also moves lockFd and stamp on to the new file, which the next write depends
    // on.
    if (OSErr err = replaceLockedFile(f.path, bytes, f.finderInfo ? &*f.finderInfo : nullptr,
                                      f.lockFd, f.stamp))
      return err;
    f.stored = std::move(bytes);
  }
  // fork.entries was filled in the order of f.resources, so the same index means the same resource
  // in both.
  for (std::size_t i = 0; i < f.resources.size(); ++i) {
    LiveResource& r = f.resources[i];
    r.entry.data = std::move(fork.entries[i].data);
    r.entry.attributes = fork.entries[i].attributes;
  }
  f.mapChanged = false;
  return noErr;
}

// Numbers run from 1 to 32767 and then start at 1 again, passing over those in use. Zero is left
// out because it stands for no file, and -1 reports that no number is free.
ResFileRefNum newRefNum(ResourceChain& c) {
  for (int tries = 0; tries < SHRT_MAX; ++tries) {
    const ResFileRefNum candidate = c.nextRefNum;
    c.nextRefNum = ResFileRefNum(candidate == SHRT_MAX ? 1 : candidate + 1);
    if (indexOf(c, candidate) == SIZE_MAX) return candidate;
  }
  return -1;
}

ResFileRefNum openResFile(const std::string& givenPath, SInt8 permission) {
  // Resolving links and relative parts gives one file reached by different names the same path,
  // which is what the search for an open file compares.
  char* real = ::realpath(givenPath.c_str(), nullptr);
  if (!real) {
    fail(osErrFromErrno(errno));
    return -1;
  }
  const std::string path(real);
  std::free(real);

  ResourceChain& c = chain();
  // Needs the mutex held. A match becomes current and keeps the access it was first opened with,
  // whatever permission is asked for now. Zero means not open.
  auto alreadyOpen = [&c, &path]() -> ResFileRefNum {
    for (auto& f : c.files) {
      if (f->path != path) continue;
      c.current = f->refNum;
      fail(noErr);
      return f->refNum;
    }
    return 0;
  };
  {
    // This look comes before lockFile because flock treats a second descriptor as a rival even
    // within one process: opening a file we already hold would wait on ourselves. The mutex is let
    // go before that wait so other threads can go on using the chain.
    QMutexLocker lock(&c.mutex);
    if (const ResFileRefNum ref = alreadyOpen()) return ref;
  }
  // Writing renames a new file over the old one, so it needs the folder as well as the file.
  const std::string dir = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
  // For a file in the root, such as /a.rsrc, the last slash is at 0; the minimum length of 1 makes
  // dir "/" rather than empty.
  const bool canWrite = ::access(path.c_str(), W_OK) == 0 && ::access(dir.c_str(), W_OK) == 0;
  // fsCurPerm is not among these, so it falls back to reading where the others fail.
  const bool mustWrite =
      permission == fsWrPerm || permission == fsRdWrPerm || permission == fsRdWrShPerm;
  if (mustWrite && !canWrite) {
    fail(permErr);
    return -1;
  }

  // Writing takes the file's lock, waiting while another writer has it, and reads the file
  // under it: the file is then the one written back. With the current permission a file that
  // another writer keeps opens for reading, as the Mac's does.
  bool writable = permission != fsRdPerm && canWrite;
  int lockFd = -1;
  FileStamp stamp;
  if (writable) {
    const OSErr err = lockFile(path, lockFd, stamp);
    if (err == opWrErr && permission == fsCurPerm) {
      writable = false;
    } else if (err != noErr) {
      fail(err);
      return -1;
    }
  }
  ResourceFork fork;
  std::string stored;
  // With a lock, reading goes through the locked descriptor, so the contents belong to the file
  // that is held even if the path is renamed over meanwhile.
  OSErr err = lockFd >= 0 ? readResourceFile(lockFd, fork) : readResourceFile(path, fork);
  // stored is our own serialisation, not the raw bytes read, so that writeFile compares like with
  // like. A file laid out differently on disk is therefore not rewritten without a real change.
  if (err == noErr && writable) err = serializeResourceFork(fork, stored);
  if (err != noErr) {
    if (lockFd >= 0) ::close(lockFd);
    fail(err);
    return -1;
  }

  QMutexLocker lock(&c.mutex);
  // The mutex was free during the wait and the read, so the search is repeated. The entry already
  // in the chain wins, and closing our descriptor drops its lock.
  if (const ResFileRefNum ref = alreadyOpen()) {  // another thread was quicker
    if (lockFd >= 0) ::close(lockFd);
    return ref;
  }
  auto file = std::make_unique<OpenFile>();
  file->refNum = newRefNum(c);
  if (file->refNum < 0) {
    if (lockFd >= 0) ::close(lockFd);
    fail(tmfoErr);
    return -1;
  }
  file->path = path;
  file->writable = writable;
  file->lockFd = lockFd;
  file->stamp = stamp;
  file->stored = std::move(stored);
  file->finderInfo = readFinderInfo(path);
  file->fileAttributes = fork.fileAttributes;
  for (ResourceEntry& e : fork.entries) file->resources.push_back({std::move(e), nil});
  c.current = file->refNum;
  c.files.push_back(std::move(file));
  fail(noErr);
  return c.current;
}

// Makes the handle on first use and returns the same one afterwards. On failure it sets
// memFullErr, so callers must record noErr before calling it, not after. A resource without bytes
// gets a handle of size 0.
Handle loadResource(LiveResource& r) {
  if (r.handle) return r.handle;
  Handle h = NewHandle(Size(r.entry.data.size()));
  if (!h) {
    fail(memFullErr);
    return nil;
  }
  if (!r.entry.data.empty()) std::memcpy(*h, r.entry.data.data(), r.entry.data.size());
  markResourceHandle(h, true);
  r.handle = h;
  return h;
}

// With two resources of the same type and ID, the earlier entry is the one found.
LiveResource* findIn(OpenFile& f, ResType type, ResID id) {
  for (LiveResource& r : f.resources)
    if (r.entry.type == type && r.entry.id == id) return &r;
  return nullptr;
}

// The file below the current one, then downward to the oldest.
LiveResource* searchChain(ResourceChain& c, ResType type, ResID id) {
  // The search starts in the current file itself and leaves out newer ones: with files 1, 2 and 3
  // open and 2 current, it looks in 2, then 1. The index is unsigned, so the test for 0 must come
  // before it is decremented.
  std::size_t i = indexOf(c, c.current);
  if (i == SIZE_MAX) return nullptr;
  for (;; --i) {
    if (LiveResource* r = findIn(*c.files[i], type, id)) return r;
    if (i == 0) return nullptr;
  }
}

}  // namespace

void FSpCreateResFile(const FSSpec* spec, OSType creator, OSType fileType,
                      ScriptCode /*scriptTag*/) {
  std::string path;
  if (!spec) {
    fail(paramErr);
    return;
  }
  if (!pathOfSpec(*spec, path)) {
    fail(dirNFErr);
    return;
  }
  std::string bytes;
  serializeResourceFork(ResourceFork{}, bytes);
  const FinderInfo info = makeFinderInfo(fileType, creator);
  fail(writeFileAtomically(path, bytes, &info, true));
}

ResFileRefNum FSpOpenResFile(const FSSpec* spec, SInt8 permission) {
  std::string path;
  if (!spec) {
    fail(paramErr);
    return -1;
  }
  if (!pathOfSpec(*spec, path)) {
    fail(dirNFErr);
    return -1;
  }
  return openResFile(path, permission);
}

ResFileRefNum FSOpenResFile(const FSRef* ref, SInt8 permission) {
  // The path must be absolute and end within its array. strnlen returning the full size means
  // there is no terminator, and making a string from it would read past the end.
  if (!ref || ref->path[0] != '/' || ::strnlen(ref->path, sizeof ref->path) == sizeof ref->path) {
    fail(paramErr);
    return -1;
  }
  return openResFile(ref->path, permission);
}

void UseResFile(ResFileRefNum refNum) {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  if (!fileOf(c, refNum)) {
    fail(resFNotFound);
    return;
  }
  c.current = refNum;
  fail(noErr);
}

ResFileRefNum CurResFile() {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  fail(noErr);
  return c.current;
}

OSErr ResError() { return t_resError; }

Handle Get1Resource(ResType theType, ResID theID) {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  OpenFile* f = fileOf(c, c.current);
  if (!f) {
    fail(resFNotFound);
    return nil;
  }
  LiveResource* r = findIn(*f, theType, theID);
  if (!r) {
    fail(resNotFound);
    return nil;
  }
  fail(noErr);
  return loadResource(*r);
}

Handle GetResource(ResType theType, ResID theID) {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  if (!fileOf(c, c.current)) {
    fail(resFNotFound);
    return nil;
  }
  LiveResource* r = searchChain(c, theType, theID);
  if (!r) {
    fail(resNotFound);
    return nil;
  }
  fail(noErr);
  return loadResource(*r);
}

SInt16 Count1Resources(ResType theType) {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  OpenFile* f = fileOf(c, c.current);
  if (!f) {
    fail(resFNotFound);
    return 0;
  }
  long n = 0;
  for (const LiveResource& r : f->resources) n += r.entry.type == theType;
  fail(noErr);
  // Held at 32767, the largest count the return type can carry.
  return SInt16(std::min<long>(n, SHRT_MAX));
}

void GetResInfo(Handle theResource, ResID* theID, ResType* theType, Str255 name) {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  Found found = findHandle(c, theResource);
  if (!found) {
    fail(resNotFound);
    return;
  }
  const ResourceEntry& e = found.resource().entry;
  if (theID) *theID = e.id;
  if (theType) *theType = e.type;
  if (name) {
    // Written as a Pascal string, a length byte and then the characters with no terminator: "Draw"
    // becomes 4, D, r, a, w. The limit of 255 bytes on names lets the length fit.
    name[0] = UInt8(e.name.size());
    if (!e.name.empty()) std::memcpy(name + 1, e.name.data(), e.name.size());
  }
  fail(noErr);
}

ResAttributes GetResAttrs(Handle theResource) {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  Found found = findHandle(c, theResource);
  if (!found) {
    fail(resNotFound);
    return 0;
  }
  fail(noErr);
  return found.resource().entry.attributes;
}

void SetResAttrs(Handle theResource, ResAttributes attrs) {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  Found found = findHandle(c, theResource);
  if (!found) {
    fail(resNotFound);
    return;
  }
  UInt8& kept = found.resource().entry.attributes;
  // The caller's resChanged is dropped and the present one kept: attrs 0x12 on a resource at 0x20
  // gives 0x10, and on one at 0x22 gives 0x12.
  kept = UInt8((attrs & ~resChanged & 0xFF) | (kept & resChanged));
  found.file->mapChanged = true;
  fail(noErr);
}

// The resource stays in the file with its stored bytes; the next Get1Resource or GetResource makes
// a fresh handle. Unwritten changes are refused because their bytes exist only in the handle.
void DetachResource(Handle theResource) {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  Found found = findHandle(c, theResource);
  if (!found) {
    fail(resNotFound);
    return;
  }
  LiveResource& r = found.resource();
  if (r.entry.attributes & resChanged) {
    fail(resAttrErr);
    return;
  }
  markResourceHandle(r.handle, false);
  r.handle = nil;
  fail(noErr);
}

void RemoveResource(Handle theResource) {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  Found found = findHandle(c, theResource);
  if (!found || found.file->refNum != c.current || !found.file->writable ||
      (found.resource().entry.attributes & resProtected)) {
    fail(rmvResFailed);
    return;
  }
  // The handle is unmarked but not disposed of, since it now belongs to the caller.
  markResourceHandle(theResource, false);
  found.file->resources.erase(found.file->resources.begin() + std::ptrdiff_t(found.index));
  found.file->mapChanged = true;
  fail(noErr);
}

void AddResource(Handle theData, ResType theType, ResID theID, ConstStr255Param name) {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  OpenFile* f = fileOf(c, c.current);
  // A handle already in the chain is refused because two entries would both dispose of it at
  // closing. The size limit is the largest 24-bit number. After a refusal the caller still owns
  // the handle.
  if (!theData || !f || !f->writable || findHandle(c, theData) ||
      GetHandleSize(theData) > 0xFFFFFF) {
    fail(addResFailed);
    return;
  }
  LiveResource r;
  r.entry.type = theType;
  r.entry.id = theID;
  // An empty name stores no name, as the Mac does.
  if (name && name[0]) {
    r.entry.hasName = true;
    r.entry.name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
  }
  r.entry.attributes = resChanged;
  r.handle = theData;
  markResourceHandle(theData, true);
  f->resources.push_back(std::move(r));
  f->mapChanged = true;
  fail(noErr);
}

void ChangedResource(Handle theResource) {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  Found found = findHandle(c, theResource);
  if (!found) {
    fail(resNotFound);
    return;
  }
  if (!found.file->writable) {
    fail(wrPermErr);
    return;
  }
  // The bytes are taken from the handle when the file is written, so edits made between this call
  // and the update are included. Until then the resource can be neither detached nor released.
  found.resource().entry.attributes |= resChanged;
  fail(noErr);
}

void ReleaseResource(Handle theResource) {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  Found found = findHandle(c, theResource);
  if (!found) {
    fail(resNotFound);
    return;
  }
  LiveResource& r = found.resource();
  if (r.entry.attributes & resChanged) {
    fail(resAttrErr);
    return;
  }
  markResourceHandle(r.handle, false);
  DisposeHandle(r.handle);
  r.handle = nil;
  fail(noErr);
}

void UpdateResFile(ResFileRefNum refNum) {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  OpenFile* f = fileOf(c, refNum);
  if (!f) {
    fail(resFNotFound);
    return;
  }
  // A file without changes reports noErr even when it is read-only, as writeFile is not reached.
  fail(isChanged(*f) ? writeFile(*f) : OSErr(noErr));
}

void CloseResFile(ResFileRefNum refNum) {
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  const std::size_t i = indexOf(c, refNum);
  if (i == SIZE_MAX) {
    fail(resFNotFound);
    return;
  }
  OpenFile& f = *c.files[i];
  // The file closes even when the write fails; the error stays in ResError.
  const OSErr err = isChanged(f) ? writeFile(f) : OSErr(noErr);
  // Handles given out from this file end here. Detached ones were set to nil and are passed over,
  // so they stay with their new owners.
  for (LiveResource& r : f.resources) {
    if (!r.handle) continue;
    markResourceHandle(r.handle, false);
    DisposeHandle(r.handle);
  }
  if (f.lockFd >= 0) ::close(f.lockFd);  // lets the next writer have the file
  c.files.erase(c.files.begin() + std::ptrdiff_t(i));
  // The next older file takes over, or the newest when the oldest was closed: of files 1, 2 and 3,
  // closing 2 makes 1 current, and closing 1 makes 3 current.
  if (c.current == refNum) {
    if (c.files.empty())
      c.current = 0;
    else
      c.current = c.files[i > 0 ? i - 1 : c.files.size() - 1]->refNum;
  }
  fail(err);
}

void GetIndString(Str255 theString, SInt16 strListID, SInt16 index) {
  if (!theString) return;
  // Cleared first, so that the early returns below leave an empty string.
  theString[0] = 0;
  ResourceChain& c = chain();
  QMutexLocker lock(&c.mutex);
  LiveResource* r =
      fileOf(c, c.current) ? searchChain(c, FOUR_CHAR_CODE("STR#"), strListID) : nullptr;
  if (!r) {
    fail(resNotFound);
    return;
  }
  fail(noErr);
  // A loaded list may have been changed in memory; that is the one to read.
  const std::string bytes = r->handle ? handleBytes(r->handle) : r->entry.data;
  if (bytes.size() < 2 || index < 1) return;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const long count = long(p[0]) << 8 | p[1];
  if (index > count) return;
  // Strings lie end to end behind the two-byte count, so reaching one means stepping over those
  // before it. For the bytes 0, 2, 2, H, i, 3, Y, e, s and index 2, at goes from 2 to 5; the
  // length there is 3, 5 + 1 + 3 equals the size of 9, and 4 bytes are copied.
  std::size_t at = 2;
  for (long i = 1; i < index; ++i) {
    if (at >= bytes.size()) return;
    at += 1 + std::size_t(p[at]);
  }
  if (at >= bytes.size() || at + 1 + p[at] > bytes.size()) return;
  std::memcpy(theString, p + at, std::size_t(p[at]) + 1);
}
