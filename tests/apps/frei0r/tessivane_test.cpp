// tessivane.so as a frei0r host sees it: loaded with dlopen and driven only through the
// frei0r calls. Its frames are checked against DoEffect run here on the same pixels.
#include <gtest/gtest.h>

extern "C" {
#include <frei0r.h>
}

#include <dlfcn.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ParameterTable.h"
#include "core/DataHandling.h"
#include "core/PluginDefines.h"
#include "core/prefsloader.h"
#include "quickdraw/QuickDraw.h"
#include "render/callpixelfx.h"
#include "support/TempFolder.h"

namespace {

using tessivane::test::PrefsFolder;

// The module's entry points, resolved by name as hosts resolve them.
struct Frei0r {
  void* handle = nullptr;
  int (*init)() = nullptr;
  void (*pluginInfo)(f0r_plugin_info_t*) = nullptr;
  void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;
  void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*,
                  uint32_t*) = nullptr;

  template <typename F>
  void resolve(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    EXPECT_NE(f, nullptr) << name;
  }
};

const Frei0r& module() {
  static const Frei0r f = [] {
    Frei0r m;
    m.handle = dlopen(TESSIVANE_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(m.handle, nullptr) << dlerror();
    if (!m.handle) return m;
    m.resolve(m.init, "f0r_init");
    m.resolve(m.pluginInfo, "f0r_get_plugin_info");
    m.resolve(m.paramInfo, "f0r_get_param_info");
    m.resolve(m.construct, "f0r_construct");
    m.resolve(m.destruct, "f0r_destruct");
    m.resolve(m.setParam, "f0r_set_param_value");
    m.resolve(m.getParam, "f0r_get_param_value");
    m.resolve(m.update, "f0r_update");
    m.resolve(m.update2, "f0r_update2");
    EXPECT_EQ(m.init(), 1);
    return m;
  }();
  return f;
}

// The parameters' indexes, found by name as melt finds them.
namespace f0r = tessivane::frei0r;
constexpr int kLength = f0r::paramIndex("length"), kStart = f0r::paramIndex("start angle"),
              kEnd = f0r::paramIndex("end angle"), kLeft = f0r::paramIndex("left"),
              kTop = f0r::paramIndex("top"), kRight = f0r::paramIndex("right"),
              kBottom = f0r::paramIndex("bottom"), kColour = f0r::paramIndex("fill colour"),
              kOutside = f0r::paramIndex("outside"), kConfine = f0r::paramIndex("confine"),
              kFrameRate = f0r::paramIndex("frame rate"), kTurn = f0r::paramIndex("turn"),
              kParamCount = f0r::kParamCount;
static_assert(std::min({kLength, kStart, kEnd, kLeft, kTop, kRight, kBottom, kColour, kOutside,
                        kConfine, kFrameRate, kTurn}) >= 0);

class Instance {
 public:
  Instance(unsigned w, unsigned h) : m_instance(module().construct(w, h)) {}
  ~Instance() {
    if (m_instance) module().destruct(m_instance);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  f0r_instance_t get() const { return m_instance; }
  void set(int index, double value) const { module().setParam(m_instance, &value, index); }
  void setColour(float r, float g, float b) const {
    f0r_param_color_t c{r, g, b};
    module().setParam(m_instance, &c, kColour);
  }
  double number(int index) const {
    double value = -1234;
    module().getParam(m_instance, &value, index);
    return value;
  }
  f0r_param_color_t colour() const {
    f0r_param_color_t c{-1, -1, -1};
    module().getParam(m_instance, &c, kColour);
    return c;
  }

 private:
  f0r_instance_t m_instance;
};

// A frame of frei0r's RGBA8888 pixels (0xAABBGGRR words here), a pure function of (x, y).
std::vector<uint32_t> pattern(int w, int h, int seed = 0) {
  std::vector<uint32_t> frame(std::size_t(w) * std::size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      frame[std::size_t(y * w + x)] = 0xFF000000u | UInt32((x * 5 + seed) & 0xFF) << 16 |
                                      UInt32((y * 7) & 0xFF) << 8 | UInt32(((x ^ y) * 3) & 0xFF);
  return frame;
}

// Red and blue exchanged: RGBA8888 pixels to the renderer's 0xAARRGGBB words and back.
uint32_t exchanged(uint32_t p) {
  return (p & 0xFF00FF00u) | (p & 0x00FF0000u) >> 16 | (p & 0x000000FFu) << 16;
}

// What the plug-in's renderer draws for frame index of count with config, from and to RGBA8888
// frames.
std::vector<uint32_t> rendered(const std::vector<uint32_t>& rgba, int w, int h,
                               pluginDataRec config, SInt32 index, SInt32 count) {
  std::vector<uint32_t> source(rgba.size());
  std::transform(rgba.begin(), rgba.end(), source.begin(), exchanged);
  const Rect r{0, 0, SInt16(h), SInt16(w)};
  GWorldPtr src = nil, dst = nil;
  EXPECT_EQ(NewGWorld(&src, 32, &r, nil, nil, 0), noErr);
  EXPECT_EQ(NewGWorld(&dst, 32, &r, nil, nil, 0), noErr);
  auto rows = [&](GWorldPtr gw, auto each) {
    PixMapHandle pm = GetGWorldPixMap(gw);
    for (int y = 0; y < h; ++y)
      each(reinterpret_cast<uint32_t*>(GetPixBaseAddr(pm) + std::ptrdiff_t(y) * GetPixRowBytes(pm)),
           y);
  };
  rows(src, [&](uint32_t* row, int y) {
    std::memcpy(row, &source[std::size_t(y * w)], std::size_t(w) * 4);
  });
  SInt16 opacity = 0;
  DoEffect(&config, nullptr, src, dst, index, 0, 0, count, 0, 0, 0, &opacity);
  std::vector<uint32_t> out(source.size());
  rows(dst, [&](uint32_t* row, int y) {
    std::memcpy(&out[std::size_t(y * w)], row, std::size_t(w) * 4);
  });
  DisposeGWorld(src);
  DisposeGWorld(dst);
  std::transform(out.begin(), out.end(), out.begin(), exchanged);
  return out;
}

pluginDataRec defaults() {
  pluginDataRec config{};
  ResetConfig(&config, true);
  return config;
}

// A configuration unlike the defaults in every field the filter has a parameter for.
pluginDataRec partFrame() {
  pluginDataRec config = defaults();
  config.sliders[0] = -25;
  config.sliders[1] = 70;
  config.startRel = relRect{0.125, 0.875, 0.25, 0.75};
  config.colors[0] = RGBColor{0x3000, 0x9000, 0xD000};
  config.outside = false;
  config.clipActive = true;
  return config;
}

// Stores config as the user's saved configuration in the current Preferences folder.
void save(pluginDataRec config) {
  PreparePrefsFile();
  ASSERT_TRUE(SaveConfig(&config));
}

constexpr int kW = 48, kH = 32;
constexpr double kFps = 25;
constexpr int kFrames = 8;
constexpr double kLengthParam = kFrames / kFps / 3600.0;

std::vector<uint32_t> update(const Instance& in, int frame, const std::vector<uint32_t>& source) {
  std::vector<uint32_t> out(source.size(), 0x12345678);
  module().update(in.get(), frame / kFps, source.data(), out.data());
  return out;
}

TEST(Frei0rFilter, DescribesItselfAsAnRGBAFilterWithItsParameters) {
  f0r_plugin_info_t info{};
  module().pluginInfo(&info);
  EXPECT_STREQ(info.name, "Tessivane");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  ASSERT_EQ(info.num_params, kParamCount);
  const struct {
    const char* name;
    int type;
  } expected[] = {{"length", F0R_PARAM_DOUBLE},     {"start angle", F0R_PARAM_DOUBLE},
                  {"end angle", F0R_PARAM_DOUBLE},  {"left", F0R_PARAM_DOUBLE},
                  {"top", F0R_PARAM_DOUBLE},        {"right", F0R_PARAM_DOUBLE},
                  {"bottom", F0R_PARAM_DOUBLE},     {"fill colour", F0R_PARAM_COLOR},
                  {"outside", F0R_PARAM_BOOL},      {"confine", F0R_PARAM_BOOL},
                  {"frame rate", F0R_PARAM_DOUBLE}, {"turn", F0R_PARAM_DOUBLE}};
  for (int i = 0; i < info.num_params; ++i) {
    f0r_param_info_t p{};
    module().paramInfo(&p, i);
    EXPECT_STREQ(p.name, expected[i].name);
    EXPECT_EQ(p.type, expected[i].type) << p.name;
    ASSERT_NE(p.explanation, nullptr) << p.name;
    EXPECT_GT(std::strlen(p.explanation), 40u) << p.name;  // says the range and the default
  }
  f0r_param_info_t untouched{"x", 99, "y"};
  module().paramInfo(&untouched, kParamCount);
  module().paramInfo(&untouched, -1);
  EXPECT_EQ(untouched.type, 99);
}

TEST(Frei0rFilter, StartsFromTheSavedConfigurationAndNeverWritesIt) {
  PrefsFolder prefs;
  {
    Instance fresh(kW, kH);  // no file: the defaults, and no file made
    ASSERT_NE(fresh.get(), nullptr);
    EXPECT_EQ(fresh.number(kStart), 0.5 + 10.0 / 720);
    EXPECT_EQ(fresh.number(kEnd), 0.5 + 50.0 / 720);
    EXPECT_EQ(fresh.number(kOutside), 1.0);
    EXPECT_EQ(fresh.number(kLength), 0.0);
    EXPECT_EQ(fresh.number(kTurn), 0.0);
    EXPECT_FALSE(prefs.read("kelvo-Prefs"));
  }
  save(partFrame());
  const auto stored = prefs.read("kelvo-Prefs");
  ASSERT_TRUE(stored);
  Instance in(kW, kH);
  EXPECT_EQ(in.number(kStart), 0.5 - 25.0 / 720);
  EXPECT_EQ(in.number(kEnd), 0.5 + 70.0 / 720);
  EXPECT_EQ(in.number(kLeft), 0.125);
  EXPECT_EQ(in.number(kRight), 0.875);
  EXPECT_EQ(in.number(kTop), 0.25);
  EXPECT_EQ(in.number(kBottom), 0.75);
  EXPECT_EQ(in.number(kOutside), 0.0);
  EXPECT_EQ(in.number(kConfine), 1.0);
  const f0r_param_color_t c = in.colour();
  EXPECT_EQ(c.r, float(0x3000 / 65535.0));
  EXPECT_EQ(c.g, float(0x9000 / 65535.0));
  EXPECT_EQ(c.b, float(0xD000 / 65535.0));
  in.set(kStart, 0.75);
  update(in, 3, pattern(kW, kH));
  EXPECT_EQ(prefs.read("kelvo-Prefs"), stored);

  // A damaged file is read as no record at all, and left as it is.
  prefs.write("kelvo-Prefs", "not a resource file");
  Instance damaged(kW, kH);
  EXPECT_EQ(damaged.number(kStart), 0.5 + 10.0 / 720);
  EXPECT_EQ(prefs.read("kelvo-Prefs"), std::string("not a resource file"));
}

TEST(Frei0rFilter, ReadsBackWhatItWasSetOnTheScaleItRendersWith) {
  PrefsFolder prefs;
  Instance in(kW, kH);
  const double nan = std::nan("");
  const struct Case {
    const char* what;
    int index;
    double set;
    double read;
  } cases[] = {
      {"no turn", kStart, 0.5, 0.5},
      {"-360 degrees", kStart, 0.0, 0.0},
      {"+360 degrees", kEnd, 1.0, 1.0},
      {"a quarter turn", kEnd, 0.625, 0.625},
      {"fractions of a degree", kStart, 0.5 + 15.4 / 720, 0.5 + 15.4 / 720},
      {"six digits of a whole degree", kStart, 0.520833, 0.5 + 15.0 / 720},
      {"beyond a whole turn", kEnd, 1.5, 1.5},
      {"beyond the 16-bit range", kEnd, 1e9, 0.5 + 32767.0 / 720},
      {"not a number keeps the value", kEnd, nan, 0.5 + 32767.0 / 720},
      {"fraction", kLeft, 0.3, 0.3},
      {"outside the frame", kTop, -0.25, -0.25},
      {"past the frame", kRight, 1.75, 1.75},
      {"bottom", kBottom, 0.6, 0.6},
      {"not a number", kBottom, nan, 0.6},
      {"true from one half", kOutside, 0.5, 1.0},
      {"false below one half", kOutside, 0.49, 0.0},
      {"confine", kConfine, 0.9, 1.0},
      {"an hour", kLength, 1.0, 1.0},
      {"ten seconds", kLength, 10.0 / 3600, 10.0 / 3600},
      {"longer than an hour", kLength, 3.0, 3.0},
      {"25 frames a second", kFrameRate, 0.25, 0.25},
      {"no rate below zero", kFrameRate, -0.3, 0.0},
      {"a quarter turn added", kTurn, 0.125, 0.125},
      {"a clockwise turn added", kTurn, -0.125, -0.125},
      {"six digits of a whole degree added", kTurn, 0.277778, 200.0 / 720},
      {"a fraction of a degree added", kTurn, 12.5 / 720, 12.5 / 720},
      {"more than a whole turn added", kTurn, -2.5, -2.5},
      {"not a number keeps the turn", kTurn, nan, -2.5},
  };
  for (const Case& c : cases) {
    in.set(c.index, c.set);
    EXPECT_DOUBLE_EQ(in.number(c.index), c.read) << c.what;
  }
  in.setColour(0.2f, 0.5f, 1.0f);
  f0r_param_color_t c = in.colour();
  EXPECT_NEAR(c.r, 0.2f, 1e-5);
  EXPECT_NEAR(c.g, 0.5f, 1e-5);
  EXPECT_EQ(c.b, 1.0f);
  in.setColour(-1.0f, 7.0f, std::nanf(""));
  c = in.colour();
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.g, 1.0f);
  EXPECT_EQ(c.b, 1.0f);  // kept

  // Rendering changes no parameter.
  std::vector<double> before;
  for (int i = 0; i < kParamCount; ++i)
    if (i != kColour) before.push_back(in.number(i));
  update(in, 2, pattern(kW, kH));
  std::vector<double> after;
  for (int i = 0; i < kParamCount; ++i)
    if (i != kColour) after.push_back(in.number(i));
  EXPECT_EQ(before, after);
}

// Every frame of a clip as the plug-in renders it inside its own host, whether the
// configuration comes from the saved file or from the parameters.
TEST(Frei0rFilter, RendersEachFrameAsThePlugInDoes) {
  PrefsFolder prefs;
  const std::vector<uint32_t> source = pattern(kW, kH);
  const pluginDataRec part = partFrame();

  Instance plain(kW, kH);  // the defaults
  plain.set(kLength, kLengthParam);
  save(part);
  Instance saved(kW, kH);
  saved.set(kLength, kLengthParam);
  PrefsFolder empty;
  Instance set(kW, kH);
  const double values[][2] = {{kLength, kLengthParam},
                              {kStart, 0.5 - 25.0 / 720},
                              {kEnd, 0.5 + 70.0 / 720},
                              {kLeft, 0.125},
                              {kRight, 0.875},
                              {kTop, 0.25},
                              {kBottom, 0.75},
                              {kOutside, 0},
                              {kConfine, 1}};
  for (const auto& v : values) set.set(int(v[0]), v[1]);
  set.setColour(float(0x3000 / 65535.0), float(0x9000 / 65535.0), float(0xD000 / 65535.0));
  Instance noLength(kW, kH);

  for (int frame : {0, 3, kFrames - 1, kFrames + 2}) {
    const std::vector<uint32_t> ours = update(plain, frame, source);
    EXPECT_EQ(ours, rendered(source, kW, kH, defaults(), frame, kFrames)) << frame;
    EXPECT_NE(ours, source);
    EXPECT_EQ(update(saved, frame, source), rendered(source, kW, kH, part, frame, kFrames))
        << frame;
    EXPECT_EQ(update(set, frame, source), rendered(source, kW, kH, part, frame, kFrames)) << frame;
    EXPECT_EQ(update(noLength, frame, source), rendered(source, kW, kH, defaults(), 0, 1)) << frame;
  }
  EXPECT_NE(update(plain, 0, source), update(plain, kFrames - 1, source));
  // update2 is update with one input.
  std::vector<uint32_t> out(source.size());
  module().update2(saved.get(), 3 / kFps, source.data(), nullptr, nullptr, out.data());
  EXPECT_EQ(out, rendered(source, kW, kH, part, 3, kFrames));
}

// ffmpeg hands over its "no timestamp" value (in milliseconds, then turned into seconds here)
// for frames it copied; GStreamer has one of its own. Such frames come one frame after the one
// before, at the rate given, else the rate the host's times showed, else 30 a second.
TEST(Frei0rFilter, CountsOnFromTheFrameBeforeWhenTheHostGivesNoTime) {
  PrefsFolder prefs;
  const std::vector<uint32_t> source = pattern(kW, kH);
  const double ffmpegNone = double(INT64_MIN) / 15360 * 1000 / 1000;  // 1/15360 s time base
  const double gstreamerNone = double(UINT64_MAX) / 1e9;
  const double nan = std::nan("");
  const struct Case {
    const char* what;
    double frameRate;  // the parameter; 0: not given
    double fps;        // the clip's, which the times have where they are given
    int timedFrames;   // frames 0 .. timedFrames - 1 have times
    double noTime;
  } cases[] = {
      {"no time at all, 30 a second", 0, 30, 0, ffmpegNone},
      {"no time at all, rate given", 0.25, 25, 0, ffmpegNone},
      {"times stop, their rate goes on", 0, 25, 3, gstreamerNone},
      {"times stop, the given rate goes on", 0.25, 25, 2, nan},
      {"not a number", 0, 30, 0, nan},
  };
  for (const Case& c : cases) {
    Instance in(kW, kH);
    in.set(kLength, kFrames / c.fps / 3600.0);
    in.set(kFrameRate, c.frameRate);
    for (int frame = 0; frame < kFrames; ++frame) {
      std::vector<uint32_t> out(source.size());
      module().update(in.get(), frame < c.timedFrames ? frame / c.fps : c.noTime, source.data(),
                      out.data());
      EXPECT_EQ(out, rendered(source, kW, kH, defaults(), frame, kFrames))
          << c.what << ", frame " << frame;
    }
  }
}

// MLT sets every parameter before every frame, to the value its keyframes give that frame:
// each frame renders with the values set for it and nothing else. Without a length the frame
// turns by the start angle as set, fractions of a degree included.
TEST(Frei0rFilter, RendersEachFrameWithTheValuesSetForIt) {
  PrefsFolder prefs;
  const std::vector<uint32_t> source = pattern(kW, kH);
  Instance in(kW, kH);
  const struct Frame {
    double start, end, left, top, right, bottom;
    float r, g, b;
    bool outside, confine;
  } frames[] = {
      {-25, 70, 0.125, 0.25, 0.875, 0.75, 0.2f, 0.5f, 0.8f, false, true},
      {12, 70, 0.25, 0.125, 0.75, 0.875, 1.0f, 0.0f, 0.0f, true, false},
      {-90, -90, 0.0, 0.0, 1.0, 1.0, 0.0f, 1.0f, 0.0f, true, true},
      {33, 0, 0.375, 0.3, 0.6, 0.9, 0.0f, 0.0f, 1.0f, false, false},
  };
  for (int length : {0, kFrames}) {
    in.set(kLength, length / kFps / 3600.0);
    for (int i = 0; i < int(std::size(frames)); ++i) {
      const Frame& f = frames[i];
      in.set(kStart, 0.5 + f.start / 720);
      in.set(kEnd, 0.5 + f.end / 720);
      in.set(kLeft, f.left), in.set(kTop, f.top), in.set(kRight, f.right);
      in.set(kBottom, f.bottom);
      in.setColour(f.r, f.g, f.b);
      in.set(kOutside, f.outside), in.set(kConfine, f.confine);
      pluginDataRec config = defaults();
      config.sliders[0] = SInt16(f.start);
      config.sliders[1] = SInt16(f.end);
      config.startRel = relRect{f.left, f.right, f.top, f.bottom};
      const auto channel = [](float v) { return UInt16(std::lround(double(v) * 65535)); };
      config.colors[0] = RGBColor{channel(f.r), channel(f.g), channel(f.b)};
      config.outside = f.outside;
      config.clipActive = f.confine;
      const int frame = i + 2;
      EXPECT_EQ(update(in, frame, source), length ? rendered(source, kW, kH, config, frame, length)
                                                  : rendered(source, kW, kH, config, 0, 1))
          << "frame " << frame << ", length " << length;
    }
  }

  // A start angle between whole degrees, as keyframes ease it: 12.5 degrees is half of the way
  // from 12 to 13. Six printed digits of a whole degree are that degree.
  in.set(kLength, 0);
  in.set(kStart, 0.5 + 12.5 / 720);
  pluginDataRec config = defaults();
  in.set(kLeft, 0), in.set(kTop, 0), in.set(kRight, 1), in.set(kBottom, 1);
  in.setColour(0, 0, 0), in.set(kOutside, 1), in.set(kConfine, 0);
  config.colors[0] = RGBColor{0, 0, 0};
  config.sliders[0] = 12;
  config.sliders[1] = 13;
  EXPECT_EQ(update(in, 5, source), rendered(source, kW, kH, config, 1, 2));
  EXPECT_NE(update(in, 5, source), rendered(source, kW, kH, config, 0, 1));
  in.set(kStart, 0.520833);
  config.sliders[0] = 15;
  EXPECT_EQ(update(in, 5, source), rendered(source, kW, kH, config, 0, 1));
}

// The turn is added to the angle the other parameters give, at every frame: with a length to
// both the start and the end angle, without one to the start angle. Whole degrees, including
// the six printed digits an editor writes back for them, give the plug-in's own picture.
TEST(Frei0rFilter, TurnAddsToTheAngle) {
  PrefsFolder prefs;
  const std::vector<uint32_t> source = pattern(kW, kH);
  const struct Case {
    const char* what;
    double start, end, turn;  // the parameters
    int length;               // frames; 0: none
    SInt16 startDegrees, endDegrees;
    SInt32 index, count;  // what the renderer is given for frame 3
  } cases[] = {
      {"a quarter turn from none", 0.5, 0.5, 0.125, 0, 90, 90, 0, 1},
      {"as an editor writes 200 degrees", 0.5, 0.5, 0.277778, 0, 200, 200, 0, 1},
      {"clockwise, past the start angle's range", 0.0, 0.5, -0.125, 0, -450, -90, 0, 1},
      {"added to both ends of a length", 0.5 + 10.0 / 720, 0.5 + 50.0 / 720, -30.0 / 720, kFrames,
       -20, 20, 3, kFrames},
      {"half a degree: half of the way to the next", 0.5 + 12.0 / 720, 0.5, 0.5 / 720, 0, 12, 13, 1,
       2},
  };
  Instance in(kW, kH);
  in.set(kLeft, 0), in.set(kTop, 0), in.set(kRight, 1), in.set(kBottom, 1);
  in.setColour(0, 0, 0), in.set(kOutside, 1), in.set(kConfine, 0);
  pluginDataRec config = defaults();
  config.colors[0] = RGBColor{0, 0, 0};
  for (const Case& c : cases) {
    in.set(kLength, c.length / kFps / 3600.0);
    in.set(kStart, c.start), in.set(kEnd, c.end), in.set(kTurn, c.turn);
    config.sliders[0] = c.startDegrees;
    config.sliders[1] = c.endDegrees;
    const std::vector<uint32_t> out = update(in, 3, source);
    EXPECT_EQ(out, rendered(source, kW, kH, config, c.index, c.count)) << c.what;
    EXPECT_NE(out, source) << c.what;
  }
  // Back to no turn: the start angle alone.
  in.set(kLength, 0), in.set(kStart, 0.5 + 33.0 / 720), in.set(kTurn, 0);
  config.sliders[0] = config.sliders[1] = 33;
  EXPECT_EQ(update(in, 4, source), rendered(source, kW, kH, config, 0, 1));
}

// A host's input frame is only read (here it lies in read-only pages), and a host that hands
// over one buffer for both gets what two buffers give.
TEST(Frei0rFilter, ReadsOnlyTheInputAndWorksInPlace) {
  PrefsFolder prefs;
  const std::vector<uint32_t> source = pattern(kW, kH);
  for (const pluginDataRec& config : {defaults(), partFrame()}) {
    save(config);
    Instance in(kW, kH);
    in.set(kLength, kLengthParam);
    const std::vector<uint32_t> expected = update(in, 5, source);
    EXPECT_EQ(expected, rendered(source, kW, kH, config, 5, kFrames));

    const std::size_t bytes = source.size() * 4;
    void* page = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    std::memcpy(page, source.data(), bytes);
    ASSERT_EQ(mprotect(page, bytes, PROT_READ), 0);
    std::vector<uint32_t> out(source.size());
    module().update(in.get(), 5 / kFps, static_cast<const uint32_t*>(page), out.data());
    EXPECT_EQ(out, expected);
    munmap(page, bytes);

    std::vector<uint32_t> shared = source;
    module().update(in.get(), 5 / kFps, shared.data(), shared.data());
    EXPECT_EQ(shared, expected);
  }
}

// Frame sizes the renderer cannot work on are refused at construction; a rectangle whose
// scratch image cannot be had lets the frame through unchanged. Neither stops the host.
TEST(Frei0rFilter, RefusesWhatItCannotAllocateWithoutStopping) {
  PrefsFolder prefs;
  const unsigned sizes[][2] = {{0, 16}, {16, 0}, {40000, 16}, {16, 32768}, {20000, 20000}};
  for (const auto& s : sizes)
    EXPECT_EQ(module().construct(s[0], s[1]), nullptr) << s[0] << " x " << s[1];

  // A rectangle 1000 frames wide and high: even the part of it that can reach a frame 20000
  // pixels wide (40005 x 20000 pixels) is more than an image may hold.
  constexpr int w = 20000, h = 20;
  Instance in(w, h);
  ASSERT_NE(in.get(), nullptr);
  in.set(kLeft, -500);
  in.set(kRight, 500);
  in.set(kTop, -500);
  in.set(kBottom, 500);
  const std::vector<uint32_t> source = pattern(w, h);
  EXPECT_EQ(update(in, 1, source), source);
  std::vector<uint32_t> shared = source;
  module().update(in.get(), 0.0, shared.data(), shared.data());
  EXPECT_EQ(shared, source);
  // A usable rectangle renders again.
  in.set(kLeft, 0);
  in.set(kRight, 1);
  in.set(kTop, 0);
  in.set(kBottom, 1);
  EXPECT_EQ(update(in, 1, source), rendered(source, w, h, defaults(), 0, 1));

  module().update(nullptr, 0.0, source.data(), shared.data());  // nothing to do
  module().destruct(nullptr);
}

// The filter's rows are where its host puts them. Created by libavfilter 8 (ffmpeg 5.1), it
// takes rows padded to 16 pixels, created by any other host rows of just the width; either
// way it reads and writes each row in its place and touches no word between or after them.
// Another libavfilter is refused where its rows could lie otherwise, with one line. (The first
// frame: with libavfilter loaded, times are taken for its milliseconds.)
TEST(Frei0rFilter, TakesEachHostsRowsAndTouchesNothingBetweenThem) {
  PrefsFolder prefs;
  save(partFrame());
  void* library = dlopen(TESSIVANE_LIBAVFILTER_CALLER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto setVersion = reinterpret_cast<void (*)(unsigned)>(dlsym(library, "callerSetVersion"));
  using Construct = f0r_instance_t (*)(unsigned, unsigned);
  const auto fromLibavfilter = reinterpret_cast<f0r_instance_t (*)(Construct, unsigned, unsigned)>(
      dlsym(library, "callerConstruct"));
  ASSERT_TRUE(setVersion && fromLibavfilter);
  constexpr unsigned kLibavfilter8 = 8 << 16 | 44 << 8 | 100, kLibavfilter10 = 10 << 16 | 1 << 8;
  constexpr uint32_t kGuard = 0xDEADBEEF;

  setVersion(kLibavfilter8);
  const struct Size {
    int width, height;
  } sizes[] = {{1, 1}, {2, 3}, {16, 2}, {17, 5}, {24, 8}, {641, 4}, {854, 6}, {1928, 2}};
  for (const Size& size : sizes) {
    const int w = size.width, h = size.height;
    const std::vector<uint32_t> picture = pattern(w, h);
    const std::vector<uint32_t> expected = rendered(picture, w, h, partFrame(), 0, kFrames);
    for (const bool ffmpeg : {true, false}) {
      const int stride = ffmpeg ? (w + 15) / 16 * 16 : w;
      // A row's worth of guard words after the last row too.
      std::vector<uint32_t> input(std::size_t(stride) * std::size_t(h + 1), kGuard);
      for (int y = 0; y < h; ++y)
        std::memcpy(&input[std::size_t(y * stride)], &picture[std::size_t(y * w)],
                    std::size_t(w) * 4);
      f0r_instance_t in = ffmpeg ? fromLibavfilter(module().construct, unsigned(w), unsigned(h))
                                 : module().construct(unsigned(w), unsigned(h));
      ASSERT_NE(in, nullptr) << w << " x " << h;
      double length = kLengthParam;
      module().setParam(in, &length, kLength);
      // Two buffers, then one for both.
      std::vector<uint32_t> output(input.size(), kGuard), shared = input;
      const std::vector<uint32_t> given = input;
      module().update(in, 0.0, input.data(), output.data());
      module().update(in, 0.0, shared.data(), shared.data());
      module().destruct(in);
      EXPECT_EQ(input, given) << w << " x " << h;
      for (const std::vector<uint32_t>* frame : {&output, &shared}) {
        const bool alone = frame == &output;
        int wrong = 0, touched = 0;
        for (std::size_t i = 0; i < frame->size(); ++i) {
          const int y = int(i) / stride, x = int(i) % stride;
          if (y < h && x < w)
            wrong += (*frame)[i] != expected[std::size_t(y * w + x)];
          else
            touched += (*frame)[i] != (alone ? kGuard : given[i]);
        }
        EXPECT_EQ(wrong, 0) << w << " x " << h << (ffmpeg ? " from ffmpeg" : "")
                            << (alone ? "" : " in place");
        EXPECT_EQ(touched, 0) << w << " x " << h << (ffmpeg ? " from ffmpeg" : "")
                              << (alone ? "" : " in place");
      }
    }
  }

  // A later libavfilter: rows of just the width at multiples of 16 pixels, refused elsewhere.
  setVersion(kLibavfilter10);
  testing::internal::CaptureStderr();
  EXPECT_EQ(fromLibavfilter(module().construct, 854, 480), nullptr);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("pad=864:ih"), std::string::npos) << said;
  EXPECT_NE(said.find("tessivane render"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  f0r_instance_t in = fromLibavfilter(module().construct, 32, 2);
  ASSERT_NE(in, nullptr);
  const std::vector<uint32_t> picture = pattern(32, 2);
  std::vector<uint32_t> output(picture.size() + 32, kGuard);
  double length = kLengthParam;
  module().setParam(in, &length, kLength);
  module().update(in, 0.0, picture.data(), output.data());
  module().destruct(in);
  EXPECT_EQ(std::vector<uint32_t>(output.begin(), output.begin() + 64),
            rendered(picture, 32, 2, partFrame(), 0, kFrames));
  EXPECT_EQ(std::count(output.begin() + 64, output.end(), kGuard), 32);
  dlclose(library);
}

// A rectangle far beyond the frame (-6 to 7 of a 1920 x 1080 frame, 24960 x 14040 pixels) is
// turned from the part of it that can reach the frame, as the plug-in turns it.
TEST(Frei0rFilter, RendersARectangleFarBeyondTheFrame) {
  PrefsFolder prefs;
  constexpr int w = 1920, h = 1080;
  pluginDataRec far = defaults();
  far.startRel = relRect{-6, 7, -6, 7};
  far.sliders[0] = far.sliders[1] = 30;
  Instance in(w, h);
  ASSERT_NE(in.get(), nullptr);
  in.set(kStart, 0.5 + 30.0 / 720);
  for (const int edge : {kLeft, kTop}) in.set(edge, -6);
  for (const int edge : {kRight, kBottom}) in.set(edge, 7);
  const std::vector<uint32_t> source = pattern(w, h);
  const std::vector<uint32_t> ours = update(in, 0, source);
  EXPECT_NE(ours, source);
  EXPECT_TRUE(ours == rendered(source, w, h, far, 0, 1));
}

// The scratch memory of a frame is set aside when the rectangle is set, not asked for on every
// frame: with the process's memory running short later (its data held to what it has and a little
// more, in a child process drawing on one core), the next frame still renders,
// and the frame after a rectangle that needs more than is left is passed through, with no stop.
// Other images of the process's come and go first, so that no memory freed by the first frame
// is still kept for the next one.
TEST(Frei0rFilter, AFrameRendersFromMemorySetAsideWhenMemoryRunsShortLater) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators need address space of their own";
#endif
  PrefsFolder prefs;
  constexpr int w = 1280, h = 720;
  pluginDataRec past = defaults();
  past.startRel = relRect{-1, 2, -1, 2};  // a crop of 3840 x 2160, 33 MB
  past.sliders[0] = past.sliders[1] = 30;
  const std::vector<uint32_t> source = pattern(w, h);
  const std::vector<uint32_t> expected = rendered(source, w, h, past, 0, 1);
  Instance in(w, h);
  ASSERT_NE(in.get(), nullptr);
  in.set(kStart, 0.5 + 30.0 / 720);
  for (const int edge : {kLeft, kTop}) in.set(edge, -1);
  for (const int edge : {kRight, kBottom}) in.set(edge, 2);
  ASSERT_TRUE(update(in, 0, source) == expected);
  for (SInt16 rows = 600; rows < 610; ++rows) {
    GWorldPtr other = nil;
    const Rect otherBounds{0, 0, rows, 800};
    ASSERT_EQ(NewGWorld(&other, 32, &otherBounds, nil, nil, 0), noErr);
    DisposeGWorld(other);
  }

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      long size = 0, resident = 0, shared = 0, text = 0, library = 0;
      if (std::fscanf(statm, "%ld %ld %ld %ld %ld %ld", &size, &resident, &shared, &text, &library,
                      &pages) != 6)
        pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(16) << 20);
    const rlimit held{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_DATA, &held) != 0) _exit(2);
    if (!(update(in, 0, source) == expected)) _exit(3);
    // Far larger, off to the side, where all of it can reach the frame (29440 x 7920 pixels,
    // 932 MB): it no longer fits.
    in.set(kLeft, 2);
    in.set(kRight, 25);
    in.set(kTop, -5);
    in.set(kBottom, 6);
    if (!(update(in, 0, source) == source)) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child stopped with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Instances on several threads at once, as MLT runs them, draw what each draws alone.
TEST(Frei0rFilter, InstancesOnSeveralThreadsDrawWhatEachDrawsAlone) {
  PrefsFolder prefs;
  constexpr int kThreads = 4;
  constexpr int kEach = 6;
  std::vector<std::unique_ptr<Instance>> instances;
  std::vector<std::vector<uint32_t>> sources;
  for (int t = 0; t < kThreads; ++t) {
    auto in = std::make_unique<Instance>(kW + 8 * t, kH);
    in->set(kLength, kEach / kFps / 3600);
    in->set(kStart, 0.5 + 10.0 * t / 720);
    in->set(kEnd, 0.5 - 30.0 * t / 720);
    in->set(kOutside, t % 2);
    in->set(kConfine, t / 2);
    in->set(kLeft, 0.1 * t);
    instances.push_back(std::move(in));
    sources.push_back(pattern(kW + 8 * t, kH, t * 40));
  }
  std::vector<std::vector<std::vector<uint32_t>>> alone(kThreads), together(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int f = 0; f < kEach; ++f) alone[t].push_back(update(*instances[t], f, sources[t]));

  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < 3; ++round)
        for (int f = 0; f < kEach; ++f) {
          std::vector<uint32_t> out = update(*instances[t], f, sources[t]);
          if (round == 0)
            together[t].push_back(std::move(out));
          else if (out != alone[t][std::size_t(f)])
            together[t][std::size_t(f)].clear();
        }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int f = 0; f < kEach; ++f)
      EXPECT_EQ(together[t][std::size_t(f)], alone[t][std::size_t(f)]) << t << ", frame " << f;
}

}  // namespace
