/*
 * Carries a render through three steps that share one Plan. runPlan measures the clip, cuts it
 * into parts and stores the Plan as JSON; runPlannedPart reads it back and hands one part to
 * runRender; runJoin checks the input and every part before it makes the writer, then feeds it the
 * parts' video in order while PartsAudio reads their sound through file handles of its own. The
 * SHA-256 of the plan file's bytes ties parts to their plan, so a plan whose text changes after
 * parts are rendered no longer accepts them.
 */
#include "Split.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Clip.h"
#include "Media.h"
#include "OutputNames.h"

namespace tessivane::host {
namespace {

// Written into the plan and compared for equality by readPlan, so a plan with another number is
// refused instead of being read with fields that may mean something else.
constexpr int kPlanVersion = 1;
constexpr qint64 kHashedBytes = 1 << 20;  // of the input's start and of its end

// `first` counts from Plan::start, not from the input's first frame: with start 100, a part whose
// first is 250 begins at input frame 350.
struct PlannedPart {
  int first = 0;
  int frames = 0;
  QString file;  // beside the plan
};

// runPlan fills everything but `hash`, which readPlan computes because it covers the finished
// file. An empty `input` means the built-in clip; its size, time and hash then keep their defaults
// and checkInput passes over them. encoder.ffv1 must hold a value when kind is Mkv, since
// planObject dereferences it.
struct Plan {
  QString path;
  QString hash;  // of the plan file's bytes: what its parts carry
  QString input;
  qint64 inputSize = 0;
  qint64 inputModified = 0;  // milliseconds since 1970
  QString inputHash;
  int inputFrames = 0;
  int start = 0;
  int frames = 0;
  int fadeIn = 0;
  int fadeOut = 0;
  std::array<float, 3> sliders{};
  bool proxy = false;
  QByteArray settings;
  QString output;
  OutputKind kind = OutputKind::Mkv;
  EncoderSettings encoder;
  // Stays 1 unless the output is Mkv, so parts of the other kinds may start on any frame. For MP4
  // and MOV the join encodes the pictures afresh, and the parts' boundaries need not match the
  // output's key frames.
  int keyInterval = 1;
  std::vector<PlannedPart> parts;

  // Resolved against the plan's folder at each call, so plan and parts can be moved together or
  // seen under another mount point. The index is not checked here; callers keep it within `parts`.
  QString partPath(int i) const {
    return QFileInfo(path).dir().filePath(parts[std::size_t(i)].file);
  }
};

const char* kindName(OutputKind kind) {
  switch (kind) {
    case OutputKind::Mp4: return "mp4";
    case OutputKind::Mov: return "mov";
    case OutputKind::Mkv: return "mkv";
    case OutputKind::PngSequence: return "png";
  }
  return "";
}

// What identifies the input without reading all of it: a hash of its first and last megabyte.
QString inputHash(const QString& path, qint64 size) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw HostError(text(path) + ": cannot be read");
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(f.read(kHashedBytes));
  // A file of up to 1 MiB is hashed whole by the first read. The max keeps the second read from
  // overlapping the first: at 1.5 MiB it starts at 1 MiB and takes the remaining half, at 3 MiB it
  // starts at 2 MiB and the middle is not read.
  if (size > kHashedBytes) {
    f.seek(std::max(kHashedBytes, size - kHashedBytes));
    hash.addData(f.read(kHashedBytes));
  }
  return QString::fromLatin1(hash.result().toHex());
}

// The names and value ranges here must agree with what readPlan asks for. JSON numbers are
// doubles, which hold a file size exactly up to 2^53 bytes, and the time keeps its milliseconds in
// UTC because checkInput compares it to the millisecond on machines that may be in other time
// zones.
QJsonObject planObject(const Plan& p) {
  QJsonObject input{
      {"path", p.input},
      {"size", double(p.inputSize)},
      {"modified",
       QDateTime::fromMSecsSinceEpoch(p.inputModified, Qt::UTC).toString(Qt::ISODateWithMs)},
      {"hash", p.inputHash},
      {"frames", p.inputFrames}};
  QJsonObject clip{{"start", p.start},
                   {"frames", p.frames},
                   {"fadeIn", p.fadeIn},
                   {"fadeOut", p.fadeOut},
                   {"sliders", QJsonArray{p.sliders[0], p.sliders[1], p.sliders[2]}},
                   {"proxy", p.proxy}};
  QJsonObject output{
      {"path", p.output}, {"format", kindName(p.kind)}, {"keyInterval", p.keyInterval}};
  // Coder settings are written just for the kinds that use them, and readPlan requires them for
  // the same kinds; the two sets of conditions have to change together.
  if (p.kind == OutputKind::Mkv)
    output["ffv1"] = QJsonObject{{"level", p.encoder.ffv1->level},
                                 {"slices", p.encoder.ffv1->slices},
                                 {"keyInterval", kFfv1KeyInterval}};
  if (p.kind == OutputKind::Mp4 || p.kind == OutputKind::Mov)
    output["x264"] = QJsonObject{
        {"preset", p.encoder.preset}, {"crf", p.encoder.crf}, {"threads", p.encoder.x264Threads}};
  QJsonArray parts;
  for (const PlannedPart& part : p.parts)
    parts.append(QJsonObject{{"first", part.first}, {"frames", part.frames}, {"file", part.file}});
  return QJsonObject{{"tessivanePlan", kPlanVersion},
                     {"input", input},
                     {"clip", clip},
                     {"settings", QString::fromLatin1(p.settings.toBase64())},
                     {"output", output},
                     {"parts", parts}};
}

// Declared noreturn, so a check can call it and the code after the check may rely on the condition
// having held.
[[noreturn]] void badPlan(const QString& path, const std::string& why) {
  throw HostError(text(path) + ": not a usable plan (" + why + ")");
}

// toInt() gives 0 for a number that is not a whole int, so comparing it with the double catches
// fractions and overflow: 2.5 becomes 0 and differs. A missing field is not a double and fails
// first. `low` is the smallest value accepted.
int intField(const QString& path, const QJsonObject& o, const char* name, int low) {
  const QJsonValue v = o.value(QLatin1String(name));
  if (!v.isDouble() || v.toDouble() != double(v.toInt()) || v.toInt() < low)
    badPlan(path, std::string("no valid ") + name);
  return v.toInt();
}

// Checks the plan's own consistency without touching the input or the parts; checkInput and
// checkParts do that later. A missing section reads as an empty object, so it is reported through
// the first required field that is not found in it.
Plan readPlan(const QString& path) {
  QFile f(path);
  if (!f.exists()) throw HostError(text(path) + ": no such plan");
  if (!f.open(QIODevice::ReadOnly)) throw HostError(text(path) + ": cannot be read");
  const QByteArray bytes = f.readAll();
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (!doc.isObject()) badPlan(path, text(error.errorString()));
  const QJsonObject root = doc.object();
  if (root.value("tessivanePlan").toInt() != kPlanVersion)
    badPlan(path, "not a version " + std::to_string(kPlanVersion) + " plan");
  Plan p;
  p.path = path;
  // Taken over the raw bytes, not the parsed values: even reformatting the JSON gives another hash
  // and makes parts already rendered fail in checkParts.
  p.hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  const QJsonObject input = root.value("input").toObject();
  p.input = input.value("path").toString();
  p.inputSize = qint64(input.value("size").toDouble());
  p.inputModified = QDateTime::fromString(input.value("modified").toString(), Qt::ISODateWithMs)
                        .toMSecsSinceEpoch();
  p.inputHash = input.value("hash").toString();
  p.inputFrames = intField(path, input, "frames", 1);
  const QJsonObject clip = root.value("clip").toObject();
  p.start = intField(path, clip, "start", 0);
  p.frames = intField(path, clip, "frames", 1);
  p.fadeIn = intField(path, clip, "fadeIn", 0);
  p.fadeOut = intField(path, clip, "fadeOut", 0);
  const QJsonArray sliders = clip.value("sliders").toArray();
  if (sliders.size() != 3) badPlan(path, "no valid sliders");
  for (int i = 0; i < 3; ++i) p.sliders[std::size_t(i)] = float(sliders[i].toDouble());
  p.proxy = clip.value("proxy").toBool();
  p.settings = QByteArray::fromBase64(root.value("settings").toString().toLatin1());
  // fromBase64 skips characters outside its alphabet instead of failing, so a mangled string shows
  // up here by its decoded length.
  if (p.settings.size() != kSettingsRecordBytes) badPlan(path, "no valid settings record");
  const QJsonObject output = root.value("output").toObject();
  p.output = output.value("path").toString();
  const QString format = output.value("format").toString();
  bool known = false;
  // Searches through kindName, so the names written and the names read come from one table. A kind
  // added there must be added to this list too, or its plans will be refused.
  for (OutputKind k : {OutputKind::Mp4, OutputKind::Mov, OutputKind::Mkv, OutputKind::PngSequence})
    if (format == QLatin1String(kindName(k))) {
      p.kind = k;
      known = true;
    }
  if (!known || p.output.isEmpty()) badPlan(path, "no valid output");
  p.keyInterval = intField(path, output, "keyInterval", 1);
  if (p.kind == OutputKind::Mkv) {
    const QJsonObject ffv1 = output.value("ffv1").toObject();
    p.encoder.ffv1 =
        Ffv1Layout{intField(path, ffv1, "level", 1), intField(path, ffv1, "slices", 0)};
    // The interval is a constant of the program, not a setting, so it is compared and not kept.
    // Parts were cut on multiples of it, and a different value would put their starts off the key
    // frames.
    if (intField(path, ffv1, "keyInterval", 1) != kFfv1KeyInterval)
      badPlan(path, "FFV1 key frames every " + std::to_string(kFfv1KeyInterval) +
                        " frames are all this version writes");
  }
  if (p.kind == OutputKind::Mp4 || p.kind == OutputKind::Mov) {
    const QJsonObject x264 = output.value("x264").toObject();
    p.encoder.preset = x264.value("preset").toString();
    if (!x264Presets().contains(p.encoder.preset)) badPlan(path, "no valid x264 preset");
    p.encoder.crf = intField(path, x264, "crf", 0);
    p.encoder.x264Threads = intField(path, x264, "threads", 1);
  }
  // The frame at which the following part has to start. Parts of 250, 250 and 100 frames must have
  // firsts 0, 250 and 500, and leave 600 here, which has to equal the clip's frames; gaps,
  // overlaps and a wrong order all fail.
  int next = 0;
  for (const QJsonValue& v : root.value("parts").toArray()) {
    const QJsonObject o = v.toObject();
    PlannedPart part{intField(path, o, "first", 0), intField(path, o, "frames", 1),
                     o.value("file").toString()};
    // Part files are names beside the plan, never a path elsewhere.
    if (part.file.isEmpty() || part.file.contains(u'/') || part.file.startsWith(u'.') ||
        !part.file.endsWith(QLatin1String(".mkv")))
      badPlan(path, "a part's file is not a name beside the plan");
    if (part.first != next) badPlan(path, "its parts do not follow each other");
    next += part.frames;
    p.parts.push_back(part);
  }
  if (p.parts.empty() || next != p.frames) badPlan(path, "its parts are not the clip");
  return p;
}

// The input as the plan found it: same size, time and bytes at both ends.
void checkInput(const Plan& p) {
  if (p.input.isEmpty()) return;
  const QFileInfo info(p.input);
  if (!info.exists()) throw HostError(text(p.input) + ": the plan's input is not there");
  // The tests run from cheap to costly: the file is opened and hashed only when its size and time
  // already agree.
  if (info.size() != p.inputSize || info.lastModified().toMSecsSinceEpoch() != p.inputModified ||
      inputHash(p.input, info.size()) != p.inputHash)
    throw HostError(text(p.input) + ": has changed since the plan " + text(p.path) + " was made");
}

// Describes the whole clip, not one part. The plan's settings record is not put in here;
// runPlannedPart passes it in the PartJob.
RenderOptions renderOptions(const Plan& p) {
  RenderOptions o;
  o.input = p.input;
  o.output = p.output;
  o.fadeIn = p.fadeIn;
  o.fadeOut = p.fadeOut;
  o.sliders = p.sliders;
  o.proxy = p.proxy;
  o.start = p.start;
  o.frames = p.frames;
  o.encoder = p.encoder;
  return o;
}

// One part file opened for reading, its stream's codecs ready.
struct PartFile {
  InputPtr format;
  int video = -1;
  int audio = -1;
};

PartFile openPart(const QString& file) {
  PartFile part;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, QFile::encodeName(file).constData(), nullptr, nullptr) < 0)
    throw HostError(text(file) + ": damaged (it cannot be read as a part)");
  // avformat_open_input frees the context itself when it fails, so ownership is taken only after
  // it succeeds. From here on a throw closes the file through `part`.
  part.format.reset(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0)
    throw HostError(text(file) + ": damaged (its streams cannot be read)");
  part.video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // A negative index means the part has no sound, which is not an error here; checkParts decides
  // whether sound was expected.
  part.audio = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (part.video < 0) throw HostError(text(file) + ": damaged (it has no video)");
  return part;
}

// An absent tag reads as an empty string, which equals none of the values checkParts expects, so a
// foreign Matroska file is reported as not belonging to the plan.
std::string tag(const PartFile& part, const char* name) {
  const AVDictionaryEntry* e = av_dict_get(part.format->metadata, name, nullptr, 0);
  return e ? e->value : "";
}

// Every part there, of this plan, whole: else one line naming the first that is not.
void checkParts(const Plan& p, const ClipInfo& info) {
  // Cheap tests come first: the file's presence, its tags, its sound format. Then each part is
  // read to its end, counting packets without decoding them, so a part cut short is found before
  // the join writes anything.
  for (int i = 0; i < int(p.parts.size()); ++i) {
    const PlannedPart& planned = p.parts[std::size_t(i)];
    const QString file = p.partPath(i);
    const std::string name = text(file);
    const std::string render = " (render it: tessivane render --plan " + text(p.path) + " --part " +
                               std::to_string(i) + ")";
    if (!QFileInfo(file).isFile())
      throw HostError(name + ": part " + std::to_string(i) + " is missing" + render);
    PartFile part = openPart(file);
    if (tag(part, "TESSIVANE_PLAN") != text(p.hash))
      throw HostError(name + ": is not a part of the plan " + text(p.path) + render);
    if (tag(part, "TESSIVANE_PART") != std::to_string(i) ||
        tag(part, "TESSIVANE_FIRST") != std::to_string(planned.first) ||
        tag(part, "TESSIVANE_FRAMES") != std::to_string(planned.frames))
      throw HostError(name + ": is not part " + std::to_string(i) + " of the plan" + render);
    // A PNG sequence has no sound, so its parts must have none even when the clip does.
    const bool sound = info.hasAudio && p.kind != OutputKind::PngSequence;
    if (sound != (part.audio >= 0))
      throw HostError(name + ": damaged (its sound is " + (sound ? "missing" : "unexpected") + ")");
    if (sound) {
      const AVCodecParameters* a = part.format->streams[part.audio]->codecpar;
      if (a->codec_id != AV_CODEC_ID_PCM_F32LE || a->sample_rate != info.sampleRate ||
          a->ch_layout.nb_channels != info.channels)
        throw HostError(name + ": damaged (its sound is not the clip's samples)");
    }
    int frames = 0;
    std::int64_t samples = 0;
    // Samples are 4-byte floats, so a packet of 8192 bytes in stereo holds 1024 samples for each
    // channel. The 1 is only a stand-by divisor for parts without sound.
    const int channels =
        sound ? part.format->streams[part.audio]->codecpar->ch_layout.nb_channels : 1;
    PacketPtr packet = makePacket();
    int r = 0;
    while ((r = av_read_frame(part.format.get(), packet.get())) >= 0) {
      if (packet->stream_index == part.video) ++frames;
      if (packet->stream_index == part.audio) samples += packet->size / (4 * channels);
      av_packet_unref(packet.get());
    }
    if (r != AVERROR_EOF) throw HostError(name + ": damaged (" + avError(r) + ")");
    if (frames != planned.frames)
      throw HostError(name + ": has " + std::to_string(frames) + " of its " +
                      std::to_string(planned.frames) + " frames" + render);
    const std::int64_t from = p.start + planned.first;
    // A difference of two positions in the whole clip, not a length worked out from the part's
    // frame count. When a frame does not last a whole number of samples the rounding differs from
    // part to part, but these differences still add up to the clip's exact total.
    const std::int64_t want = info.audioSampleAt(from + planned.frames) - info.audioSampleAt(from);
    if (sound && samples != want)
      throw HostError(name + ": has " + std::to_string(samples) + " of its " +
                      std::to_string(want) + " sound samples" + render);
  }
}

// The parts' sound, one after the other.
class PartsAudio final : public AudioReader {
 public:
  // Keeps a reference to the plan, which must outlive this reader.
  PartsAudio(const Plan& plan, int channels) : m_plan(plan), m_channels(channels) {}

  // Fills `out` with count samples for each channel, interleaved, reading on across part
  // boundaries as needed; 1024 samples in stereo take 2048 floats. Once the last part is used up
  // the rest is filled with silence, so the buffer is always complete.
  void read(int count, float* out) override {
    const std::size_t want = std::size_t(count) * std::size_t(m_channels);
    while (m_pending.size() - m_used < want && more()) {
    }
    const std::size_t take = std::min(want, m_pending.size() - m_used);
    std::copy_n(m_pending.begin() + std::ptrdiff_t(m_used), take, out);
    std::fill(out + take, out + want, 0.0f);
    m_used += take;
    // Used floats are dropped only after more than 2^20 have gathered, since each erase moves
    // everything behind them.
    if (m_used > (1u << 20)) {
      m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(m_used));
      m_used = 0;
    }
  }

 private:
  // Makes one step forward: adds one sound packet to m_pending, or closes a finished part. Both
  // return true, so a true result may have added nothing and read() simply asks again; false means
  // no part is left.
  bool more() {
    while (!m_part.format || m_part.audio < 0) {
      if (m_next >= int(m_plan.parts.size())) return false;
      m_part = openPart(m_plan.partPath(m_next++));
    }
    for (;;) {
      const int r = av_read_frame(m_part.format.get(), m_packet.get());
      if (r < 0) {
        m_part = PartFile();
        return true;
      }
      if (m_packet->stream_index == m_part.audio) {
        const auto* f = reinterpret_cast<const float*>(m_packet->data);
        m_pending.insert(m_pending.end(), f, f + m_packet->size / 4);
        av_packet_unref(m_packet.get());
        return true;
      }
      av_packet_unref(m_packet.get());
    }
  }

  const Plan& m_plan;
  int m_channels;
  int m_next = 0;
  PartFile m_part;
  PacketPtr m_packet = makePacket();
  // Samples read from the files; those before m_used have already been handed out.
  std::vector<float> m_pending;
  std::size_t m_used = 0;
};

}  // namespace

int runPlan(const CommonOptions& common, const PlanOptions& o, std::FILE* out) {
  return reporting([&] {
    const RenderOptions& r = o.render;
    const OutputKind kind = checkOutputPath(r.output);
    if (o.plan.isEmpty()) throw HostError("no plan file given (--plan)");
    if (QFileInfo(o.plan).suffix().toLower() == u"mkv")
      throw HostError(text(o.plan) + ": a plan is a text file; name it .json, for instance");
    Plan p;
    p.path = o.plan;
    p.kind = kind;
    p.output = QFileInfo(r.output).absoluteFilePath();
    if (!r.input.isEmpty()) {
      const QFileInfo info(r.input);
      if (!info.isFile())
        throw HostError(text(r.input) + ": a plan needs a file that every machine can read");
      p.input = info.absoluteFilePath();
      p.inputSize = info.size();
      p.inputModified = info.lastModified().toMSecsSinceEpoch();
      p.inputHash = inputHash(p.input, p.inputSize);
    }
    std::unique_ptr<Clip> clip = r.input.isEmpty() ? makeBuiltinClip() : openClip(r.input);
    const ClipInfo info = clip->info();
    p.inputFrames = info.frameCount;
    if (r.start < 0 || r.start >= info.frameCount)
      throw HostError("--start " + std::to_string(r.start) +
                      " is outside the clip, which has frames 0 to " +
                      std::to_string(info.frameCount - 1));
    p.start = r.start;
    // A negative count means up to the clip's end: from frame 100 of 600 that is 500 frames. An
    // explicit 0, or 501 from the same start, is refused below.
    p.frames = r.frames < 0 ? info.frameCount - r.start : r.frames;
    if (p.frames < 1 || p.frames > info.frameCount - r.start)
      throw HostError("--frames " + std::to_string(p.frames) + " from frame " +
                      std::to_string(r.start) + " is outside the clip, which has " +
                      std::to_string(info.frameCount) + " frames");
    if (r.fadeIn < 0 || r.fadeOut < 0) throw HostError("fades are counted in frames, 0 or more");
    p.fadeIn = r.fadeIn;
    p.fadeOut = r.fadeOut;
    p.sliders = r.sliders;
    p.proxy = r.proxy;
    // Needs the clip's size, because a rectangle given in pixels is taken against the frame.
    p.settings = settingsRecord(r.settings, info.width, info.height);
    p.encoder = r.encoder;
    if (kind == OutputKind::Mkv) {
      p.encoder.ffv1 = ffv1OutputLayout(info.width, info.height);
      p.keyInterval = kFfv1KeyInterval;
    }
    // x264's own choice for this machine, kept so the join writes the same on any machine.
    if (kind == OutputKind::Mp4 || kind == OutputKind::Mov) p.encoder.x264Threads = x264Threads();

    // Parts that start on the output's key frames.
    int size = o.partFrames > 0 ? o.partFrames
                                : (p.frames + std::max(o.parts, 1) - 1) / std::max(o.parts, 1);
    // Rounds up to a multiple of the key interval. 10 frames in 4 parts give 3 each; with an
    // interval of 5 that becomes 5, so there are two parts and not four, which is what the message
    // further down reports. With an interval of 1 the size is unchanged.
    size = (size + p.keyInterval - 1) / p.keyInterval * p.keyInterval;
    const QString base = QFileInfo(o.plan).completeBaseName();
    for (int first = 0, i = 0; first < p.frames; first += size, ++i)
      p.parts.push_back(
          {first, std::min(size, p.frames - first), base + QStringLiteral(".part%1.mkv").arg(i)});

    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure leaves an
    // earlier plan intact. A failed write also makes commit return false, which is why write's own
    // result is not tested.
    QSaveFile file(o.plan);
    if (!file.open(QIODevice::WriteOnly))
      throw HostError(text(o.plan) + ": cannot be written (" + text(file.errorString()) + ")");
    file.write(QJsonDocument(planObject(p)).toJson());
    if (!file.commit())
      throw HostError(text(o.plan) + ": cannot be written (" + text(file.errorString()) + ")");
    if (!common.quiet && o.parts > int(p.parts.size()))
      say(text(o.plan) + ": " + std::to_string(p.parts.size()) + " parts, not " +
          std::to_string(o.parts) + ": parts start on key frames");
    std::fprintf(out, "%d\n", int(p.parts.size()));
    return std::fflush(out) == 0 ? 0 : 1;
  });
}

int runPlannedPart(const CommonOptions& common, const QString& planPath, int index) {
  Plan p;
  const int loaded = reporting([&] {
    p = readPlan(planPath);
    if (index < 0 || index >= int(p.parts.size()))
      throw HostError("--part " + std::to_string(index) + ": the plan has parts 0 to " +
                      std::to_string(p.parts.size() - 1));
    checkInput(p);
    return 0;
  });
  if (loaded != 0) return loaded;
  // The options keep the whole clip's start, length and fades, while the job names the part's
  // window within it. The stamp holds the plan's hash, the index, the first frame and the length,
  // the same four values checkParts looks for among a file's tags.
  RenderOptions o = renderOptions(p);
  const PlannedPart& planned = p.parts[std::size_t(index)];
  PartJob job;
  job.first = planned.first;
  job.frames = planned.frames;
  job.inputFrames = p.inputFrames;
  job.settings = p.settings;
  job.file = p.partPath(index);
  job.stamp = PartStamp{p.kind, p.hash, index, planned.first, planned.frames};
  o.part = job;
  return runRender(common, o);
}

int runJoin(const CommonOptions& common, const QString& planPath) {
  return reporting([&] {
    const Plan p = readPlan(planPath);
    for (int i = 0; i < int(p.parts.size()); ++i) removeStaleParts(p.partPath(i));
    checkOutputPath(p.output);
    checkInput(p);
    std::unique_ptr<Clip> clip = p.input.isEmpty() ? makeBuiltinClip() : openClip(p.input);
    const ClipInfo info = clip->info();
    // Not covered by checkInput, which compares the file and not what the reader makes of it, and
    // which skips the built-in clip altogether. Frame positions in the plan hold only for this
    // count.
    if (info.frameCount != p.inputFrames)
      throw HostError(text(p.input) + ": is not the plan's input");
    checkParts(p, info);
    QStringList replaced = outputFiles(p.output, p.kind, p.frames);
    if (p.kind == OutputKind::PngSequence) replaced += earlierPictures(p.output, p.frames);
    checkOutputFiles(replaced, p.input);

    const bool encode = p.kind == OutputKind::Mp4 || p.kind == OutputKind::Mov;
    // Stays open for the whole join: the parameters given to stream.copied and those compared in
    // the loop belong to its format context.
    PartFile first = openPart(p.partPath(0));
    OutputStream stream;
    stream.width = info.width;
    stream.height = info.height;
    stream.frameRate = info.frameRate;
    stream.clip = info;
    stream.firstFrame = p.start;
    if (!encode) stream.copied = first.format->streams[first.video]->codecpar;
    if (info.hasAudio && p.kind != OutputKind::PngSequence)
      stream.audio = std::make_unique<PartsAudio>(p, info.channels);
    VideoWriter writer(p.output, std::move(stream), p.encoder);
    if (!common.quiet && !writer.note().isEmpty()) say(text(writer.note()));

    PacketPtr packet = makePacket();
    FramePtr picture = makeFrame();
    for (int i = 0; i < int(p.parts.size()); ++i) {
      PartFile part = openPart(p.partPath(i));
      const AVCodecParameters* par = part.format->streams[part.video]->codecpar;
      // Copied packets need one coding for the whole stream: the same codec, size and header.
      const AVCodecParameters* head = first.format->streams[first.video]->codecpar;
      if (!encode &&
          (par->codec_id != head->codec_id || par->width != head->width ||
           par->height != head->height || par->extradata_size != head->extradata_size ||
           (par->extradata_size > 0 &&
            std::memcmp(par->extradata, head->extradata, std::size_t(par->extradata_size)) != 0)))
        throw HostError(text(p.partPath(i)) + ": its video is not coded as part 0's");
      // Each part gets a fresh decoder, set up from that part's own parameters, so no state passes
      // from one part to the next.
      CodecPtr decoder;
      if (encode) {
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        decoder.reset(avcodec_alloc_context3(codec));
        if (!codec || !decoder || avcodec_parameters_to_context(decoder.get(), par) < 0 ||
            avcodec_open2(decoder.get(), codec, nullptr) < 0)
          throw HostError(text(p.partPath(i)) + ": damaged (its pictures cannot be decoded)");
      }
      // Takes out every picture that is ready. EAGAIN means the decoder wants another packet, EOF
      // that it has been flushed; neither is an error. Emptying it after each packet also leaves
      // it ready to accept the next one.
      auto drain = [&] {
        for (;;) {
          const int r = avcodec_receive_frame(decoder.get(), picture.get());
          if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
          if (r < 0) throw HostError(text(p.partPath(i)) + ": damaged (" + avError(r) + ")");
          writer.pushPicture(picture.get(), 1.0f);
          av_frame_unref(picture.get());
        }
      };
      // Sound packets are passed over here, as PartsAudio opens the same files again to read them.
      while (av_read_frame(part.format.get(), packet.get()) >= 0) {
        if (packet->stream_index == part.video) {
          if (!encode) {
            writer.pushPacket(packet.get(), 1.0f);
          } else {
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0)
              throw HostError(text(p.partPath(i)) + ": damaged (a picture cannot be decoded)");
            drain();
          }
        }
        av_packet_unref(packet.get());
      }
      if (encode) {
        // The null packet makes the decoder give up the pictures it still holds. Without it the
        // last frames of a part could be lost, and they must reach the writer before the next
        // part's first picture.
        avcodec_send_packet(decoder.get(), nullptr);
        drain();
      }
    }
    writer.finish();
    return 0;
  });
}

}  // namespace tessivane::host
