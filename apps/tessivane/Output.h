// Writing the rendered clip: H.264 with AAC in .mp4 or .mov, FFV1 with FLAC in .mkv, or a
// numbered PNG sequence (a %d pattern ending in .png).
//
// Encoding and muxing run on a thread of their own; push() hands over one frame and waits only
// when the encoder is several frames behind. Everything is written under a temporary name in
// the output's folder and put in place by finish(); a writer destroyed before finish() (a
// failure, an interrupt), or a process that ends on a fatal stop, leaves no output behind and
// keeps what was under the output's name before.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>

#include "Clip.h"

namespace tessivane::host {

enum class OutputKind { Mp4, Mov, Mkv, PngSequence };

// The kind an output path asks for, after checking that its folder exists and can be written,
// that a file it replaces is not write-protected and that a sequence's names fit in a file
// name. Throws HostError with a one-line reason.
OutputKind checkOutputPath(const QString& path);

// The files an output writes: the path itself, or for a PNG sequence each picture's name (from
// 1 to `frames`).
QStringList outputFiles(const QString& path, OutputKind kind, int frames);
// Refuses outputs that would write over the input under any name (the same path, a hard link, a
// symbolic link to it), that are folders or that are write-protected files. An empty input is
// the built-in clip. Throws HostError.
void checkOutputFiles(const QStringList& files, const QString& input);

// x264's presets, fastest first.
const QStringList& x264Presets();

// Once at start: FFmpeg prints nothing; each thread's last error line is kept for the host's
// own message.
void captureMediaLog();

struct EncoderSettings {
  QString preset = QStringLiteral("medium");  // x264 preset
  int crf = 23;                               // x264 constant quality
};

struct OutputStream {
  int width = 0;
  int height = 0;
  Rate frameRate;
  // The clip's audio, read from its first rendered frame on; nullptr for none. Its format is
  // taken from `clip`.
  std::unique_ptr<AudioReader> audio;
  ClipInfo clip;
  int firstFrame = 0;  // index in the clip of the first frame pushed
};

class VideoWriter {
 public:
  VideoWriter(const QString& path, OutputStream stream, const EncoderSettings& settings);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Queues the next frame (ARGB32_Premultiplied, the stream's size) and its audio at `gain`
  // (0 silences that frame's audio). The writer keeps a reference to the image: do not draw
  // into it afterwards. Throws HostError when encoding has failed.
  void push(const QImage& frame, float gain);
  // Finishes the file and puts it in place. Throws HostError; then nothing is left behind.
  void finish();
  // Said once to the user when the output cannot keep something of the clip (a sound layout
  // its encoder does not take); empty when it keeps everything.
  QString note() const;

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

// Checks a PNG file's path as checkOutputPath does. Throws HostError.
void checkPngPath(const QString& path);
// Writes one image as a PNG file, under a temporary name first; every write, the flush and the
// rename are checked, and on failure the file that had the name keeps it. Throws HostError.
void writePng(const QImage& image, const QString& path);

}  // namespace tessivane::host
