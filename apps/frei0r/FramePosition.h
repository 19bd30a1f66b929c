// The host's time as a position in the clip, and the angle of that position.
//
// The renderer takes a frame index and a frame count and turns by index / count of the way
// from the start to the end angle. frei0r hosts give a time and the user the clip's length;
// their ratio is turned back into the fraction of whole numbers it stands for (frame i of a
// clip of n frames at any frame rate gives i / n), so that a frame rendered here gets the very
// angle the plug-in gives it inside its own host.
#pragma once

#include <string>
#include <vector>

#include "MacTypes.h"

namespace tessivane::frei0r {

struct FramePosition {
  SInt32 index;
  SInt32 count;
};

// Largest frame count the ratio is looked for in: 2^24 frames, over a week at 25 frames a
// second.
inline constexpr SInt32 kMaxFrameCount = SInt32(1) << 24;

// index / count is time / length (the simplest such fraction with count <= kMaxFrameCount, or
// the nearest to it). A length that is not positive, or a time or length that is not a
// number, gives (0, 1): the start of the clip.
FramePosition framePosition(double time, double length);

// What the renderer is given for one frame: whole-degree start and end angles and the position
// between them. Angles in whole degrees with a length give exactly the plug-in's own
// (start, end, index / count); any other angle of the frame is reached as a fraction of the
// way between the two whole degrees around it, within a millionth of a degree. The renderer
// hands the angle to the drawing in single precision (theRadiants), which holds it to about
// 3e-5 degrees near a full turn: the picture is as exact as that.
struct Turn {
  SInt16 start;
  SInt16 end;
  FramePosition at;
};
Turn turnAt(double startDegrees, double endDegrees, double seconds, double lengthSeconds);

// How a host's times place frames in the clip. frei0r times are seconds from the clip's start,
// but libavfilter's frei0r filter (ffmpeg's -vf frei0r) hands over milliseconds, and
// GStreamer's frei0r element the buffers' own times, which start later than 0 in files with a
// decoding delay (H.264 with B-frames in .mp4): there the first frame is the clip's start.
struct HostTime {
  double unitsPerSecond = 1.0;
  bool startsAtFirstFrame = false;
};

// Which host runs the filter shows in the libraries the process has loaded (their paths):
// MLT's frei0r module, else GStreamer's, else libavfilter; any other host is taken at
// frei0r's word.
HostTime hostTimeOf(const std::vector<std::string>& loadedLibraries);

// Beyond this many seconds from zero a host's time is its "no time" value (ffmpeg's missing
// timestamp, GStreamer's GST_CLOCK_TIME_NONE), not a time: over 30 years.
inline constexpr double kLatestTime = 1e9;

// Frame rate assumed when the host gives no times and none were given or seen: 25 frames a
// second for frames of 576 (or 288) rows, the PAL sizes; 30 for any other.
double assumedFrameRate(int frameHeight);

// The seconds of each frame a host hands over, in the host's order. A frame with a time has
// that time (less the first frame's, when the host's times start there). A frame without one
// (not a number, or past kLatestTime) is one frame after the frame before it, at frameRate
// when given (> 0), else at the step seen between the last two times, else at
// assumedFrameRate; the first frame without a time before any other is 0.
class FrameClock {
 public:
  explicit FrameClock(HostTime host = {}) : m_host(host) {}
  double secondsOf(double hostTime, double frameRate, int frameHeight);

 private:
  HostTime m_host;
  bool m_started = false;
  bool m_lastWasTime = false;
  bool m_hasOrigin = false;
  double m_origin = 0.0;  // the host's time of the clip's start, in seconds
  double m_last = 0.0;
  double m_step = 0.0;  // seconds between the last two frames that had times; 0: none seen
};

}  // namespace tessivane::frei0r
