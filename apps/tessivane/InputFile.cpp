#include "InputFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Media.h"

namespace tessivane::host {
namespace {

constexpr std::size_t kChunk = 1 << 20;
// The copy's first bytes must be of a format FFmpeg knows before more is kept: an endless
// device of zeros or noise is refused instead of filling the disk.
constexpr std::size_t kProbeBytes = 1 << 20;

std::string reason(int code) { return std::strerror(code); }

// A new file in the temporary folder that has no name, so that nothing stays behind; where the
// file system cannot make one, a named file removed at once.
int unnamedFile(const QString& path) {
  const QString folder = QDir::tempPath();
  const QByteArray dir = QFile::encodeName(folder);
  int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    QByteArray name = dir + "/tessivane-input-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.constData());
  }
  if (fd < 0)
    throw HostError(text(path) + ": cannot keep a copy of it in " + text(folder) + " to read it (" +
                    reason(errno) + ")");
  return fd;
}

bool knownFormat(const QByteArray& head) {
  QByteArray padded = head;
  padded.append(AVPROBE_PADDING_SIZE, '\0');
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = reinterpret_cast<unsigned char*>(padded.data());
  probe.buf_size = int(head.size());
  int score = 0;
  return av_probe_input_format3(&probe, 1, &score) != nullptr && score > 0;
}

// Copies what `from` gives until its end into `to`. Waits for the data in poll(), which a
// signal always ends, so that an interrupt is seen even while a FIFO waits for its writer.
void copyAll(const QString& path, int from, int to, const ReadingProgress& reading) {
  std::vector<char> buffer(kChunk);
  QByteArray head;
  bool probed = false;
  std::int64_t total = 0;
  for (;;) {
    pollfd wait{from, POLLIN, 0};
    if (::poll(&wait, 1, -1) < 0) {
      if (errno == EINTR) throw HostError(text(path) + ": interrupted while reading it");
      throw HostError(text(path) + ": cannot be read (" + reason(errno) + ")");
    }
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      throw HostError(text(path) + ": cannot be read (" + reason(errno) + ")");
    }
    if (n > 0 && !probed) {
      head.append(buffer.data(),
                  qsizetype(std::min<std::size_t>(std::size_t(n), kProbeBytes - head.size())));
    }
    if (!probed && (n == 0 || std::size_t(head.size()) >= kProbeBytes)) {
      if (total + n == 0) throw HostError(text(path) + ": is empty, not a video file");
      if (!knownFormat(head)) throw HostError(text(path) + ": not a video file");
      probed = true;
      head.clear();
    }
    if (n == 0) return;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, std::size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0)
        throw HostError(text(path) + ": cannot keep a copy of it in " + text(QDir::tempPath()) +
                        " to read it (" + reason(errno) + ")");
      done += w;
    }
    total += n;
    if (reading) reading(total);
  }
}

}  // namespace

InputFile::InputFile(const QString& path, const ReadingProgress& reading)
    : m_name(QFile::encodeName(path)) {
  // Without O_NONBLOCK a FIFO's opening waits for a writer where no interrupt ends it.
  const int fd = ::open(m_name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw HostError(text(path) + ": no such file");
    throw HostError(text(path) + ": cannot be read (" + reason(errno) + ")");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return;
  }
  try {
    m_copy = unnamedFile(path);
    copyAll(path, fd, m_copy, reading);
  } catch (...) {
    ::close(fd);
    if (m_copy >= 0) ::close(m_copy);
    throw;
  }
  ::close(fd);
  m_name = "/proc/self/fd/" + QByteArray::number(m_copy);
}

InputFile::~InputFile() {
  if (m_copy >= 0) ::close(m_copy);
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_name(std::move(other.m_name)), m_copy(other.m_copy) {
  other.m_copy = -1;
}

}  // namespace tessivane::host
