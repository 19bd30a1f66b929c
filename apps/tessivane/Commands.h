// The host's commands: describe the plug-in, render a clip through it, make a thumbnail, open
// its settings window.
// Each returns the process's exit status and reports a failure in one line on standard error.
#pragma once

#include <QString>

#include <array>
#include <cstdio>
#include <optional>

#include "Output.h"
#include "Settings.h"
#include "hy/HYPlugin.h"

namespace tessivane::host {

struct CommonOptions {
  QString bundle;      // empty: the bundle beside the program
  bool quiet = false;  // no progress
};

// One part of a split render: which frames, with the plan's own settings record, into which
// part file.
struct PartJob {
  int first = 0;  // counted from the rendered clip's first frame
  int frames = 0;
  int inputFrames = 0;  // the input's frame count when the plan was made
  QByteArray settings;  // the stored settings record
  QString file;
  PartStamp stamp;
};

struct RenderOptions {
  QString input;  // empty: the built-in clip
  QString output;
  int fadeIn = 0;
  int fadeOut = 0;
  std::array<float, 3> sliders{0.5f, 0.5f, 0.5f};
  bool proxy = false;
  int start = 0;
  int frames = -1;  // -1: to the end of the clip
  EncoderSettings encoder;
  SettingOverrides settings;  // over the saved settings, for this render only
  // Only this part of the clip, told to the plug-in as a part of the whole clip (its angle and
  // fades follow the whole clip), into a part file instead of the output.
  std::optional<PartJob> part;
};

struct ThumbnailOptions {
  QString input;
  QString output;
  int offset = 0;
  SettingOverrides settings;  // over the saved settings, for this thumbnail only
};

struct ConfigureOptions {
  QString input;  // empty: the built-in clip
  int frame = 0;  // the frame of the clip the settings window opens on
};

// Once at start: the media libraries keep quiet (the host says what went wrong itself).
// Every command returns 0 when it did its work and 1 when it failed.
void initialiseHost();

int runInfo(const CommonOptions& common, std::FILE* out);
int runRender(const CommonOptions& common, const RenderOptions& options);
int runThumbnail(const CommonOptions& common, const ThumbnailOptions& options);
// Opens the plug-in's settings window on a real window, through its custom button.
int runConfigure(const CommonOptions& common, const ConfigureOptions& options);

}  // namespace tessivane::host
