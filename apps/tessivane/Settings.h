// The effect's settings on the command line: every setting of the plug-in's settings window as
// an option, in the units a user thinks in (fractions or pixels, degrees, colour names).
//
// render and thumbnail take them for one command: the saved configuration with the options
// over it is put, as the plug-in's own saved record, in a Preferences folder of that command's
// own, which the plug-in reads at its start. The user's preferences file is never written by
// them. `tessivane settings` prints the saved settings with the same options, and stores those
// it is given, as OK in the settings window does.
#pragma once

#include <QString>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "MacTypes.h"

namespace CLI {
class App;
}
struct pluginDataRec;
class QTemporaryDir;

namespace tessivane::host {

// The settings given; each one not given keeps the saved value.
struct SettingOverrides {
  std::optional<std::array<double, 4>> rect;  // left, top, right, bottom
  bool rectInPixels = false;                  // else fractions of the frame
  std::optional<std::array<SInt16, 2>> angles;
  std::optional<std::array<UInt16, 3>> fill;  // red, green, blue, 16 bits each
  std::optional<bool> keepOutside;
  std::optional<bool> confine;
  std::optional<SInt16> format;  // 1 NTSC, 2 PAL, 3 HD
  std::optional<bool> lockAngles;

  bool any() const {
    return rect || angles || fill || keepOutside || confine || format || lockAngles;
  }
};

// Adds --rect, --angles, --fill, --keep-outside/--fill-outside, --confine/--no-confine,
// --format and --lock-angles/--no-lock-angles to a command; each checks its value as it is
// parsed.
void addSettingOptions(CLI::App& command, SettingOverrides& into);

// The overrides on a configuration. A rectangle in pixels is taken against a frame of
// width x height; one that does not lie inside it throws HostError.
void applySettings(pluginDataRec& config, const SettingOverrides& overrides, int width, int height);

// The settings of a configuration as the options that give them, one a line.
std::string settingsText(const pluginDataRec& config);

// The saved configuration, or the defaults when none can be read; never writes.
void readSavedSettings(pluginDataRec& config);

// One command's settings: with overrides, the plug-in of this process starts from the saved
// configuration with them, read from a folder of the command's own that is removed afterwards.
// Made before the plug-in is loaded and before other threads start (it sets XDG_CONFIG_HOME
// for the process while it lives); `place` then stores the record, once the frame is known.
class CommandSettings {
 public:
  explicit CommandSettings(const SettingOverrides& overrides);
  // Exactly the stored record given (kSettingsRecordBytes, as settingsRecord() makes it),
  // whatever this machine has saved. Throws HostError when it is not a valid record.
  explicit CommandSettings(const QByteArray& record);
  ~CommandSettings();
  CommandSettings(const CommandSettings&) = delete;
  CommandSettings& operator=(const CommandSettings&) = delete;

  // Stores the settings for a clip of width x height. Throws HostError when they cannot be
  // used or stored.
  void place(int width, int height);

 private:
  const SettingOverrides& m_overrides;
  std::unique_ptr<QTemporaryDir> m_folder;
  std::unique_ptr<pluginDataRec> m_config;
  std::optional<QByteArray> m_oldConfigHome;
};

// The size of the plug-in's stored settings record.
inline constexpr int kSettingsRecordBytes = 396;

// The stored record of the saved configuration with the overrides over it, for a clip of
// width x height: what one command's plug-in would start from. Throws HostError.
QByteArray settingsRecord(const SettingOverrides& overrides, int width, int height);

// `tessivane settings`: stores the overrides given (none: nothing is written) and prints the
// saved settings to out. Returns the exit status.
int runSettings(const SettingOverrides& overrides, std::FILE* out);

}  // namespace tessivane::host
