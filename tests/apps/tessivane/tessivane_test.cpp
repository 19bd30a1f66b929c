// The tessivane command end to end: the built-in clip and a generated H.264 clip with sound go
// through the real bundle, and what comes out is checked with ffprobe and against the renderer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QFileInfo>
#include <QThread>

#include <cmath>
#include <csignal>
#include <functional>
#include <memory>

#include "Clip.h"
#include "HostChecks.h"
#include "core/DataHandling.h"
#include "quickdraw/GrafPortPrivate.h"
#include "render/callpixelfx.h"
#include "resources/MacMemory.h"
#include "support/RunProgram.h"

namespace {

using namespace tessivane::test;

// A Preferences folder below a file: nothing can be read there and nothing can be made.
constexpr const char* kNoPrefs = "/dev/null/prefs";

Outcome runTessivane(const QStringList& args) {
  return run(QStringLiteral(TESSIVANE_COMMAND), args);
}

// tessivane on a disk that holds only `bytes` more in any one file: a write past that fails
// as on a full disk (with "file too large").
Outcome runOnAFullDisk(const QStringList& args, rlim_t bytes) {
  return run(QStringLiteral(TESSIVANE_COMMAND), args, {}, [bytes] {
    // The default action of SIGXFSZ ends the process, and then the command would never see its
    // write fail. Ignored signals and resource limits both survive an exec, so what is set here
    // holds in the program that is started.
    std::signal(SIGXFSZ, SIG_IGN);
    // The soft and the hard limit are the same, so the command cannot raise its own limit again
    // without privileges. The limit counts the bytes of each file by itself, not their sum.
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
}

// The clip in s_media is made once and shared, while m_out belongs to the fixture object, which
// GoogleTest builds anew for each test, so a test starts with an empty output folder. Inputs that
// tests make go mostly into the media folder, where leftInOutput does not see them. They stay
// there for the tests that follow, so their names must not clash.
class Tessivane : public ::testing::Test {
 protected:
  // One generated clip for the whole suite: 30 frames of 160 x 120 at 25 a second, H.264,
  // with a 330 Hz tone at 44.1 kHz.
  static void SetUpTestSuite() {
    // media() and clip() dereference s_media, so the folder has to exist before the argument list
    // below is built.
    s_media = std::make_unique<QTemporaryDir>();
    const Outcome r = run(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1.2",
                   "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=1.2", "-c:v",
                   "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip()});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
  }
  // Destroying the QTemporaryDir deletes the folder with everything the tests added to it.
  static void TearDownTestSuite() { s_media.reset(); }
  static QString media(const QString& name) { return s_media->path() + u'/' + name; }
  static QString clip() { return media("clip.mp4"); }

  QString out(const QString& name) const { return m_out.path() + u'/' + name; }
  // Hidden entries and folders count too, so a temporary file with a leading dot shows up as
  // something left behind.
  QStringList leftInOutput() const {
    return QDir(m_out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  static std::unique_ptr<QTemporaryDir> s_media;
  QTemporaryDir m_out;
};

std::unique_ptr<QTemporaryDir> Tessivane::s_media;

TEST_F(Tessivane, TheBuiltInClipBecomesFiveSecondsOfH264WithSound) {
  // With no input named, the command renders its built-in clip.
  const Outcome r = runTessivane({"render", "-o", out("demo.mp4")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.isEmpty()) << "progress or chatter without a terminal: " << r.err.toStdString();
  EXPECT_EQ(leftInOutput(), QStringList{"demo.mp4"});
  const Probe p = probe(out("demo.mp4"));
  EXPECT_EQ(p.video.value("codec_name"), "h264");
  EXPECT_EQ(p.video.value("width").toInt(), 720);
  EXPECT_EQ(p.video.value("height").toInt(), 480);
  EXPECT_EQ(p.video.value("r_frame_rate"), "30/1");
  EXPECT_EQ(p.frames, 150);
  EXPECT_EQ(p.audio.value("codec_name"), "aac");
  EXPECT_EQ(p.audio.value("sample_rate"), "48000");
  EXPECT_EQ(p.audio.value("channels").toInt(), 2);
  // 150 frames at 30 a second are 5.0 s. An AAC frame holds 1024 samples, about 0.021 s at 48 kHz,
  // so the tolerance allows about two frames of padding.
  EXPECT_NEAR(seconds(p.audio), 5.0, 0.05);
}

// The first render checks that an input's own size, rate and sound reach the output. The second
// takes frames 5 to 14 and checks that picture and sound are both cut to that length. The file's
// extension picks the codecs: .mov gives H.264 and AAC, .mkv gives FFV1 and FLAC.
TEST_F(Tessivane, AFileKeepsItsSizeRateAndSoundAndARangeIsItsOwnClip) {
  const Outcome whole = runTessivane({"render", clip(), "-o", out("whole.mov")});
  ASSERT_EQ(whole.code, 0) << whole.err.toStdString();
  const Probe p = probe(out("whole.mov"));
  EXPECT_EQ(p.video.value("codec_name"), "h264");
  EXPECT_EQ(p.video.value("width").toInt(), 160);
  EXPECT_EQ(p.video.value("height").toInt(), 120);
  EXPECT_EQ(p.video.value("r_frame_rate"), "25/1");
  EXPECT_EQ(p.frames, 30);
  EXPECT_EQ(p.audio.value("codec_name"), "aac");
  EXPECT_EQ(p.audio.value("sample_rate"), "44100");
  // The sound has been through a lossy encoder twice by now, so its level is compared within a
  // margin and not sample by sample.
  EXPECT_NEAR(meanVolume(out("whole.mov")), meanVolume(clip()), 1.5);

  const Outcome part =
      runTessivane({"render", clip(), "-o", out("part.mkv"), "--start", "5", "--frames", "10",
                    "--fade-in", "3", "--sliders", "0.1,0.2,0.3"});
  ASSERT_EQ(part.code, 0) << part.err.toStdString();
  const Probe q = probe(out("part.mkv"));
  EXPECT_EQ(q.video.value("codec_name"), "ffv1");
  EXPECT_EQ(q.frames, 10);
  EXPECT_EQ(q.audio.value("codec_name"), "flac");
  // 10 frames at 25 a second are 0.4 s. The margin of 0.03 s is less than one frame's 0.04 s, so
  // sound that is a frame too long or too short fails, as does the whole clip's 1.2 s.
  EXPECT_NEAR(seconds(q.audio), 0.4, 0.03);
}

TEST_F(Tessivane, AProxyRenderHasNoSoundMixedIn) {
  const Outcome r = runTessivane({"render", clip(), "-o", out("proxy.mkv"), "--proxy"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(probe(out("proxy.mkv")).frames, 30);
  EXPECT_LT(meanVolume(out("proxy.mkv")), -80.0);
  // The control for the line above: the input itself can be heard, so the silence comes from
  // --proxy and not from a silent clip.
  EXPECT_GT(meanVolume(clip()), -40.0);
}

TEST_F(Tessivane, RenderedPixelsAreTheRenderersOwn) {
  // The range is a clip of three frames, so the angle runs over those three.
  const Outcome r =
      runTessivane({"render", "-o", out("lossless.mkv"), "--start", "40", "--frames", "3"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Matroska output is FFV1, which is lossless, so the decoded pictures can be held to a
  // difference of 0. An H.264 output could not.
  const std::vector<QImage> frames = decodeFrames(out("lossless.mkv"), 720, 480);
  ASSERT_EQ(frames.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    // The source picture is taken by its place in the built-in clip, 40 to 42, but the effect's
    // position by its place in the range, 0 to 2 of 3. Passing 40 + k of 150 as the position would
    // describe a different angle.
    const QImage expect = reference(tessivane::host::builtinFrame(40 + k, QSize(720, 480)), k, 3);
    EXPECT_EQ(maxDifference(frames[std::size_t(k)], expect), 0) << "frame " << k;
  }
  // The first and the last frame must differ, or a render that repeated one picture could pass
  // wherever the references happened to be alike.
  EXPECT_GT(maxDifference(frames[0], frames[2]), 0);
}

TEST_F(Tessivane, TheThumbnailIsThePlaceholderFrame) {
  const Outcome r = runTessivane({"thumbnail", "-o", out("thumb.png"), "--offset", "7"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(leftInOutput(), QStringList{"thumb.png"});
  const QImage thumb = QImage(out("thumb.png")).convertToFormat(QImage::Format_RGB32);
  // A thumbnail's offset is a position in the whole clip, so the reference is frame 7 of 150. This
  // differs from a render's range, which is counted as a clip of its own.
  const QImage expect = reference(tessivane::host::builtinFrame(7, QSize(720, 480)), 7, 150);
  EXPECT_EQ(maxDifference(thumb, expect), 0);
}

TEST_F(Tessivane, APngPatternWritesOnePicturePerFrame) {
  // The pattern numbers pictures from 1, not from the frame's index: frames 0, 1 and 2 become
  // frame1, frame2 and frame3.
  const Outcome r = runTessivane({"render", clip(), "-o", out("frame%d.png"), "--frames", "3"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  QStringList files = leftInOutput();
  files.sort();
  EXPECT_EQ(files, (QStringList{"frame1.png", "frame2.png", "frame3.png"}));
  EXPECT_EQ(QImage(out("frame2.png")).size(), QSize(160, 120));
}

TEST_F(Tessivane, InfoDescribesTheEffect) {
  const Outcome r = runTessivane({"info"});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  const QString text = QString::fromUtf8(r.out);
  EXPECT_TRUE(text.contains("type: 105 (filter)")) << text.toStdString();
  EXPECT_TRUE(text.contains("flags: 0x00001380")) << text.toStdString();
  EXPECT_TRUE(text.contains("memory: 50000 bytes"));
  EXPECT_TRUE(text.contains("slider 1: \"Slider 1 (no effect)\""));
  EXPECT_TRUE(text.contains(QString::fromUtf8("button: \"Settings\u2026\""))) << text.toStdString();
  EXPECT_TRUE(text.contains("group: \"Tessivane\""));
}

// Bad input: one line on standard error, a failing status, nothing written, never a crash.
TEST_F(Tessivane, BadInputIsOneClearLineAndNoOutput) {
  // Damaged and empty videos made from the generated clip.
  QFile whole(clip());
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  const QByteArray bytes = whole.readAll();
  QFile cut(media("truncated.mp4"));
  ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
  // ffmpeg writes an MP4's index after the media data unless told otherwise. The first half
  // therefore still begins like an MP4 but has lost the index needed to read it.
  cut.write(bytes.left(bytes.size() / 2));
  // QFile buffers its writes, so each file is closed before the command, a separate process, reads
  // it.
  cut.close();
  QFile noFrames(media("empty.y4m"));
  ASSERT_TRUE(noFrames.open(QIODevice::WriteOnly));
  // A complete YUV4MPEG2 stream header with no FRAME after it: a valid video of known size and
  // rate that holds no pictures.
  noFrames.write("YUV4MPEG2 W160 H120 F25:1 Ip A1:1 C420jpeg\n");
  noFrames.close();
  QFile text(media("notes.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("these are notes, not a video\n");
  text.close();
  // A bundle whose code has no entry point.
  const QString noMain = media("nomain.bundle");
  // The bundle is complete up to its code: the property list names the executable "probe" and the
  // module lies under Contents/Linux as probe.so. Loading therefore gets as far as looking for the
  // entry point, and the message is about that and not about the bundle's layout.
  QDir().mkpath(noMain + "/Contents/Linux");
  QFile plist(noMain + "/Contents/Info.plist");
  ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
  plist.write(
      "<plist><dict><key>CFBundleIdentifier</key><string>x.nomain</string>"
      "<key>CFBundleExecutable</key><string>probe</string></dict></plist>");
  plist.close();
  ASSERT_TRUE(QFile::copy(NO_MAIN_MODULE, noMain + "/Contents/Linux/probe.so"));

  struct Case {
    const char* name;
    QStringList args;
    const char* says;  // a piece of the message
    int status = 1;    // 2: a usage error, wrong whatever the input
  };
  // The clip's frames are 0 to 29, so the ranges sit just past the edge: start 30 is the first bad
  // start, 31 frames is one too many, and 25 + 6 = 31 overruns by one. Asking for 0 frames is
  // wrong for every clip and so has status 2, while the other limits depend on the input. The
  // option --bundle is given once before the command and once after it, as both places are
  // accepted.
  const Case cases[] = {
      {"missing input", {"render", media("nothing.mp4"), "-o", out("o.mp4")}, "no such file"},
      {"not a video", {"render", media("notes.txt"), "-o", out("o.mp4")}, "not a video"},
      {"truncated mp4", {"render", media("truncated.mp4"), "-o", out("o.mp4")}, "damaged"},
      {"no frames", {"render", media("empty.y4m"), "-o", out("o.mp4")}, "no frames"},
      {"missing folder", {"render", clip(), "-o", out("none/o.mp4")}, "does not exist"},
      {"unwritable folder", {"render", clip(), "-o", "/proc/tessivane-o.mp4"}, "/proc"},
      {"unsupported type", {"render", clip(), "-o", out("o.avi")}, "unsupported output type"},
      {"png without pattern", {"render", clip(), "-o", out("o.png")}, "%d"},
      {"start past the end", {"render", clip(), "-o", out("o.mp4"), "--start", "30"}, "--start"},
      {"negative start", {"render", clip(), "-o", out("o.mp4"), "--start", "-1"}, "--start"},
      {"too many frames", {"render", clip(), "-o", out("o.mp4"), "--frames", "31"}, "--frames"},
      {"range past the end",
       {"render", clip(), "-o", out("o.mp4"), "--start", "25", "--frames", "6"},
       "--frames"},
      {"no frames asked", {"render", clip(), "-o", out("o.mp4"), "--frames", "0"}, "--frames", 2},
      {"not a bundle",
       {"--bundle", media(""), "render", "-o", out("o.mp4")},
       "not a plug-in bundle"},
      {"bundle without main", {"render", "-o", out("o.mp4"), "--bundle", noMain}, "main"},
      {"thumbnail offset", {"thumbnail", clip(), "-o", out("t.png"), "--offset", "30"}, "--offset"},
      {"thumbnail type", {"thumbnail", clip(), "-o", out("t.jpg")}, "unsupported output type"},
      {"thumbnail input", {"thumbnail", media("notes.txt"), "-o", out("t.png")}, "not a video"},
  };
  for (const Case& c : cases) {
    const Outcome r = runTessivane(c.args);
    EXPECT_EQ(r.code, c.status) << c.name;
    const QString err = QString::fromUtf8(r.err);
    // One newline means exactly one finished line, so a second message, for instance from a
    // library, fails the case.
    EXPECT_EQ(err.count(u'\n'), 1) << c.name << ": " << err.toStdString();
    EXPECT_TRUE(err.startsWith("tessivane: ")) << c.name << ": " << err.toStdString();
    EXPECT_TRUE(err.contains(QString::fromUtf8(c.says))) << c.name << ": " << err.toStdString();
    // The cases share one output folder. A file left by one case makes the later ones fail as
    // well, so the first name reported is the one to look at.
    EXPECT_TRUE(leftInOutput().isEmpty())
        << c.name << " left " << leftInOutput().join(' ').toStdString();
  }
}

// Usage errors: the problem named in one line, status 2, nothing written, no library's own line.
TEST_F(Tessivane, UsageErrorsNameTheProblem) {
  const QString o = out("o.mp4");
  struct Case {
    QStringList args;
    const char* says;
  };
  // None of these names an input, so the status must be 2 from the command line alone. The number
  // limits are tried close to the edge, such as 52 where 51 is the highest. A NaN needs its own
  // case because it compares false with both 0 and 1, so a plain "below 0 or above 1" test lets it
  // through.
  const Case cases[] = {
      {{"bogus"}, "unknown command 'bogus'"},
      {{}, "a command is needed"},
      {{"--bogus", "render", "-o", o}, "--bogus"},
      {{"render"}, "--output"},
      {{"render", "-o", o, "--frames", "-5"}, "--frames: must be 1 or more, not -5"},
      {{"render", "-o", o, "--sliders", "nan,0,0"}, "--sliders: must be from 0 to 1, not nan"},
      {{"render", "-o", o, "--sliders", "0,inf,0"}, "--sliders"},
      {{"render", "-o", o, "--crf", "52"}, "--crf: must be from 0 to 51, not 52"},
      {{"render", "-o", o, "--fade-in", "-2"}, "--fade-in: must be 0 or more"},
      {{"render", "-o", o, "--preset", "slow2"}, "--preset: must be an x264 preset"},
      {{"render", "-o", o, "--fade-out", "x"}, "--fade-out: must be a number, not 'x'"},
      {{"thumbnail", "-o", out("t.png"), "--offset", "x"}, "--offset"},
  };
  for (const Case& c : cases) {
    const std::string name = c.args.join(' ').toStdString();
    const Outcome r = runTessivane(c.args);
    expectOneLine(r, 2, QString::fromUtf8(c.says), name);
    EXPECT_TRUE(leftInOutput().isEmpty()) << name;
  }
}

// The manual page covers the command line as the program parses it.
TEST_F(Tessivane, TheManualPageListsEveryCommandAndOption) {
  const QString page = QString::fromUtf8(
      bytesOf(qEnvironmentVariable("TESSIVANE_SOURCE_DIR") + "/apps/tessivane/tessivane.1"));
  // With the variable unset the path would start at /apps. Stopping here gives one failure in
  // place of one for each option.
  ASSERT_FALSE(page.isEmpty());
  // Only the text between the COMMANDS heading and the next heading is searched for command names,
  // so a mention elsewhere on the page does not count. Options are looked up in the whole page.
  const QString commands = page.section(".SH COMMANDS", 1).section(".SH ", 0, 0);
  const QRegularExpression option("(?:^|[ ,])(--?[a-z][a-z-]*)");
  // The empty name stands for the program's own --help, which lists the options that belong to no
  // command.
  for (const QString command : {"", "info", "render", "thumbnail", "configure"}) {
    if (!command.isEmpty()) {
      EXPECT_TRUE(commands.contains(".B " + command)) << command.toStdString();
    }
    QStringList args;
    if (!command.isEmpty()) args << command;
    const Outcome help = runTessivane(args << "--help");
    ASSERT_EQ(help.code, 0) << command.toStdString();
    for (const QString& line : QString::fromUtf8(help.out).split(u'\n')) {
      if (!line.startsWith("  -")) continue;  // an option's line
      // The line starts with two spaces, so fields 0 and 1 are empty and field 2 is the first
      // word. For "  -o,--output FILE" that is "-o,--output", which gives the two names -o and
      // --output. The description is left out, so an option mentioned there is not taken for an
      // entry.
      for (auto m = option.globalMatch(line.section(u' ', 2, 2)); m.hasNext();) {
        QString name = m.next().captured(1);
        // The page's source writes a hyphen as \-, so --fade-in is looked up as \-\-fade\-in. The
        // replacement changes name itself, and the failure message shows that form.
        EXPECT_TRUE(page.contains(name.replace("-", "\\-")))
            << command.toStdString() << ": " << name.toStdString();
      }
    }
  }
}

// An output that is the input by any name is refused before anything is written.
TEST_F(Tessivane, AnOutputThatIsTheInputIsRefused) {
  const QString in = out("in.mp4");
  // A copy, because a refusal that failed would overwrite the input, and the other tests share the
  // original clip.
  ASSERT_TRUE(QFile::copy(clip(), in));
  // QFile::link makes a symbolic link, which resolves to the input's path. The hard link made next
  // has a path of its own and shares only the file itself, so comparing resolved paths does not
  // find it.
  ASSERT_TRUE(QFile::link(in, out("link.mp4")));
  ASSERT_EQ(
      ::link(QFile::encodeName(in).constData(), QFile::encodeName(out("hard.mp4")).constData()), 0);
  ASSERT_TRUE(QDir(m_out.path()).mkdir("sub"));
  // A link to the folder that holds it, so here/in.mp4 and in.mp4 are one file reached through
  // different folders.
  ASSERT_TRUE(QFile::link(m_out.path(), out("here")));
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(out("pic1.png")));
  const QByteArray video = bytesOf(in);
  const QByteArray png = bytesOf(out("pic1.png"));
  const QStringList before = leftInOutput();

  // The input is named directly, through a folder, through "..", and through both kinds of link,
  // with the link on either side. In the pattern case no name is equal as text: pic%d.png meets
  // pic1.png only once the first picture's number is filled in.
  const QStringList cases[] = {
      {"render", in, "-o", in},
      {"render", in, "-o", out("sub/../in.mp4")},
      {"render", in, "-o", out("here/in.mp4")},
      {"render", in, "-o", out("hard.mp4")},
      {"render", in, "-o", out("link.mp4")},
      {"render", out("link.mp4"), "-o", in},
      {"render", out("pic1.png"), "-o", out("pic%d.png")},
      {"thumbnail", out("pic1.png"), "-o", out("pic1.png")},
      {"thumbnail", out("here/pic1.png"), "-o", out("pic1.png")},
  };
  for (const QStringList& args : cases) {
    const std::string name = args.join(' ').toStdString();
    expectOneLine(runTessivane(args), 1, "the input", name);
    EXPECT_EQ(bytesOf(in), video) << name;
    EXPECT_EQ(bytesOf(out("pic1.png")), png) << name;
    // The listing taken beforehand already holds the links and folders made above, so only
    // something added or removed by the command makes a difference.
    EXPECT_EQ(leftInOutput(), before) << name;
  }
}

// A thumbnail that does not fit on the disk leaves the old picture as it was.
TEST_F(Tessivane, AThumbnailThatCannotBeWrittenKeepsTheOldPicture) {
  const Outcome made = runTessivane({"thumbnail", "-o", out("new.png")});
  ASSERT_EQ(made.code, 0) << made.err.toStdString();
  // The second run draws the same picture, so this size tells how much room falls just short. The
  // trial file is then removed, so that thumb.png is the only entry expected at the end.
  const qint64 size = QFileInfo(out("new.png")).size();
  ASSERT_TRUE(QFile::remove(out("new.png")));
  writeBytes(out("thumb.png"), "the old thumbnail");
  // Room for all but the end of the picture: the last write fails, the ones before do not.
  const Outcome r = runOnAFullDisk({"thumbnail", "-o", out("thumb.png")}, rlim_t(size - 100));
  expectOneLine(r, 1, "thumb.png: cannot be written", "thumbnail");
  // The old bytes can survive only if the new picture is written under another name and moved into
  // place after its last write succeeded.
  EXPECT_EQ(bytesOf(out("thumb.png")), "the old thumbnail");
  EXPECT_EQ(leftInOutput(), QStringList{"thumb.png"});
}

// A render that cannot be written, at its start or part-way, leaves the old output and no
// temporary file, and ends the plug-in's clip (the sanitizer build sees a clip block leak).
TEST_F(Tessivane, ARenderThatCannotBeWrittenLeavesNothing) {
  struct Case {
    const char* output;
    rlim_t room;
    const char* says;
  };
  // With room for 0 bytes the first write fails, while the file is being started. With 40000 bytes
  // the render gets under way and fails later, so the clean-up is tried from both states.
  const Case cases[] = {
      {"o.mp4", 0, "cannot start the file"},
      {"o.mov", 0, "cannot start the file"},
      {"o.mp4", 40000, "o.mp4: cannot"},
      {"o.mkv", 40000, "o.mkv: cannot write the file"},
  };
  for (const Case& c : cases) {
    // Written by the test process, which the limit on the command does not bind, so this works
    // even for the cases with no room.
    writeBytes(out(c.output), "an earlier render");
    const Outcome r = runOnAFullDisk({"render", clip(), "-o", out(c.output)}, c.room);
    expectOneLine(r, 1, QString::fromUtf8(c.says), c.output);
    EXPECT_EQ(bytesOf(out(c.output)), "an earlier render") << c.output;
    EXPECT_EQ(leftInOutput(), QStringList{c.output}) << c.output;
    // Both .mp4 cases use the same name, and the listing is expected to hold one file, so each
    // case has to clear its own.
    QFile::remove(out(c.output));
  }
}

// A picture sequence whose names are partly taken by a folder keeps the earlier pictures.
TEST_F(Tessivane, ASequenceThatCannotBePutInPlaceKeepsTheEarlierOne) {
  const Outcome first = runTessivane({"render", clip(), "-o", out("f%d.png"), "--frames", "2"});
  ASSERT_EQ(first.code, 0) << first.err.toStdString();
  const QByteArray one = bytesOf(out("f1.png"));
  const QByteArray two = bytesOf(out("f2.png"));
  // The second render needs f1, f2 and f3. The first two could be replaced and only the third
  // cannot, so a command that moved its pictures one by one without checking would already have
  // lost the earlier ones.
  ASSERT_TRUE(QDir(m_out.path()).mkdir("f3.png"));
  const Outcome r =
      runTessivane({"render", clip(), "-o", out("f%d.png"), "--start", "5", "--frames", "3"});
  expectOneLine(r, 1, "f3.png: is a folder", "sequence");
  // The second render starts at frame 5, so its f1.png would show another moment of the clip and a
  // replacement would show in the bytes.
  EXPECT_EQ(bytesOf(out("f1.png")), one);
  EXPECT_EQ(bytesOf(out("f2.png")), two);
  QStringList files = leftInOutput();
  files.sort();
  EXPECT_EQ(files, (QStringList{"f1.png", "f2.png", "f3.png"}));
}

// A render ended by a signal from the user or the system stops cleanly and leaves nothing.
TEST_F(Tessivane, ARenderEndedByASignalLeavesNothing) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // Driven through QProcess directly, because the process id is needed while the render is still
    // running.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This run does not go through the run helper, so the preferences folder is set here.
    // Otherwise settings saved by whoever runs the tests could be read.
    env.insert("XDG_CONFIG_HOME", kNoPrefs);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TESSIVANE_COMMAND), {"render", "-o", out("long.mkv")});
    ASSERT_TRUE(p.waitForStarted());
    // Signalled once the render writes its temporary file.
    for (int i = 0; i < 6000 && leftInOutput().isEmpty(); ++i) QThread::msleep(10);
    // The wait above gives up after 6000 x 10 ms, one minute. If nothing has been written by then
    // the test stops here and does not signal a render that may not have begun.
    ASSERT_EQ(leftInOutput().size(), 1);
    ASSERT_EQ(::kill(pid_t(p.processId()), signal), 0);
    ASSERT_TRUE(p.waitForFinished(120000));
    // QProcess reports a process killed by a signal as CrashExit. NormalExit shows that the
    // command handled the signal and returned from its own clean-up with status 1.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << strsignal(signal);
    EXPECT_EQ(p.exitCode(), 1) << strsignal(signal);
    EXPECT_TRUE(p.readAllStandardError().contains("interrupted")) << strsignal(signal);
    EXPECT_TRUE(leftInOutput().isEmpty())
        << strsignal(signal) << " left " << leftInOutput().join(' ').toStdString();
  }
}

// H.264 needs even sizes: an odd-sized input loses its last column and row, and says so once.
TEST_F(Tessivane, AnOddSizeIsMadeEvenForH264AndSaidOnce) {
  const QString odd = media("odd.mkv");
  // 4:4:4 video has a colour sample for each pixel, so FFV1 stores 47 x 33 without rounding, and
  // the odd size reaches the command unchanged.
  const Outcome made = run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=47x33:rate=25:duration=0.2", "-pix_fmt",
                                      "yuv444p", "-c:v", "ffv1", odd});
  ASSERT_EQ(made.code, 0) << made.err.toStdString();
  const Outcome r = runTessivane({"render", odd, "-o", out("odd.mp4")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  // Status 0 with one line on standard error: this is a notice and not a failure. 47 x 33 is cut
  // to 46 x 32, and the picture is not scaled.
  expectOneLine(r, 0, "the output is 46 x 32, without the input's last column and row", "mp4");
  const Probe p = probe(out("odd.mp4"));
  EXPECT_EQ(p.video.value("width").toInt(), 46);
  EXPECT_EQ(p.video.value("height").toInt(), 32);

  const Outcome quiet = runTessivane({"-q", "render", odd, "-o", out("quiet.mov")});
  ASSERT_EQ(quiet.code, 0) << quiet.err.toStdString();
  EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.toStdString();
  // FFV1 keeps the odd size, so nothing is lost and there is nothing to say, even without -q.
  const Outcome lossless = runTessivane({"render", odd, "-o", out("odd.mkv")});
  ASSERT_EQ(lossless.code, 0) << lossless.err.toStdString();
  EXPECT_TRUE(lossless.err.isEmpty()) << lossless.err.toStdString();
  EXPECT_EQ(probe(out("odd.mkv")).video.value("width").toInt(), 47);
}

// FFV1 takes only some slice counts, fewer at 8K than at smaller sizes: a lossless 8K render
// on six cores starts, and holds every frame.
TEST_F(Tessivane, An8KLosslessRenderStartsOnSixCores) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  // The cores are counted from the set this process may use, not from the machine, since a
  // container or a job scheduler may allow fewer.
  if (CPU_COUNT(&mine) < 6) GTEST_SKIP() << "fewer than six cores here";
  cpu_set_t six;
  CPU_ZERO(&six);
  // Takes the first six cores of the allowed set. With cores 4 to 11 allowed that is 4 to 9, where
  // a fixed 0 to 5 would name cores this process may not have been given.
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 6; ++cpu)
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &six);
      ++kept;
    }
  const QString big = media("8k.mp4");
  // 0.08 s at 25 frames a second is 2 frames, which is the count expected at the end and keeps a
  // render of this size short.
  const Outcome made =
      run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=7680x4320:rate=25:duration=0.08", "-c:v", "libx264", "-preset",
                     "ultrafast", "-pix_fmt", "yuv420p", big});
  ASSERT_EQ(made.code, 0) << made.err.toStdString();
  // The affinity is set for the command alone, so the tests that follow keep all their cores.
  // FFmpeg takes its automatic thread count from the affinity, so the command sees six cores even
  // on a larger machine.
  const Outcome r =
      run(QStringLiteral(TESSIVANE_COMMAND), {"-q", "render", big, "-o", out("8k.mkv")}, {},
          [six] { sched_setaffinity(0, sizeof six, &six); });
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
  const Probe p = probe(out("8k.mkv"));
  EXPECT_EQ(p.video.value("codec_name").toString(), "ffv1");
  EXPECT_EQ(p.video.value("width").toInt(), 7680);
  EXPECT_EQ(p.frames, 2);
}

}  // namespace
