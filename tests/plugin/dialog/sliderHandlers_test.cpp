// The dialog's sliders and live preview in whole sessions: the angle sliders alone and locked
// together, the clip slider over the whole clip, the controls filled at opening, and the frame
// view redrawn by every refresh.
#include "DialogSession.h"

#include <functional>

namespace {

using namespace dialogtest;

TEST_F(DialogSession, ClipSliderScrubsFromTheFirstFrameToTheLast) {
  QString atEnd, atStart;
  tbtest::Script script;
  // A key press and the reading of its result are separate steps, so the dialog has handled the
  // key by the time the text is read.
  script.call([] { pressKey("ClpS", 1, Qt::Key_End); })
      .call([&] { atEnd = textOf("ClpM", 1); })
      .call([] { pressKey("ClpS", 1, Qt::Key_Home); })
      .call([&] {
        atStart = textOf("ClpM", 1);
        pressButton("not!");
      });
  run(script, 310, 100);
  EXPECT_EQ(atEnd, "99/99");
  EXPECT_EQ(atStart, "0/99");
  // Slider positions count from the clip's start: with a clip at 310 of 100 frames, position 99
  // fetches 409 and position 0 fetches 310.
  EXPECT_EQ(fetched(), (std::vector<SInt32>{310 + 99, 310}));
}

TEST_F(DialogSession, OpensWithEveryControlFilledFromTheConfiguration) {
  // Each 16-bit channel reaches the colour control as its high byte, red first: 0x1234, 0xABCD and
  // 0xFF00 become 0x12, 0xAB and 0xFF, hence 0x12ABFF below.
  config.colors[0] = RGBColor{0x1234, 0xABCD, 0xFF00};
  config.sync = true;
  config.outside = false;
  config.clipActive = true;
  config.sliders[0] = -45;
  config.sliders[1] = -45;
  // Filled while the dialog is open and checked only after run returns.
  struct Seen {
    QString legend1, legend2, clip;
    SInt32 slider1 = 0, slider2 = 0, colour = 0, sync = 0, outs = 0, acti = 0, media = 0;
    bool colourShown = false, rectsHidden = false, sparesHidden = false, spareColoursHidden = false;
  } seen;
  tbtest::Script script;
  script.call([&] {
    seen.legend1 = textOf("Lgnd", 1);
    seen.legend2 = textOf("Lgnd", 2);
    seen.clip = textOf("ClpM", 1);
    seen.slider1 = valueOf("Sldr", 1);
    seen.slider2 = valueOf("Sldr", 2);
    seen.colour = valueOf("Colr", 1);
    seen.sync = valueOf("Sync", 1);
    seen.outs = valueOf("Outs", 1);
    seen.acti = valueOf("Acti", 1);
    seen.media = valueOf("Medi", 1);
    seen.colourShown = IsControlVisible(control("Colr", 1)) && IsControlVisible(control("CLgd", 1));
    seen.rectsHidden =
        !IsControlVisible(control("Rect", 1)) && !IsControlVisible(control("Rect", 2));
    seen.sparesHidden = true;
    seen.spareColoursHidden = true;
    // Slots 3 to 6 must exist and be hidden. The flag is carried through every test, so a single
    // missing or visible control leaves it false.
    for (SInt16 n = 3; n <= 6; ++n)
      for (const char* sig : {"Sldr", "Lgnd", "Labl"}) {
        ControlRef c = control(sig, n);
        seen.sparesHidden = seen.sparesHidden && c && !IsControlVisible(c);
      }
    // Colour 1 is in use, so the spare colours begin at 2, one slot lower than the spare sliders.
    for (SInt16 n = 2; n <= 6; ++n)
      seen.spareColoursHidden = seen.spareColoursHidden && control("Colr", n) &&
                                !IsControlVisible(control("Colr", n)) &&
                                !IsControlVisible(control("CLgd", n));
    pressButton("not!");
  });
  run(script, 0, 100);
  // The legend is the number followed by a space.
  EXPECT_EQ(seen.legend1, "-45 ");
  EXPECT_EQ(seen.legend2, "-45 ");
  EXPECT_EQ(seen.clip, "0/99");
  EXPECT_EQ(seen.slider1, -45);
  EXPECT_EQ(seen.slider2, -45);
  EXPECT_EQ(seen.colour, 0x12ABFF);
  EXPECT_EQ(seen.sync, 1);
  EXPECT_EQ(seen.outs, 0);
  EXPECT_EQ(seen.acti, 1);
  EXPECT_EQ(seen.media, 1);
  EXPECT_TRUE(seen.colourShown);
  EXPECT_TRUE(seen.rectsHidden);
  EXPECT_TRUE(seen.sparesHidden);
  EXPECT_TRUE(seen.spareColoursHidden);
}

TEST_F(DialogSession, EveryRefreshTogglesTheFrameView) {
  std::vector<SInt32> values;
  tbtest::Script script;
  // Called once at opening and once after each of the four refreshes, which gives the five values
  // asserted below.
  auto note = [&] { values.push_back(valueOf("Clip", 1)); };
  script.call(note);
  for (const char* command : {"Sall", "Adva", "Revi", "Outs"}) {
    script.call([command] {
      // "Outs" is a control clicked through its widget, while the other three are command buttons.
      if (std::strcmp(command, "Outs") == 0)
        QTest::mouseClick(widget("Outs", 1), Qt::LeftButton);
      else
        pressButton(command);
    });
    script.call(note);
  }
  script.call([] { pressButton("not!"); });
  run(script);
  ASSERT_EQ(values.size(), 5u);
  for (std::size_t i = 1; i < values.size(); ++i) {
    // Only the alternation is checked, not the opening value: a positive value must be followed by
    // 0, anything else by 1.
    EXPECT_EQ(values[i], values[i - 1] > 0 ? 0 : 1) << "refresh " << i;
  }
}

TEST_F(DialogSession, SyncMovesTheAnglesTogetherOnlyWhileOn) {
  struct Step {
    const char* what;
    std::function<void()> act;
    SInt16 start, end;  // the configuration's angles afterwards
  };
  // The steps build on one another, so their order matters. A page key moves an angle by 15 and an
  // arrow key by 1: slider 1 goes 0 to 15, then 15 + 15 = 30 by arrows, back to 15 through slider
  // 2's page down, and ends at 15 - 5 = 10.
  const std::vector<Step> steps = {
      {"slider 1 alone", [] { pressKey("Sldr", 1, Qt::Key_PageUp); }, 15, 90},
      {"sync on: slider 2 takes slider 1's angle",
       [] { QTest::mouseClick(widget("Sync", 1), Qt::LeftButton); }, 15, 15},
      {"slider 1 to 30 moves slider 2", [] { pressKey("Sldr", 1, Qt::Key_Right, 15); }, 30, 30},
      {"slider 2 moves slider 1", [] { pressKey("Sldr", 2, Qt::Key_PageDown); }, 15, 15},
      {"sync off changes nothing", [] { QTest::mouseClick(widget("Sync", 1), Qt::LeftButton); }, 15,
       15},
      {"slider 1 alone again", [] { pressKey("Sldr", 1, Qt::Key_Left, 5); }, 10, 15},
  };
  struct Seen {
    SInt16 start, end;
    SInt32 slider1, slider2;
    QString legend1, legend2;
  };
  std::vector<Seen> seen;
  QImage preview;
  pluginDataRec last{};
  tbtest::Script script;
  for (const Step& s : steps) {
    // The state is read in a step of its own after each action, from the configuration, the
    // sliders and the legends, so the three can be compared.
    script.call(s.act).call([&] {
      seen.push_back({config.sliders[0], config.sliders[1], valueOf("Sldr", 1), valueOf("Sldr", 2),
                      textOf("Lgnd", 1), textOf("Lgnd", 2)});
    });
  }
  script.call([&] {
    // The preview and the configuration are copied in the same step, before the dialog closes, so
    // that both describe the last state: angles 10 and 15, with sync off.
    preview = imageOf(gConfigWorkSpace.theFXClip);
    last = config;
    pressButton("ok  ");
  });
  run(script, 0, 100);
  ASSERT_EQ(seen.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].what);
    EXPECT_EQ(seen[i].start, steps[i].start);
    EXPECT_EQ(seen[i].end, steps[i].end);
    EXPECT_EQ(seen[i].slider1, steps[i].start);
    EXPECT_EQ(seen[i].slider2, steps[i].end);
    EXPECT_EQ(seen[i].legend1, QString::number(steps[i].start) + " ");
    EXPECT_EQ(seen[i].legend2, QString::number(steps[i].end) + " ");
  }
  // Sync was clicked twice, on and then off again.
  EXPECT_FALSE(config.sync);
  // The live preview has to equal a separate rendering of frame 0 of 100 with the configuration
  // copied above.
  EXPECT_TRUE(preview == expectedPreview(frameAt(0), last, 0, 100));
}

}  // namespace
