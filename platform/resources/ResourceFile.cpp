#include "resources/ResourceFilePrivate.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace tessivane::platform {

namespace {

constexpr const char* kFinderInfoAttribute = "user.com.apple.FinderInfo";
constexpr std::size_t kMapHeaderSize = 28;  // header copy, next map, file ref, attributes, offsets
constexpr std::size_t kTypeEntrySize = 8;
constexpr std::size_t kRefEntrySize = 12;
constexpr UInt16 kNoName = 0xFFFF;
constexpr UInt16 kMapChanged = 32;
constexpr UInt16 kMapCompact = 64;
constexpr UInt8 kResChanged = 2;  // in memory only

UInt32 be16(const unsigned char* p) { return UInt32(p[0]) << 8 | p[1]; }
UInt32 be24(const unsigned char* p) { return UInt32(p[0]) << 16 | UInt32(p[1]) << 8 | p[2]; }
UInt32 be32(const unsigned char* p) {
  return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
}

void put16(std::string& out, UInt32 v) {
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}
void put24(std::string& out, UInt32 v) {
  out.push_back(char(v >> 16));
  put16(out, v);
}
void put32(std::string& out, UInt32 v) {
  put16(out, v >> 16);
  put16(out, v);
}

struct Span {
  std::uint64_t begin;
  std::uint64_t end;
};

// True when no two spans share a byte; empty spans never collide.
bool disjoint(std::vector<Span> spans) {
  std::erase_if(spans, [](const Span& s) { return s.begin == s.end; });
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].begin < spans[i - 1].end) return false;
  return true;
}

}  // namespace

namespace {

OSErr parseInto(const char* bytes, std::size_t size, ResourceFork& fork) {
  if (size == 0) return eofErr;
  if (size < 16) return mapReadErr;
  const auto* file = reinterpret_cast<const unsigned char*>(bytes);
  // All arithmetic in 64 bits, so no sum of 32-bit fields can wrap past a check.
  const std::uint64_t dataOffset = be32(file), mapOffset = be32(file + 4);
  const std::uint64_t dataLength = be32(file + 8), mapLength = be32(file + 12);
  if (dataOffset < 16 || dataOffset + dataLength > size) return mapReadErr;
  if (mapOffset < 16 || mapOffset + mapLength > size) return mapReadErr;
  if (!disjoint({{dataOffset, dataOffset + dataLength}, {mapOffset, mapOffset + mapLength}}))
    return mapReadErr;
  if (mapLength < kMapHeaderSize + 2) return mapReadErr;

  const unsigned char* map = file + mapOffset;
  const unsigned char* data = file + dataOffset;
  fork.fileAttributes = UInt16(be16(map + 22));
  const std::uint64_t typeList = be16(map + 24), nameList = be16(map + 26);
  if (typeList < kMapHeaderSize || typeList + 2 > mapLength) return mapReadErr;
  if (nameList < kMapHeaderSize || nameList > mapLength) return mapReadErr;
  const std::uint64_t typeCount = (be16(map + typeList) + 1) & 0xFFFF;
  const std::uint64_t typesEnd = typeList + 2 + typeCount * kTypeEntrySize;
  if (typesEnd > mapLength) return mapReadErr;

  std::vector<Span> lists{{typeList, typesEnd}, {nameList, mapLength}};
  std::vector<Span> resourceBytes;
  for (std::uint64_t t = 0; t < typeCount; ++t) {
    const unsigned char* typeEntry = map + typeList + 2 + t * kTypeEntrySize;
    const ResType type = be32(typeEntry);
    const std::uint64_t count = (be16(typeEntry + 4) + 1) & 0xFFFF;
    const std::uint64_t refList = typeList + be16(typeEntry + 6);
    const std::uint64_t refEnd = refList + count * kRefEntrySize;
    if (refEnd > mapLength) return mapReadErr;
    lists.push_back({refList, refEnd});
    for (std::uint64_t r = 0; r < count; ++r) {
      const unsigned char* ref = map + refList + r * kRefEntrySize;
      ResourceEntry entry;
      entry.type = type;
      entry.id = SInt16(UInt16(be16(ref)));
      const UInt32 nameOffset = be16(ref + 2);
      // A stored resChanged would pin the resource as unwritten; it means nothing on disk.
      entry.attributes = UInt8(ref[4] & ~kResChanged);
      const std::uint64_t at = be24(ref + 5);
      if (nameOffset != kNoName) {
        const std::uint64_t name = nameList + nameOffset;
        if (name + 1 > mapLength || name + 1 + map[name] > mapLength) return mapReadErr;
        entry.hasName = true;
        entry.name.assign(reinterpret_cast<const char*>(map + name + 1), map[name]);
      }
      if (at + 4 > dataLength) return mapReadErr;
      const std::uint64_t length = be32(data + at);
      if (at + 4 + length > dataLength) return mapReadErr;
      resourceBytes.push_back({at, at + 4 + length});
      entry.data.assign(reinterpret_cast<const char*>(data + at + 4), std::size_t(length));
      fork.entries.push_back(std::move(entry));
    }
  }
  // Overlapping lists or shared data come from no writer; shared data would also let a small
  // file claim far more memory than it holds.
  if (!disjoint(std::move(lists)) || !disjoint(std::move(resourceBytes))) return mapReadErr;
  return noErr;
}

}  // namespace

OSErr parseResourceFork(const char* bytes, std::size_t size, ResourceFork& fork) {
  ResourceFork parsed;
  const OSErr err = parseInto(bytes, size, parsed);
  fork = err == noErr ? std::move(parsed) : ResourceFork{};
  return err;
}

OSErr serializeResourceFork(const ResourceFork& fork, std::string& bytes) {
  std::vector<ResType> types;
  for (const ResourceEntry& e : fork.entries)
    if (std::find(types.begin(), types.end(), e.type) == types.end()) types.push_back(e.type);
  if (types.size() > 0xFFFF) return mFulErr;

  std::string dataArea, refLists, names;
  std::string typeList;
  put16(typeList, UInt32(types.size()) - 1);
  const std::size_t refListsStart = 2 + types.size() * kTypeEntrySize;
  for (ResType type : types) {
    std::size_t count = 0;
    const std::size_t refOffset = refListsStart + refLists.size();
    for (const ResourceEntry& e : fork.entries) {
      if (e.type != type) continue;
      ++count;
      if (dataArea.size() > 0xFFFFFF || e.data.size() > 0xFFFFFFFFu || e.name.size() > 255)
        return mFulErr;
      put16(refLists, UInt16(e.id));
      if (e.hasName) {
        if (names.size() > 0xFFFE) return mFulErr;
        put16(refLists, UInt32(names.size()));
        names.push_back(char(e.name.size()));
        names += e.name;
      } else {
        put16(refLists, kNoName);
      }
      refLists.push_back(char(e.attributes & ~kResChanged));
      put24(refLists, UInt32(dataArea.size()));
      put32(refLists, 0);
      put32(dataArea, UInt32(e.data.size()));
      dataArea += e.data;
    }
    if (count > 0x10000 || refOffset > 0xFFFF) return mFulErr;
    put32(typeList, type);
    put16(typeList, UInt32(count - 1));
    put16(typeList, UInt32(refOffset));
  }
  const std::size_t nameListOffset = kMapHeaderSize + typeList.size() + refLists.size();
  if (nameListOffset > 0xFFFF) return mFulErr;
  const std::size_t mapLength = nameListOffset + names.size();
  const std::size_t mapOffset = kResourceDataOffset + dataArea.size();
  if (mapOffset + mapLength > 0xFFFFFFFFu) return mFulErr;

  std::string header;
  put32(header, UInt32(kResourceDataOffset));
  put32(header, UInt32(mapOffset));
  put32(header, UInt32(dataArea.size()));
  put32(header, UInt32(mapLength));

  bytes.clear();
  bytes.reserve(mapOffset + mapLength);
  bytes += header;
  bytes.resize(kResourceDataOffset, '\0');
  bytes += dataArea;
  bytes += header;  // the map begins with a copy of the header
  put32(bytes, 0);  // next map
  put16(bytes, 0);  // file reference
  put16(bytes, fork.fileAttributes & ~(kMapChanged | kMapCompact));
  put16(bytes, UInt32(kMapHeaderSize));
  put16(bytes, UInt32(nameListOffset));
  bytes += typeList;
  bytes += refLists;
  bytes += names;
  return noErr;
}

OSErr readResourceFile(int fd, ResourceFork& fork) {
  fork = ResourceFork{};
  auto readAt = [fd](char* into, std::size_t n, off_t at) -> OSErr {
    while (n > 0) {
      const ssize_t got = ::pread(fd, into, n, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return osErrFromErrno(errno);
      if (got == 0) return mapReadErr;  // shorter than it claimed a moment ago
      into += got;
      n -= std::size_t(got);
      at += got;
    }
    return noErr;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return osErrFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? fnfErr : ioErr;
  if (st.st_size == 0) return eofErr;
  if (st.st_size < 16) return mapReadErr;
  // Read only as far as the header says the file reaches; the parser checks the rest.
  unsigned char header[16];
  if (OSErr err = readAt(reinterpret_cast<char*>(header), sizeof header, 0)) return err;
  const std::uint64_t end = std::max(std::uint64_t(be32(header)) + be32(header + 8),
                                     std::uint64_t(be32(header + 4)) + be32(header + 12));
  if (end > std::uint64_t(st.st_size)) return mapReadErr;
  std::string bytes(std::size_t(std::max<std::uint64_t>(end, 16)), '\0');
  if (OSErr err = readAt(bytes.data(), bytes.size(), 0)) return err;
  return parseResourceFork(bytes.data(), bytes.size(), fork);
}

OSErr readResourceFile(const std::string& path, ResourceFork& fork) {
  fork = ResourceFork{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osErrFromErrno(errno);
  const OSErr err = readResourceFile(fd, fork);
  ::close(fd);
  return err;
}

std::optional<FinderInfo> readFinderInfo(const std::string& path) {
  FinderInfo info{};
  const ssize_t n = ::getxattr(path.c_str(), kFinderInfoAttribute, info.data(), info.size());
  if (n != ssize_t(info.size())) return std::nullopt;
  return info;
}

FinderInfo makeFinderInfo(OSType fileType, OSType creator) {
  FinderInfo info{};
  for (int i = 0; i < 4; ++i) {
    info[std::size_t(i)] = UInt8(fileType >> (24 - 8 * i));
    info[std::size_t(4 + i)] = UInt8(creator >> (24 - 8 * i));
  }
  return info;
}

OSErr osErrFromErrno(int err) {
  switch (err) {
    case 0: return noErr;
    case ENOENT: return fnfErr;
    case ENOTDIR: return dirNFErr;
    case EACCES:
    case EPERM: return permErr;
    case EROFS: return wPrErr;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return dskFulErr;
    case EEXIST: return dupFNErr;
    case ENAMETOOLONG: return bdNamErr;
    case EBUSY:
    case ENOTEMPTY: return fBsyErr;
    case EMFILE:
    case ENFILE: return tmfoErr;
    case ENOMEM: return memFullErr;
    default: return ioErr;
  }
}

namespace {

// A writer's temporary file is ".BASE.tmp-PID-SALT-COUNTER" (SALT and COUNTER in hex); it is
// locked while it is written.
constexpr const char* kTemporaryTag = ".tmp-";

std::string temporaryName(const std::string& dir, const std::string& base) {
  static std::atomic<UInt64> counter{0};
  static const UInt64 salt = [] {
    std::random_device rd;
    return (UInt64(rd()) << 32) ^ rd();
  }();
  char tail[80];
  std::snprintf(tail, sizeof tail, "%s%ld-%llx-%llx", kTemporaryTag, long(::getpid()),
                static_cast<unsigned long long>(salt),
                static_cast<unsigned long long>(counter.fetch_add(1)));
  return dir + "/." + base + tail;
}

// The writer's process ID of a temporary file of base, or 0 when the name is not one of ours.
pid_t writerOf(const char* name, const std::string& base) {
  const std::string prefix = "." + base + kTemporaryTag;
  if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return 0;
  const char* p = name + prefix.size();
  auto digits = [&p](bool hex) {
    const char* start = p;
    while (hex ? std::isxdigit(UInt8(*p)) : std::isdigit(UInt8(*p))) ++p;
    return p > start && p - start <= 16;
  };
  const char* pidStart = p;
  if (!digits(false) || p - pidStart > 9 || *p++ != '-' || !digits(true) || *p++ != '-' ||
      !digits(true) || *p != 0)
    return 0;
  return pid_t(std::strtol(pidStart, nullptr, 10));
}

// Removes the temporary files of base that writers killed while saving left behind: ours by
// name and owner, regular files, of a process that no longer runs and holds no lock on them
// (a writer in another PID namespace still has its lock).
void removeStaleTemporaries(const std::string& dir, const std::string& base) {
  DIR* folder = ::opendir(dir.empty() ? "/" : dir.c_str());
  if (!folder) return;
  const int dirFd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const pid_t writer = writerOf(entry->d_name, base);
    if (writer <= 0 || writer == ::getpid()) continue;
    if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
    struct stat named {};
    if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
      continue;
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
      ::unlinkat(dirFd, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(folder);
}

OSErr writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osErrFromErrno(errno);
    done += std::size_t(n);
  }
  return noErr;
}

// Puts temp at path only if nothing is there, on file systems with or without the flag.
int renameNoReplace(const char* temp, const char* path) {
  if (::renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(temp, path) != 0) return -1;
  ::unlink(temp);
  return 0;
}

struct Place {
  std::string dir;   // "" for the root
  std::string base;  // the file's name in it
};

Place placeOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "" : path.substr(0, slash), path.substr(slash + 1)};
}

FileStamp stampOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, std::int64_t(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

// A new file beside the one at place, holding bytes, flushed, with old's mode (when given) and
// info, and locked. On success temp names it and fd stays open; on failure it is gone.
OSErr writeTemporary(const Place& place, const std::string& bytes, const struct stat* old,
                     const FinderInfo* info, std::string& temp, int& fd) {
  removeStaleTemporaries(place.dir, place.base);
  fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temporaryName(place.dir, place.base);
    // 0666 lets the umask decide, as for any new file.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return osErrFromErrno(errno);
  }
  if (fd < 0) return ioErr;
  // Tells a cleaner in another PID namespace it is in use, and holds the new file for a writer
  // that holds the old one. Nobody else knows the name yet, so only a file system without
  // locks refuses; it has no lock to hand on either.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  OSErr err = writeAll(fd, bytes);
  if (err == noErr) {
    if (old) (void)::fchmod(fd, old->st_mode & 07777);
    // File systems without user attributes lose type and creator; nothing else depends on them.
    if (info) (void)::fsetxattr(fd, kFinderInfoAttribute, info->data(), info->size(), 0);
    if (::fsync(fd) != 0) err = osErrFromErrno(errno);
  }
  if (err != noErr) {
    ::close(fd);
    fd = -1;
    ::unlink(temp.c_str());
  }
  return err;
}

}  // namespace

OSErr writeFileAtomically(const std::string& path, const std::string& bytes, const FinderInfo* info,
                          bool exclusive) {
  struct stat old {};
  const bool hadOld = ::stat(path.c_str(), &old) == 0;
  if (exclusive && hadOld) return dupFNErr;
  std::string temp;
  int fd = -1;
  OSErr err = writeTemporary(placeOf(path), bytes, hadOld ? &old : nullptr, info, temp, fd);
  if (err != noErr) return err;
  if (::close(fd) != 0) err = osErrFromErrno(errno);
  if (err == noErr) {
    const int moved = exclusive ? renameNoReplace(temp.c_str(), path.c_str())
                                : ::rename(temp.c_str(), path.c_str());
    if (moved != 0) err = osErrFromErrno(errno);
  }
  if (err != noErr) ::unlink(temp.c_str());
  return err;
}

OSErr lockFile(const std::string& path, int& lockFd, FileStamp& stamp) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(kFileLockWaitMilliseconds);
  std::chrono::microseconds pause(100);
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return osErrFromErrno(errno);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      const int why = errno;
      if (why == ENOLCK || why == EOPNOTSUPP) break;  // no locks here: writers cannot wait
      if (why != EWOULDBLOCK || Clock::now() >= deadline) {
        ::close(fd);
        return why == EWOULDBLOCK ? OSErr(opWrErr) : osErrFromErrno(why);
      }
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
    }
    // The holder may have put a new file in place meanwhile: the lock to have is that one's.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      lockFd = fd;
      stamp = stampOf(held);
      return noErr;
    }
    ::close(fd);
  }
}

OSErr replaceLockedFile(const std::string& path, const std::string& bytes, const FinderInfo* info,
                        int& lockFd, FileStamp& stamp) {
  struct stat old {};
  if (::stat(path.c_str(), &old) != 0) return osErrFromErrno(errno);
  std::string temp;
  int fd = -1;
  if (OSErr err = writeTemporary(placeOf(path), bytes, &old, info, temp, fd)) return err;
  // Only a writer that does not lock (or a person) changes the file under our lock; what it
  // put there is newer than what we read, so it stays.
  OSErr err = noErr;
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0)
    err = osErrFromErrno(errno);
  else if (!(stampOf(now) == stamp))
    err = opWrErr;
  struct stat written {};
  if (err == noErr && ::fstat(fd, &written) != 0) err = osErrFromErrno(errno);
  if (err == noErr && ::rename(temp.c_str(), path.c_str()) != 0) err = osErrFromErrno(errno);
  if (err != noErr) {
    ::close(fd);
    ::unlink(temp.c_str());
    return err;
  }
  ::close(lockFd);
  lockFd = fd;
  stamp = stampOf(written);
  return noErr;
}

}  // namespace tessivane::platform
