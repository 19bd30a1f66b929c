#include "HostRows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tessivane::frei0r::Caller;
using tessivane::frei0r::hostRowBytes;
using tessivane::frei0r::unknownRowsMessage;

constexpr unsigned version(unsigned major, unsigned minor, unsigned micro) {
  return major << 16 | minor << 8 | micro;
}

// What each host hands over, by width: libavfilter 8 (Debian's ffmpeg 5.1) pads every row to 16
// pixels; the hosts that follow frei0r's word do not.
TEST(HostRows, AreAsFarApartAsEachHostLaysThemOut) {
  const Caller ffmpeg51{true, version(8, 44, 100)}, other{};
  const struct Case {
    unsigned width, ffmpegPixels;
  } cases[] = {{1, 16},      {2, 16},      {15, 16},     {16, 16},     {17, 32},
               {24, 32},     {641, 656},   {642, 656},   {644, 656},   {648, 656},
               {652, 656},   {656, 656},   {664, 672},   {720, 720},   {854, 864},
               {1080, 1088}, {1280, 1280}, {1920, 1920}, {1928, 1936}, {32767, 32768}};
  for (const Case& c : cases) {
    EXPECT_EQ(hostRowBytes(ffmpeg51, c.width), c.ffmpegPixels * 4u) << c.width;
    EXPECT_EQ(hostRowBytes(other, c.width), c.width * 4u) << c.width;
  }
}

// Where the layout of a libavfilter is not known, there is no row length, and the line says
// what to do instead.
TEST(HostRows, ThatAreNotKnownAreRefusedWithWhatToDoInstead) {
  const Caller later{true, version(10, 1, 100)}, earlier{true, version(7, 57, 100)},
      unknown{true, 0};
  // Later versions agree with tight rows at multiples of 16 pixels, earlier ones at none.
  EXPECT_EQ(hostRowBytes(later, 1920), 7680u);
  EXPECT_EQ(hostRowBytes(later, 854), 0u);
  EXPECT_EQ(hostRowBytes(earlier, 1920), 0u);
  EXPECT_EQ(hostRowBytes(unknown, 16), 0u);

  const std::string pad = unknownRowsMessage(later, 854, 480);
  EXPECT_NE(pad.find("10.1.100"), std::string::npos) << pad;
  EXPECT_NE(pad.find("pad=864:ih"), std::string::npos) << pad;
  EXPECT_NE(pad.find("tessivane render"), std::string::npos) << pad;
  const std::string old = unknownRowsMessage(earlier, 1920, 1080);
  EXPECT_EQ(old.find("pad="), std::string::npos) << old;
  EXPECT_NE(old.find("tessivane render"), std::string::npos) << old;
  for (const std::string& line : {pad, old, unknownRowsMessage(unknown, 17, 1)})
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

}  // namespace
