// Owners for FFmpeg's objects and its error texts: the host's media code holds every FFmpeg
// object in one of these, so an early return or an exception frees it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QImage>
#include <QSize>
#include <QString>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace tessivane::host {

// A failure the command reports in one line and ends on.
struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One line on standard error, as every message of the command.
inline void say(const std::string& message) {
  std::fprintf(stderr, "tessivane: %s\n", message.c_str());
}

// A command's work: a failure is reported in one line and gives status 1.
template <typename Work>
int reporting(Work&& work) {
  try {
    return work();
  } catch (const HostError& e) {
    say(e.what());
    return 1;
  }
}

// A path or message in the host's messages.
inline std::string text(const QString& s) { return s.toStdString(); }

inline std::string avError(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

// An FFmpeg message line without the clauses that advise its command's options ("please
// specify a supported number with -slices"): they name another program's options. Empty
// when even the first clause does.
inline std::string withoutOptionAdvice(const std::string& line) {
  auto namesAnOption = [](const std::string& clause) {
    for (std::size_t i = 0; i + 1 < clause.size(); ++i) {
      if (clause[i] != '-' || (i > 0 && std::isalnum(static_cast<unsigned char>(clause[i - 1]))))
        continue;
      std::size_t j = i + 1;
      if (clause[j] == '-') ++j;
      if (j < clause.size() && std::isalpha(static_cast<unsigned char>(clause[j]))) return true;
    }
    return false;
  };
  std::size_t end = 0;
  while (end < line.size()) {
    std::size_t next = line.find_first_of(",;.", end);
    // A full stop inside a number or a name is no end of a clause.
    while (next != std::string::npos && next + 1 < line.size() && line[next + 1] != ' ')
      next = line.find_first_of(",;.", next + 1);
    const std::size_t stop = next == std::string::npos ? line.size() : next;
    if (namesAnOption(line.substr(end, stop - end))) break;
    end = stop == line.size() ? stop : stop + 1;
  }
  std::string kept = line.substr(0, end);
  while (!kept.empty() &&
         (kept.back() == ' ' || kept.back() == ',' || kept.back() == ';' || kept.back() == '.'))
    kept.pop_back();
  return kept;
}

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser {
  void operator()(AVFormatContext* c) const {
    if (c && c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrFreer {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FifoFreer {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFreer>;

inline FramePtr makeFrame() {
  FramePtr f(av_frame_alloc());
  if (!f) throw HostError("out of memory");
  return f;
}
inline PacketPtr makePacket() {
  PacketPtr p(av_packet_alloc());
  if (!p) throw HostError("out of memory");
  return p;
}

// A picture converter. A conversion at the same size is one pass over memory, done fastest
// by the calling thread alone: slice threads only add their waits, most of all while the
// encoder's threads hold the cores (at 1080p twice the time of one thread, measured inside a
// render). A scaling conversion has work enough to share among the cores. Null when it cannot
// be made.
inline SwsPtr makeConverter(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth,
                            int dstHeight, AVPixelFormat dstFormat, int flags) {
  SwsPtr c(sws_alloc_context());
  if (!c) return c;
  SwsContext* s = c.get();
  const bool scaling = srcWidth != dstWidth || srcHeight != dstHeight;
  if (av_opt_set_int(s, "srcw", srcWidth, 0) < 0 || av_opt_set_int(s, "srch", srcHeight, 0) < 0 ||
      av_opt_set_int(s, "src_format", srcFormat, 0) < 0 ||
      av_opt_set_int(s, "dstw", dstWidth, 0) < 0 || av_opt_set_int(s, "dsth", dstHeight, 0) < 0 ||
      av_opt_set_int(s, "dst_format", dstFormat, 0) < 0 ||
      av_opt_set_int(s, "sws_flags", flags, 0) < 0 ||
      // One thread said outright where only one core is ours (a cluster's job, taskset):
      // FFmpeg 5.1's swscale, left to count one core itself, loses two frames it allocated.
      av_opt_set_int(s, "threads", scaling && av_cpu_count() > 1 ? 0 : 1, 0) < 0 ||
      sws_init_context(s, nullptr, nullptr) < 0)
    c.reset();
  return c;
}

// Sets a converter's colour matrices and ranges: a null table or a negative range keeps the
// converter's own.
inline void setColorDetails(SwsContext* c, const int* srcTable, int srcRange, const int* dstTable,
                            int dstRange) {
  int* inv = nullptr;
  int* table = nullptr;
  int ownSrcRange = 0;
  int ownDstRange = 0;
  int brightness = 0;
  int contrast = 0;
  int saturation = 0;
  if (sws_getColorspaceDetails(c, &inv, &ownSrcRange, &table, &ownDstRange, &brightness, &contrast,
                               &saturation) < 0)
    return;
  sws_setColorspaceDetails(c, srcTable ? srcTable : inv, srcRange < 0 ? ownSrcRange : srcRange,
                           dstTable ? dstTable : table, dstRange < 0 ? ownDstRange : dstRange,
                           brightness, contrast, saturation);
}

// Room for swscale's writes. Its vector loops store whole groups of 16 pixels, so a row of
// any other width gets up to 15 pixels more written after its end (measured on FFmpeg 5.1 with
// AVX-512, yuv420p to BGRA); slice threads write their rows at the same time. Rows rounded up
// to 32 pixels keep every such write inside its own row, and a row's worth of slack after the
// last one keeps a wider store inside the block.
constexpr qsizetype kConverterRowAlign = 128;  // bytes: 32 pixels, two cache lines

inline qsizetype converterRowBytes(int width) {
  return (qsizetype(width) * 4 + kConverterRowAlign - 1) / kConverterRowAlign * kConverterRowAlign;
}

// Whether swscale may write `image` in place: its rows have that room and start aligned.
inline bool convertsInPlace(const QImage& image) {
  return !image.isNull() && image.format() == QImage::Format_ARGB32_Premultiplied &&
         image.bytesPerLine() == converterRowBytes(image.width()) &&
         reinterpret_cast<quintptr>(image.constBits()) % kConverterRowAlign == 0;
}

// An ARGB32_Premultiplied image that swscale may write in place; null without the memory.
inline QImage converterImage(QSize size) {
  if (size.isEmpty()) return {};
  const qsizetype row = converterRowBytes(size.width());
  const std::size_t bytes = std::size_t(row) * std::size_t(size.height() + 1);
  void* block = std::aligned_alloc(std::size_t(kConverterRowAlign), bytes);
  if (!block) return {};
  QImage image(static_cast<uchar*>(block), size.width(), size.height(), row,
               QImage::Format_ARGB32_Premultiplied, std::free, block);
  if (image.isNull()) std::free(block);
  return image;
}

// A frame over pixels the caller owns and keeps alive while the frame is used: a converter
// reads them in place, or writes them in place when they have its room (convertsInPlace).
inline FramePtr frameOver(const uint8_t* data, int stride, int width, int height,
                          AVPixelFormat format) {
  FramePtr f = makeFrame();
  f->buf[0] = av_buffer_create(
      const_cast<uint8_t*>(data), std::size_t(stride) * std::size_t(height), [](void*, uint8_t*) {},
      nullptr, 0);
  if (!f->buf[0]) throw HostError("out of memory");
  f->data[0] = const_cast<uint8_t*>(data);
  f->linesize[0] = stride;
  f->width = width;
  f->height = height;
  f->format = format;
  return f;
}

}  // namespace tessivane::host
