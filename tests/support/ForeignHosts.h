// For tests that run other programs on the filter or the host (ffmpeg, melt, gst-launch-1.0,
// tessivane itself): the frames they write, the saved settings they read and what a program
// that is not built with the sanitizers needs to load a filter that is.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>

#include <map>
#include <vector>

#include "core/PluginDefines.h"
#include "core/prefsloader.h"

// The PNG frames in folder, in the order of the numbers in their names, as RGB32.
inline std::vector<QImage> pngFrames(const QString& folder) {
  std::map<int, QImage> byNumber;
  const QRegularExpression number("(\\d+)\\.png$");
  const QDir dir(folder);
  for (const QString& name : dir.entryList({"*.png"}, QDir::Files)) {
    const auto m = number.match(name);
    if (m.hasMatch())
      byNumber[m.captured(1).toInt()] =
          QImage(dir.filePath(name)).convertToFormat(QImage::Format_RGB32);
  }
  std::vector<QImage> out;
  for (auto& [n, image] : byNumber) out.push_back(image);
  return out;
}

// Saves config as the user's settings in the Preferences folder prefsFolder, where a program
// started with XDG_CONFIG_HOME=prefsFolder reads them. This process's own XDG_CONFIG_HOME is
// put back afterwards.
inline bool saveSettingsIn(const QString& prefsFolder, pluginDataRec config) {
  const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", prefsFolder.toUtf8());
  PreparePrefsFile();
  const bool saved = SaveConfig(&config);
  if (oldXdg.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", oldXdg);
  return saved;
}

// The filter is built with the sanitizers when runtime (the runtime libraries, ':'-separated)
// is not empty; a program that is not must load that runtime first. Its own leaks are not ours
// to report. With that runtime loaded, melt hangs in dlopen on some of Debian's plug-ins as its
// modules look them over at start: LADSPA's swh-plugins (which kdenlive brings) and frei0r's
// scale0tilt, vectorscope and rgbparade. melt is given no LADSPA folder then, and no frei0r
// folder but the one the caller names.
inline void preloadSanitizerRuntime(QProcessEnvironment& env, const QString& runtime) {
  if (runtime.isEmpty()) return;
  env.insert("LD_PRELOAD", runtime);
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  env.insert("LADSPA_PATH", "");
  if (!env.contains("FREI0R_PATH")) env.insert("FREI0R_PATH", "");
}
