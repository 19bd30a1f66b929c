#include "Output.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "BoundedQueue.h"
#include "Ffv1Layout.h"
#include "Media.h"
#include "OutputNames.h"
#include "YuvPicture.h"

namespace tessivane::host {
namespace {

std::string systemError(int code) { return std::strerror(code); }

struct ChannelLayout {
  AVChannelLayout layout{};
  ChannelLayout() = default;
  ChannelLayout(const ChannelLayout&) = delete;
  ChannelLayout& operator=(const ChannelLayout&) = delete;
  ~ChannelLayout() { av_channel_layout_uninit(&layout); }
};

// Temporary outputs still being made. They are removed when the process ends without
// unwinding too (a fatal stop of the plug-in ends it with exit()).
class PartRegistry {
 public:
  ~PartRegistry() {
    std::lock_guard lock(m_lock);
    for (const QString& p : m_names) removePart(p);
  }
  void add(const QString& path) {
    std::lock_guard lock(m_lock);
    m_names.insert(path);
  }
  void forget(const QString& path) {
    std::lock_guard lock(m_lock);
    m_names.erase(path);
  }
  static void removePart(const QString& path) {
    if (QFileInfo(path).isDir())
      QDir(path).removeRecursively();
    else
      QFile::remove(path);
  }

 private:
  std::mutex m_lock;
  std::set<QString> m_names;
};

PartRegistry& parts() {
  static PartRegistry registry;
  return registry;
}

// One temporary file or folder of an output: removed with what is in it unless it was put in
// place (kept).
class PartName {
 public:
  PartName() = default;
  ~PartName() { remove(); }
  PartName(const PartName&) = delete;
  PartName& operator=(const PartName&) = delete;

  void hold(const QString& path) {
    remove();
    m_path = path;
    parts().add(path);
    m_lock = lockPart(path);
  }
  void remove() {
    if (m_path.isEmpty()) return;
    PartRegistry::removePart(m_path);
    keep();
  }
  void keep() {
    if (!m_path.isEmpty()) parts().forget(m_path);
    m_path.clear();
    if (m_lock >= 0) ::close(m_lock);
    m_lock = -1;
  }
  const QString& path() const { return m_path; }

 private:
  QString m_path;
  int m_lock = -1;  // held while the temporary is ours: a later render leaves it alone
};

// The last FFmpeg error line of this thread.
thread_local std::string tMediaError;

extern "C" void keepMediaError(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int prefix = 0;
  av_log_format_line2(context, level, format, args, line, sizeof line, &prefix);
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  s = withoutOptionAdvice(s);
  if (!s.empty()) tMediaError = s;
}

// The folder must exist and take new files.
void checkFolder(const QString& path) {
  const QFileInfo folder(QFileInfo(path).absolutePath());
  if (!folder.exists())
    throw HostError(text(path) + ": the folder " + text(folder.filePath()) + " does not exist");
  if (!folder.isDir())
    throw HostError(text(path) + ": " + text(folder.filePath()) + " is not a folder");
  if (access(QFile::encodeName(folder.filePath()).constData(), W_OK | X_OK) != 0)
    throw HostError(text(path) + ": the folder " + text(folder.filePath()) + " cannot be written");
  if (QFileInfo(path).isDir()) throw HostError(text(path) + ": is a folder");
}

bool sameFile(const QString& a, const QString& b) {
  struct stat sa {};
  struct stat sb {};
  if (stat(QFile::encodeName(a).constData(), &sa) == 0 &&
      stat(QFile::encodeName(b).constData(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) ==
         QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

// Writes `bytes` to a new file `path`, checking every write, the flush to the disk and the close.
void writeNewFile(const QString& path, const QByteArray& bytes) {
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw HostError(systemError(errno));
  const char* at = bytes.constData();
  qsizetype left = bytes.size();
  int error = 0;
  while (left > 0 && !error) {
    const ssize_t n = ::write(fd, at, std::size_t(left));
    if (n < 0) {
      if (errno != EINTR) error = errno;
    } else {
      at += n;
      left -= n;
    }
  }
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (error) throw HostError(systemError(error));
}

}  // namespace

int x264Threads() { return std::max(1, av_cpu_count() * 3 / 2); }

Ffv1Layout ffv1OutputLayout(int width, int height) {
  // As many slices as a well-equipped machine decodes at once, whatever this one has.
  constexpr int kDecodingCores = 16;
  return ffv1Layout(width, height, kDecodingCores);
}

QStringList outputFiles(const QString& path, OutputKind kind, int frames) {
  if (kind != OutputKind::PngSequence) return {path};
  const std::optional<FramePattern> pattern = framePattern(path);
  QStringList names;
  for (int i = 1; pattern && i <= frames; ++i) names.push_back(frameFileName(*pattern, i));
  return names;
}

void checkOutputFiles(const QStringList& files, const QString& input) {
  for (const QString& f : files) {
    if (!input.isEmpty() && sameFile(f, input)) {
      const std::string what =
          f == input ? std::string("the input") : "the same file as the input " + text(input);
      throw HostError(text(f) + ": is " + what + "; choose another name for the output");
    }
    if (QFileInfo(f).isDir()) throw HostError(text(f) + ": is a folder");
    checkReplaceable(f);
  }
}

const QStringList& x264Presets() {
  static const QStringList presets = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                      "medium",    "slow",      "slower",   "veryslow", "placebo"};
  return presets;
}

void captureMediaLog() { av_log_set_callback(keepMediaError); }

OutputKind checkOutputPath(const QString& path) {
  if (path.isEmpty()) throw HostError("no output file given (-o)");
  const QString suffix = QFileInfo(path).suffix().toLower();
  OutputKind kind;
  if (suffix == u"mp4") {
    kind = OutputKind::Mp4;
  } else if (suffix == u"mov") {
    kind = OutputKind::Mov;
  } else if (suffix == u"mkv") {
    kind = OutputKind::Mkv;
  } else if (suffix == u"png") {
    const std::optional<FramePattern> pattern = framePattern(path);
    if (!pattern)
      throw HostError(text(path) +
                      ": a PNG sequence needs a %d pattern in its name, such as frame%d.png");
    checkPatternWidth(path, *pattern);
    kind = OutputKind::PngSequence;
  } else {
    throw HostError(text(path) + ": unsupported output type" +
                    (suffix.isEmpty() ? std::string() : " '." + text(suffix) + "'") +
                    " (use .mp4, .mov, .mkv or a %d pattern ending in .png)");
  }
  checkFolder(path);
  if (kind != OutputKind::PngSequence) checkReplaceable(path);
  return kind;
}

namespace {

// The file, or the folder of a sequence's pictures, that an output is written into under a
// temporary name, and its muxer; finish() puts it in place.
class TemporaryOutput {
 public:
  explicit TemporaryOutput(const QString& path) : m_path(path), m_kind(checkOutputPath(path)) {
    removeStaleParts(path);
    if (m_kind == OutputKind::PngSequence) {
      const QString folder = temporaryNameFor(path);
      if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throw HostError(text(path) + ": cannot write into its folder (" + systemError(errno) + ")");
      m_part.hold(folder);
      // FFmpeg reads the folder's name as a pattern too.
      m_tempFile = QString(folder).replace(u'%', QStringLiteral("%%")) + QStringLiteral("/%d.png");
    } else {
      m_tempFile = temporaryNameFor(path);
    }
    const char* formatName = m_kind == OutputKind::Mp4   ? "mp4"
                             : m_kind == OutputKind::Mov ? "mov"
                             : m_kind == OutputKind::Mkv ? "matroska"
                                                         : "image2";
    AVFormatContext* raw = nullptr;
    const int r = avformat_alloc_output_context2(&raw, nullptr, formatName,
                                                 QFile::encodeName(m_tempFile).constData());
    if (r < 0 || !raw) throw HostError("cannot make the output (" + avError(r) + ")");
    m_format.reset(raw);
  }

  ~TemporaryOutput() {
    m_format.reset();  // closes the file before its temporary name goes
  }

  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  const QString& path() const { return m_path; }
  OutputKind kind() const { return m_kind; }
  bool globalHeader() const { return m_format->oformat->flags & AVFMT_GLOBALHEADER; }

  AVStream* newStream() {
    AVStream* stream = avformat_new_stream(m_format.get(), nullptr);
    if (!stream) throw HostError("out of memory");
    return stream;
  }

  // After the streams are made: opens the file and writes its header.
  void start(const std::optional<PartStamp>& part) {
    if (part) {
      av_dict_set(&m_format->metadata, "TESSIVANE_PLAN", part->plan.toUtf8().constData(), 0);
      av_dict_set_int(&m_format->metadata, "TESSIVANE_PART", part->index, 0);
      av_dict_set_int(&m_format->metadata, "TESSIVANE_FIRST", part->first, 0);
      av_dict_set_int(&m_format->metadata, "TESSIVANE_FRAMES", part->frames, 0);
    }
    int r = 0;
    if (!(m_format->oformat->flags & AVFMT_NOFILE)) {
      r = avio_open(&m_format->pb, QFile::encodeName(m_tempFile).constData(), AVIO_FLAG_WRITE);
      if (r < 0) throw HostError(text(m_path) + ": cannot be written (" + avError(r) + ")");
      m_part.hold(m_tempFile);
    }
    AVDictionary* options = nullptr;
    if (m_kind == OutputKind::PngSequence) av_dict_set(&options, "start_number", "1", 0);
    r = avformat_write_header(m_format.get(), &options);
    av_dict_free(&options);
    if (r < 0) throw HostError(text(m_path) + ": cannot start the file (" + avError(r) + ")");
  }

  void write(AVPacket* packet) {
    const int r = av_interleaved_write_frame(m_format.get(), packet);
    if (r < 0) throw HostError("cannot write the file (" + avError(r) + ")");
  }

  // Writes every packet the encoder has ready.
  void drain(AVCodecContext* c, AVStream* stream) {
    for (;;) {
      const int r = avcodec_receive_packet(c, m_packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) throw HostError("the encoder failed (" + avError(r) + ")");
      av_packet_rescale_ts(m_packet.get(), c->time_base, stream->time_base);
      m_packet->stream_index = stream->index;
      write(m_packet.get());
    }
  }

  // Finishes the file of `frames` frames and puts it in place.
  void finish(int frames) {
    int r = av_write_trailer(m_format.get());
    if (r < 0) throw HostError(text(m_path) + ": cannot finish the file (" + avError(r) + ")");
    if (m_format->pb && !(m_format->oformat->flags & AVFMT_NOFILE)) {
      r = avio_closep(&m_format->pb);
      if (r < 0) throw HostError(text(m_path) + ": cannot write the file (" + avError(r) + ")");
    }
    putInPlace(frames);
  }

 private:
  void putInPlace(int frames) {
    if (m_kind != OutputKind::PngSequence) {
      keepPermissions(m_tempFile, m_path);
      if (std::rename(QFile::encodeName(m_tempFile).constData(),
                      QFile::encodeName(m_path).constData()) != 0)
        throw HostError(text(m_path) + ": cannot put the file in place (" + systemError(errno) +
                        ")");
      m_part.keep();
      return;
    }
    // Every new picture, or every old one as it was: pictures of an earlier render under the
    // new names are moved aside first and put back when a move fails.
    const QString aside = m_part.path() + QStringLiteral("/old");
    if (!QDir().mkdir(aside)) throw HostError(text(m_path) + ": cannot write into its folder");
    struct Move {
      QByteArray from;
      QByteArray to;
    };
    std::vector<Move> done;
    auto undo = [&] {
      for (auto m = done.rbegin(); m != done.rend(); ++m)
        std::rename(m->to.constData(), m->from.constData());
    };
    auto move = [&](const QString& from, const QString& to) {
      const Move m{QFile::encodeName(from), QFile::encodeName(to)};
      if (std::rename(m.from.constData(), m.to.constData()) != 0) {
        const int error = errno;
        undo();
        throw HostError(text(to) + ": cannot put the picture in place (" + systemError(error) +
                        ")");
      }
      done.push_back(m);
    };
    const QStringList targets = outputFiles(m_path, m_kind, frames);
    // A sequence is replaced whole: an earlier, longer one's further pictures go too.
    const QStringList earlier = earlierPictures(m_path, frames);
    const QStringList old = targets + earlier;
    for (int i = 0; i < old.size(); ++i) {
      struct stat st {};
      if (lstat(QFile::encodeName(old[i]).constData(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        undo();
        throw HostError(text(old[i]) + ": is a folder");
      }
      const QString picture = m_part.path() + QStringLiteral("/%1.png").arg(i + 1);
      if (i < targets.size()) keepPermissions(picture, old[i]);
      move(old[i], aside + QStringLiteral("/%1.png").arg(i + 1));
    }
    for (int i = 0; i < targets.size(); ++i)
      move(m_part.path() + QStringLiteral("/%1.png").arg(i + 1), targets[i]);
  }

  QString m_path;
  OutputKind m_kind;
  QString m_tempFile;
  PartName m_part;  // the temporary file, or the folder of a sequence's pictures
  OutputPtr m_format;
  PacketPtr m_packet = makePacket();
};

// The output's video stream: the encoder of the rendered frames, or the parts' packets copied.
class VideoEncoder {
 public:
  VideoEncoder(TemporaryOutput& output, const OutputStream& stream, OutputKind codecKind,
               const EncoderSettings& settings)
      : m_output(output) {
    if (stream.copied)
      openCopied(stream);
    else
      openEncoder(stream, codecKind, settings);
  }

  // The encoder's context; null when packets are copied.
  const AVCodecContext* context() const { return m_video.get(); }
  bool yuv() const { return m_yuv; }
  YuvMatrix matrix() const { return m_matrix; }
  std::int64_t frames() const { return m_videoFrames; }

  void writeCopied(AVPacket* packet) {
    packet->pts = packet->dts = m_videoFrames++;
    packet->duration = 1;
    packet->pos = -1;
    av_packet_rescale_ts(packet, m_copiedTimeBase, m_videoStream->time_base);
    packet->stream_index = m_videoStream->index;
    m_output.write(packet);
  }

  // A null image flushes the encoder.
  void encode(const QImage& image) {
    AVCodecContext* c = m_video.get();
    int r = 0;
    if (image.isNull()) {
      r = avcodec_send_frame(c, nullptr);
    } else if (c->pix_fmt == AV_PIX_FMT_BGR0) {
      // The rendered pixels are already the encoder's format: lent to it, not copied.
      r = avcodec_send_frame(c, lentFrame(image).get());
    } else {
      // The encoder's picture is reused unless the encoder still holds it.
      if (!m_picture->buf[0] || !av_frame_is_writable(m_picture.get())) {
        av_frame_unref(m_picture.get());
        m_picture->format = c->pix_fmt;
        m_picture->width = c->width;
        m_picture->height = c->height;
        r = av_frame_get_buffer(m_picture.get(), 0);
        if (r < 0) throw HostError("out of memory for a picture");
      }
      // Only the rows and columns the encoder takes: H.264 drops an odd last row or column.
      const FramePtr source = frameOver(image.constBits(), int(image.bytesPerLine()), c->width,
                                        c->height, AV_PIX_FMT_BGRA);
      r = sws_scale_frame(m_sws.get(), m_picture.get(), source.get());
      if (r < 0) throw HostError("cannot convert a picture for the encoder (" + avError(r) + ")");
      m_picture->pts = m_videoFrames++;
      markFields(m_picture.get());
      r = avcodec_send_frame(c, m_picture.get());
    }
    if (r < 0) throw HostError("the video encoder failed (" + avError(r) + ")");
    m_output.drain(c, m_videoStream);
  }

  void encodePicture(AVFrame* picture) {
    picture->pts = m_videoFrames++;
    markFields(picture);
    const int r = avcodec_send_frame(m_video.get(), picture);
    if (r < 0) throw HostError("the video encoder failed (" + avError(r) + ")");
    m_output.drain(m_video.get(), m_videoStream);
  }

 private:
  // The joined output's video stream takes the parts' packets as they are.
  void openCopied(const OutputStream& stream) {
    m_videoStream = m_output.newStream();
    if (avcodec_parameters_copy(m_videoStream->codecpar, stream.copied) < 0)
      throw HostError("out of memory");
    m_videoStream->codecpar->codec_tag = 0;
    const AVRational rate{stream.frameRate.num, stream.frameRate.den};
    m_copiedTimeBase = av_inv_q(rate);
    m_videoStream->time_base = m_copiedTimeBase;
    m_videoStream->sample_aspect_ratio = stream.copied->sample_aspect_ratio;
    m_videoStream->avg_frame_rate = rate;
    m_videoStream->r_frame_rate = rate;
  }

  void openEncoder(const OutputStream& stream, OutputKind codecKind,
                   const EncoderSettings& settings) {
    // A part of an H.264 output keeps its 4:2:0 pictures losslessly, for the join's encoder.
    const bool lossless420 =
        stream.part && (codecKind == OutputKind::Mp4 || codecKind == OutputKind::Mov);
    const AVCodecID id = codecKind == OutputKind::Mkv || lossless420 ? AV_CODEC_ID_FFV1
                         : codecKind == OutputKind::PngSequence      ? AV_CODEC_ID_PNG
                                                                     : AV_CODEC_ID_H264;
    const AVCodec* codec =
        id == AV_CODEC_ID_H264 ? avcodec_find_encoder_by_name("libx264") : avcodec_find_encoder(id);
    if (!codec) throw HostError(std::string("no ") + avcodec_get_name(id) + " encoder available");
    m_video.reset(avcodec_alloc_context3(codec));
    if (!m_video) throw HostError("out of memory");
    AVCodecContext* c = m_video.get();
    c->width = stream.width;
    c->height = stream.height;
    if (id == AV_CODEC_ID_H264 || lossless420) {
      c->width &= ~1;  // 4:2:0 needs even sizes
      c->height &= ~1;
      c->pix_fmt = AV_PIX_FMT_YUV420P;
      const bool hd = c->height >= 720;
      c->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
      c->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
      c->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
      c->color_range = AVCOL_RANGE_MPEG;
      if (lossless420) {
        c->level = 3;
        c->slices = ffv1OutputLayout(c->width, c->height).slices;
      } else {
        av_opt_set(c->priv_data, "preset", settings.preset.toUtf8().constData(), 0);
        av_opt_set_double(c->priv_data, "crf", settings.crf, 0);
      }
    } else if (id == AV_CODEC_ID_FFV1) {
      c->pix_fmt = AV_PIX_FMT_BGR0;  // lossless: the rendered pixels as they are
      const Ffv1Layout layout =
          settings.ffv1 ? *settings.ffv1 : ffv1OutputLayout(c->width, c->height);
      c->level = layout.level;
      c->slices = layout.slices;
      c->gop_size = kFfv1KeyInterval;
    } else {
      c->pix_fmt = AV_PIX_FMT_RGB24;
    }
    if (c->width <= 0 || c->height <= 0) throw HostError("the picture is too small to encode");
    const AVRational rate{stream.frameRate.num, stream.frameRate.den};
    c->time_base = av_inv_q(rate);
    c->framerate = rate;
    // x264's output follows its thread count: a plan fixes it for the join on any machine.
    c->thread_count = id == AV_CODEC_ID_H264 && !lossless420
                          ? (settings.x264Threads > 0 ? settings.x264Threads : x264Threads())
                          : 0;
    const PixelAspect aspect = stream.clip.pixelAspect;
    if (aspect.num > 0 && aspect.den > 0)
      c->sample_aspect_ratio = AVRational{aspect.num, aspect.den};
    keepFieldOrder(c, id, stream.clip.fieldOrder);
    if (m_output.globalHeader()) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    tMediaError.clear();
    const int r = avcodec_open2(c, codec, nullptr);
    const std::string why = tMediaError;
    if (r < 0)
      throw HostError(text(m_output.path()) + ": the " + avcodec_get_name(id) +
                      " encoder cannot start (" + (why.empty() ? avError(r) : why) + ")");
    m_videoStream = m_output.newStream();
    avcodec_parameters_from_context(m_videoStream->codecpar, c);
    m_videoStream->sample_aspect_ratio = c->sample_aspect_ratio;
    m_videoStream->time_base = c->time_base;
    m_videoStream->avg_frame_rate = rate;
    m_videoStream->r_frame_rate = rate;

    m_yuv = c->pix_fmt == AV_PIX_FMT_YUV420P;
    m_matrix = c->height >= 720 ? YuvMatrix::Bt709 : YuvMatrix::Bt601;
    // BGR0 takes the rendered pixels as they are; 4:2:0 is made by the writer's push().
    if (c->pix_fmt != AV_PIX_FMT_BGR0 && !m_yuv) {
      m_sws = makeConverter(c->width, c->height, AV_PIX_FMT_BGRA, c->width, c->height, c->pix_fmt,
                            SWS_POINT);
      if (!m_sws) throw HostError("cannot convert pictures for the encoder");
    }
    m_picture = makeFrame();
    m_picture->format = c->pix_fmt;
    m_picture->width = c->width;
    m_picture->height = c->height;
  }

  // An interlaced clip stays interlaced: the container and stream say its field order, every
  // picture is marked with it, and H.264 is coded as fields (x264's interlaced coding).
  void keepFieldOrder(AVCodecContext* c, AVCodecID id, FieldOrder order) {
    switch (order) {
      case FieldOrder::Unknown: return;
      case FieldOrder::Progressive: c->field_order = AV_FIELD_PROGRESSIVE; return;
      case FieldOrder::TopFirst: c->field_order = AV_FIELD_TT; break;
      case FieldOrder::BottomFirst: c->field_order = AV_FIELD_BB; break;
      case FieldOrder::TopCodedBottomShown: c->field_order = AV_FIELD_TB; break;
      case FieldOrder::BottomCodedTopShown: c->field_order = AV_FIELD_BT; break;
    }
    m_interlaced = true;
    m_topFieldFirst = c->field_order == AV_FIELD_TT || c->field_order == AV_FIELD_BT;
    if (id != AV_CODEC_ID_H264) return;
    c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    // x264 takes the field order of its stream from its settings (later pictures' marks do
    // not change it), and a picture timing message tells players which field comes first.
    av_opt_set(c->priv_data, "x264-params",
               m_topFieldFirst ? "tff=1:pic-struct=1" : "bff=1:pic-struct=1", 0);
  }

  void markFields(AVFrame* f) const {
    f->interlaced_frame = m_interlaced ? 1 : 0;
    f->top_field_first = m_topFieldFirst ? 1 : 0;
  }

  // A frame over the image's pixels that keeps the image until the encoder lets go of it.
  FramePtr lentFrame(const QImage& image) {
    FramePtr f = makeFrame();
    auto* held = new QImage(image);
    f->buf[0] = av_buffer_create(
        const_cast<uint8_t*>(held->constBits()), std::size_t(held->sizeInBytes()),
        [](void* opaque, uint8_t*) { delete static_cast<QImage*>(opaque); }, held,
        AV_BUFFER_FLAG_READONLY);
    if (!f->buf[0]) {
      delete held;
      throw HostError("out of memory for a picture");
    }
    f->data[0] = f->buf[0]->data;
    f->linesize[0] = int(held->bytesPerLine());
    f->width = m_video->width;
    f->height = m_video->height;
    f->format = m_video->pix_fmt;
    f->pts = m_videoFrames++;
    markFields(f.get());
    return f;
  }

  TemporaryOutput& m_output;
  CodecPtr m_video;  // null when packets are copied
  AVStream* m_videoStream = nullptr;
  AVRational m_copiedTimeBase{1, 1};
  SwsPtr m_sws;
  FramePtr m_picture;
  bool m_yuv = false;  // H.264's 4:2:0, made by the writer's push()
  bool m_interlaced = false;
  bool m_topFieldFirst = false;
  YuvMatrix m_matrix = YuvMatrix::Bt709;
  std::int64_t m_videoFrames = 0;
};

// The output's sound: encoded (AAC, or FLAC in .mkv), or for a part the float samples the
// output's encoder takes, one packet a frame.
class AudioEncoder {
 public:
  AudioEncoder(TemporaryOutput& output, const OutputStream& stream)
      : m_output(output), m_stream(stream) {
    if (stream.part)
      openPartAudio();
    else
      openEncoder();
  }

  // What the output could not keep, for the user.
  const std::string& note() const { return m_note; }

  // The next frame's samples at `gain`.
  std::vector<float> readSound(float gain) {
    const ClipInfo& clip = m_stream.clip;
    const std::int64_t index = m_stream.firstFrame + m_audioFrames++;
    const int count = int(clip.audioSampleAt(index + 1) - clip.audioSampleAt(index));
    std::vector<float> samples(std::size_t(std::max(count, 0)) * std::size_t(clip.channels));
    if (count <= 0) return samples;
    m_stream.audio->read(count, samples.data());
    if (gain != 1.0f)
      for (float& v : samples) v *= gain;
    return samples;
  }

  void write(const std::vector<float>& samples) {
    if (m_partAudio)
      writePartAudio(samples);
    else
      encode(samples);
  }

  void flush() {
    if (m_partAudio) return;
    send(true);
    const int r = avcodec_send_frame(m_audio.get(), nullptr);
    if (r < 0) throw HostError("the audio encoder failed (" + avError(r) + ")");
    m_output.drain(m_audio.get(), m_audioStream);
  }

 private:
  void openEncoder() {
    const bool flac = m_output.kind() == OutputKind::Mkv;
    const AVCodec* codec = avcodec_find_encoder(flac ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
    if (!codec) throw HostError(flac ? "no FLAC encoder available" : "no AAC encoder available");
    const ClipInfo& clip = m_stream.clip;
    // The clip's own layout; where the encoder takes no such layout, the usual one for as many
    // channels, and stereo where it takes no more channels than that.
    ChannelLayout wanted;
    if (clip.channelMask == 0 ||
        av_channel_layout_from_mask(&wanted.layout, clip.channelMask) < 0 ||
        wanted.layout.nb_channels != clip.channels)
      av_channel_layout_default(&wanted.layout, clip.channels);
    ChannelLayout usual;
    av_channel_layout_default(&usual.layout, clip.channels);
    ChannelLayout stereo;
    av_channel_layout_default(&stereo.layout, 2);
    int r = 0;
    std::string why;
    for (const AVChannelLayout* layout : {&wanted.layout, &usual.layout, &stereo.layout}) {
      m_audio.reset(avcodec_alloc_context3(codec));
      if (!m_audio) throw HostError("out of memory");
      AVCodecContext* c = m_audio.get();
      c->sample_rate = clip.sampleRate;
      if (av_channel_layout_copy(&c->ch_layout, layout) < 0) throw HostError("out of memory");
      c->sample_fmt = flac ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
      c->time_base = AVRational{1, c->sample_rate};
      // AAC's usual rate for stereo, and as much again for each further pair of channels.
      if (!flac) c->bit_rate = 96000 * std::max<std::int64_t>(2, layout->nb_channels);
      if (m_output.globalHeader()) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      tMediaError.clear();
      r = avcodec_open2(c, codec, nullptr);
      why = tMediaError;
      if (r >= 0) break;
      if (layout->nb_channels <= 2) break;
    }
    if (r < 0)
      throw HostError(text(m_output.path()) + ": the " + codec->name + " encoder cannot start (" +
                      (why.empty() ? avError(r) : why) + ")");
    AVCodecContext* c = m_audio.get();
    if (av_channel_layout_compare(&c->ch_layout, &wanted.layout) != 0) {
      char from[128] = {};
      char to[128] = {};
      av_channel_layout_describe(&wanted.layout, from, sizeof from);
      av_channel_layout_describe(&c->ch_layout, to, sizeof to);
      m_note = text(m_output.path()) + ": " + codec->name + " cannot hold the sound's layout " +
               from + ", so it is written as " + to;
    }
    m_audioStream = m_output.newStream();
    avcodec_parameters_from_context(m_audioStream->codecpar, c);
    m_audioStream->time_base = c->time_base;

    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &wanted.layout,
                            AV_SAMPLE_FMT_FLT, c->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr) < 0) {
      swr_free(&swr);
      throw HostError("cannot convert sound for the encoder");
    }
    m_swr.reset(swr);
    m_fifo.reset(av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, 4096));
    if (!m_fifo) throw HostError("out of memory");
    m_audioFrame = makeFrame();
  }

  void openPartAudio() {
    const ClipInfo& clip = m_stream.clip;
    m_audioStream = m_output.newStream();
    AVCodecParameters* par = m_audioStream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_F32LE;
    par->format = AV_SAMPLE_FMT_FLT;
    par->sample_rate = clip.sampleRate;
    av_channel_layout_default(&par->ch_layout, clip.channels);
    par->bits_per_coded_sample = 32;
    par->block_align = 4 * clip.channels;
    m_audioStream->time_base = AVRational{1, clip.sampleRate};
    m_partAudio = true;
  }

  void writePartAudio(const std::vector<float>& samples) {
    const ClipInfo& clip = m_stream.clip;
    const int count = int(samples.size() / std::size_t(clip.channels));
    if (count <= 0) return;
    const int bytes = int(samples.size() * sizeof(float));
    if (av_new_packet(m_packet.get(), bytes) < 0) throw HostError("out of memory for sound");
    std::memcpy(m_packet->data, samples.data(), std::size_t(bytes));
    m_packet->pts = m_packet->dts = m_audioSamples;
    m_packet->duration = count;
    m_audioSamples += count;
    av_packet_rescale_ts(m_packet.get(), AVRational{1, clip.sampleRate}, m_audioStream->time_base);
    m_packet->stream_index = m_audioStream->index;
    m_output.write(m_packet.get());
  }

  void encode(const std::vector<float>& samples) {
    const ClipInfo& clip = m_stream.clip;
    const int count = int(samples.size() / std::size_t(clip.channels));
    if (count <= 0) return;
    const auto* in = reinterpret_cast<const uint8_t*>(samples.data());
    const int channels = m_audio->ch_layout.nb_channels;
    std::vector<uint8_t*> planes(static_cast<std::size_t>(channels));
    const int r = av_samples_alloc(planes.data(), nullptr, channels, count, m_audio->sample_fmt, 0);
    if (r < 0) throw HostError("out of memory for sound");
    const int got = swr_convert(m_swr.get(), planes.data(), count, &in, count);
    if (got > 0) av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(planes.data()), got);
    av_freep(&planes[0]);
    send(false);
  }

  // Hands the encoder every whole frame of samples waiting, and the rest too when `last`.
  void send(bool last) {
    AVCodecContext* c = m_audio.get();
    const int frameSize = c->frame_size > 0 ? c->frame_size : 4096;
    while (av_audio_fifo_size(m_fifo.get()) >= frameSize ||
           (last && av_audio_fifo_size(m_fifo.get()) > 0)) {
      const int n = std::min(frameSize, av_audio_fifo_size(m_fifo.get()));
      av_frame_unref(m_audioFrame.get());
      m_audioFrame->nb_samples =
          (c->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || last ? n : frameSize;
      if (!(c->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) &&
          !(c->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        m_audioFrame->nb_samples = frameSize;
      m_audioFrame->format = c->sample_fmt;
      m_audioFrame->sample_rate = c->sample_rate;
      av_channel_layout_copy(&m_audioFrame->ch_layout, &c->ch_layout);
      if (av_frame_get_buffer(m_audioFrame.get(), 0) < 0)
        throw HostError("out of memory for sound");
      av_samples_set_silence(m_audioFrame->extended_data, 0, m_audioFrame->nb_samples,
                             c->ch_layout.nb_channels, c->sample_fmt);
      av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(m_audioFrame->extended_data), n);
      m_audioFrame->pts = m_audioSamples;
      m_audioSamples += m_audioFrame->nb_samples;
      const int r = avcodec_send_frame(c, m_audioFrame.get());
      if (r < 0) throw HostError("the audio encoder failed (" + avError(r) + ")");
      m_output.drain(c, m_audioStream);
    }
  }

  TemporaryOutput& m_output;
  const OutputStream& m_stream;  // its audio is read by readSound()
  bool m_partAudio = false;
  CodecPtr m_audio;
  AVStream* m_audioStream = nullptr;
  SwrPtr m_swr;
  FifoPtr m_fifo;
  FramePtr m_audioFrame;
  PacketPtr m_packet = makePacket();
  std::string m_note;  // what the output could not keep, for the user
  std::int64_t m_audioFrames = 0;
  std::int64_t m_audioSamples = 0;
};

}  // namespace

// The temporary output with its encoders, fed from a queue by a thread of its own.
class VideoWriter::Impl {
 public:
  Impl(const QString& path, OutputStream stream, const EncoderSettings& settings)
      : m_output(path), m_stream(std::move(stream)) {
    const OutputKind codecKind = m_stream.part ? m_stream.part->output : m_output.kind();
    if (m_stream.part && codecKind == OutputKind::PngSequence) m_stream.audio.reset();
    if (m_output.kind() == OutputKind::PngSequence)
      m_stream.audio.reset();  // an image sequence has no sound
    m_video.emplace(m_output, m_stream, codecKind, settings);
    if (m_stream.audio) m_audio.emplace(m_output, m_stream);
    m_output.start(m_stream.part);
    m_thread = std::thread([this] { run(); });
  }

  ~Impl() { stop(); }

  void pushPacket(const AVPacket* packet, float gain) {
    Item item{QImage(), nullptr, makePacket(), gain, {}};
    if (av_packet_ref(item.packet.get(), packet) < 0) throw HostError("out of memory");
    queue(std::move(item), std::size_t(packet->size));
  }

  void pushPicture(const AVFrame* picture, float gain) {
    Item item{QImage(), sparePicture(), nullptr, gain, {}};
    if (av_frame_copy(item.picture.get(), picture) < 0)
      throw HostError("cannot copy a picture for the encoder");
    queue(std::move(item),
          std::size_t(av_image_get_buffer_size(AVPixelFormat(picture->format), picture->width,
                                               picture->height, 1)));
  }

  void push(const QImage& frame, float gain) {
    Item item{QImage(), nullptr, nullptr, gain, {}};
    std::size_t bytes = 0;
    if (m_video->yuv()) {
      // Turned into the encoder's planes here, so that the rendered image is free again at
      // once and only the smaller planes wait for the encoder.
      item.picture = sparePicture();
      const AVFrame* f = item.picture.get();
      bgraToYuv420(frame.constBits(), int(frame.bytesPerLine()), f->width, f->height,
                   m_video->matrix(), f->data, f->linesize);
      bytes =
          std::size_t(av_image_get_buffer_size(AVPixelFormat(f->format), f->width, f->height, 1));
    } else {
      item.image = frame;
      bytes = pictureBytes(frame.width(), frame.height());
    }
    queue(std::move(item), bytes);
  }

  const std::string& note() const {
    static const std::string none;
    return m_audio ? m_audio->note() : none;
  }

  void finish() {
    {
      std::lock_guard lock(m_lock);
      m_closing = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    if (m_failed) throw HostError(text(m_output.path()) + ": " + m_error);
    m_output.finish(int(m_video->frames()));
    m_finished = true;
  }

 private:
  // Frames waiting for the encoder: enough to ride out its uneven pace, few at 2160p.
  static constexpr std::size_t kQueued = 2;
  static constexpr std::size_t kQueuedBytes = 40u << 20;
  static constexpr std::size_t kPictureBytes = 16u << 20;
  static constexpr std::int64_t kTrimEvery = 256;  // frames

  struct Item {
    QImage image;      // what the encoder turns into its own format itself
    FramePtr picture;  // or a picture already in it
    PacketPtr packet;  // or a packet of the copied stream
    float gain;
    std::vector<float> sound;  // the frame's samples, at its gain
  };

  void queue(Item item, std::size_t bytes) {
    // The sound is read here, on the caller's thread: decoders leave the processor's state as
    // they like, and x264's analysis on the encoding thread must not depend on where the
    // samples came from.
    if (m_audio) {
      item.sound = m_audio->readSound(item.gain);
      bytes += item.sound.size() * sizeof(float);
    }
    std::unique_lock lock(m_lock);
    m_wake.wait(lock, [&] { return m_failed || m_queue.fits(bytes); });
    if (m_failed) throw HostError(text(m_output.path()) + ": " + m_error);
    m_queue.push(std::move(item), bytes);
    m_wake.notify_all();
  }

  // A picture in the encoder's format that nobody else holds: one the encoder has let go of,
  // else a new one.
  // Few pictures exist at once, and at 2160p just two: one the encoder is taking in and one for
  // the next frame, so the plug-in still draws a frame ahead while the encoder works.
  FramePtr sparePicture() {
    const AVCodecContext* c = m_video->context();
    {
      std::unique_lock lock(m_lock);
      const std::size_t bytes =
          std::size_t(av_image_get_buffer_size(c->pix_fmt, c->width, c->height, 1));
      const std::size_t most = std::clamp<std::size_t>(kPictureBytes / bytes, 2, kQueued + 2);
      m_wake.wait(lock, [&] { return m_failed || !m_spares.empty() || m_pictures < most; });
      if (m_failed) throw HostError(text(m_output.path()) + ": " + m_error);
      if (!m_spares.empty()) {
        FramePtr f = std::move(m_spares.back());
        m_spares.pop_back();
        return f;
      }
      ++m_pictures;
    }
    FramePtr f = makeFrame();
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    if (av_frame_get_buffer(f.get(), 0) < 0) throw HostError("out of memory for a picture");
    // The rows' padding too: x264 reads past a row's last pixel, and what it finds there
    // must not depend on what the memory held before.
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS && f->buf[plane]; ++plane)
      std::memset(f->buf[plane]->data, 0, f->buf[plane]->size);
    return f;
  }

  void keepSpare(FramePtr f) {
    {
      std::lock_guard lock(m_lock);
      if (av_frame_is_writable(f.get()))
        m_spares.push_back(std::move(f));
      else
        --m_pictures;  // the encoder still holds it: it goes when the encoder lets go
    }
    m_wake.notify_all();
  }

  void run() {
    try {
      for (;;) {
        Item item;
        {
          std::unique_lock lock(m_lock);
          m_wake.wait(lock, [&] { return m_abort || m_closing || !m_queue.empty(); });
          if (m_abort) return;
          if (m_queue.empty()) break;  // closing and all written
          item = m_queue.pop();
        }
        m_wake.notify_all();
        if (item.packet) {
          m_video->writeCopied(item.packet.get());
        } else if (item.picture) {
          m_video->encodePicture(item.picture.get());
          keepSpare(std::move(item.picture));
        } else {
          m_video->encode(item.image);
          item.image = QImage();
        }
        if (m_audio) m_audio->write(item.sound);
        // The pipeline's threads free as much as they take, but the allocator keeps the pages
        // of what was freed, and over a long H.264 render the encoders' and the muxer's
        // allocations of many sizes touch ever more of them: given back now and then, the
        // process stays at what it holds.
        if (m_video->frames() % kTrimEvery == 0) malloc_trim(0);
      }
      if (!m_stream.copied) m_video->encode(QImage());  // flush
      if (m_audio) m_audio->flush();
    } catch (const HostError& e) {
      std::lock_guard lock(m_lock);
      m_failed = true;
      m_error = e.what();
      m_queue.clear();
    }
    m_wake.notify_all();
  }

  void stop() {
    {
      std::lock_guard lock(m_lock);
      if (!m_finished && !m_closing) m_abort = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  TemporaryOutput m_output;  // made first and gone last: the encoders write into it
  OutputStream m_stream;
  std::optional<VideoEncoder> m_video;
  std::optional<AudioEncoder> m_audio;
  bool m_finished = false;

  std::vector<FramePtr> m_spares;  // pictures for push() to fill
  std::size_t m_pictures = 0;      // made and not yet let go of

  std::mutex m_lock;
  std::condition_variable m_wake;
  BoundedQueue<Item> m_queue{kQueued, kQueuedBytes};
  bool m_closing = false;
  bool m_abort = false;
  bool m_failed = false;
  std::string m_error;
  std::thread m_thread;
};

VideoWriter::VideoWriter(const QString& path, OutputStream stream, const EncoderSettings& settings)
    : m_impl(std::make_unique<Impl>(path, std::move(stream), settings)) {}

VideoWriter::~VideoWriter() = default;

void VideoWriter::push(const QImage& frame, float gain) { m_impl->push(frame, gain); }

void VideoWriter::pushPacket(const AVPacket* packet, float gain) {
  m_impl->pushPacket(packet, gain);
}

void VideoWriter::pushPicture(const AVFrame* picture, float gain) {
  m_impl->pushPicture(picture, gain);
}

void VideoWriter::finish() { m_impl->finish(); }

QString VideoWriter::note() const { return QString::fromStdString(m_impl->note()); }

void checkPngPath(const QString& path) {
  if (path.isEmpty()) throw HostError("no output file given (-o)");
  if (QFileInfo(path).suffix().toLower() != u"png")
    throw HostError(text(path) + ": unsupported output type (a thumbnail is written as .png)");
  checkFolder(path);
}

void writePng(const QImage& image, const QString& path) {
  checkPngPath(path);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image.convertToFormat(QImage::Format_RGB32)))
    throw HostError(text(path) + ": cannot make the picture (" + text(writer.errorString()) + ")");
  removeStaleParts(path);
  PartName temp;
  temp.hold(temporaryNameFor(path));
  try {
    writeNewFile(temp.path(), bytes);
  } catch (const HostError& e) {
    throw HostError(text(path) + ": cannot be written (" + e.what() + ")");
  }
  keepPermissions(temp.path(), path);
  if (std::rename(QFile::encodeName(temp.path()).constData(),
                  QFile::encodeName(path).constData()) != 0)
    throw HostError(text(path) + ": cannot put the file in place (" + systemError(errno) + ")");
  temp.keep();
}

}  // namespace tessivane::host
