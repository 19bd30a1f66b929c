// The file a clip reads. A clip opens its file several times (to index it, to decode its
// picture, to read its sound); an input that can be read only once, such as a pipe, a FIFO or
// a device, is copied whole first into an unnamed file in the temporary folder ($TMPDIR),
// which goes with the last of those openings, or with the process however it ends.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace tessivane::host {

// Told the bytes of a copied input read so far, now and then while it is copied.
using ReadingProgress = std::function<void(std::int64_t bytes)>;

class InputFile {
 public:
  // Checks that `path` can be read, and copies it when it is no regular file or folder.
  // Throws HostError with a one-line reason naming `path`.
  InputFile(const QString& path, const ReadingProgress& reading);
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile& operator=(InputFile&&) = delete;

  // The name to open: the path itself, or the copy's.
  const QByteArray& systemName() const { return m_name; }
  bool copied() const { return m_copy >= 0; }

 private:
  QByteArray m_name;
  int m_copy = -1;  // the copy, open for as long as this lives
};

}  // namespace tessivane::host
