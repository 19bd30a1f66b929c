// A video file as a clip: FFmpeg demuxing and decoding, a thread that decodes ahead, seeking
// for frames out of order, and the audio read forward on the caller's thread.
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

#include "BoundedQueue.h"
#include "Clip.h"
#include "InputFile.h"
#include "Media.h"
#include "Upright.h"

namespace tessivane::host {
namespace {

// Frames decoded before they are asked for: a few, and fewer when they are large.
constexpr std::size_t kDecodeAhead = 2;
constexpr std::size_t kDecodeAheadBytes = 16u << 20;
constexpr int kSeekRather = 48;       // a jump further ahead than this seeks
constexpr int kFailuresInARow = 100;  // damaged frames before the decoder gives up

int swsColorspace(AVColorSpace space, int height) {
  switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

// What one pass over the file's video packets, without decoding them, learns: the frames'
// presentation times, and the packets from the last key frame on, to check that the end of
// the video decodes.
struct PacketIndex {
  struct Entry {
    std::int64_t pts;
    std::int64_t duration;
  };
  std::vector<Entry> frames;    // in presentation order; empty when a packet has no time
  std::int64_t packets = 0;     // packets that make a frame
  std::int64_t discarded = 0;   // packets the file marks as not shown (edits)
  std::vector<PacketPtr> tail;  // from the last key frame on; empty when too much to keep
  std::int64_t tailFrames = 0;  // packets in `tail` that make a frame
  bool damaged = false;         // the reading ended in an error, or a packet is marked corrupt
};

constexpr std::size_t kTailPackets = 1000;  // a longer last group is not checked
constexpr std::int64_t kTailBytes = 64ll << 20;

PacketIndex indexPackets(const QByteArray& file, int stream, AVCodecID codec) {
  PacketIndex index;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, file.constData(), nullptr, nullptr) < 0) return index;
  InputPtr format(raw);
  // Times are only the ones the decoding side sees once the streams are known as well.
  if (avformat_find_stream_info(format.get(), nullptr) < 0 || stream >= int(format->nb_streams) ||
      format->streams[stream]->codecpar->codec_id != codec)
    return index;
  PacketPtr packet = makePacket();
  bool timed = true;
  bool keepTail = true;
  std::int64_t tailBytes = 0;
  int r = 0;
  while ((r = av_read_frame(format.get(), packet.get())) >= 0) {
    if (packet->stream_index == stream) {
      if (packet->flags & AV_PKT_FLAG_CORRUPT) index.damaged = true;
      const bool shown = !(packet->flags & AV_PKT_FLAG_DISCARD);
      if (packet->flags & AV_PKT_FLAG_KEY) {
        index.tail.clear();
        index.tailFrames = 0;
        tailBytes = 0;
        keepTail = true;
      }
      if (keepTail) {
        tailBytes += packet->size;
        if (index.tail.size() >= kTailPackets || tailBytes > kTailBytes) {
          keepTail = false;
          index.tail.clear();
        } else {
          index.tail.emplace_back(av_packet_clone(packet.get()));
          if (!index.tail.back()) throw HostError("out of memory");
          if (shown) ++index.tailFrames;
        }
      }
      if (shown) {
        ++index.packets;
        if (packet->pts == AV_NOPTS_VALUE) timed = false;
        if (timed) index.frames.push_back({packet->pts, packet->duration});
      } else {
        ++index.discarded;
      }
    }
    av_packet_unref(packet.get());
  }
  if (r != AVERROR_EOF) index.damaged = true;
  if (!keepTail) index.tail.clear();
  std::sort(index.frames.begin(), index.frames.end(),
            [](const PacketIndex::Entry& a, const PacketIndex::Entry& b) { return a.pts < b.pts; });
  // Frames are told apart by their times; without a time for each, the index is of no use.
  for (std::size_t i = 1; timed && i < index.frames.size(); ++i)
    if (index.frames[i].pts == index.frames[i - 1].pts) timed = false;
  if (!timed) index.frames.clear();
  return index;
}

std::int64_t timeOf(const AVFrame* f) {
  return f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
}

// What the packets of `index.tail` decode to: how many frames, and the latest time among them.
struct TailCheck {
  bool done = false;
  std::int64_t frames = 0;
  std::int64_t latest = AV_NOPTS_VALUE;
};

TailCheck decodeTail(const PacketIndex& index, const AVStream* st) {
  TailCheck check;
  if (index.tail.empty()) return check;
  const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
  if (!decoder) return check;
  CodecPtr codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), st->codecpar) < 0) return check;
  codec->pkt_timebase = st->time_base;
  codec->thread_count = 0;  // as the clip's own decoder, so that the same frames come out
  codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return check;
  FramePtr frame = makeFrame();
  auto receive = [&] {
    int failures = 0;
    for (int r; (r = avcodec_receive_frame(codec.get(), frame.get())) != AVERROR(EAGAIN) &&
                r != AVERROR_EOF;) {
      if (r < 0) {
        if (r == AVERROR(ENOMEM)) throw HostError("out of memory");
        if (++failures > kFailuresInARow) return;
        continue;  // a frame that does not decode is not there
      }
      ++check.frames;
      const std::int64_t t = timeOf(frame.get());
      if (t != AV_NOPTS_VALUE && (check.latest == AV_NOPTS_VALUE || t > check.latest))
        check.latest = t;
      av_frame_unref(frame.get());
    }
  };
  for (const PacketPtr& p : index.tail) {
    // A damaged packet is refused or decodes to nothing; either way its frame is not there.
    while (avcodec_send_packet(codec.get(), p.get()) == AVERROR(EAGAIN)) receive();
    receive();
  }
  avcodec_send_packet(codec.get(), nullptr);
  receive();
  check.done = true;
  return check;
}

// Frames are opaque: a source with transparency keeps its colours as they are and loses only
// its alpha, as FFmpeg's converters do when they write a format without alpha.
void dropAlpha(QImage* image) {
  for (int y = 0; y < image->height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image->scanLine(y));
    for (int x = 0; x < image->width(); ++x) row[x] |= 0xFF000000u;
  }
}

// One decoder on one opened file; used by the decoding thread only, after opening.
struct VideoDecoder {
  QByteArray path;  // the file's name as the system spells it
  InputPtr format;
  CodecPtr codec;
  int stream = -1;
  AVRational timeBase{1, 1};
  AVRational frameRate{30, 1};
  std::int64_t startPts = 0;
  // The clip's frames' times in presentation order: frame N is the frame with time
  // framePts[N]. Empty when the file does not time every frame; then a frame's index is
  // reckoned from its time at `frameRate`.
  std::vector<std::int64_t> framePts;
  bool draining = false;
  PacketPtr packet = makePacket();
  FramePtr frame = makeFrame();
  int lastIndex = -1;
  Orientation orientation;  // how the stored picture is shown
  // A seek decodes one frame to see where it landed; that frame is the next one delivered.
  bool held = false;
  int heldResult = 0;
  SwsPtr sws;
  // What `sws` was made for: it is made again when any of these changes.
  struct ConverterKey {
    int width = 0, height = 0, format = -1, outWidth = 0, outHeight = 0, flags = 0;
    int space = -1, range = -1;
    bool operator==(const ConverterKey&) const = default;
  } swsKey;

  // 1: a frame in `frame`; 0: end of stream; below 0: an error.
  int next() {
    if (held) {
      held = false;
      return heldResult;
    }
    int failures = 0;
    for (;;) {
      int r = avcodec_receive_frame(codec.get(), frame.get());
      if (r == 0) return 1;
      if (r == AVERROR_EOF) return 0;
      if (r != AVERROR(EAGAIN)) {
        // A damaged frame is missing, as the index found at opening; a file that decodes to
        // nothing but failures cannot be decoded.
        if (r == AVERROR(ENOMEM) || ++failures > kFailuresInARow) return r;
        continue;
      }
      if (draining) return 0;
      r = av_read_frame(format.get(), packet.get());
      if (r < 0) {
        // End of file, or a read error in a damaged file: what was read is all there is.
        draining = true;
        avcodec_send_packet(codec.get(), nullptr);
        continue;
      }
      if (packet->stream_index == stream) {
        // A damaged packet is skipped; the frames it held are then missing.
        avcodec_send_packet(codec.get(), packet.get());
      }
      av_packet_unref(packet.get());
    }
  }

  // The index of the frame with time `ts`; -1 when it is not known.
  int indexAt(std::int64_t ts) const {
    if (ts == AV_NOPTS_VALUE) return -1;
    if (!framePts.empty()) {
      const auto it = std::lower_bound(framePts.begin(), framePts.end(), ts);
      return it != framePts.end() && *it == ts ? int(it - framePts.begin()) : -1;
    }
    return int(av_rescale_q_rnd(ts - startPts, timeBase, av_inv_q(frameRate),
                                AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX)));
  }

  std::int64_t timeAt(int index) const {
    if (!framePts.empty()) return framePts[std::size_t(index)];
    return startPts + av_rescale_q(index, av_inv_q(frameRate), timeBase);
  }

  // The index of a decoded frame, counting on from the frame before; -1: the frame is one
  // already delivered and is dropped.
  int place(const AVFrame* f) {
    int index = indexAt(timeOf(f));
    if (index < 0) {
      index = lastIndex + 1;
    } else if (index <= lastIndex) {
      if (!framePts.empty()) return -1;
      index = lastIndex + 1;  // never two frames at one index
    }
    lastIndex = index;
    return index;
  }

  void restart(std::int64_t ts) {
    if (av_seek_frame(format.get(), stream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(format.get(), stream, timeAt(0), AVSEEK_FLAG_BACKWARD) < 0)
      av_seek_frame(format.get(), -1, 0, AVSEEK_FLAG_BYTE);
    avcodec_flush_buffers(codec.get());
    draining = false;
    lastIndex = -1;
    held = false;
  }

  // Back to the first frame by opening the file anew, for formats whose seeks do not reach
  // their start (an MPEG-TS seek to its first time lands at its end).
  void reopen() {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.constData(), nullptr, nullptr) < 0) return;
    InputPtr fresh(raw);
    if (avformat_find_stream_info(fresh.get(), nullptr) < 0 || stream >= int(fresh->nb_streams))
      return;
    format = std::move(fresh);
    avcodec_flush_buffers(codec.get());
    draining = false;
    lastIndex = -1;
  }

  // Positions the decoder so that frame `index` is among the next frames it delivers. A seek
  // lands on a key frame at or before the time asked for, but the index of a format may go by
  // decoding times, which come before presentation times: when the first frame decoded is
  // past `index`, or none is, the seek aims further back.
  void seek(int index) {
    for (int back = 0;; back = back ? back * 4 : 16) {
      const int aim = std::max(0, index - back);
      restart(timeAt(aim));
      heldResult = next();
      held = true;
      const bool past = heldResult != 1 || indexAt(timeOf(frame.get())) > index;
      if (!past) return;
      if (aim == 0) {
        if (heldResult == 1) av_frame_unref(frame.get());
        reopen();
        held = false;
        heldResult = next();
        held = true;
        return;
      }
      if (heldResult == 1) av_frame_unref(frame.get());
    }
  }

  // Into `image` when it is of `size`, has the converter's room and nobody else holds it, else
  // into a new image.
  QImage convert(const AVFrame* f, QSize size, bool lowQuality, QImage image = {}) {
    if (image.size() != size || !image.isDetached() || !convertsInPlace(image))
      image = converterImage(size);
    if (image.isNull()) return image;
    const auto srcFormat = AVPixelFormat(f->format);
    const int flags = (size == QSize(f->width, f->height))
                          ? SWS_POINT
                          : (lowQuality ? SWS_FAST_BILINEAR : SWS_BICUBIC);
    const ConverterKey key{f->width,      f->height, f->format,     size.width(),
                           size.height(), flags,     f->colorspace, f->color_range};
    if (!sws || !(key == swsKey)) {
      swsKey = {};
      sws = makeConverter(f->width, f->height, srcFormat, size.width(), size.height(),
                          AV_PIX_FMT_BGRA, flags);
      if (!sws) return {};
      setColorDetails(sws.get(), sws_getCoefficients(swsColorspace(f->colorspace, f->height)),
                      f->color_range == AVCOL_RANGE_JPEG ? 1 : -1, nullptr, 1);
      swsKey = key;
    }
    // Straight into the image the plug-in is lent, whose rows have room for what swscale
    // writes past them.
    const FramePtr out = frameOver(image.bits(), int(image.bytesPerLine()), size.width(),
                                   size.height(), AV_PIX_FMT_BGRA);
    if (sws_scale_frame(sws.get(), out.get(), f) < 0) return {};
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(srcFormat);
    if (d && (d->flags & AV_PIX_FMT_FLAG_ALPHA)) dropAlpha(&image);
    return image;
  }
};

FieldOrder fieldOrderOf(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE: return FieldOrder::Progressive;
    case AV_FIELD_TT: return FieldOrder::TopFirst;
    case AV_FIELD_BB: return FieldOrder::BottomFirst;
    case AV_FIELD_TB: return FieldOrder::TopCodedBottomShown;
    case AV_FIELD_BT: return FieldOrder::BottomCodedTopShown;
    default: return FieldOrder::Unknown;
  }
}

FieldOrder swappedFields(FieldOrder order) {
  switch (order) {
    case FieldOrder::TopFirst: return FieldOrder::BottomFirst;
    case FieldOrder::BottomFirst: return FieldOrder::TopFirst;
    case FieldOrder::TopCodedBottomShown: return FieldOrder::BottomCodedTopShown;
    case FieldOrder::BottomCodedTopShown: return FieldOrder::TopCodedBottomShown;
    default: return order;
  }
}

// The picture as the file shows it: the display matrix's turn, the shape of its pixels after
// that turn and the order of its fields. Returns what to tell the user about a matrix that is
// not followed; empty when there is nothing to say.
QString learnPicture(VideoDecoder* d, ClipInfo* info) {
  const AVStream* st = d->format->streams[d->stream];
  std::size_t size = 0;
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size));
  const ShownAs shown = orientationOf(size >= 9 * sizeof(std::int32_t) ? matrix : nullptr);
  d->orientation = shown.orientation;
  const bool transposed = d->orientation.transposed;
  info->width = transposed ? st->codecpar->height : st->codecpar->width;
  info->height = transposed ? st->codecpar->width : st->codecpar->height;

  AVRational sar =
      av_guess_sample_aspect_ratio(d->format.get(), const_cast<AVStream*>(st), nullptr);
  if (sar.num > 0 && sar.den > 0 && av_cmp_q(sar, AVRational{1, 1}) != 0) {
    // A quarter turn makes a pixel's width its height.
    if (transposed) sar = av_inv_q(sar);
    av_reduce(&sar.num, &sar.den, sar.num, sar.den, 1 << 30);
    info->pixelAspect = PixelAspect{sar.num, sar.den};
  }

  const FieldOrder order = fieldOrderOf(st->codecpar->field_order);
  const bool interlaced = order != FieldOrder::Unknown && order != FieldOrder::Progressive;
  if (interlaced && transposed) {
    // Rows of the shown picture are columns of the stored one: no field is a set of rows.
    info->fieldOrder = FieldOrder::Progressive;
  } else if (interlaced && d->orientation.reverseRows && info->height % 2 == 0) {
    // Upside down, the top field's rows are the bottom field's.
    info->fieldOrder = swappedFields(order);
  } else {
    info->fieldOrder = order;
  }
  return shown.note;
}

// Opens the file (`file`, named `path` to the user) and its video decoder, or throws with the
// reason. Returns what to tell the user about how its picture is shown; empty when there is
// nothing to say.
QString openVideo(const QString& path, const QByteArray& file, VideoDecoder* d, ClipInfo* info) {
  const QFileInfo entry(path);
  if (!entry.exists()) throw HostError(path.toStdString() + ": no such file");
  if (entry.isDir()) throw HostError(path.toStdString() + ": is a folder, not a video file");
  AVFormatContext* raw = nullptr;
  d->path = file;
  int r = avformat_open_input(&raw, d->path.constData(), nullptr, nullptr);
  if (r < 0)
    throw HostError(path.toStdString() + ": not a video file, or a damaged one (" + avError(r) +
                    ")");
  d->format.reset(raw);
  // The text-art reader takes any text file for a picture; such a file is no video.
  if (std::strcmp(d->format->iformat->name, "tty") == 0)
    throw HostError(path.toStdString() + ": not a video file");
  r = avformat_find_stream_info(d->format.get(), nullptr);
  if (r < 0)
    throw HostError(path.toStdString() + ": not a video file, or a damaged one (" + avError(r) +
                    ")");
  const AVCodec* decoder = nullptr;
  d->stream = av_find_best_stream(d->format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (d->stream < 0 || (d->format->streams[d->stream]->disposition & AV_DISPOSITION_ATTACHED_PIC))
    throw HostError(path.toStdString() + ": not a video file (it has no video stream)");
  AVStream* st = d->format->streams[d->stream];
  if (!decoder)
    throw HostError(path.toStdString() + ": cannot decode its video (" +
                    avcodec_get_name(st->codecpar->codec_id) + ")");
  d->codec.reset(avcodec_alloc_context3(decoder));
  if (!d->codec) throw HostError("out of memory");
  avcodec_parameters_to_context(d->codec.get(), st->codecpar);
  d->codec->pkt_timebase = st->time_base;
  d->codec->thread_count = 0;
  d->codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  r = avcodec_open2(d->codec.get(), decoder, nullptr);
  if (r < 0) throw HostError(path.toStdString() + ": cannot decode its video (" + avError(r) + ")");
  if (st->codecpar->width <= 0 || st->codecpar->height <= 0 || st->codecpar->width > 16384 ||
      st->codecpar->height > 16384)
    throw HostError(path.toStdString() + ": not a video file (no usable picture size)");

  d->timeBase = st->time_base;
  AVRational rate = av_guess_frame_rate(d->format.get(), st, nullptr);
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  d->frameRate = rate;
  d->startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;

  info->frameRate = Rate{rate.num, rate.den};
  return learnPicture(d, info);
}

// What the file says about its video's length: an exact number of frames, else a duration;
// neither when it does not say.
struct Declared {
  std::int64_t frames = 0;
  double seconds = 0;
};

Declared declaredLength(const AVFormatContext* f, const AVStream* st) {
  if (st->nb_frames > 0) return {st->nb_frames, 0};
  // A length FFmpeg reckons from time stamps or the bit rate is no statement of the file's.
  if (f->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) return {};
  double seconds = 0;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
    seconds = st->duration * av_q2d(st->time_base);
  } else if (const AVDictionaryEntry* tag = av_dict_get(st->metadata, "DURATION", nullptr, 0)) {
    std::int64_t us = 0;
    if (av_parse_time(&us, tag->value, 1) == 0) seconds = us / 1e6;
  } else if (f->nb_streams == 1 && f->duration != AV_NOPTS_VALUE && f->duration > 0) {
    seconds = f->duration / double(AV_TIME_BASE);
  }
  return {0, seconds};
}

QString framesText(std::int64_t n) {
  return n == 1 ? QStringLiteral("1 frame") : QStringLiteral("%1 frames").arg(n);
}

// Ticks of `timeBase` per frame at `rate`.
double ticksPerFrame(AVRational timeBase, AVRational rate) {
  return 1.0 / (av_q2d(rate) * av_q2d(timeBase));
}

// Where the last of `frames` ends: its own duration, else the shortest gap between two frames.
std::int64_t endOf(const std::vector<PacketIndex::Entry>& frames, double step) {
  std::int64_t shortest = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const std::int64_t gap = frames[i].pts - frames[i - 1].pts;
    if (shortest == 0 || gap < shortest) shortest = gap;
  }
  const std::int64_t last = frames.back().duration > 0 ? frames.back().duration
                            : shortest > 0             ? shortest
                                           : std::max<std::int64_t>(1, std::llround(step));
  return frames.back().pts + last;
}

// How many frames the packets hold and how long they last: by their own times where the file
// gives them, else at the file's rate.
struct Span {
  std::int64_t count = 0;
  double seconds = 0;
};

Span spanOf(const PacketIndex& index, AVRational timeBase, AVRational rate) {
  if (index.frames.empty()) return {index.packets, index.packets / av_q2d(rate)};
  const std::int64_t end = endOf(index.frames, ticksPerFrame(timeBase, rate));
  return {std::int64_t(index.frames.size()),
          double(end - index.frames.front().pts) * av_q2d(timeBase)};
}

// In words, how the length the file states differs from the frames' own; empty when it does
// not, or the file states none.
QString lengthDiffers(const Declared& declared, const Span& span, std::int64_t discarded) {
  if (declared.frames > 0) {
    if (declared.frames == span.count + discarded) return {};
    return QStringLiteral("the file says its video has %1, but %2 there")
        .arg(framesText(declared.frames),
             span.count == 1 ? QStringLiteral("1 is") : QString::number(span.count) + " are");
  }
  const double frame = span.count > 0 ? span.seconds / double(span.count) : 0;
  // Stated lengths are rounded, but never by half a frame: more than that is a frame missing.
  const double missing = declared.seconds - span.seconds;
  if (declared.seconds <= 0 || (missing <= std::max(0.5 * frame, 0.002) &&
                                -missing <= std::max(1.5 * frame, 0.01 * declared.seconds)))
    return {};
  return QStringLiteral("the file says its video lasts %1 s, but its frames cover %2 s")
      .arg(declared.seconds, 0, 'f', 2)
      .arg(span.seconds, 0, 'f', 2);
}

// Drops what the end of the file does not decode to: frames later than the latest one it
// gives, and when it gives none, its whole last group.
void trimToTail(PacketIndex* index, const TailCheck& tail) {
  if (!tail.done) return;
  std::vector<PacketIndex::Entry>& frames = index->frames;
  if (frames.empty()) {
    // Without times, frames cannot be matched to packets: an open group's first frames, which
    // lean on the group before, do not decode from its key frame and are not missing. Only a
    // damaged file is taken to lack what its end does not decode to.
    if (index->damaged)
      index->packets -= index->tailFrames - std::min(tail.frames, index->tailFrames);
    return;
  }
  auto keep = frames.end();
  if (tail.latest != AV_NOPTS_VALUE) {
    keep = std::upper_bound(frames.begin(), frames.end(), tail.latest,
                            [](std::int64_t t, const PacketIndex::Entry& e) { return t < e.pts; });
  } else if (tail.frames == 0 && index->tail.front()->pts != AV_NOPTS_VALUE) {
    keep = std::lower_bound(frames.begin(), frames.end(), index->tail.front()->pts,
                            [](const PacketIndex::Entry& e, std::int64_t t) { return e.pts < t; });
  }
  frames.erase(keep, frames.end());
}

// Learns the clip's frames from one pass over the file's packets: how many are really there,
// their times, and the rate the clip gets. When the file may be damaged (a read error, a
// corrupt packet, a stated length its packets do not fill, or none stated), its end is decoded
// to see which of the last frames are whole. Returns what to tell the user when the file
// claims another length or its frames come at uneven times; empty when it is what it says.
QString learnFrames(const QString& path, VideoDecoder* d, ClipInfo* info) {
  const AVStream* st = d->format->streams[d->stream];
  const AVRational nominal = d->frameRate;
  PacketIndex index = indexPackets(d->path, d->stream, st->codecpar->codec_id);
  if (index.packets == 0) throw HostError(path.toStdString() + ": the video has no frames");
  const Declared declared = declaredLength(d->format.get(), st);
  Span span = spanOf(index, d->timeBase, nominal);
  if (index.damaged || (declared.frames <= 0 && declared.seconds <= 0) ||
      !lengthDiffers(declared, span, index.discarded).isEmpty()) {
    trimToTail(&index, decodeTail(index, st));
    span = spanOf(index, d->timeBase, nominal);
  }
  if (span.count <= 0)
    throw HostError(path.toStdString() + ": the video has no frames that can be decoded");
  if (span.count > std::numeric_limits<int>::max())
    throw HostError(path.toStdString() + ": the video has too many frames");
  info->frameCount = int(span.count);

  bool averaged = false;
  const std::vector<PacketIndex::Entry>& frames = index.frames;
  if (!frames.empty()) {
    // Time bases in milliseconds round each frame's time by up to a tick.
    const double step = ticksPerFrame(d->timeBase, nominal);
    const double slack = std::max(1.0, step * 0.02);
    bool uneven = false;
    d->framePts.reserve(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      d->framePts.push_back(frames[i].pts);
      if (i > 0 && std::abs(double(frames[i].pts - frames[i - 1].pts) - step) > slack)
        uneven = true;
    }
    d->startPts = frames.front().pts;
    if (uneven) {
      auto times = std::make_shared<std::vector<std::int64_t>>();
      times->reserve(frames.size() + 1);
      const AVRational us{1, 1000000};
      for (const PacketIndex::Entry& e : frames)
        times->push_back(av_rescale_q(e.pts - d->startPts, d->timeBase, us));
      times->push_back(av_rescale_q(endOf(frames, step) - d->startPts, d->timeBase, us));
      info->frameTimes = std::move(times);
      // The pictures are written at one rate: their average keeps the clip's length, unless
      // the file's own rate is as good.
      const double average = double(span.count) / span.seconds;
      const AVRational rate = av_d2q(average, 100000);
      if (std::abs(average / av_q2d(nominal) - 1.0) > 0.01 && rate.num > 0 && rate.den > 0) {
        info->frameRate = Rate{rate.num, rate.den};
        averaged = true;
      }
    }
  }

  const QString length = lengthDiffers(declared, span, index.discarded);
  if (length.isEmpty() && !averaged) return {};
  QString note = path + QStringLiteral(": ");
  if (length.isEmpty())
    note += QStringLiteral("its %1 come at uneven times over %2 s")
                .arg(framesText(span.count))
                .arg(span.seconds, 0, 'f', 2);
  else
    note += length + (averaged ? QStringLiteral(", at uneven times") : QString());
  note += QStringLiteral("; the clip is ") +
          (span.count == 1 ? QStringLiteral("that frame")
                           : QStringLiteral("those ") + framesText(span.count));
  if (averaged)
    note += QStringLiteral(" at %1 fps, their average rate")
                .arg(info->frameRate.perSecond(), 0, 'g', 4);
  return note;
}

class FileAudio final : public AudioReader {
 public:
  FileAudio(const QString& path, const QByteArray& file, int stream, double videoStart,
            const ClipInfo& info, std::int64_t firstSample)
      : m_channels(info.channels), m_sampleRate(info.sampleRate) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.constData(), nullptr, nullptr) < 0)
      throw HostError(path.toStdString() + ": cannot read its audio");
    m_format.reset(raw);
    // Only the audio is read here: the demuxer passes over the other streams' packets, and
    // learning the streams does not decode a picture.
    for (unsigned i = 0; i < m_format->nb_streams; ++i)
      if (int(i) != stream) m_format->streams[i]->discard = AVDISCARD_ALL;
    if (avformat_find_stream_info(m_format.get(), nullptr) < 0)
      throw HostError(path.toStdString() + ": cannot read its audio");
    m_stream = stream;
    AVStream* st = m_format->streams[stream];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) throw HostError(path.toStdString() + ": cannot decode its audio");
    m_codec.reset(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(m_codec.get(), st->codecpar);
    if (avcodec_open2(m_codec.get(), decoder, nullptr) < 0)
      throw HostError(path.toStdString() + ": cannot decode its audio");
    m_timeBase = st->time_base;
    m_videoStart = videoStart;

    AVChannelLayout out{};
    if (info.channelMask == 0 || av_channel_layout_from_mask(&out, info.channelMask) < 0 ||
        out.nb_channels != m_channels)
      av_channel_layout_default(&out, m_channels);
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, m_sampleRate, &m_codec->ch_layout,
                            m_codec->sample_fmt, m_codec->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr) < 0) {
      swr_free(&swr);
      throw HostError(path.toStdString() + ": cannot convert its audio");
    }
    m_swr.reset(swr);
    av_channel_layout_uninit(&out);

    // Decoded from the file's start, not from a seek point: there a decoder starts without the
    // frames before (AAC's overlap), and the first samples differ from the whole clip's. So a
    // clip rendered from any frame, or in parts, has the sound of the whole clip.
    std::vector<float> passed;
    for (std::int64_t left = firstSample; left > 0;) {
      const int n = int(std::min<std::int64_t>(left, 1 << 16));
      passed.resize(std::size_t(n) * std::size_t(m_channels));
      read(n, passed.data());
      left -= n;
    }
  }

  void read(int count, float* out) override {
    const std::size_t want = std::size_t(count) * std::size_t(m_channels);
    while (m_pending.size() < want && !m_ended) decodeMore();
    const std::size_t take = std::min(want, m_pending.size());
    std::copy_n(m_pending.begin(), take, out);
    std::fill(out + take, out + want, 0.0f);
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(take));
    m_next += count;
  }

 private:
  // Appends the samples of the next decoded frame, placed on the clip's time line: samples
  // before the wanted position are dropped, a gap before the first is filled with silence.
  void decodeMore() {
    int r = avcodec_receive_frame(m_codec.get(), m_frame.get());
    if (r == AVERROR(EAGAIN)) {
      if (m_draining) {
        m_ended = true;
        return;
      }
      r = av_read_frame(m_format.get(), m_packet.get());
      if (r < 0) {
        m_draining = true;
        avcodec_send_packet(m_codec.get(), nullptr);
      } else {
        if (m_packet->stream_index == m_stream) avcodec_send_packet(m_codec.get(), m_packet.get());
        av_packet_unref(m_packet.get());
      }
      return;
    }
    if (r < 0) {
      m_ended = true;
      return;
    }
    const int outCount = swr_get_out_samples(m_swr.get(), m_frame->nb_samples);
    std::vector<float> samples(std::size_t(std::max(outCount, 0)) * std::size_t(m_channels));
    auto* dst = reinterpret_cast<uint8_t*>(samples.data());
    const int got =
        swr_convert(m_swr.get(), &dst, outCount,
                    const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
    if (got <= 0) {
      av_frame_unref(m_frame.get());
      return;
    }
    samples.resize(std::size_t(got) * std::size_t(m_channels));
    // Where this frame's first sample lies, in samples from the clip's first frame.
    std::int64_t at = m_bufferEnd;
    if (m_frame->pts != AV_NOPTS_VALUE && !m_placed) {
      at = std::int64_t((m_frame->pts * av_q2d(m_timeBase) - m_videoStart) * m_sampleRate + 0.5);
    }
    av_frame_unref(m_frame.get());
    if (!m_placed) {
      m_placed = true;
      m_bufferEnd = m_next;
    }
    // Only the first frame after opening or seeking is placed by its time stamp; from then on
    // samples follow each other.
    if (at > m_bufferEnd) {
      m_pending.insert(m_pending.end(), std::size_t(at - m_bufferEnd) * std::size_t(m_channels),
                       0.0f);
      m_bufferEnd = at;
    }
    std::size_t skip = 0;
    if (at < m_bufferEnd) skip = std::size_t(m_bufferEnd - at) * std::size_t(m_channels);
    if (skip < samples.size()) {
      m_pending.insert(m_pending.end(), samples.begin() + std::ptrdiff_t(skip), samples.end());
      m_bufferEnd += std::int64_t((samples.size() - skip) / std::size_t(m_channels));
    }
  }

  InputPtr m_format;
  CodecPtr m_codec;
  SwrPtr m_swr;
  PacketPtr m_packet = makePacket();
  FramePtr m_frame = makeFrame();
  AVRational m_timeBase{1, 1};
  double m_videoStart = 0;
  int m_stream = -1;
  int m_channels;
  int m_sampleRate;
  std::int64_t m_next = 0;       // sample position of the next sample read() hands out
  std::int64_t m_bufferEnd = 0;  // sample position just after m_pending's last sample
  bool m_placed = false;
  bool m_draining = false;
  bool m_ended = false;
  std::vector<float> m_pending;  // interleaved, starting at m_next
};

class FileClip final : public Clip {
 public:
  FileClip(const QString& path, InputFile input) : m_input(std::move(input)), m_path(path) {
    const QString shown = openVideo(path, m_input.systemName(), &m_decoder, &m_info);
    m_note = learnFrames(path, &m_decoder, &m_info);
    if (!shown.isEmpty())
      m_note += (m_note.isEmpty() ? path + QStringLiteral(": ") : QStringLiteral("; ")) + shown;
    findAudio();
    m_thread = std::thread([this] { run(); });
    // The first frame proves that the file can be decoded at all.
    if (frame(0, QSize(m_info.width, m_info.height), false).isNull()) {
      const QString why = m_error;
      stopThread();
      throw HostError(path.toStdString() + ": " + why.toStdString());
    }
  }

  ~FileClip() override { stopThread(); }

  const ClipInfo& info() const override { return m_info; }
  QString error() const override { return m_error; }
  QString note() const override { return m_note; }
  void recycle(QImage image) override {
    if (image.isDetached()) m_spare = std::move(image);
  }

  QImage frame(int index, QSize size, bool lowQuality) override {
    if (index < 0 || index >= m_info.frameCount) {
      m_error = QStringLiteral("frame %1 is outside the clip").arg(index);
      return {};
    }
    const FramePtr decoded = take(index);
    if (!decoded) return {};
    const Orientation orientation = m_decoder.orientation;
    const bool turned = !orientation.upright();
    // Converted as stored, then shown upright.
    const QSize stored = orientation.transposed ? size.transposed() : size;
    QImage image = m_decoder.convert(decoded.get(), stored, lowQuality,
                                     turned ? std::move(m_stored) : std::move(m_spare));
    if (!image.isNull() && image.size() != stored) {
      image = image
                  .scaled(stored, Qt::IgnoreAspectRatio,
                          lowQuality ? Qt::FastTransformation : Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (!image.isNull() && turned) {
      QImage shown = showUpright(image, orientation, std::move(m_spare));
      m_stored = std::move(image);
      image = std::move(shown);
    }
    if (image.isNull()) {
      m_error = QStringLiteral("out of memory for a frame");
      return {};
    }
    return image;
  }

  std::unique_ptr<AudioReader> openAudio(int firstFrame) override {
    if (!m_info.hasAudio) return nullptr;
    return std::make_unique<FileAudio>(m_path, m_decoder.path, m_audioStream, m_videoStart, m_info,
                                       m_info.audioSampleAt(firstFrame));
  }

 private:
  struct Decoded {
    int index;
    FramePtr frame;  // as decoded: the picture is made when the frame is asked for
  };

  void findAudio() {
    AVFormatContext* f = m_decoder.format.get();
    const AVCodec* decoder = nullptr;
    const int s = av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, m_decoder.stream, &decoder, 0);
    m_videoStart = double(m_decoder.startPts) * av_q2d(m_decoder.timeBase);
    if (s < 0 || !decoder) return;
    const AVCodecParameters* p = f->streams[s]->codecpar;
    if (p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0) return;
    m_audioStream = s;
    m_info.hasAudio = true;
    m_info.sampleRate = p->sample_rate;
    m_info.channels = p->ch_layout.nb_channels;
    // A layout by speakers is kept; channels without speakers get the usual layout for their
    // number.
    if (p->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) m_info.channelMask = p->ch_layout.u.mask;
  }

  // Where take() stands with its frame, once the queue holds none before it.
  enum class Wanted {
    Ready,    // at the queue's front
    StandIn,  // a seek found the file lacks it: the nearest later frame stands in
    Seek,     // behind the decoder, or too far ahead of it to decode up to
    Failed,   // the decoder failed
    Missing,  // the video ended before it
    Waiting,  // the decoder is on its way to it
  };

  Wanted wanted(int index, bool sought) {
    if (!m_queue.empty()) {
      if (m_queue.front().index == index) return Wanted::Ready;
      if (!sought) return Wanted::Seek;
      return m_seekTo < 0 ? Wanted::StandIn : Wanted::Waiting;
    }
    if (m_seekTo >= 0) return Wanted::Waiting;
    if (m_failed) return Wanted::Failed;
    const bool behind = index < m_position;
    if (m_ended) return !sought && behind ? Wanted::Seek : Wanted::Missing;
    if (!sought && (behind || index > m_position + kSeekRather)) return Wanted::Seek;
    return Wanted::Waiting;
  }

  FramePtr take(int index) {
    std::unique_lock lock(m_lock);
    bool sought = false;
    for (;;) {
      dropBefore(index);
      switch (wanted(index, sought)) {
        case Wanted::Ready: return popFront();
        case Wanted::StandIn: return copyFront();
        case Wanted::Failed: m_error = m_threadError; return {};
        case Wanted::Missing: m_error = missingFrame(index); return {};
        case Wanted::Seek: requestSeek(index, &sought); break;
        case Wanted::Waiting: break;
      }
      m_wake.wait(lock);
    }
  }

  // The decoded frames before `index` are not wanted any more.
  void dropBefore(int index) {
    while (!m_queue.empty() && m_queue.front().index < index) {
      m_queue.pop();
      m_wake.notify_all();
    }
  }

  FramePtr popFront() {
    FramePtr frame = std::move(m_queue.pop().frame);
    m_wake.notify_all();
    return frame;
  }

  FramePtr copyFront() {
    FramePtr frame(av_frame_clone(m_queue.front().frame.get()));
    if (!frame) m_error = QStringLiteral("out of memory for a frame");
    return frame;
  }

  QString missingFrame(int index) const {
    if (index == 0) return QStringLiteral("the video has no frames that can be decoded");
    return QStringLiteral("the video ends early, at frame %1 of %2: it is damaged or truncated")
        .arg(index)
        .arg(m_info.frameCount);
  }

  void requestSeek(int index, bool* sought) {
    m_seekTo = index;
    m_queue.clear();
    *sought = true;
    m_wake.notify_all();
  }

  // What the decoding thread does next.
  enum class Step {
    Stop,
    Seek,    // a frame is wanted that is not ahead of the decoder
    Decode,  // the next frame, while the queue has room
  };

  void run() {
    std::unique_lock lock(m_lock);
    int discardBelow = 0;  // frames a seek's key frame leads in with, before the one asked for
    for (;;) {
      m_wake.wait(lock, [&] {
        return m_stop || m_seekTo >= 0 || (!m_ended && !m_failed && m_queue.fits(m_frameBytes));
      });
      const Step step = m_stop ? Step::Stop : m_seekTo >= 0 ? Step::Seek : Step::Decode;
      switch (step) {
        case Step::Stop: return;
        case Step::Seek: discardBelow = seek(lock); break;
        case Step::Decode: decode(lock, discardBelow); break;
      }
    }
  }

  // Called and left with `lock` held; the decoder works without it. Returns where the decoder
  // now stands.
  int seek(std::unique_lock<std::mutex>& lock) {
    const int target = m_seekTo;
    lock.unlock();
    m_decoder.seek(target);
    lock.lock();
    if (m_seekTo == target) m_seekTo = -1;
    m_ended = false;
    m_position = target;
    m_queue.clear();
    return target;
  }

  // Decodes the next frame and queues it unless it is below `discardBelow`. Called and left
  // with `lock` held; the decoder works without it.
  void decode(std::unique_lock<std::mutex>& lock, int discardBelow) {
    lock.unlock();
    const int r = m_decoder.next();
    int index = -1;
    FramePtr frame;
    std::size_t bytes = 0;
    if (r == 1) {
      AVFrame* f = m_decoder.frame.get();
      index = m_decoder.place(f);
      if (index >= discardBelow) {
        bytes = std::size_t(std::max(
            0, av_image_get_buffer_size(AVPixelFormat(f->format), f->width, f->height, 1)));
        frame = makeFrame();
        av_frame_move_ref(frame.get(), f);
      }
      av_frame_unref(f);
    }
    lock.lock();
    if (m_seekTo >= 0) return;  // what was decoded belongs to the old position
    if (r == 0) {
      m_ended = true;
    } else if (r < 0) {
      m_failed = true;
      m_threadError = QStringLiteral("the video cannot be decoded (%1)")
                          .arg(QString::fromStdString(avError(r)));
    } else if (index >= discardBelow) {
      m_frameBytes = bytes;
      m_queue.push({index, std::move(frame)}, bytes);
      m_position = index + 1;
    }
    m_wake.notify_all();
  }

  void stopThread() {
    {
      std::lock_guard lock(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  InputFile m_input;  // first made, last gone: a copied input's openings all need it
  QString m_path;
  ClipInfo m_info;
  VideoDecoder m_decoder;
  int m_audioStream = -1;
  double m_videoStart = 0;
  QString m_error;
  QString m_note;

  std::mutex m_lock;
  std::condition_variable m_wake;
  BoundedQueue<Decoded> m_queue{kDecodeAhead, kDecodeAheadBytes};  // ascending indexes
  std::size_t m_frameBytes = 0;                                    // of the last frame decoded
  QImage m_spare;   // a picture given back, to draw the next frame into
  QImage m_stored;  // a turned clip's last picture as stored, to convert the next one into
  int m_seekTo = -1;
  int m_position = 0;  // index of the next frame the decoder will deliver
  bool m_ended = false;
  bool m_failed = false;
  bool m_stop = false;
  QString m_threadError;
  std::thread m_thread;
};

}  // namespace

std::unique_ptr<Clip> openClip(const QString& path, const ReadingProgress& reading) {
  return std::make_unique<FileClip>(path, InputFile(path, reading));
}

}  // namespace tessivane::host
