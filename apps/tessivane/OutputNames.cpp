/*
 * Turns an output path into the names of its numbered pictures and its temporary, and clears up
 * what earlier renders left beside it. A path is split into a pattern, and names are built back
 * from that pattern, both to measure their length and to recognise pictures on disk. Temporaries
 * carry a process number in their name and a lock on the file or folder itself. Cleanup needs
 * both, since a number can be reused and a lock can't say who made the file.
 */
#include "OutputNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "Media.h"

namespace tessivane::host {

std::optional<FramePattern> framePattern(const QString& path) {
  FramePattern pattern;
  // Literal text goes to the prefix until %d is met, then to the suffix: "a%%b%04d.png" gives
  // "a%b", width 4 and ".png".
  QString* at = &pattern.prefix;
  bool found = false;
  for (qsizetype i = 0; i < path.size(); ++i) {
    if (path[i] != u'%') {
      at->append(path[i]);
      continue;
    }
    qsizetype j = i + 1;
    qint64 width = 0;
    // isDigit() also accepts digits of other scripts, for which subtracting '0' would give a wrong
    // value, hence the ASCII limit.
    while (j < path.size() && path[j].isDigit() && path[j].unicode() < 128) {
      width = width * 10 + (path[j].unicode() - '0');
      // Tested after each digit, so the 64-bit sum can't overflow and the later cast to int is
      // exact.
      if (width > INT_MAX) return std::nullopt;
      ++j;
    }
    if (j == i + 1 && j < path.size() && path[j] == u'%') {
      at->append(u'%');
    } else if (j < path.size() && path[j] == u'd' && !found) {
      found = true;
      pattern.width = int(width);
      at = &pattern.suffix;
    } else {
      return std::nullopt;
    }
    i = j;
  }
  if (!found) return std::nullopt;
  return pattern;
}

QString frameFileName(const FramePattern& pattern, std::int64_t number) {
  const QString digits = QString::number(number);
  // Width is a minimum: 7 at width 4 becomes "0007", while 12345 gets no zeros because the
  // negative count is raised to 0.
  return pattern.prefix + QString(std::max<qsizetype>(0, pattern.width - digits.size()), u'0') +
         digits + pattern.suffix;
}

void checkPatternWidth(const QString& path, const FramePattern& pattern) {
  const QString longest = QFileInfo(frameFileName(pattern, INT_MAX)).fileName();
  // NAME_MAX counts bytes, so the encoded name is measured; a non-ASCII character can take
  // several.
  if (QFile::encodeName(longest).size() > NAME_MAX)
    throw HostError(text(path) + ": the pattern makes names longer than a file name can be (" +
                    std::to_string(NAME_MAX) + " bytes)");
}

QStringList earlierPictures(const QString& path, int frames) {
  const std::optional<FramePattern> pattern = framePattern(path);
  // Only a number in the file's own name, not in a folder's.
  if (!pattern || pattern->suffix.contains(u'/')) return {};
  const QString folder = QFileInfo(path).absolutePath();
  // With no slash, lastIndexOf() gives -1 and mid(0) keeps the whole prefix.
  const QString head = pattern->prefix.mid(pattern->prefix.lastIndexOf(u'/') + 1);
  const QString tail = pattern->suffix;
  std::vector<std::pair<std::int64_t, QString>> found;
  const QStringList names =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    // Requires at least one character between head and tail, and stops the two from matching
    // overlapping parts of a short name.
    if (name.size() <= head.size() + tail.size() || !name.startsWith(head) || !name.endsWith(tail))
      continue;
    const QString digits = name.mid(head.size(), name.size() - head.size() - tail.size());
    // Eighteen digits always fit in 64 bits, so the conversion below can't overflow.
    if (digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
      continue;
    const std::int64_t number = digits.toLongLong();
    // The pattern's own name for that number: "f007.png" is not a picture of "f%d.png".
    if (number <= frames || QFileInfo(frameFileName(*pattern, number)).fileName() != name) continue;
    found.emplace_back(number, QDir(folder).filePath(name));
  }
  // Sorts by number first; by name alone, "f10.png" would come before "f9.png".
  std::sort(found.begin(), found.end());
  QStringList pictures;
  for (const auto& f : found) pictures.push_back(f.second);
  return pictures;
}

QString temporaryNameFor(const QString& path) {
  const QFileInfo f(path);
  return f.absolutePath() + QStringLiteral("/.%1.%2.part").arg(f.fileName()).arg(getpid());
}

int lockPart(const QString& part) {
  // A read-only descriptor is enough for flock() and also opens a folder. O_CLOEXEC keeps a
  // program started later from inheriting the descriptor and holding the lock on.
  const int fd = ::open(QFile::encodeName(part).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// The process of a temporary of `base` named `name`; 0 when the name is not one of ours.
pid_t makerOf(const char* name, const QByteArray& base) {
  const QByteArray prefix = "." + base + ".";
  if (std::strncmp(name, prefix.constData(), std::size_t(prefix.size())) != 0) return 0;
  const char* p = name + prefix.size();
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  // Nine digits at most keep the value within pid_t. For base "clip.mp4", ".clip.mp4.412.part"
  // gives 412, and a name with anything else after the digits gives 0.
  if (p == digits || p - digits > 9 || std::strcmp(p, ".part") != 0) return 0;
  return pid_t(std::strtol(digits, nullptr, 10));
}

}  // namespace

void removeStaleParts(const QString& path) {
  const QFileInfo output(path);
  const QByteArray folder = QFile::encodeName(output.absolutePath());
  const QByteArray base = QFile::encodeName(output.fileName());
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return;
  std::vector<QString> stale;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t maker = makerOf(entry->d_name, base);
    if (maker <= 0) continue;
    // A process of ours still running keeps its temporary; so does one we may not signal.
    if (maker != ::getpid() && (::kill(maker, 0) == 0 || errno != ESRCH)) continue;
    struct stat named {};
    // Looks at the entry itself, not a link's target, before opening it, so other users' files and
    // special files are skipped.
    if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(S_ISREG(named.st_mode) || S_ISDIR(named.st_mode)) || named.st_uid != ::geteuid())
      continue;
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    // The entry may have been replaced between the look and the open; matching device and inode
    // show that the locked file is the one examined.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      if (S_ISREG(named.st_mode))
        ::unlinkat(dirFd, entry->d_name, 0);
      else
        stale.push_back(QFile::decodeName(folder + "/" + entry->d_name));
    }
    ::close(fd);
  }
  ::closedir(dir);
  // A sequence's folder holds only pictures and the folder of those it moved aside; symbolic
  // links in it are removed, never followed.
  for (const QString& f : stale) QDir(f).removeRecursively();
}

void checkReplaceable(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  // stat() follows links, so a link is judged by its target. A missing path or a non-regular file
  // passes without complaint here.
  if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0)
    throw HostError(text(path) + ": is write-protected, so it is not replaced (Permission denied)");
}

void keepPermissions(const QString& made, const QString& replaced) {
  struct stat st {};
  if (::stat(QFile::encodeName(replaced).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Ownership is set before the mode, so that where the group can be changed, the copied group
  // bits apply to the replaced file's group.
  const QByteArray name = QFile::encodeName(made);
  // Only root may give a file away; anyone may keep a group they are in. Either may fail.
  if (::chown(name.constData(), st.st_uid, st.st_gid) != 0) {
    // An owner of -1 leaves the owner unchanged and sets just the group.
    [[maybe_unused]] const int ignored = ::chown(name.constData(), uid_t(-1), st.st_gid);
  }
  ::chmod(name.constData(), st.st_mode & 0777);
}

}  // namespace tessivane::host
