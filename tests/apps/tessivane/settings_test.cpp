// The effect's settings on the command line: each option gives the picture that the same value
// saved by the settings window gives (the window's OK stores the configuration with the plug-in's
// own SaveConfig, as here), never writes the user's preferences, and refuses a bad value in one
// line; `tessivane settings` stores them and prints them back as the same options.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "Settings.h"
#include "core/DataHandling.h"
#include "core/prefsloader.h"
#include "core/relrects.h"
#include "support/Bytes.h"
#include "support/RunProgram.h"

namespace {

using tessivane::test::bytesOf;
using tessivane::test::Outcome;
using tessivane::test::run;

const QString kCommand = QStringLiteral(TESSIVANE_COMMAND);

// The defaults with one change, stored in `folder` as the settings window's OK stores it.
void saveAsTheWindowDoes(const QString& folder, const std::function<void(pluginDataRec&)>& edit) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied into a string because the setenv below may invalidate the pointer getenv returned. An
  // empty optional records that the variable was not set at all, so that the end can unset it
  // rather than leave it empty.
  const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", folder.toLocal8Bit().constData(), 1);
  pluginDataRec config{};
  ResetConfig(&config, true);
  edit(config);
  PreparePrefsFile();
  EXPECT_EQ(StoreConfig(&config), noErr);
  kept ? ::setenv("XDG_CONFIG_HOME", kept->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

// No clip is named, so the command draws on its own 720 x 480 frame, and `prefs` is the folder it
// looks in for kelvo-Prefs. A command that fails is reported here, and a picture that cannot be
// loaded comes back as a null QImage, which callers have to check for.
QImage thumbnail(const QString& prefs, const QString& out, const QStringList& options) {
  const Outcome r =
      run(kCommand, QStringList{"thumbnail", "-o", out, "--offset", "75"} + options, prefs);
  // EXPECT and not ASSERT: the fatal kind returns without a value, which a function returning a
  // QImage cannot do.
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  // One common format, so that == compares the pixels and not the way each PNG was stored.
  return QImage(out).convertToFormat(QImage::Format_RGB32);
}

// One row: the same setting given twice, as options for the command and as an edit of the saved
// record. Both must lead to one picture.
struct OptionCase {
  // Becomes the end of the test's name, so it must be unique among the rows and hold only letters
  // and digits.
  const char* name;
  QStringList options;
  std::function<void(pluginDataRec&)> saved;
};

class EachOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(EachOption, GivesThePictureOfTheSameValueSavedAndWritesNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString saved = dir.filePath("saved");
  // Only named here and never created, so that its existence after the command shows that the
  // command made it.
  const QString fresh = dir.filePath("fresh");
  saveAsTheWindowDoes(saved, GetParam().saved);
  const QByteArray savedBytes = bytesOf(saved + "/kelvo-Prefs");
  // An empty result here would let the byte comparison at the end match nothing with nothing.
  ASSERT_FALSE(savedBytes.isEmpty());

  const QImage expected = thumbnail(saved, dir.filePath("saved.png"), {});
  const QImage given = thumbnail(fresh, dir.filePath("given.png"), GetParam().options);
  // Two null images compare equal, so without this a pair of missing pictures would pass.
  ASSERT_FALSE(expected.isNull());
  EXPECT_TRUE(given == expected) << "the option's picture differs from the saved value's";
  // Checked before the defaults are drawn with the same folder, so that a folder found here can
  // only come from the run with the option.
  EXPECT_FALSE(QFile::exists(fresh)) << "an option made the user's Preferences folder";
  // The defaults' own picture differs, so the option did something.
  const QImage defaults = thumbnail(fresh, dir.filePath("defaults.png"), {});
  EXPECT_FALSE(defaults == expected) << "the case changes nothing";

  // Over saved settings, the options win for the command and the file stays as it was.
  const QImage over = thumbnail(saved, dir.filePath("over.png"), GetParam().options);
  EXPECT_TRUE(over == expected);
  EXPECT_EQ(bytesOf(saved + "/kelvo-Prefs"), savedBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Options, EachOption,
    ::testing::Values(OptionCase{"RectFractions",
                                 {"--rect", "0.25,0.125,0.75,0.875"},
                                 [](pluginDataRec& c) {
                                   // The option is ordered left, top, right, bottom, but relRect
                                   // is left, right, top, bottom. So 0.25,0.125,0.75,0.875 becomes
                                   // {0.25, 0.75, 0.125, 0.875}; the top and bottom differ from
                                   // the left and right so that a mixed-up order shows.
                                   c.startRel = relRect{0.25, 0.75, 0.125, 0.875};
                                 }},
                      // 720 x 480: 180/720 and 360/480 are exact fractions.
                      OptionCase{"RectPixels",
                                 {"--rect", "180,120,540,360px"},
                                 [](pluginDataRec& c) {
                                   // The other two edges are exact as well: 120/480 is 0.25 and
                                   // 540/720 is 0.75.
                                   c.startRel = relRect{0.25, 0.75, 0.25, 0.75};
                                 }},
                      OptionCase{"Angles",
                                 {"--angles", "-45,120"},
                                 [](pluginDataRec& c) {
                                   // The first slider holds the start angle and the second the end
                                   // angle, in whole degrees; the start may be negative.
                                   c.sliders[0] = -45;
                                   c.sliders[1] = 120;
                                 }},
                      OptionCase{"FillHex",
                                 {"--fill", "#3366cc"},
                                 [](pluginDataRec& c) {
                                   // Each 8-bit part is widened to 16 bits by repeating its byte:
                                   // 0x33 becomes 0x3333, and 0xff would reach the full 0xffff.
                                   c.colors[0] = RGBColor{0x3333, 0x6666, 0xcccc};
                                 }},
                      OptionCase{"FillName",
                                 {"--fill", "orange"},
                                 [](pluginDataRec& c) {
                                   c.colors[0] = RGBColor{0xffff, 0xa5a5, 0x0000};
                                 }},
                      OptionCase{"KeepOutside",
                                 {"--keep-outside", "--rect", "0.25,0.25,0.75,0.75"},
                                 [](pluginDataRec& c) {
                                   // The default rectangle is the whole frame, which leaves
                                   // nothing outside it. The smaller one makes room for the
                                   // setting to show.
                                   c.outside = false;
                                   c.startRel = relRect{0.25, 0.75, 0.25, 0.75};
                                 }},
                      OptionCase{"Confine",
                                 {"--confine", "--rect", "0.25,0.25,0.75,0.75"},
                                 [](pluginDataRec& c) {
                                   c.clipActive = true;
                                   c.startRel = relRect{0.25, 0.75, 0.25, 0.75};
                                 }}),
    [](const ::testing::TestParamInfo<OptionCase>& row) { return std::string(row.param.name); });

// The window's own choices that do not change the picture are stored all the same.
TEST(Settings, StoresWhatItIsGivenAndPrintsTheSameOptionsBack) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString prefs = dir.filePath("config");
  const QStringList options{"--rect",       "0.1,0.2,0.6,0.9", "--angles",  "5,-30",    "--fill",
                            "#102030",      "--keep-outside",  "--confine", "--format", "hd",
                            "--lock-angles"};
  Outcome r = run(kCommand, QStringList{"settings"} + options, prefs);
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const QByteArray printed = r.out;
  // The path comes first behind a '#', which marks it as no option. Then comes one option to a
  // line in the command's own order, and switches are printed in either state.
  EXPECT_EQ(printed, "# " + prefs.toLocal8Bit() +
                         "/kelvo-Prefs\n--rect 0.1,0.2,0.6,0.9\n--angles 5,-30\n--fill #102030\n"
                         "--keep-outside\n--confine\n--format hd\n--lock-angles\n");
  ::setenv("XDG_CONFIG_HOME", prefs.toLocal8Bit().constData(), 1);
  // Read back in this process with the plug-in's own ReadConfig, so the file is proved to be one
  // the plug-in understands and not merely one the command can read again.
  pluginDataRec stored{};
  ResetConfig(&stored, true);
  ASSERT_TRUE(ReadConfig(&stored));
  ::unsetenv("XDG_CONFIG_HOME");
  // Compared exactly, without a tolerance: 0.1 typed as text must arrive as the very double that
  // the literal 0.1 is, with nothing lost on the way through the file.
  EXPECT_EQ(stored.startRel.left, 0.1);
  EXPECT_EQ(stored.startRel.right, 0.6);
  EXPECT_EQ(stored.startRel.top, 0.2);
  EXPECT_EQ(stored.startRel.bottom, 0.9);
  EXPECT_EQ(stored.sliders[0], 5);
  EXPECT_EQ(stored.sliders[1], -30);
  // 0x10 and 0x30 of #102030, each byte repeated to fill 16 bits.
  EXPECT_EQ(stored.colors[0].red, 0x1010);
  EXPECT_EQ(stored.colors[0].blue, 0x3030);
  EXPECT_FALSE(stored.outside);
  EXPECT_TRUE(stored.clipActive);
  // The number under which `--format hd` is stored.
  EXPECT_EQ(stored.mediaType, 3);
  EXPECT_TRUE(stored.sync);
  EXPECT_EQ(stored.sliders[2], 0) << "what no option names keeps its value";

  // Printed again without options, unchanged; the opposites switch back.
  r = run(kCommand, {"settings"}, prefs);
  EXPECT_EQ(r.out, printed);
  // Three switches are turned back and --format is left out. Its `hd` must still stand in its
  // place among them below, which shows that storing some settings keeps the others.
  r = run(kCommand, {"settings", "--fill-outside", "--no-confine", "--no-lock-angles"}, prefs);
  EXPECT_NE(r.out.indexOf("\n--fill-outside\n--no-confine\n--format hd\n--no-lock-angles\n"), -1)
      << r.out.toStdString();
}

TEST(Settings, WithoutASavedFileShowsTheDefaultsAndWritesNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const Outcome r = run(kCommand, {"settings"}, dir.filePath("none"));
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Only the end is compared, which leaves the wording about the file open.
  EXPECT_TRUE(
      r.out.endsWith("--rect 0,0,1,1\n--angles 10,50\n--fill #000000\n--fill-outside\n"
                     "--no-confine\n--format ntsc\n--no-lock-angles\n"))
      << r.out.toStdString();
  EXPECT_FALSE(QFile::exists(dir.filePath("none")));
}

// Arguments that must be refused, and the beginning of the complaint that follows "tessivane: ".
struct BadValue {
  QStringList args;
  const char* message;
};

class BadValues : public ::testing::TestWithParam<BadValue> {};

// Exit code 2 means that the arguments themselves are wrong. The last test below gets 1 for a
// well-formed rectangle that does not fit its frame.
TEST_P(BadValues, AreAUsageErrorInOneLine) {
  const Outcome r = run(kCommand, GetParam().args);
  EXPECT_EQ(r.code, 2) << r.err.toStdString();
  // Exactly one newline: the complaint alone, with no usage text after it.
  EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.startsWith(QByteArray("tessivane: ") + GetParam().message))
      << r.err.toStdString();
}

// The rows sit at the edges of what is accepted. Without `px` the numbers are fractions, so 1.5 is
// too large; 0.5 to 0.5 has no width; 361 is one degree too many; #12345 is one digit short.
// `settings` has no frame to measure against, so it refuses even a sound rectangle in pixels.
INSTANTIATE_TEST_SUITE_P(
    Options, BadValues,
    ::testing::Values(
        BadValue{{"render", "-o", "x.mp4", "--rect", "0,0,1"}, "--rect: must be LEFT,TOP"},
        BadValue{{"render", "-o", "x.mp4", "--rect", "0,0,1.5,1"}, "--rect: must be LEFT,TOP"},
        BadValue{{"render", "-o", "x.mp4", "--rect", "0.5,0,0.5,1"},
                 "--rect: must have its left before its right"},
        BadValue{{"thumbnail", "-o", "x.png", "--rect", "0,0,10.5,10px"},
                 "--rect: must be whole pixels"},
        BadValue{{"render", "-o", "x.mp4", "--angles", "0,361"}, "--angles: must be START,END"},
        BadValue{{"render", "-o", "x.mp4", "--angles", "1.5,2"}, "--angles: must be START,END"},
        BadValue{{"thumbnail", "-o", "x.png", "--fill", "#12345"}, "--fill: must be a colour"},
        BadValue{{"settings", "--fill", "nocolour"}, "--fill: must be a colour"},
        BadValue{{"settings", "--format", "secam"}, "--format: must be ntsc, pal or hd"},
        BadValue{{"settings", "--rect", "0,0,10,10px"}, "--rect in pixels needs a clip"}));

// Pixels become fractions that the plug-in turns back into the very same pixels, at every edge
// of frames whose sizes divide nothing evenly.
TEST(Settings, ARectangleInPixelsComesBackAsTheSamePixels) {
  // For example, 7 of 22 pixels is a fraction that no double holds exactly, yet the way back must
  // land on 7 and not on 6.
  for (const int size : {22, 481, 721, 853, 1079, 1920}) {
    SCOPED_TRACE(size);
    // Stops one short of `size`, so the rectangle from the edge to the far corner is at least one
    // pixel wide and high.
    for (int edge = 0; edge < size; ++edge) {
      tessivane::host::SettingOverrides o;
      // In the option's order, left, top, right, bottom; the frame is square, so one loop covers
      // both directions.
      o.rect = std::array<double, 4>{double(edge), double(edge), double(size), double(size)};
      o.rectInPixels = true;
      pluginDataRec config{};
      tessivane::host::applySettings(config, o, size, size);
      Rect frame;
      SetRect(&frame, 0, 0, SInt16(size), SInt16(size));
      const Rect r = Rel2Rect(config.startRel, frame);
      // ASSERT ends the test at the first wrong edge instead of reporting thousands; the trace
      // above adds the frame's size.
      ASSERT_EQ(r.left, edge);
      ASSERT_EQ(r.top, edge);
      ASSERT_EQ(r.right, size);
      ASSERT_EQ(r.bottom, size);
    }
  }
}

// 721 is one pixel beyond the 720-wide frame. The option reads correctly, and only the frame shows
// it to be wrong, so the message repeats it as typed and gives the frame's size.
TEST(Settings, ARectangleInPixelsMustLieInTheClip) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const Outcome r =
      run(kCommand, {"thumbnail", "-o", dir.filePath("x.png"), "--rect", "0,0,721,10px"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "tessivane: --rect 0,0,721,10px is outside the 720 x 480 frame\n");
}

}  // namespace
