/*
 * Turns a host's raw time into whole-number arguments for the renderer. hostTimeOf picks the unit
 * and origin of the times, FrameClock::secondsOf applies them to give each frame its seconds, and
 * turnAt combines those seconds with two angles, through framePosition, into 16-bit degrees and an
 * index over a count. Only FrameClock keeps state between calls: secondsOf must run once per
 * frame, in order.
 */
#include "FramePosition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tessivane::frei0r {

FramePosition framePosition(double time, double length) {
  if (!std::isfinite(time) || !std::isfinite(length) || length <= 0.0) return {0, 1};
  const double ratio = time / length;
  if (!std::isfinite(ratio)) return {0, 1};
  const bool negative = ratio < 0.0;
  const double target = std::fabs(ratio);
  constexpr double kMaxIndex = double(std::numeric_limits<SInt32>::max());
  if (target >= kMaxIndex)
    return {negative ? -std::numeric_limits<SInt32>::max() : std::numeric_limits<SInt32>::max(), 1};

  // Convergents of the continued fraction of the ratio, up to the largest count allowed. A
  // ratio of small whole numbers ends its fraction (or meets a huge term, the rounding of
  // the host's and the user's numbers) long before that.
  std::int64_t p0 = 0, q0 = 1;  // the convergent before last
  std::int64_t p1 = 1, q1 = 0;  // the last one
  double x = target;
  // For 10 s of 25 s the ratio 0.4 gives the terms 0, 2, 2 and the convergents 0/1, 1/2, 2/5;
  // there the rest is 0 and the result is index 2, count 5.
  for (int step = 0; step < 64; ++step) {
    const double a = std::floor(x);
    // Checked before the cast; with term and p1 both at most 2^31 - 1, the products below fit in
    // 64 bits.
    if (a > kMaxIndex) break;
    const auto term = std::int64_t(a);
    const std::int64_t p2 = term * p1 + p0;
    const std::int64_t q2 = term * q1 + q0;
    if (q2 > kMaxFrameCount || double(p2) > kMaxIndex) break;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    const double rest = x - a;
    if (rest < 1e-12) break;
    x = 1.0 / rest;
  }
  if (q1 == 0) return {SInt32(negative ? -std::llround(target) : std::llround(target)), 1};
  return {SInt32(negative ? -p1 : p1), SInt32(q1)};
}

}  // namespace tessivane::frei0r

namespace tessivane::frei0r {

Turn turnAt(double startDegrees, double endDegrees, double seconds, double lengthSeconds) {
  const FramePosition at = framePosition(seconds, lengthSeconds);
  const auto whole = [](double d) {
    return std::isfinite(d) && d == std::floor(d) && d >= -32768.0 && d <= 32767.0;
  };
  if (whole(startDegrees) && whole(endDegrees))
    return {SInt16(startDegrees), SInt16(endDegrees), at};

  double degrees = startDegrees + (endDegrees - startDegrees) * (double(at.index) / at.count);
  if (!std::isfinite(degrees)) degrees = std::isfinite(startDegrees) ? startDegrees : 0.0;
  // The renderer gives base + 1 * index / count: the base must leave room for base + 1.
  degrees = std::clamp(degrees, -32768.0, 32766.0);
  constexpr SInt32 kSteps = SInt32(1) << 20;
  double base = std::floor(degrees);
  // 12.3 degrees becomes base 12 and 314573 of 1048576 steps. A fraction that rounds up to a full
  // step carries into the next degree, which the clamp above keeps at 32766 or less.
  auto steps = std::llround((degrees - base) * kSteps);
  if (steps == kSteps) base += 1.0, steps = 0;
  return {SInt16(base), SInt16(base + 1.0), {SInt32(steps), kSteps}};
}

HostTime hostTimeOf(const std::vector<std::string>& loadedLibraries) {
  bool mlt = false, gstreamer = false, avfilter = false;
  for (const std::string& path : loadedLibraries) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name =
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    mlt = mlt || name.starts_with("libmltfrei0r.");
    gstreamer = gstreamer || name.starts_with("libgstfrei0r.");
    avfilter = avfilter || name.starts_with("libavfilter.so");
  }
  if (mlt) return {};
  if (gstreamer) return {1.0, true};
  if (avfilter) return {1000.0, false};
  return {};
}

double assumedFrameRate(int frameHeight) {
  return frameHeight == 576 || frameHeight == 288 ? 25.0 : 30.0;
}

double FrameClock::secondsOf(double hostTime, double frameRate, int frameHeight) {
  const double step = frameRate > 0.0 && std::isfinite(frameRate) ? 1.0 / frameRate
                      : m_step > 0.0                              ? m_step
                                     : 1.0 / assumedFrameRate(frameHeight);
  const double next = m_started ? m_last + step : 0.0;
  const double time = hostTime / m_host.unitsPerSecond;
  if (std::isfinite(time) && std::fabs(time) <= kLatestTime) {
    // The first timed frame lands on next, not always on 0: after two untimed frames at 25 a
    // second, a time of 5.0 sets the origin to 4.92 and gives 0.08.
    if (!m_hasOrigin && m_host.startsAtFirstFrame) m_origin = time - next;
    m_hasOrigin = true;
    const double seconds = time - m_origin;
    // Measured only between two timed frames in a row, so neither a gap nor a repeated or backward
    // time changes the step.
    if (m_started && m_lastWasTime && seconds > m_last) m_step = seconds - m_last;
    m_started = m_lastWasTime = true;
    return m_last = seconds;
  }
  m_started = true;
  m_lastWasTime = false;
  return m_last = next;
}

}  // namespace tessivane::frei0r
