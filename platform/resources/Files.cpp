#include "resources/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "resources/ResourceFilePrivate.h"

namespace tessivane::platform {

namespace {

// Directory IDs handed out by FindFolder, per process. Small positive numbers, as on the Mac
// (2 is a volume's root there, so ours start above it).
struct FolderTable {
  QMutex mutex;
  QHash<SInt32, std::string> paths;
  QHash<QByteArray, SInt32> ids;
  SInt32 next = 100;
};

FolderTable& folders() {
  static FolderTable* table = new FolderTable;  // lives as long as the process
  return *table;
}

SInt32 folderID(const std::string& path) {
  FolderTable& t = folders();
  QMutexLocker lock(&t.mutex);
  const QByteArray key = QByteArray::fromStdString(path);
  if (auto it = t.ids.constFind(key); it != t.ids.constEnd()) return *it;
  const SInt32 id = t.next++;
  t.ids.insert(key, id);
  t.paths.insert(id, path);
  return id;
}

bool folderPath(SInt32 dirID, std::string& path) {
  FolderTable& t = folders();
  QMutexLocker lock(&t.mutex);
  auto it = t.paths.constFind(dirID);
  if (it == t.paths.constEnd()) return false;
  path = *it;
  return true;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names every file system here stores as given: ASCII, no separators, no "." or "..".
bool validName(ConstStr255Param name, std::size_t maxLength) {
  if (!name || name[0] == 0 || name[0] > maxLength) return false;
  const std::size_t n = name[0];
  for (std::size_t i = 1; i <= n; ++i) {
    const unsigned char c = name[i];
    if (c == 0 || c == '/' || c == ':' || c >= 0x80) return false;
  }
  if (n == 1 && name[1] == '.') return false;
  if (n == 2 && name[1] == '.' && name[2] == '.') return false;
  return true;
}

std::string nameText(ConstStr255Param name) {
  return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

// Where the Preferences folder is, and from where on it may be made: the whole of
// $XDG_CONFIG_HOME, but only ".config" inside an existing $HOME (a home that is not there is
// no place to keep anything; system accounts name one that must never exist).
struct PreferencesPlace {
  std::string path;
  std::string mayCreateBelow;  // the deepest folder that must exist already
};

PreferencesPlace preferencesFolder() {
  const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
  if (!xdg.isEmpty() && xdg.startsWith('/')) {
    const std::string path = QDir::cleanPath(QString::fromLocal8Bit(xdg)).toStdString();
    return {path, "/"};
  }
  const QByteArray home = qgetenv("HOME");
  if (!home.isEmpty() && home.startsWith('/')) {
    const QString homePath = QDir::cleanPath(QString::fromLocal8Bit(home));
    return {QDir::cleanPath(homePath + "/.config").toStdString(), homePath.toStdString()};
  }
  return {};
}

// Makes the folder and those above it that are missing, each 0700 (the base-directory
// convention), as mkdir -p would. A file in the way gives dupFNErr.
OSErr makeFolders(const std::string& path, const std::string& existingBase) {
  if (isDirectory(path)) return noErr;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return dupFNErr;  // a file, or a link to nothing
  if (path == existingBase || path.size() <= existingBase.size() || path == "/") return fnfErr;
  const std::size_t slash = path.rfind('/');
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (OSErr err = makeFolders(parent, existingBase)) return err;
  if (::mkdir(path.c_str(), 0700) == 0) return noErr;
  if (errno == EEXIST) return isDirectory(path) ? OSErr(noErr) : OSErr(dupFNErr);  // a race
  return osErrFromErrno(errno);
}

}  // namespace

bool pathOfSpec(const FSSpec& spec, std::string& path) {
  std::string dir;
  if (!folderPath(spec.parID, dir)) return false;
  path = dir + "/" + nameText(spec.name);
  return true;
}

}  // namespace tessivane::platform

using namespace tessivane::platform;

OSErr FindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder, SInt16* foundVRefNum,
                 SInt32* foundDirID) {
  if (!foundVRefNum || !foundDirID) return paramErr;
  if (vRefNum != kOnSystemDisk) return nsvErr;
  if (folderType != kPreferencesFolderType) return fnfErr;
  const PreferencesPlace place = preferencesFolder();
  if (place.path.empty()) return fnfErr;
  if (!isDirectory(place.path)) {
    if (!createFolder) return fnfErr;
    if (OSErr err = makeFolders(place.path, place.mayCreateBelow)) return err;
  }
  *foundVRefNum = kOnSystemDisk;
  *foundDirID = folderID(place.path);
  return noErr;
}

OSErr FSFindFolderPath(SInt16 vRefNum, OSType folderType, char* path, UInt32 maxPathSize) {
  if (!path || maxPathSize == 0) return paramErr;
  path[0] = 0;
  if (vRefNum != kOnSystemDisk) return nsvErr;
  if (folderType != kPreferencesFolderType) return fnfErr;
  const std::string where = preferencesFolder().path;
  if (where.empty()) return fnfErr;
  if (where.size() >= maxPathSize) return bdNamErr;
  std::memcpy(path, where.c_str(), where.size() + 1);
  return noErr;
}

OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec) {
  if (!spec) return paramErr;
  if (vRefNum != kOnSystemDisk) return nsvErr;
  std::string dir;
  if (!folderPath(dirID, dir)) return dirNFErr;
  if (!validName(fileName, 63)) return bdNamErr;
  spec->vRefNum = vRefNum;
  spec->parID = dirID;
  std::memset(spec->name, 0, sizeof spec->name);
  std::memcpy(spec->name, fileName, std::size_t(fileName[0]) + 1);
  if (!isDirectory(dir)) return dirNFErr;
  struct stat st {};
  if (::stat((dir + "/" + nameText(fileName)).c_str(), &st) == 0) return noErr;
  return errno == ENOENT ? OSErr(fnfErr) : osErrFromErrno(errno);
}

namespace {

// Data forks opened by FSpOpenDF, by reference number.
struct OpenForks {
  QMutex mutex;
  QHash<SInt16, int> fds;
  SInt16 next = 1;
};

OpenForks& openForks() {
  static OpenForks* forks = new OpenForks;  // lives as long as the process
  return *forks;
}

}  // namespace

OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, SInt16* refNum) {
  std::string path;
  if (!spec || !refNum) return paramErr;
  if (!pathOfSpec(*spec, path)) return dirNFErr;
  int fd = -1;
  if (permission == fsRdPerm) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return osErrFromErrno(errno);
  } else {
    FileStamp stamp;
    OSErr err = lockFile(path, fd, stamp);
    if ((err == opWrErr || err == permErr) && permission == fsCurPerm) {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      err = fd < 0 ? osErrFromErrno(errno) : OSErr(noErr);
    }
    if (err != noErr) return err;
  }
  OpenForks& forks = openForks();
  QMutexLocker lock(&forks.mutex);
  for (int tries = 0; tries < 0x7FFF; ++tries) {
    const SInt16 candidate = forks.next;
    forks.next = SInt16(candidate == 0x7FFF ? 1 : candidate + 1);
    if (forks.fds.contains(candidate)) continue;
    forks.fds.insert(candidate, fd);
    *refNum = candidate;
    return noErr;
  }
  ::close(fd);
  return tmfoErr;
}

OSErr FSClose(SInt16 refNum) {
  OpenForks& forks = openForks();
  QMutexLocker lock(&forks.mutex);
  const auto it = forks.fds.constFind(refNum);
  if (it == forks.fds.constEnd()) return rfNumErr;
  const int fd = *it;
  forks.fds.erase(it);
  return ::close(fd) == 0 ? OSErr(noErr) : osErrFromErrno(errno);
}

OSErr FSpDelete(const FSSpec* spec) {
  std::string path;
  if (!spec || !pathOfSpec(*spec, path)) return spec ? dirNFErr : paramErr;
  if (std::remove(path.c_str()) != 0) return osErrFromErrno(errno);
  return noErr;
}

OSErr FSpRename(const FSSpec* spec, ConstStr255Param newName) {
  std::string path;
  if (!spec || !pathOfSpec(*spec, path)) return spec ? dirNFErr : paramErr;
  if (!validName(newName, 63)) return bdNamErr;
  std::string dir;
  folderPath(spec->parID, dir);
  const std::string target = dir + "/" + nameText(newName);
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return noErr;
  if (errno != EINVAL && errno != ENOSYS) return osErrFromErrno(errno);
  // File systems without the flag: look first, then rename.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return dupFNErr;
  if (::rename(path.c_str(), target.c_str()) != 0) return osErrFromErrno(errno);
  return noErr;
}
