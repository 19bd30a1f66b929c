// A render split over many machines: `plan` writes what every part needs in one file,
// `render --plan PLAN --part I` renders part I into a part file beside the plan, and `join`
// puts the parts together into the output, the same as one render of the whole clip.
//
// A part tells the plug-in the whole clip's length and each frame's place in it, so the angle
// and the fades are the whole clip's; it reads the plan's settings record, never the machine's
// own preferences, and starts on a key frame of the output, so the join copies the video as it
// is. The sound goes into the parts as exact samples and is encoded once by the join.
#pragma once

#include <QString>

#include "Commands.h"

namespace tessivane::host {

struct PlanOptions {
  RenderOptions render;  // the clip and the output, as render takes them
  int parts = 0;         // into this many parts, or
  int partFrames = 0;    // parts of this many frames (rounded up to the output's key frames)
  QString plan;
};

// Each returns the exit status: 0 done, 1 failed (one line on standard error).
int runPlan(const CommonOptions& common, const PlanOptions& options, std::FILE* out);
int runPlannedPart(const CommonOptions& common, const QString& plan, int part);
int runJoin(const CommonOptions& common, const QString& plan);

}  // namespace tessivane::host
