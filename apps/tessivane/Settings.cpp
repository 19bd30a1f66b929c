/*
 * Turns command-line options into the plug-in's settings and settings back into option text. The
 * parsers fill SettingOverrides, where an empty field means not given, and applySettings lays the
 * given ones over a settings record. CommandSettings carries such a record to the plug-in for one
 * command: it points XDG_CONFIG_HOME at a temporary folder, place stores the record once the
 * clip's size is known, and the destructor restores the variable. settingsRecord packs settings
 * into bytes that the other CommandSettings constructor unpacks. runSettings stores changes
 * without that detour and prints the result.
 */
#include "Settings.h"

#include <CLI/CLI.hpp>

#include <QColor>
#include <QTemporaryDir>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Media.h"
#include "core/DataHandling.h"
#include "core/PluginDefines.h"
#include "core/prefsloader.h"
#include "core/relrects.h"
#include "resources/MacMemory.h"

namespace tessivane::host {
namespace {

// Exit status for a request that cannot be carried out as worded; a failed save or write gives 1.
constexpr int kUsageError = 2;
// The settings window's angle sliders.
constexpr int kMinAngle = -360;
constexpr int kMaxAngle = 360;

struct FormatName {
  const char* name;
  SInt16 mediaType;
};
// parseFormat and formatText share this table, so a name added here is both read and printed.
constexpr FormatName kFormats[] = {{"ntsc", 1}, {"pal", 2}, {"hd", 3}};

// Shortest text that reads back as the same double.
std::string number(double d) {
  // The longest such text has 24 characters (-2.2250738585072014e-308), so 32 are enough.
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, d);
  return ec == std::errc() ? std::string(text, end) : "?";
}

// Empty parts are kept so that the callers' checks can catch them: 1,,2 gives three parts with an
// empty middle one, and an empty value gives one empty part.
std::vector<std::string> split(const std::string& value) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = value.find(',', from);
    parts.push_back(value.substr(from, comma == std::string::npos ? comma : comma - from));
    if (comma == std::string::npos) return parts;
    from = comma + 1;
  }
}

// The whole text must be a number: 12x stops strtod early, and inf, nan or 1e999 is not finite.
// Exponents and leading blanks pass. v may be overwritten even when the result is false.
bool toNumber(const std::string& text, double& v) {
  if (text.empty()) return false;
  char* end = nullptr;
  v = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(v);
}

// "L,T,R,B" as fractions of the frame, or "L,T,R,Bpx" in pixels.
std::string parseRect(const std::string& value, SettingOverrides& into) {
  // Ends in an open quote; the refused value and the closing quote are added after it.
  const char* usage =
      "must be LEFT,TOP,RIGHT,BOTTOM as fractions of the frame from 0 to 1, or in pixels "
      "with px after them (180,120,540,360px), not '";
  std::string numbers = value;
  // The size test leaves a bare px whole, which then fails as a single part.
  const bool pixels = numbers.size() > 2 && numbers.compare(numbers.size() - 2, 2, "px") == 0;
  if (pixels) numbers.resize(numbers.size() - 2);
  const std::vector<std::string> parts = split(numbers);
  std::array<double, 4> r{};
  if (parts.size() != 4) return usage + value + "'";
  for (std::size_t i = 0; i < 4; ++i)
    if (!toNumber(parts[i], r[i])) return usage + value + "'";
  if (pixels) {
    for (double v : r)
      if (v != std::floor(v) || v < 0 || v > 32767)
        return "must be whole pixels from 0 to 32767, not '" + value + "'";
  } else {
    for (double v : r)
      if (v < 0 || v > 1) return usage + value + "'";
  }
  // Equal edges are refused too, so the rectangle has an area.
  if (!(r[0] < r[2]) || !(r[1] < r[3]))
    return "must have its left before its right and its top above its bottom, not '" + value + "'";
  // Written only after all the tests, so a refused value leaves into untouched. Pixels stay pixels
  // until applySettings, where the frame size is known.
  into.rect = r;
  into.rectInPixels = pixels;
  return {};
}

std::string parseAngles(const std::string& value, SettingOverrides& into) {
  const std::vector<std::string> parts = split(value);
  std::array<SInt16, 2> a{};
  const std::string usage = "must be START,END in whole degrees from " + std::to_string(kMinAngle) +
                            " to " + std::to_string(kMaxAngle) + ", not '" + value + "'";
  if (parts.size() != 2) return usage;
  for (std::size_t i = 0; i < 2; ++i) {
    double v = 0;
    // The range is tested before the cast, so SInt16 cannot overflow. 90.0 and 1e2 count as whole
    // degrees, and the start may lie above the end.
    if (!toNumber(parts[i], v) || v != std::floor(v) || v < kMinAngle || v > kMaxAngle)
      return usage;
    a[i] = SInt16(v);
  }
  into.angles = a;
  return {};
}

std::string parseFill(const std::string& value, SettingOverrides& into) {
  // Full alpha is required, which refuses the name transparent and #80ffffff.
  const QColor c(QString::fromStdString(value));
  if (value.empty() || !c.isValid() || c.alpha() != 255)
    return "must be a colour as #rrggbb or a name (black, white, navy, ...), not '" + value + "'";
  // Sixteen bits a channel, with the byte repeated in both halves: #ff8000 gives 65535, 32896 and
  // 0.
  const QRgba64 v = c.rgba64();
  into.fill = std::array<UInt16, 3>{v.red(), v.green(), v.blue()};
  return {};
}

// Case does not matter: PAL and pal both give 2.
std::string parseFormat(const std::string& value, SettingOverrides& into) {
  const QString lower = QString::fromStdString(value).toLower();
  for (const FormatName& f : kFormats)
    if (lower == QLatin1String(f.name)) {
      into.format = f.mediaType;
      return {};
    }
  return "must be ntsc, pal or hd, not '" + value + "'";
}

// An option whose value is read by `parse`, which returns why a value is refused.
void valueOption(CLI::App& command, const char* names, const char* type, const char* help,
                 SettingOverrides& into,
                 std::string (*parse)(const std::string&, SettingOverrides&)) {
  // The parser runs as a validator, so CLI11 reports the text it returns as this option's error,
  // and an empty text means accepted. The option's own callback has nothing left to do.
  command
      .add_option_function<std::string>(
          names, [](const std::string&) {}, help)
      ->type_name(type)
      ->check(
          CLI::Validator([&into, parse](std::string& value) { return parse(value, into); }, ""));
}

// A switch and its opposite: the last one given counts.
void switchOption(CLI::App& command, const std::string& on, const std::string& off,
                  const char* help, std::optional<bool>& into) {
  // CLI11 takes a name after ! as the flag's negative form. When neither name is given the
  // optional stays empty, and the saved setting holds.
  command.add_flag_function(
      on + ",!" + off, [&into](std::int64_t count) { into = count > 0; }, help);
}

// A 16-bit channel is 257 times a byte when its halves are equal: 0x8080 is 128 x 257 and prints
// as 80. If one channel is not, such as 0x8000, all three take four digits. QColor reads both
// forms.
std::string colourText(const RGBColor& c) {
  char text[16];
  if (c.red % 257 == 0 && c.green % 257 == 0 && c.blue % 257 == 0)
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red / 257, c.green / 257, c.blue / 257);
  else
    std::snprintf(text, sizeof text, "#%04x%04x%04x", c.red, c.green, c.blue);
  return text;
}

const char* formatText(SInt16 mediaType) {
  for (const FormatName& f : kFormats)
    if (f.mediaType == mediaType) return f.name;
  return "ntsc";  // any other value is taken as NTSC
}

// A fraction of `size` whose pixel edge (cut toward zero, as the plug-in cuts it) is `pixels`.
double fractionOf(double pixels, int size) {
  // Rounding can put the product just under the wanted pixel, and the cut would lose it: 1 / 49 x
  // 49 comes to 0.9999999999999999 and is cut to 0. Moving up to the next double mends that. size
  // must be above 0.
  double f = pixels / size;
  while (std::trunc(f * size) < pixels) f = std::nextafter(f, 2.0);
  return f;
}

std::string preferencesFile() {
  char path[1100];
  PrefsFilePath(path, sizeof path);
  return path;
}

// Str255 is a Pascal string: why[0] holds the length and the text starts at why[1], so it is
// copied by length and not up to a terminator.
std::string storeFailure(OSErr err) {
  Str255 why;
  PrefsErrorText(err, why);
  return std::string(reinterpret_cast<const char*>(why + 1), why[0]);
}

}  // namespace

// The callbacks registered here write to into while the command line is parsed, so it must outlive
// the parsing. Nothing is applied or stored yet.
void addSettingOptions(CLI::App& command, SettingOverrides& into) {
  valueOption(command, "--rect", "L,T,R,B[px]",
              "the rectangle that is turned: left, top, right and bottom as fractions of the "
              "frame (0,0,1,1 is the whole frame), or in pixels of the clip with px after them",
              into, parseRect);
  valueOption(command, "--angles", "START,END",
              "the angle at the first frame and at the end of the clip, in whole degrees from "
              "-360 to 360 (positive turns counter-clockwise)",
              into, parseAngles);
  valueOption(command, "--fill", "COLOUR",
              "the colour where the turned picture does not cover: #rrggbb or a name", into,
              parseFill);
  switchOption(command, "--keep-outside", "--fill-outside",
               "keep the source outside the rectangle (--fill-outside: fill the whole frame "
               "with the colour first)",
               into.keepOutside);
  switchOption(command, "--confine", "--no-confine", "confine the turned picture to the rectangle",
               into.confine);
  valueOption(command, "--format", "ntsc|pal|hd",
              "the frame format of the settings window's preview (720 x 480, 720 x 576, "
              "960 x 540)",
              into, parseFormat);
  switchOption(command, "--lock-angles", "--no-lock-angles",
               "the settings window moves the two angles together", into.lockAngles);
}

// Fields not given keep what config holds, so callers load a full set of settings first. Width and
// height matter only for a rectangle in pixels.
void applySettings(pluginDataRec& config, const SettingOverrides& o, int width, int height) {
  if (o.rect) {
    const std::array<double, 4>& r = *o.rect;
    if (o.rectInPixels) {
      // Left and top need no test, as parseRect has made them smaller than right and bottom. For
      // the same reason a frame of size 0 is refused here, before fractionOf could divide by it.
      if (r[2] > width || r[3] > height)
        throw HostError("--rect " + number(r[0]) + "," + number(r[1]) + "," + number(r[2]) + "," +
                        number(r[3]) + "px is outside the " + std::to_string(width) + " x " +
                        std::to_string(height) + " frame");
      // relRect runs left, right, top, bottom, unlike the option: 180,120,540,360px in a 720 x 480
      // frame gives 0.25, 0.75, 0.25, 0.75.
      config.startRel = relRect{fractionOf(r[0], width), fractionOf(r[2], width),
                                fractionOf(r[1], height), fractionOf(r[3], height)};
    } else {
      config.startRel = relRect{r[0], r[2], r[1], r[3]};
    }
  }
  if (o.angles) {
    config.sliders[0] = (*o.angles)[0];
    config.sliders[1] = (*o.angles)[1];
  }
  if (o.fill) config.colors[0] = RGBColor{(*o.fill)[0], (*o.fill)[1], (*o.fill)[2]};
  // The record holds the opposite sense: outside is true when the whole frame is filled.
  if (o.keepOutside) config.outside = !*o.keepOutside;
  if (o.confine) config.clipActive = *o.confine;
  if (o.format) config.mediaType = *o.format;
  if (o.lockAngles) config.sync = *o.lockAngles;
}

// Uses the options' own spelling and unrounded fractions, so the lines can serve as options again.
std::string settingsText(const pluginDataRec& c) {
  const relRect& r = c.startRel;
  std::string text;
  text += "--rect " + number(r.left) + "," + number(r.top) + "," + number(r.right) + "," +
          number(r.bottom) + "\n";
  text += "--angles " + std::to_string(c.sliders[0]) + "," + std::to_string(c.sliders[1]) + "\n";
  text += "--fill " + colourText(c.colors[0]) + "\n";
  text += c.outside ? "--fill-outside\n" : "--keep-outside\n";
  text += c.clipActive ? "--confine\n" : "--no-confine\n";
  text += std::string("--format ") + formatText(c.mediaType) + "\n";
  text += c.sync ? "--lock-angles\n" : "--no-lock-angles\n";
  return text;
}

void readSavedSettings(pluginDataRec& config) {
  // The reset comes first, so config has defined values even if ReadConfig puts nothing in; its
  // result is not looked at.
  ResetConfig(&config, true);
  ReadConfig(&config);
}

CommandSettings::CommandSettings(const SettingOverrides& overrides) : m_overrides(overrides) {
  // Without options the environment stays as it is and place does nothing.
  if (!overrides.any()) return;
  m_config = std::make_unique<pluginDataRec>();
  // Must come before XDG_CONFIG_HOME changes below, while it still leads to the user's saved
  // settings and not to the new, empty folder.
  readSavedSettings(*m_config);
  m_folder = std::make_unique<QTemporaryDir>();
  if (!m_folder->isValid())
    throw HostError("no folder for this command's settings: " + text(m_folder->errorString()));
  // A variable that was not set is told apart from an empty one, so that the destructor can unset
  // it again.
  if (qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) m_oldConfigHome = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder->path()));
}

namespace {
// Sets no option, so place stores the record's settings unchanged.
const SettingOverrides kNoOverrides;
}

CommandSettings::CommandSettings(const QByteArray& record) : m_overrides(kNoOverrides) {
  m_config = std::make_unique<pluginDataRec>();
  ResetConfig(m_config.get(), true);
  Handle h = NewHandle(Size(kSettingsRecordBytes));
  if (!h) throw HostError("out of memory");
  // The length is tested first, and && keeps memcpy from running on a longer record, which would
  // overrun the handle, or on a shorter one, which would leave part of it unset.
  const bool valid = record.size() == kSettingsRecordBytes &&
                     (std::memcpy(*h, record.constData(), std::size_t(record.size())),
                      Save2Config(m_config.get(), configSaveH(h)));
  DisposeHandle(h);
  if (!valid) throw HostError("the settings record is damaged");
  m_folder = std::make_unique<QTemporaryDir>();
  if (!m_folder->isValid())
    throw HostError("no folder for this command's settings: " + text(m_folder->errorString()));
  if (qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) m_oldConfigHome = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder->path()));
}

// A pixel rectangle becomes fractions here, with the clip's size, so whoever reads the record back
// needs no overrides.
QByteArray settingsRecord(const SettingOverrides& overrides, int width, int height) {
  pluginDataRec config{};
  readSavedSettings(config);
  applySettings(config, overrides, width, height);
  // Cleared, so bytes that Config2Save leaves alone are 0 and not chance memory.
  Handle h = NewHandleClear(Size(kSettingsRecordBytes));
  if (!h) throw HostError("out of memory");
  const bool made = Config2Save(&config, configSaveH(h));
  // QByteArray makes its own copy, so the handle can be freed before the result is tested and no
  // throw leaks it.
  QByteArray record(*h, kSettingsRecordBytes);
  DisposeHandle(h);
  if (!made) throw HostError("the settings cannot be recorded");
  return record;
}

// No folder means the constructor left the environment alone. The temporary folder is removed
// after this body, when its member is destroyed and the variable no longer names it.
CommandSettings::~CommandSettings() {
  if (!m_folder) return;
  if (m_oldConfigHome)
    qputenv("XDG_CONFIG_HOME", *m_oldConfigHome);
  else
    qunsetenv("XDG_CONFIG_HOME");
}

// May run again for another size, since pixel edges are worked out anew from the overrides.
void CommandSettings::place(int width, int height) {
  if (!m_config) return;
  applySettings(*m_config, m_overrides, width, height);
  PreparePrefsFile();
  if (const OSErr err = StoreConfig(m_config.get()))
    throw HostError("the settings could not be given to the plug-in: " + storeFailure(err));
}

int runSettings(const SettingOverrides& overrides, std::FILE* out) {
  // Pixels need a frame to be measured against and there is none here; with them refused,
  // applySettings does not use the 0 x 0 it is given below.
  if (overrides.rect && overrides.rectInPixels) {
    std::fprintf(stderr,
                 "tessivane: --rect in pixels needs a clip; settings keeps fractions of the "
                 "frame (0 to 1); see tessivane settings --help\n");
    return kUsageError;
  }
  pluginDataRec config{};
  readSavedSettings(config);
  const std::string file = preferencesFile();
  // Without options nothing is stored and the settings are only printed.
  if (overrides.any()) {
    applySettings(config, overrides, 0, 0);
    // As a start of the plug-in does: the file is made (a damaged one kept aside) first.
    PreparePrefsFile();
    if (const OSErr err = StoreConfig(&config)) {
      std::fprintf(stderr, "tessivane: the settings could not be saved to %s: %s\n", file.c_str(),
                   storeFailure(err).c_str());
      return 1;
    }
  }
  std::fprintf(out, "# %s\n%s", file.c_str(), settingsText(config).c_str());
  // fprintf may only have filled a buffer; the flush brings out a failed write, such as on a full
  // disk, and turns it into exit status 1.
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace tessivane::host
