// The frei0r calls on the parameters give what they gave before the rows drove them: every
// name, type and explanation, and for each parameter the value read back after each of a range
// of values was set, bit for bit (-0 and the values that are ignored included). The values were
// recorded from the calls as they were; a change here changes what projects and command lines
// get.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "Parameters.h"

namespace {

namespace f0r = tessivane::frei0r;

// Folds each byte in by exclusive or and then a multiplication, in that order, with the product
// wrapping modulo 2^64. The start value and multiplier belong to the recorded hashes: changing
// either one makes the whole explanation column useless. The text must end in a zero byte, and an
// empty text gives the start value itself.
std::uint64_t fnv1a(const char* text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (; *text; ++text) hash = (hash ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
  // The cast keeps bytes above 127, as in UTF-8 text, from being sign-extended where char is
  // signed, which would give other hashes on other platforms.
  return hash;
}

// The table runs from one index below the first parameter to one above the last. For those two the
// call must return false and leave the caller's structure alone, so their rows hold the
// placeholder name and type and the hash of the placeholder explanation "y".
TEST(Frei0rParameters, DescribeThemselvesAsBefore) {
  const struct Described {
    int index;
    bool known;
    const char* name;
    // The numbers are frei0r's own type codes: 0 for a boolean, 1 for a double, 2 for a colour.
    int type;
    // A mismatch tells that the wording changed but not where, since only the hash is kept.
    std::uint64_t explanation;  // FNV-1a of the text
  } described[] = {
      {-1, false, "x", 99, 0x44bda2d473cdc1ceull},
      {0, true, "length", 1, 0x95fe2429e4067e3aull},
      {1, true, "start angle", 1, 0xc9c6a10a72c78578ull},
      {2, true, "end angle", 1, 0xa7d7f7ac0944d8a7ull},
      {3, true, "left", 1, 0x638505258d77ab22ull},
      {4, true, "top", 1, 0xb7ba6e5f0370bd9eull},
      {5, true, "right", 1, 0xc9c0f8788642722eull},
      {6, true, "bottom", 1, 0x0c8ef07764e8670cull},
      {7, true, "fill colour", 2, 0x92c72cbdddee1ee1ull},
      {8, true, "outside", 0, 0x8075086bd4e4e446ull},
      {9, true, "confine", 0, 0x4b09ebdc717ab990ull},
      {10, true, "frame rate", 1, 0x084002391d13f1d4ull},
      {11, true, "turn", 1, 0xee7739ec0a662ea7ull},
      {12, false, "x", 99, 0x44bda2d473cdc1ceull},
  };
  for (const Described& d : described) {
    // Filled anew for each row with a name and type that no parameter has, so a field that
    // describeParam did not write cannot pass for a described one, nor carry over from the row
    // above.
    f0r_param_info_t info{"x", 99, "y"};
    EXPECT_EQ(f0r::describeParam(d.index, &info), d.known) << d.index;
    EXPECT_STREQ(info.name, d.name) << d.index;
    EXPECT_EQ(info.type, d.type) << d.index;
    EXPECT_EQ(fnv1a(info.explanation), d.explanation) << d.index;
  }
}

// A configuration unlike the defaults, and settings unlike theirs, so that a value that is
// ignored shows as the value before it.
f0r::Settings before() {
  pluginDataRec config{};
  // The order is left, right, top, bottom, which is not the order of the parameters. All four
  // differ, so an ignored edge that reads back a neighbour's value is caught.
  config.startRel = relRect{0.125, 0.875, 0.25, 0.75};
  // Read back as (degrees + 360) / 720: -25 gives 335 / 720, about 0.4653, and the 70 below gives
  // 430 / 720, about 0.5972. These are the last three entries of the two angle rows.
  config.sliders[0] = -25;
  config.sliders[1] = 70;
  // Three different channels, so that an ignored red or blue that comes back from the wrong
  // channel shows.
  config.colors[0] = RGBColor{0x3000, 0x9000, 0xD000};
  // The outside and confine parameters start out opposite, as 1 and 0. An ignored value must
  // therefore keep the flag it finds and cannot be mistaken for one that sets a fixed state.
  config.outside = true;
  config.clipActive = false;
  f0r::Settings s = f0r::settingsFrom(config);
  // Set after settingsFrom, which builds the whole structure. They read back in the parameters'
  // own units: 12 / 3600 for the length, 30 / 100 for the frame rate and 5 / 720 for the turn.
  s.lengthSeconds = 12;
  s.frameRate = 30;
  s.turnDegrees = 5;
  return s;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
// Chosen for the edges of the conversions. 0.49 and 0.5 lie on either side of a flag's threshold.
// 0.520833 * 720 is 374.99976, which the angles take as 375 whole degrees, while an edge keeps it
// as given. 1e306 * 3600 overflows, so the length ignores it; 1e306 * 100 still fits for the frame
// rate, but 1e307 * 100 does not. The angles are held at the 16-bit limits instead: 1e306 reads
// back from the turn as 32767 / 720.
const double kSet[] = {-1e9,  -2.5,     -0.3,  -0.0,   0.0,          1e-4, 0.25, 0.49,
                       0.5,   0.520833, 0.625, 0.75,   1.0,          1.5,  3.0,  1e9,
                       1e306, -1e306,   1e307, -1e307, std::nan(""), kInf, -kInf};
// Also the width of each recorded row. A value added to kSet without a column in the table still
// compiles, and the missing entries become zero, so both must grow together and in the same order.
constexpr int kSetCount = int(std::size(kSet));

// Each pairing of parameter and value starts from a fresh before(), sets that one value and reads
// the same parameter back. The result need not equal the input: scaling and unscaling can change
// the last bit, as 1e-4 shows for the length, and limits or ignored values change it altogether.
TEST(Frei0rParameters, ReadBackWhatTheyReadBackBefore) {
  const struct Read {
    const char* name;
    double read[kSetCount];  // after each value of kSet, from before()
  } reads[] = {
      {"length",
       {-0x1.dcd65p+29,
        -0x1.4p+1,
        -0x1.3333333333333p-2,
        -0x0p+0,
        0x0p+0,
        0x1.a36e2eb1c432ep-14,
        0x1p-2,
        0x1.f5c28f5c28f5cp-2,
        0x1p-1,
        0x1.0aaa9f7b5aea3p-1,
        0x1.4p-1,
        0x1.8p-1,
        0x1p+0,
        0x1.8p+0,
        0x1.8p+1,
        0x1.dcd65p+29,
        0x1.b4e81b4e81b4fp-9,
        0x1.b4e81b4e81b4fp-9,
        0x1.b4e81b4e81b4fp-9,
        0x1.b4e81b4e81b4fp-9,
        0x1.b4e81b4e81b4fp-9,
        0x1.b4e81b4e81b4fp-9,
        0x1.b4e81b4e81b4fp-9}},
      {"start angle",
       {-0x1.6816c16c16c17p+5,
        -0x1.4p+1,
        -0x1.3333333333334p-2,
        0x0p+0,
        0x0p+0,
        0x1.a36e2eb1c4p-14,
        0x1p-2,
        0x1.f5c28f5c28f5cp-2,
        0x1p-1,
        0x1.0aaaaaaaaaaabp-1,
        0x1.4p-1,
        0x1.8p-1,
        0x1p+0,
        0x1.8p+0,
        0x1.8p+1,
        0x1.7013e93e93e94p+5,
        0x1.7013e93e93e94p+5,
        -0x1.6816c16c16c17p+5,
        0x1.7013e93e93e94p+5,
        -0x1.6816c16c16c17p+5,
        0x1.dc71c71c71c72p-2,
        0x1.dc71c71c71c72p-2,
        0x1.dc71c71c71c72p-2}},
      {"end angle",
       {-0x1.6816c16c16c17p+5,
        -0x1.4p+1,
        -0x1.3333333333334p-2,
        0x0p+0,
        0x0p+0,
        0x1.a36e2eb1c4p-14,
        0x1p-2,
        0x1.f5c28f5c28f5cp-2,
        0x1p-1,
        0x1.0aaaaaaaaaaabp-1,
        0x1.4p-1,
        0x1.8p-1,
        0x1p+0,
        0x1.8p+0,
        0x1.8p+1,
        0x1.7013e93e93e94p+5,
        0x1.7013e93e93e94p+5,
        -0x1.6816c16c16c17p+5,
        0x1.7013e93e93e94p+5,
        -0x1.6816c16c16c17p+5,
        0x1.31c71c71c71c7p-1,
        0x1.31c71c71c71c7p-1,
        0x1.31c71c71c71c7p-1}},
      {"left",
       {-0x1.dcd65p+29,
        -0x1.4p+1,
        -0x1.3333333333333p-2,
        -0x0p+0,
        0x0p+0,
        0x1.a36e2eb1c432dp-14,
        0x1p-2,
        0x1.f5c28f5c28f5cp-2,
        0x1p-1,
        0x1.0aaa9f7b5aea3p-1,
        0x1.4p-1,
        0x1.8p-1,
        0x1p+0,
        0x1.8p+0,
        0x1.8p+1,
        0x1.dcd65p+29,
        0x1.6c8e5ca239029p+1016,
        -0x1.6c8e5ca239029p+1016,
        0x1.c7b1f3cac7433p+1019,
        -0x1.c7b1f3cac7433p+1019,
        0x1p-3,
        0x1p-3,
        0x1p-3}},
      {"top",
       {-0x1.dcd65p+29,
        -0x1.4p+1,
        -0x1.3333333333333p-2,
        -0x0p+0,
        0x0p+0,
        0x1.a36e2eb1c432dp-14,
        0x1p-2,
        0x1.f5c28f5c28f5cp-2,
        0x1p-1,
        0x1.0aaa9f7b5aea3p-1,
        0x1.4p-1,
        0x1.8p-1,
        0x1p+0,
        0x1.8p+0,
        0x1.8p+1,
        0x1.dcd65p+29,
        0x1.6c8e5ca239029p+1016,
        -0x1.6c8e5ca239029p+1016,
        0x1.c7b1f3cac7433p+1019,
        -0x1.c7b1f3cac7433p+1019,
        0x1p-2,
        0x1p-2,
        0x1p-2}},
      {"right",
       {-0x1.dcd65p+29,
        -0x1.4p+1,
        -0x1.3333333333333p-2,
        -0x0p+0,
        0x0p+0,
        0x1.a36e2eb1c432dp-14,
        0x1p-2,
        0x1.f5c28f5c28f5cp-2,
        0x1p-1,
        0x1.0aaa9f7b5aea3p-1,
        0x1.4p-1,
        0x1.8p-1,
        0x1p+0,
        0x1.8p+0,
        0x1.8p+1,
        0x1.dcd65p+29,
        0x1.6c8e5ca239029p+1016,
        -0x1.6c8e5ca239029p+1016,
        0x1.c7b1f3cac7433p+1019,
        -0x1.c7b1f3cac7433p+1019,
        0x1.cp-1,
        0x1.cp-1,
        0x1.cp-1}},
      {"bottom",
       {-0x1.dcd65p+29,
        -0x1.4p+1,
        -0x1.3333333333333p-2,
        -0x0p+0,
        0x0p+0,
        0x1.a36e2eb1c432dp-14,
        0x1p-2,
        0x1.f5c28f5c28f5cp-2,
        0x1p-1,
        0x1.0aaa9f7b5aea3p-1,
        0x1.4p-1,
        0x1.8p-1,
        0x1p+0,
        0x1.8p+0,
        0x1.8p+1,
        0x1.dcd65p+29,
        0x1.6c8e5ca239029p+1016,
        -0x1.6c8e5ca239029p+1016,
        0x1.c7b1f3cac7433p+1019,
        -0x1.c7b1f3cac7433p+1019,
        0x1.8p-1,
        0x1.8p-1,
        0x1.8p-1}},
      {"outside", {0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                   0x1p+0, 0x1p+0, 0x1p+0, 0x1p+0, 0x1p+0, 0x1p+0, 0x1p+0, 0x1p+0,
                   0x1p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x1p+0, 0x1p+0, 0x1p+0}},
      {"confine", {0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                   0x1p+0, 0x1p+0, 0x1p+0, 0x1p+0, 0x1p+0, 0x1p+0, 0x1p+0, 0x1p+0,
                   0x1p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0}},
      {"frame rate",
       {0x0p+0,
        0x0p+0,
        0x0p+0,
        0x0p+0,
        0x0p+0,
        0x1.a36e2eb1c432dp-14,
        0x1p-2,
        0x1.f5c28f5c28f5cp-2,
        0x1p-1,
        0x1.0aaa9f7b5aea3p-1,
        0x1.4p-1,
        0x1.8p-1,
        0x1p+0,
        0x1.8p+0,
        0x1.8p+1,
        0x1.dcd65p+29,
        0x1.6c8e5ca239029p+1016,
        0x0p+0,
        0x1.3333333333333p-2,
        0x1.3333333333333p-2,
        0x1.3333333333333p-2,
        0x1.3333333333333p-2,
        0x1.3333333333333p-2}},
      {"turn",
       {-0x1.6c16c16c16c17p+5,
        -0x1.4p+1,
        -0x1.3333333333333p-2,
        -0x0p+0,
        0x0p+0,
        0x1.a36e2eb1c432ep-14,
        0x1p-2,
        0x1.f5c28f5c28f5cp-2,
        0x1p-1,
        0x1.0aaaaaaaaaaabp-1,
        0x1.4p-1,
        0x1.8p-1,
        0x1p+0,
        0x1.8p+0,
        0x1.8p+1,
        0x1.6c13e93e93e94p+5,
        0x1.6c13e93e93e94p+5,
        -0x1.6c16c16c16c17p+5,
        0x1.6c13e93e93e94p+5,
        -0x1.6c16c16c16c17p+5,
        0x1.c71c71c71c71cp-8,
        0x1.c71c71c71c71cp-8,
        0x1.c71c71c71c71cp-8}},
  };
  // Checked first because the loop below steps through reads without a bound of its own.
  ASSERT_EQ(std::size(reads), std::size_t(f0r::kParamCount - 1));  // all but the colour
  // Counts apart from index, since the colour has no row here: "outside" is parameter 8 but row 7.
  int row = 0;
  for (int index = 0; index < f0r::kParamCount; ++index) {
    f0r_param_info_t info{};
    ASSERT_TRUE(f0r::describeParam(index, &info));
    if (info.type == F0R_PARAM_COLOR) continue;
    const Read& r = reads[row++];
    // Stops at the first row out of step, as everything after it would be compared with another
    // parameter's values.
    ASSERT_STREQ(info.name, r.name);
    for (int i = 0; i < kSetCount; ++i) {
      // Made inside the inner loop, so that an ignored value reads back as the starting one and
      // not as whatever the previous value left.
      f0r::Settings s = before();
      f0r::setParam(s, index, &kSet[i]);
      // No recorded value is -1234, so a getParam that writes nothing fails.
      double read = -1234;
      f0r::getParam(s, index, &read);
      // Compared as bits because == takes -0 and 0 for equal, and the table tells them apart: the
      // turn keeps -0 while the start angle gives 0, having gone through -360 and back.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(r.read[i]))
          << r.name << " set to " << kSet[i] << ": " << read << ", was " << r.read[i];
    }
  }

  // The colour, with its red and blue channels set alike and green at one half.
  const float channels[] = {-1.0f, 0.0f, 0.2f, 0.5f, 1.0f, 7.0f, std::nanf(""), 1e-6f, 0.99999f};
  // Channels are held as 16-bit integers: 0.5 becomes 32768 and reads back as 32768 / 65535,
  // slightly above one half, and 1e-6 rounds to 0. Values outside 0 to 1 are held at the ends. In
  // the NaN row red and blue keep 0x3000 and 0xD000 over 65535 while green is still set, so each
  // channel is ignored on its own.
  const f0r_param_color_t colours[] = {{0x0p+0, 0x1.0001p-1, 0x0p+0},
                                       {0x0p+0, 0x1.0001p-1, 0x0p+0},
                                       {0x1.99999ap-3, 0x1.0001p-1, 0x1.99999ap-3},
                                       {0x1.0001p-1, 0x1.0001p-1, 0x1.0001p-1},
                                       {0x1p+0, 0x1.0001p-1, 0x1p+0},
                                       {0x1p+0, 0x1.0001p-1, 0x1p+0},
                                       {0x1.80018p-3, 0x1.0001p-1, 0x1.a001ap-1},
                                       {0x0p+0, 0x1.0001p-1, 0x0p+0},
                                       {0x1.fffep-1, 0x1.0001p-1, 0x1.fffep-1}};
  const int colour = f0r::paramIndex("fill colour");
  for (std::size_t i = 0; i < std::size(channels); ++i) {
    f0r::Settings s = before();
    const f0r_param_color_t set{channels[i], 0.5f, channels[i]};
    f0r::setParam(s, colour, &set);
    // Below the range a channel can read back, so one left unwritten shows.
    f0r_param_color_t read{-1, -1, -1};
    f0r::getParam(s, colour, &read);
    // The channels are floats, hence 32-bit patterns here where the numbers above need 64.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read.r), std::bit_cast<std::uint32_t>(colours[i].r))
        << i;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read.g), std::bit_cast<std::uint32_t>(colours[i].g))
        << i;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read.b), std::bit_cast<std::uint32_t>(colours[i].b))
        << i;
  }
}

// A row keeps its setting where its type says, and only there; its scale turns no value into
// nothing, and its range is one.
TEST(Frei0rParameters, KeepEachSettingWhereTheirTypeSays) {
  // By reference, since the last check takes the row's address to find its position; a copy would
  // not lie in the array.
  for (const f0r::Param& p : f0r::kParams) {
    SCOPED_TRACE(p.name);
    // These three checks together allow a row one place for its setting at most, the one that
    // matches its type.
    EXPECT_EQ(p.number != nullptr, p.type == F0R_PARAM_DOUBLE);
    EXPECT_EQ(p.flag != nullptr, p.type == F0R_PARAM_BOOL);
    EXPECT_EQ(p.colour != nullptr, p.type == F0R_PARAM_COLOR);
    // A NaN scale fails too, as no comparison with NaN holds.
    EXPECT_GT(p.scale, 0.0);
    EXPECT_LE(p.minimum, p.maximum);
    // Looking a row up by its name must lead back to that same row, so two rows sharing a name
    // would fail here for at least one of them.
    EXPECT_EQ(f0r::paramIndex(p.name), &p - f0r::kParams);
  }
}

}  // namespace
