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
#include <optional>

#include "Clip.h"
#include "Ffv1Layout.h"

struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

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

// FFV1 starts a key frame this often, whatever the machine.
inline constexpr int kFfv1KeyInterval = 12;

struct EncoderSettings {
  QString preset = QStringLiteral("medium");  // x264 preset
  int crf = 23;                               // x264 constant quality
  int x264Threads = 0;                        // 0: x264's own choice for this machine
  std::optional<Ffv1Layout> ffv1;             // none: ffv1OutputLayout() for the size
};

// x264's threads on this machine when none are asked for: as many as x264 would take by
// itself, but said, so that a plan can keep the same number for a join on another machine
// (x264's output follows its thread count).
int x264Threads();

// The FFV1 layout of a lossless output of width x height: from the size alone, so that every
// machine writes the same bytes.
Ffv1Layout ffv1OutputLayout(int width, int height);

// A part of a split render, written instead of the output: a Matroska file with the output's
// video packets (for H.264 the 4:2:0 pictures, losslessly, since x264 codes each frame after
// what it saw before it), the part's sound as the float samples the output's encoder would
// take, and which plan and range it is.
struct PartStamp {
  OutputKind output = OutputKind::Mkv;  // the kind of the output joined from the parts
  QString plan;                         // the plan's hash
  int index = 0;
  int first = 0;  // the part's first frame, counted in the rendered clip
  int frames = 0;
};

struct OutputStream {
  int width = 0;
  int height = 0;
  Rate frameRate;
  // The clip's audio, read from its first rendered frame on; nullptr for none. Its format is
  // taken from `clip`.
  std::unique_ptr<AudioReader> audio;
  ClipInfo clip;
  int firstFrame = 0;             // index in the clip of the first frame pushed
  std::optional<PartStamp> part;  // write this part of a split render instead
  // The joined video's packets come from parts (push packets or pictures instead of images):
  // their stream's parameters; null when the writer encodes.
  const AVCodecParameters* copied = nullptr;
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
  // The next frame as a packet of the copied stream, or as a picture in the encoder's format
  // (H.264's 4:2:0); its sound at `gain`.
  void pushPacket(const AVPacket* packet, float gain);
  void pushPicture(const AVFrame* picture, float gain);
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
