/*
 * Turns a 396-byte configuration record into typed values and into commented hex lines that can be
 * compiled again. Decoding checks the length and the stored size, then reads each field at a fixed
 * offset, whatever the host's byte order. The text writer decodes first, but takes only its notes
 * from the decoded values; the hex digits come straight from the original bytes. It must therefore
 * visit the fields in offset order without a gap, or the compiled record would differ.
 */
#include "SavedConfig.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "RsrcText.h"

namespace tessivane::rsrc {

namespace {

// Byte positions in the record, kept apart from SavedConfig's member layout because the compiler
// may pad that struct. kMiscStringAt is the string's length byte; its characters start one later.
enum Offset : std::size_t {
  kSizeAt = 0,
  kVersionAt = 4,
  kStartRelAt = 8,
  kEndRelAt = 40,
  kColorsAt = 72,
  kSlidersAt = 108,
  kFrameStartColorAt = 120,
  kFrameEndColorAt = 126,
  kMediaTypeAt = 132,
  kBooleansAt = 134,  // keepProps, outside, sync, clipActive
  kMiscStringAt = 138,
  kReservedAt = 394,
};
// Ties the last field to the record size: 394 + 2 = 396.
static_assert(kReservedAt + 2 == kSavedConfigSize);

struct Reader {
  const unsigned char* p;
  // Starts at the highest address, so the last byte read lands in the low bits: 8c 01 00 00 gives
  // 0x18c, which is 396. There is no bounds check; callers must have verified the record's length.
  std::uint64_t le(std::size_t at, int bytes) const {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[at + std::size_t(i)];
    return v;
  }
  UInt16 u16(std::size_t at) const { return UInt16(le(at, 2)); }
  // The cast restores the sign: bytes a6 ff read as 0xffa6, which becomes -90.
  SInt16 s16(std::size_t at) const { return SInt16(u16(at)); }
  UInt32 u32(std::size_t at) const { return UInt32(le(at, 4)); }
  double f64(std::size_t at) const {
    const std::uint64_t bits = le(at, 8);
    double d;
    // Copies the bit pattern, since converting the integer would give a different number.
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  SavedConfig::Rel rel(std::size_t at) const {
    return {f64(at), f64(at + 8), f64(at + 16), f64(at + 24)};
  }
  SavedConfig::Color color(std::size_t at) const { return {u16(at), u16(at + 2), u16(at + 4)}; }
};

// Shortest text that reads back as the same double.
std::string number(double d) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, d);
  return ec == std::errc() ? std::string(text, end) : "?";
}

std::string hex16(UInt16 v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", v);
  return text;
}

std::string color(const SavedConfig::Color& c) {
  return "red " + hex16(c.red) + ", green " + hex16(c.green) + ", blue " + hex16(c.blue);
}

// Any byte other than 0 or 1 is shown as its number, so an unusual value stays visible in the
// note.
std::string flag(UInt8 b) { return b == 0 ? "false" : b == 1 ? "true" : std::to_string(b); }

const char* formatName(SInt16 mediaType) {
  switch (mediaType) {
    case 2: return "PAL";
    case 3: return "HD";
    case 1: return "NTSC";
    default: return "not a format, read as NTSC";
  }
}

class Lines {
 public:
  // Keeps a reference, so the string passed in must outlive this object.
  explicit Lines(const std::string& bytes) : m_bytes(bytes) {}

  // A hex line of the fields at `at`, `sizes` bytes each, one group a field, and a comment.
  void fields(std::size_t at, std::initializer_list<std::size_t> sizes, const std::string& note) {
    std::string line = "  hex";
    for (std::size_t size : sizes) {
      line += ' ';
      for (std::size_t i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(m_bytes[at + i]));
        line += pair;
      }
      at += size;
    }
    if (!note.empty()) {
      // Notes line up at column 42 when the hex is short enough. Two 8-byte groups take 39
      // characters and are padded to 42, while a miscString row takes 77, so its note follows
      // after two spaces.
      line.resize(std::max<std::size_t>(line.size() + 2, kNoteColumn), ' ');
      line += "# " + note;
    }
    m_text += line + '\n';
  }

  std::string text() const { return m_text; }

 private:
  static constexpr std::size_t kNoteColumn = 42;
  const std::string& m_bytes;
  std::string m_text;
};

}  // namespace

std::optional<SavedConfig> decodeSavedConfig(const std::string& bytes) {
  // This must come before any read, because Reader trusts its offsets.
  if (bytes.size() != kSavedConfigSize) return std::nullopt;
  const Reader r{reinterpret_cast<const unsigned char*>(bytes.data())};
  if (r.u32(kSizeAt) != kSavedConfigSize) return std::nullopt;
  SavedConfig c{};
  c.sizeInBytes = r.u32(kSizeAt);
  c.version = r.u32(kVersionAt);
  c.startRel = r.rel(kStartRelAt);
  c.endRel = r.rel(kEndRelAt);
  for (std::size_t i = 0; i < 6; ++i) {
    c.colors[i] = r.color(kColorsAt + 6 * i);
    c.sliders[i] = r.s16(kSlidersAt + 2 * i);
  }
  c.frameStartColor = r.color(kFrameStartColorAt);
  c.frameEndColor = r.color(kFrameEndColorAt);
  c.mediaType = r.s16(kMediaTypeAt);
  c.keepProps = r.p[kBooleansAt];
  c.outside = r.p[kBooleansAt + 1];
  c.sync = r.p[kBooleansAt + 2];
  c.clipActive = r.p[kBooleansAt + 3];
  // The length byte is at most 255, so the characters end by offset 393 and never reach the
  // reserved field.
  c.miscString.assign(bytes, kMiscStringAt + 1, r.p[kMiscStringAt]);
  return c;
}

std::optional<std::string> savedConfigText(const std::string& bytes) {
  const std::optional<SavedConfig> c = decodeSavedConfig(bytes);
  if (!c) return std::nullopt;
  Lines out(bytes);
  out.fields(kSizeAt, {4, 4},
             "sizeInBytes " + std::to_string(c->sizeInBytes) + ", version " +
                 std::to_string(c->version) +
                 (c->version == 3 ? "" : " (the plug-in reads version 3 only)"));
  // The rel members refer into c, which lives until the function returns.
  const struct {
    const char* name;
    std::size_t at;
    const SavedConfig::Rel& rel;
  } rects[] = {{"startRel (the rectangle)", kStartRelAt, c->startRel},
               {"endRel (kept, not drawn)", kEndRelAt, c->endRel}};
  for (const auto& r : rects) {
    out.fields(r.at, {8, 8},
               std::string(r.name) + " left " + number(r.rel.left) + ", right " +
                   number(r.rel.right));
    out.fields(r.at + 16, {8, 8},
               std::string(r.name) + " top " + number(r.rel.top) + ", bottom " +
                   number(r.rel.bottom));
  }
  for (std::size_t i = 0; i < 6; ++i)
    out.fields(kColorsAt + 6 * i, {2, 2, 2},
               "colors[" + std::to_string(i + 1) + "] " + color(c->colors[i]) +
                   (i == 0 ? " (fill)" : ""));
  std::string sliders = "sliders";
  for (std::size_t i = 0; i < 6; ++i) sliders += (i ? ", " : " ") + std::to_string(c->sliders[i]);
  out.fields(kSlidersAt, {2, 2, 2, 2, 2, 2}, sliders + " (start and end angle in degrees)");
  out.fields(kFrameStartColorAt, {2, 2, 2}, "frameStartColor " + color(c->frameStartColor));
  out.fields(kFrameEndColorAt, {2, 2, 2}, "frameEndColor " + color(c->frameEndColor));
  out.fields(kMediaTypeAt, {2},
             "mediaType " + std::to_string(c->mediaType) + " (" + formatName(c->mediaType) + ")");
  out.fields(kBooleansAt, {1, 1, 1, 1},
             "keepProps " + flag(c->keepProps) + ", outside " + flag(c->outside) + ", sync " +
                 flag(c->sync) + ", clipActive " + flag(c->clipActive));
  // Eight rows of 32 bytes cover all 256, including whatever lies past the string's length, so
  // leftover bytes survive a round trip. Only the first row has a note, and quotedText escapes
  // control bytes, so a line break in the string cannot end the comment early.
  for (std::size_t at = kMiscStringAt; at < kReservedAt; at += 32)
    out.fields(at, {4, 4, 4, 4, 4, 4, 4, 4},
               at == kMiscStringAt ? "miscString " + quotedText(c->miscString) : "");
  out.fields(kReservedAt, {2}, "reserved");
  return out.text();
}

}  // namespace tessivane::rsrc
