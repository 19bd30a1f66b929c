// The configuration dialog's command table in whole sessions: frame stepping, the frame
// format, reset, the whole-frame rectangle, the options, the About window, commands that are
// not the dialog's, and OK and Cancel.
#include "DialogSession.h"

#include <QComboBox>
#include <QPointer>
#include <QTemporaryDir>

#include "core/prefsloader.h"
#include "core/relrects.h"
#include "render/CGglue.h"
#include "render/commonprocs.h"

namespace {

using namespace dialogtest;

// Each case plays its buttons one script step at a time, reads the dialog's state in a last step
// and cancels. The opening frame is not expected among the fetches: opening at offset 40 lists
// none, although the preview must show frame 350. A step against either end must fetch nothing
// either.
TEST_F(DialogSession, StepsThroughTheClipWithinItsEnds) {
  struct Case {
    const char* name;
    // Zero and negative counts are expected to behave like a clip of one frame, with 0 as its only
    // offset.
    SInt32 frames;   // numberOfFrames handed to the dialog
    // May lie outside the clip and is then pulled to the nearer end: 7 in a clip of 3 frames shows
    // 2, and -3 shows 0.
    SInt32 opening;  // the offset it opens on
    std::vector<const char*> commands;
    SInt32 offset;                // shown at the end
    std::vector<SInt32> fetches;  // offsets fetched, in order
    // The offset, then the last offset rather than the count, so 100 frames opened at 40 read
    // "40/99".
    const char* clipText;
  } cases[] = {
      {"back at the start", 100, 0, {"Revi"}, 0, {}, "0/99"},
      {"forward", 100, 0, {"Adva", "Adva", "Adva", "Adva", "Adva"}, 5, {1, 2, 3, 4, 5}, "5/99"},
      {"forward and back",
       100,
       0,
       {"Adva", "Adva", "Adva", "Adva", "Adva", "Revi"},
       4,
       {1, 2, 3, 4, 5, 4},
       "4/99"},
      {"forward past the end", 3, 0, {"Adva", "Adva", "Adva"}, 2, {1, 2}, "2/2"},
      {"one frame", 1, 0, {"Adva", "Revi"}, 0, {}, "0/0"},
      {"no frames", 0, 0, {"Adva"}, 0, {}, "0/0"},
      {"a negative count", -4, 0, {"Adva", "Revi"}, 0, {}, "0/0"},
      {"opened inside the clip", 100, 40, {}, 40, {}, "40/99"},
      {"opened inside, then forward", 100, 40, {"Adva"}, 41, {41}, "41/99"},
      {"opened on the last frame", 100, 99, {"Adva", "Revi"}, 98, {98}, "98/99"},
      {"opened past the end", 3, 7, {"Adva"}, 2, {}, "2/2"},
      {"opened before the start", 100, -3, {"Revi"}, 0, {}, "0/99"},
      {"opened without frames", 0, 5, {}, 0, {}, "0/0"},
  };
  constexpr SInt32 kFirst = 310;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString text;
    SInt32 sliderValue = -1, shownOffset = -1, sliderMax = -1;
    QImage preview;
    pluginDataRec seen{};
    tbtest::Script script;
    // The pointer is captured by value because the step runs later, inside run, when this loop
    // variable no longer exists.
    for (const char* command : c.commands) script.call([command] { pressButton(command); });
    // Everything is read before Cancel is pressed in the same step: afterwards the window is
    // closing and the configuration goes back to its opening values.
    script.call([&] {
      text = textOf("ClpM", 1);
      sliderValue = valueOf("ClpS", 1);
      sliderMax = GetControl32BitMaximum(control("ClpS", 1));
      shownOffset = gConfigWorkSpace.currFrameIndex;
      preview = imageOf(gConfigWorkSpace.theFXClip);
      seen = config;
      pressButton("not!");
    });
    run(script, kFirst, c.frames, c.opening);

    // The last offset, never below 0: 100 frames give 99, while 1, 0 and -4 all give 0.
    const SInt32 maxFrameIndex = c.frames > 1 ? c.frames - 1 : 0;
    EXPECT_EQ(text, c.clipText);
    EXPECT_EQ(sliderValue, c.offset);
    EXPECT_EQ(sliderMax, maxFrameIndex);
    EXPECT_EQ(shownOffset, c.offset);
    std::vector<SInt32> expected;
    // Offsets count from the clip's start, but the host is asked for absolute frame numbers:
    // offsets 1 and 2 become 311 and 312.
    for (SInt32 offset : c.fetches) expected.push_back(kFirst + offset);
    EXPECT_EQ(fetched(), expected);
    // As many releases as fetches, so that no fetched frame stays held after the session.
    EXPECT_EQ(host->count(Callback::ReleaseFrame), int(expected.size()));
    // The preview shows the frame at the offset, rendered as that offset of the clip.
    const QImage frame = frameAt(kFirst + c.offset);
    // The clip length passed here is at least 1, even where the case hands the dialog 0 or -4
    // frames.
    EXPECT_TRUE(preview == expectedPreview(frame, seen, c.offset, maxFrameIndex + 1));
  }
}

// Walks through the three formats by the menu. Choosing the current format again must keep the
// window, while a different one replaces it; the edited angle has to survive both changes, and
// Cancel at the end has to undo edit and format together.
TEST_F(DialogSession, FormatChoiceReopensTheWindowOfTheFormatWithTheEditsKept) {
  const pluginDataRec opening = config;
  // Turns null when its widget is destroyed, so a closed and reopened NTSC window cannot pass for
  // the first one, though it has the same name.
  QPointer<QWidget> ntsc;
  bool sameWindowAfterSameChoice = false;
  SInt16 typeAfterSameChoice = 0;
  std::vector<QString> windows;
  std::vector<SInt32> angleShown, mediaShown;
  QSize previewSize;
  tbtest::Script script;
  script.call([&] {
    ntsc = tbtest::shownWindow("configNTSC");
    pressKey("Sldr", 1, Qt::Key_PageUp);  // an edit to keep: 15
    sendCommand(FOUR_CHAR_CODE("Medi"));  // the same format once more
  });
  // Looks at the window one step after the repeated choice, then moves the menu from 1 to 2.
  script.call([&] {
    sameWindowAfterSameChoice = !ntsc.isNull() && ntsc->isVisible();
    typeAfterSameChoice = config.mediaType;
    pressKey("Medi", 1, Qt::Key_Down);  // PAL
  });
  // The first pass sees the PAL window and moves the menu on to 3; the second sees the HD window
  // that this opened. The index is captured by value, as both steps run after the loop has ended.
  for (int i = 0; i < 2; ++i) {
    script.call([&, i] {
      windows.push_back(shownConfigWindow());
      angleShown.push_back(valueOf("Sldr", 1));
      mediaShown.push_back(valueOf("Medi", 1));
      previewSize = imageOf(gConfigWorkSpace.theFXClip).size();
      if (i == 0) pressKey("Medi", 1, Qt::Key_Down);  // HD
    });
  }
  script.call([] { pressButton("not!"); });
  run(script);
  EXPECT_TRUE(sameWindowAfterSameChoice);
  EXPECT_EQ(typeAfterSameChoice, 1);
  EXPECT_EQ(windows, (std::vector<QString>{"configPAL", "configHD"}));
  EXPECT_EQ(angleShown, (std::vector<SInt32>{15, 15}));
  EXPECT_EQ(mediaShown, (std::vector<SInt32>{2, 3}));
  EXPECT_EQ(previewSize, QSize(kWidth, kHeight));  // the preview keeps the frame it has
  EXPECT_TRUE(sameRecord(config, opening)) << "Cancel after format changes must restore all";
}

// Types 0 and 7 have no window of their own and fall back to NTSC. The type is compared after
// Cancel, so the check is that the session leaves the odd value in the record instead of replacing
// it with the fallback's.
TEST_F(DialogSession, FormatsOutsideTheTableOpenTheNtscWindow) {
  for (SInt16 type : {SInt16(0), SInt16(7)}) {
    SCOPED_TRACE(type);
    config.mediaType = type;
    QString shown;
    tbtest::Script script;
    script.call([&] {
      shown = shownConfigWindow();
      pressButton("not!");
    });
    run(script);
    EXPECT_EQ(shown, "configNTSC");
    EXPECT_EQ(config.mediaType, type);
  }
}

TEST_F(DialogSession, CancelRestoresTheOpeningConfigurationExactly) {
  config.startRel = relRect{0.1, 0.6, 0.2, 0.7};
  config.endRel = relRect{0.3, 0.4, 0.5, 0.6};
  // These components, and those of the next colour, have low bytes that do not survive the colour
  // box, which turns a picked 0x1212 into 0x1200. Only an exact copy of the record brings them
  // back.
  config.frameEndColor = RGBColor{1, 2, 3};
  config.colors[0] = RGBColor{0x1111, 0x2222, 0x3333};
  const pluginDataRec opening = config;
  // The steps mix edits, a reset and format changes, so Cancel has to go back past all of them to
  // the state before the first window, not just to the last reset or the last window opened.
  tbtest::Script script;
  script.call([] { pressKey("Sldr", 1, Qt::Key_PageUp, 3); })
      .call([] { pressKey("Sldr", 2, Qt::Key_PageDown); })
      .call([] { QTest::mouseClick(widget("Sync", 1), Qt::LeftButton); })
      .call([] { QTest::mouseClick(widget("Acti", 1), Qt::LeftButton); })
      .call([] { QTest::mouseClick(widget("Outs", 1), Qt::LeftButton); })
      .call([] { pressButton("Sall"); })
      .click("configNTSC", [] { return centreOf("Colr", 1); })
      .pickColor(RGBColor{0xFFFF, 0, 0xFFFF})
      .call([] { pressButton("Adva"); })
      .call([] { pressKey("Medi", 1, Qt::Key_Down); })
      .call([] { pressButton("Rset"); })
      .call([] { pressKey("Medi", 1, Qt::Key_Down); })
      .call([] { pressKey("Sldr", 1, Qt::Key_End); })
      .call([] { pressButton("not!"); });
  run(script);
  EXPECT_TRUE(sameRecord(config, opening));
}

TEST_F(DialogSession, EscapeCancelsAndReturnConfirmsFromAFocusedControl) {
  struct Case {
    Qt::Key key;
    SInt16 itemHit;
    SInt16 startAngle;  // afterwards: the edit kept or undone
  } cases[] = {{Qt::Key_Escape, 2, 0}, {Qt::Key_Return, 1, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Both cases start from 0, where one Page Up gives 15; the Return case leaves its edit in the
    // shared record.
    config.sliders[0] = 0;
    tbtest::Script script;
    // The closing key is sent to the slider itself, which must let it through to the dialog
    // instead of using it up.
    script.call([] { pressKey("Sldr", 1, Qt::Key_PageUp); }).call([&] {
      pressKey("Sldr", 1, c.key);
    });
    run(script);
    EXPECT_EQ(GetLastItemHit(), c.itemHit);
    EXPECT_EQ(config.sliders[0], c.startAngle);
  }
}

// The cached rendering a record owns may be replaced while the dialog runs; Cancel must not put
// back a reference that was released meanwhile.
TEST_F(DialogSession, CancelKeepsTheImageTheRecordOwnsNow) {
  GWorldPtr picture = newFrame(frameAt(3));
  config.theRendered = GWorld2CGImage(picture);  // released by the dialog's RenderLineArt
  DisposeGWorld(picture);
  tbtest::Script script;
  script.call([] { pressButton("not!"); });
  run(script);
  // The opening record held a non-null reference here, so copying that record back whole would
  // fail this check.
  EXPECT_EQ(config.theRendered, nullptr);
}

TEST_F(DialogSession, ColourPickedInTheBoxBecomesTheFillColour) {
  config.outside = true;
  SInt32 boxValue = 0;
  QImage preview;
  pluginDataRec seen{};
  tbtest::Script script;
  script.click("configNTSC", [] { return centreOf("Colr", 1); })
      .pickColor(RGBColor{0x1212, 0x3434, 0x5656})
      .call([&] {
        boxValue = valueOf("Colr", 1);
        preview = imageOf(gConfigWorkSpace.theFXClip);
        seen = config;
        pressButton("ok  ");
      });
  run(script);
  // The box holds one byte per component as 0xRRGGBB, the high bytes of the picked colour: 0x1212,
  // 0x3434 and 0x5656 give 0x123456. Going back to 16 bits, each byte becomes the high one and the
  // low one is zero, hence 0x1200.
  EXPECT_EQ(boxValue, 0x123456);
  EXPECT_EQ(config.colors[0].red, 0x1200);
  EXPECT_EQ(config.colors[0].green, 0x3400);
  EXPECT_EQ(config.colors[0].blue, 0x5600);
  // Frame 310, offset 0 and 100 frames are what run has to use when it is given the script alone.
  EXPECT_TRUE(preview == expectedPreview(frameAt(310), seen, 0, 100));
}

TEST_F(DialogSession, WholeFrameAndTheOptionsChangeThePreview) {
  config.startRel = relRect{0.25, 0.6, 0.1, 0.9};
  config.outside = true;
  config.clipActive = false;
  relRect after{};
  // These start as the opposite of what is expected, so the test cannot pass if the step that
  // fills them does not run.
  Boolean outside = true, active = false;
  QImage preview;
  pluginDataRec seen{};
  tbtest::Script script;
  script.call([] { pressButton("Sall"); })
      .call([] { QTest::mouseClick(widget("Outs", 1), Qt::LeftButton); })
      .call([] { QTest::mouseClick(widget("Acti", 1), Qt::LeftButton); })
      .call([&] {
        after = config.startRel;
        outside = config.outside;
        active = config.clipActive;
        preview = imageOf(gConfigWorkSpace.theFXClip);
        seen = config;
        pressButton("ok  ");
      });
  run(script);
  EXPECT_EQ(after.left, 0.0);
  EXPECT_EQ(after.right, 1.0);
  EXPECT_EQ(after.top, 0.0);
  EXPECT_EQ(after.bottom, 1.0);
  EXPECT_FALSE(outside);
  EXPECT_TRUE(active);
  EXPECT_TRUE(preview == expectedPreview(frameAt(310), seen, 0, 100));
}

// Unknown commands must come back as not handled, set the last item hit to -1, and neither close
// the dialog nor change the record.
TEST_F(DialogSession, CommandsNotInTheTableArePassedOn) {
  struct Sent {
    const char* command;
    OSStatus status;
    SInt16 itemHit;
  };
  // A command must match in all four characters, case included: "ok !" and "OK  " are not the "ok
  // " that closes the dialog. The zeros are placeholders that differ from both expected results.
  std::vector<Sent> sent = {{"Zzzz", 0, 0}, {"col1", 0, 0}, {"Col7", 0, 0},
                            {"Col0", 0, 0}, {"ok !", 0, 0}, {"OK  ", 0, 0}};
  bool stillOpen = false;
  pluginDataRec during{};
  const pluginDataRec opening = config;
  tbtest::Script script;
  script.call([&] {
    // Taken by reference, so the results land in the list that is checked after the session. The
    // item hit is read straight after each command, before the next one can overwrite it.
    for (Sent& s : sent) {
      s.status = sendCommand(code(s.command));
      s.itemHit = GetLastItemHit();
    }
    stillOpen = dialogWindow() != nullptr;
    during = config;
    pressButton("ok  ");
  });
  run(script);
  for (const Sent& s : sent) {
    EXPECT_EQ(s.status, eventNotHandledErr) << s.command;
    EXPECT_EQ(s.itemHit, -1) << s.command;
  }
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(sameRecord(during, opening));
  EXPECT_EQ(GetLastItemHit(), 1);
}

TEST_F(DialogSession, AboutOpensAFreshWindowEachTimeOverTheUnchangedDialog) {
  // These become null when their widgets are destroyed, which is how the test tells that the first
  // About window is really gone and not merely hidden.
  QPointer<QWidget> dialog, firstAbout, secondAbout;
  bool firstShown = false, secondShown = false, firstGone = false, dialogKept = false;
  tbtest::Script script;
  script.call([&] {
    dialog = tbtest::shownWindow("configNTSC");
    pressButton("Info");
  });
  // About is closed once by Escape and once by its own OK button. Neither may reach the
  // configuration window below, which must still be the same widget at the end.
  script
      .call([&] {
        firstAbout = tbtest::shownWindow("about");
        firstShown = !firstAbout.isNull();
      })
      .call([] { QTest::keyClick(tbtest::shownWindow("about"), Qt::Key_Escape); })
      .call([] { pressButton("Info"); })
      .call([&] {
        secondAbout = tbtest::shownWindow("about");
        secondShown = !secondAbout.isNull();
        firstGone = firstAbout.isNull();
      })
      .call([] { QTest::mouseClick(tbtest::commandButton("about", "ok  "), Qt::LeftButton); })
      .call([&] {
        dialogKept = !dialog.isNull() && dialog == tbtest::shownWindow("configNTSC") &&
                     !tbtest::shownWindow("about");
        pressButton("not!");
      });
  // Still the untouched configuration, although the script is already built: its steps do not run
  // until run is called.
  const pluginDataRec opening = config;
  run(script);
  EXPECT_TRUE(firstShown);
  EXPECT_TRUE(secondShown);
  EXPECT_TRUE(firstGone);
  EXPECT_TRUE(dialogKept);
  EXPECT_TRUE(sameRecord(config, opening));
}

TEST_F(DialogSession, LeavesTheCallersDrawingTargetAsItWas) {
  CGrafPtr before = nil;
  GDHandle beforeDevice = nil;
  GetGWorld(&before, &beforeDevice);
  GWorldPtr mine = newFrame(frameAt(1));
  // Makes an offscreen image of the test's own the current target, so a session that restored some
  // default target instead would be noticed.
  SetGWorld(mine, nil);
  tbtest::Script script;
  script.call([] { pressButton("Info"); })
      .call([] { QTest::keyClick(tbtest::shownWindow("about"), Qt::Key_Escape); })
      .call([] { pressButton("ok  "); });
  run(script);
  CGrafPtr after = nil;
  GDHandle device = nil;
  GetGWorld(&after, &device);
  EXPECT_EQ(after, mine);
  // The earlier target is put back before the image is disposed of, so the current port never
  // refers to a released one.
  SetGWorld(before, beforeDevice);
  DisposeGWorld(mine);
}

// OK saves to the preferences file; after Reset that is the defaults, while the open window
// keeps its format.
class SavingSession : public DialogSession {
 protected:
  // The variable points to the temporary folder before the base fixture and PreparePrefsFile run,
  // so the preferences are not looked for in the account's own folder.
  void SetUp() override {
    ASSERT_TRUE(m_prefs.isValid());
    m_old = qgetenv("XDG_CONFIG_HOME");
    // qgetenv gives an empty array for an unset variable as well as for an empty one; this flag
    // lets TearDown tell which to restore.
    m_hadOld = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_prefs.path()));
    DialogSession::SetUp();
    PreparePrefsFile();
  }
  void TearDown() override {
    // The base fixture is taken down first, while the variable still names the temporary folder.
    DialogSession::TearDown();
    if (m_hadOld)
      qputenv("XDG_CONFIG_HOME", m_old);
    else
      qunsetenv("XDG_CONFIG_HOME");
  }
  Prefs prefs() const override { return Prefs::AsGiven; }

  // Deletes its folder when the fixture is destroyed, together with the preferences stored there.
  QTemporaryDir m_prefs;
  QByteArray m_old;
  bool m_hadOld = false;
};

TEST_F(SavingSession, OkAfterResetSavesTheDefaults) {
  config.mediaType = 2;
  config.sync = true;
  config.outside = false;
  config.clipActive = true;
  config.startRel = relRect{0.1, 0.2, 0.3, 0.4};
  config.colors[0] = RGBColor{0x4400, 0x5500, 0x6600};
  config.frameEndColor = RGBColor{7, 8, 9};
  // Stores settings that are not the defaults first, so the defaults read back at the end must
  // come from the dialog's OK.
  ASSERT_TRUE(SaveConfig(&config));
  QString windowAfterReset;
  SInt32 mediaShown = 0;
  SInt16 typeAfterReset = 0;
  tbtest::Script script;
  script.call([] { pressButton("Rset"); }).call([&] {
    windowAfterReset = shownConfigWindow();
    mediaShown = valueOf("Medi", 1);
    typeAfterReset = config.mediaType;
    pressButton("ok  ");
  });
  run(script);
  // Reset sets the type in the record to 1, yet the PAL window stays open and its menu goes on
  // showing 2.
  EXPECT_EQ(windowAfterReset, "configPAL");
  EXPECT_EQ(mediaShown, 2);
  EXPECT_EQ(typeAfterReset, 1);

  pluginDataRec defaults{};
  ResetConfig(&defaults, true);
  // Reset is expected to leave this colour alone, so the caller's 7, 8, 9 belong in the expected
  // record beside the defaults.
  defaults.frameEndColor = RGBColor{7, 8, 9};
  pluginDataRec stored{};
  ASSERT_TRUE(ReadConfig(&stored));
  EXPECT_TRUE(sameRecord(stored, defaults));
  EXPECT_TRUE(sameRecord(config, defaults));
}

TEST_F(SavingSession, CancelSavesNothing) {
  // Gives ReadConfig a file to find; had Cancel saved the Page Up edit, the record read back would
  // differ from the opening one.
  ASSERT_TRUE(SaveConfig(&config));
  const pluginDataRec opening = config;
  tbtest::Script script;
  script.call([] { pressKey("Sldr", 1, Qt::Key_PageUp); }).call([] { pressButton("not!"); });
  run(script);
  pluginDataRec stored{};
  ASSERT_TRUE(ReadConfig(&stored));
  EXPECT_TRUE(sameRecord(stored, opening));
}

}  // namespace

namespace {

// The windows name their custom controls by class: without the classes registered (outside
// ConfigurePlugIn) a window cannot be made.
TEST(DialogWindows, NeedTheControlClassesRegistered) {
  tbtest::application();
  // Without the bundle the windows would fail to load for another reason and the checks below
  // would prove nothing.
  ASSERT_NE(tbtest::pluginBundle(), nullptr);
  for (const char* window : {"configNTSC", "configPAL", "configHD"}) {
    // Starts as success, so the expected error has to be set by the load itself.
    OSStatus status = noErr;
    WindowRef w = tbtest::loadWindow("veltrion", window, &status, tbtest::pluginBundle());
    EXPECT_EQ(w, nullptr) << window;
    EXPECT_EQ(status, errUnknownControl) << window;
    // Reached with a window only when the check above has failed; EXPECT does not stop the loop,
    // so the window is released before the next format.
    if (w) DisposeWindow(w);
  }
}

}  // namespace
