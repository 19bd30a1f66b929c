// Inside the platform: the resource-file format, whole-file reads and atomic writes, and the
// paths behind FSSpec file references. Used by the Resource Manager and the rsrc tool; not for the
// plug-in (it speaks the C++ library's types).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MacTypes.h"
#include "resources/Files.h"

namespace tessivane::platform {

struct ResourceEntry {
  ResType type = 0;
  SInt16 id = 0;
  bool hasName = false;
  std::string name;  // Mac Roman bytes, at most 255
  UInt8 attributes = 0;
  std::string data;
};

// A resource file's contents. Entries keep their order; when written, the types come in the
// order of their first entry and each type's entries in their own order.
struct ResourceFork {
  UInt16 fileAttributes = 0;
  std::vector<ResourceEntry> entries;
};

// A header of 16 bytes, the data area at offset 256 (the bytes between are zero) and the map.
inline constexpr std::size_t kResourceDataOffset = 256;
// The size of a file holding no resources.
inline constexpr std::size_t kEmptyResourceFileSize = kResourceDataOffset + 30;

// eofErr for empty input; mapReadErr when any offset, length or count disagrees with the
// input's size, when lists overlap or when resources share bytes.
OSErr parseResourceFork(const char* bytes, std::size_t size, ResourceFork& fork);
// mFulErr when the contents do not fit the format's 16- and 24-bit offsets.
OSErr serializeResourceFork(const ResourceFork& fork, std::string& bytes);

// Reads and parses a resource file, reading no more than its header says it holds.
OSErr readResourceFile(const std::string& path, ResourceFork& fork);
// The same for the file open at fd, read from its start.
OSErr readResourceFile(int fd, ResourceFork& fork);

typedef std::array<UInt8, 32> FinderInfo;
std::optional<FinderInfo> readFinderInfo(const std::string& path);
FinderInfo makeFinderInfo(OSType fileType, OSType creator);

// Writes bytes to a new file beside path, flushes it, gives it the old file's mode and info
// (when given and the file system takes it), and renames it over path. With exclusive, an
// existing path is left alone and the result is dupFNErr. On failure path is unchanged and
// the temporary file is gone.
OSErr writeFileAtomically(const std::string& path, const std::string& bytes, const FinderInfo* info,
                          bool exclusive);

// Which file a path names, and as what: another file took its place, or the file was written
// in place, when any of these differ.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedSeconds = 0;
  long modifiedNanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// A writer's hold on a file is an exclusive flock on the file at its path. Writers replace the
// file with a new one (replaceLockedFile), which is locked before it takes the path, so a
// holder keeps the file across its writes and others wait for it to let go. Readers take no
// lock: every write replaces the file whole.
//
// Waits up to kFileLockWaitMilliseconds for the lock. noErr with lockFd open and locked and stamp
// describing the file; opWrErr when another writer keeps it longer; otherwise the open's error.
inline constexpr int kFileLockWaitMilliseconds = 3000;
OSErr lockFile(const std::string& path, int& lockFd, FileStamp& stamp);
// For the holder of path's lock: puts bytes in place of the file when the file there is still
// the one stamp describes; otherwise opWrErr, and the file that took its place stays. On
// success lockFd and stamp are the new file's, and the old file's lock is let go.
OSErr replaceLockedFile(const std::string& path, const std::string& bytes, const FinderInfo* info,
                        int& lockFd, FileStamp& stamp);

OSErr osErrFromErrno(int err);

// The path of the file an FSSpec names; false when its folder is unknown.
bool pathOfSpec(const FSSpec& spec, std::string& path);

}  // namespace tessivane::platform
