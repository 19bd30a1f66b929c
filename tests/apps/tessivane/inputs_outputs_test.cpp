// What the command reads and what it leaves: inputs that can be read only once (a pipe, a
// FIFO) render whole, an input that is cut short or cannot be read is said to be, and an output
// keeps the permissions of the file it replaces, never replaces a write-protected one, replaces
// a picture sequence whole and clears away what killed renders left.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>
#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include "support/Bytes.h"
#include "support/RunProgram.h"

namespace {

using tessivane::test::bytesOf;
using tessivane::test::Outcome;
using tessivane::test::run;
using tessivane::test::writeBytes;

// /dev/null is not a folder, so nothing can exist or be made below it, not even by root:
// preferences can be neither read nor written.
constexpr const char* kNoPrefs = "/dev/null/prefs";

// The command through a shell, for pipes; `timeout` ends it if it hangs.
Outcome shell(const QString& script) {
  // The script goes between single quotes, so it must not contain any itself. The inner sh is
  // needed because timeout runs a program, not shell syntax such as a pipe. A pipeline's exit code
  // is that of its last command, which is how the tested command's own code gets back here.
  return run("sh", {"-c", "timeout 60 sh -c '" + script + "'"}, kNoPrefs);
}

Outcome tessivane(const QStringList& args) { return run(TESSIVANE_COMMAND, args, kNoPrefs); }

// Counts by decoding. -1 means that ffprobe failed, so a missing or broken file cannot pass for
// one with no frames.
int framesOf(const QString& file) {
  const Outcome r =
      run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                      "stream=nb_read_frames", "-of", "csv=p=0", file});
  return r.code == 0 ? r.out.trimmed().toInt() : -1;
}

bool hasSound(const QString& file) {
  const Outcome r = run("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries",
                                    "stream=codec_type", "-of", "csv=p=0", file});
  return r.out.contains("audio");
}

// A refusal is exit code 1 and exactly one line on standard error, which starts with the program's
// name and contains the given words.
void expectOneLine(const Outcome& r, const QString& says) {
  EXPECT_EQ(r.code, 1) << r.err.toStdString();
  EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.startsWith("tessivane: ")) << r.err.toStdString();
  EXPECT_TRUE(QString::fromUtf8(r.err).contains(says)) << r.err.toStdString();
}

// The mask drops the file type and keeps the permission, set-ID and sticky bits. -1 if the file is
// not there, which matches no mode.
int modeOf(const QString& file) {
  struct stat st {};
  return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A process ID that no process has: a child's, after it has ended.
pid_t endedProcess() {
  // _exit() leaves the child without running the exit handlers and buffer flushes it inherited
  // from the test program. waitpid() is what frees the ID: until then the ended child is a zombie
  // and still holds it.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// The inputs are made once and shared by all the tests, so a test that alters one works on a copy.
// m_out is new for each test, since gtest builds a new fixture object every time; that lets a test
// list everything left in it. Each input has 60 frames.
class InputsAndOutputs : public ::testing::Test {
 protected:
  // Two seconds of 160 x 120 at 30 frames a second in MPEG-TS and MP4, with sound and without.
  static void SetUpTestSuite() {
    s_media = std::make_unique<QTemporaryDir>();
    const QStringList picture{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=2"};
    const QStringList sound{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2"};
    const QStringList h264{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "10"};
    for (const auto& [name, args] :
         {std::pair{"sound.ts", picture + sound + h264 + QStringList{"-c:a", "aac"}},
          std::pair{"silent.ts", picture + h264},
          std::pair{"sound.mp4", picture + sound + h264 + QStringList{"-c:a", "aac"}},
          std::pair{"silent.mkv", picture + h264}}) {
      const Outcome r = run("ffmpeg", QStringList{"-v", "error"} + args + QStringList{media(name)});
      ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
  }
  // Deletes the shared folder now rather than when static objects are destroyed at exit.
  static void TearDownTestSuite() { s_media.reset(); }
  static QString media(const QString& name) { return s_media->path() + u'/' + name; }

  QString out(const QString& name) const { return m_out.path() + u'/' + name; }
  // The names in the output folder, in order, one space apart.
  std::string leftInOutput(const QString& folder = {}) const {
    // Hidden shows temporaries, whose names start with a dot. System shows FIFOs and symbolic
    // links whose target is missing, which Qt otherwise leaves out.
    return QDir(folder.isEmpty() ? m_out.path() : folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .join(u' ')
        .toStdString();
  }

  static std::unique_ptr<QTemporaryDir> s_media;
  QTemporaryDir m_out;
};

std::unique_ptr<QTemporaryDir> InputsAndOutputs::s_media;

TEST_F(InputsAndOutputs, AnInputReadOnceRendersWholeWithItsSound) {
  struct Case {
    const char* name;
    const char* file;
    bool fifo;  // else a pipe into standard input
    bool sound;
  };
  const Case cases[] = {
      {"pipe, MPEG-TS without sound", "silent.ts", false, false},
      {"pipe, MPEG-TS with sound", "sound.ts", false, true},
      {"pipe, MP4 with its index at the end", "sound.mp4", false, true},
      {"FIFO with a writer, with sound", "sound.ts", true, true},
  };
  // Each case on its own, so that one failing does not hide the others.
  const auto check = [&](const Case& c) {
    const QString rendered = out("rendered.mkv");
    // The cases share this path, so the previous case's file must go before it can be mistaken for
    // this one's.
    QFile::remove(rendered);
    const QString fifo = out("fifo");
    // cat runs in the background because opening a FIFO for writing blocks until a reader opens
    // it; in the foreground the render would never start.
    const QString script = c.fifo ? QString("mkfifo %1 && (cat %2 > %1 &) && %3 -q render %1 -o %4")
                                        .arg(fifo, media(c.file), TESSIVANE_COMMAND, rendered)
                                  : QString("cat %1 | %2 -q render /dev/stdin -o %3")
                                        .arg(media(c.file), TESSIVANE_COMMAND, rendered);
    const Outcome r = shell(script);
    QFile::remove(fifo);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    // Two seconds at 30 frames a second.
    EXPECT_EQ(framesOf(rendered), 60);
    EXPECT_EQ(hasSound(rendered), c.sound);
    // Whatever was kept of the input while rendering must not stay beside the output.
    EXPECT_EQ(leftInOutput(), "rendered.mkv");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

TEST_F(InputsAndOutputs, AnInputReadOnceThatIsNoVideoOrCannotBeKeptIsRefused) {
  // Three inputs: no bytes at all, three million zero bytes, and a good MP4 whose copy hits a file
  // size limit. For the last, ulimit -f 20 allows 20 blocks, about 10 kB at 512 bytes each. Going
  // over it normally kills the process with SIGXFSZ; ignoring the signal, which programs started
  // from the shell inherit, makes the write fail with an error that can be reported.
  expectOneLine(
      shell(QString("%1 render /dev/stdin -o %2 < /dev/null").arg(TESSIVANE_COMMAND, out("a.mkv"))),
      "/dev/stdin: is empty");
  expectOneLine(shell(QString("head -c 3000000 /dev/zero | %1 render /dev/stdin -o %2")
                          .arg(TESSIVANE_COMMAND, out("a.mkv"))),
                "/dev/stdin: not a video file");
  // A temporary folder that is full: the copy cannot be kept.
  expectOneLine(shell(QString("trap \"\" XFSZ; ulimit -f 20; cat %1 | %2 render /dev/stdin -o %3")
                          .arg(media("sound.mp4"), TESSIVANE_COMMAND, out("a.mkv"))),
                "/dev/stdin: cannot keep a copy of it in ");
  // No refusal leaves an output or a temporary behind.
  EXPECT_EQ(leftInOutput(), "");
}

TEST_F(InputsAndOutputs, AFileThatLostItsLastFrameSaysSo) {
  // The last video packet, cut in half: its frame is gone and the file still states two seconds.
  const QString whole = media("silent.mkv");
  const Outcome packets = run("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                          "packet=pos,size", "-of", "csv=p=0", whole});
  qint64 lastPos = 0, lastSize = 0;
  for (const QByteArray& line : packets.out.split('\n')) {
    // ffprobe prints fields in its own order, whatever order was asked for: size first, then
    // position. So f[0] is the size and f[1] the position, and the largest position marks the last
    // packet in the file.
    const QList<QByteArray> f = line.trimmed().split(',');
    if (f.size() == 2 && f[1].toLongLong() > lastPos) {
      lastSize = f[0].toLongLong();
      lastPos = f[1].toLongLong();
    }
  }
  // Still 0 if ffprobe listed no packets; the cut below would then leave an empty file.
  ASSERT_GT(lastPos, 0);
  const QString cut = out("cut.mkv");
  // A last packet of 300 bytes at 50000 would leave 50150 bytes: the packet's start is there but
  // its frame cannot be decoded, so 59 of the 60 remain.
  writeBytes(cut, bytesOf(whole).left(lastPos + lastSize / 2));
  const Outcome r = tessivane({"render", cut, "-o", out("rendered.mkv")});
  ASSERT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("cut.mkv: the file says its video lasts 2.00 s"))
      << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("those 59 frames")) << r.err.toStdString();
  EXPECT_EQ(framesOf(out("rendered.mkv")), 59);
}

TEST_F(InputsAndOutputs, AnUnreadableInputSaysItCannotBeReadAndWhy) {
  const QString input = out("unreadable.ts");
  // A copy, because the other tests need the shared file to stay readable.
  ASSERT_TRUE(QFile::copy(media("sound.ts"), input));
  ASSERT_EQ(::chmod(QFile::encodeName(input).constData(), 0), 0);
  // Root reads any file; without these two capabilities it is bound by the file's mode.
  const Outcome r =
      run(TESSIVANE_COMMAND, {"render", input, "-o", out("rendered.mkv")}, kNoPrefs, [] {
        // The bounding set limits what root gains when a program is executed, so the drop takes
        // effect in the command itself. An ordinary user may not drop capabilities; the calls then
        // fail without harm, as the file's mode already binds that user.
        prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
        prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
      });
  expectOneLine(r, "unreadable.ts: cannot be read (Permission denied)");
  EXPECT_FALSE(QFileInfo::exists(out("rendered.mkv")));
}

TEST_F(InputsAndOutputs, AReplacedFileKeepsItsPermissionsAndAWriteProtectedOneIsKept) {
  const QString input = media("silent.ts");
  struct Case {
    const char* name;
    QStringList args;
    const char* file;  // the file replaced, or kept
  };
  // For the sequence the file in question is the second of two pictures, so a render must look
  // beyond the first name it will write.
  const Case cases[] = {
      {"mkv", {"render", input, "-o", out("out.mkv"), "--frames", "2"}, "out.mkv"},
      {"mp4", {"render", input, "-o", out("out.mp4"), "--frames", "2"}, "out.mp4"},
      {"a picture of a sequence",
       {"render", input, "-o", out("f%d.png"), "--frames", "2"},
       "f2.png"},
      {"thumbnail", {"thumbnail", input, "-o", out("thumb.png")}, "thumb.png"},
  };
  const auto check = [&](const Case& c) {
    const QString file = out(c.file);
    writeBytes(file, "earlier");
    // With the usual umask of 022 a new file gets 0644, so 0640 afterwards shows that the old mode
    // was carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    const Outcome r = tessivane(c.args);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_NE(bytesOf(file), "earlier");
    EXPECT_EQ(modeOf(file), 0640);

    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    writeBytes(out("probe"), "");  // the folder still takes new files
    const QByteArray before = bytesOf(file);
    // Renaming a new file over an old one needs write permission on the folder only, so the system
    // itself would let a 0444 file be replaced. The command has to look at the file's mode and
    // refuse.
    expectOneLine(tessivane(c.args),
                  QString(c.file) + ": is write-protected, so it is not replaced");
    // Compared inside EXPECT_TRUE so that a failure does not print the contents of both files.
    EXPECT_TRUE(bytesOf(file) == before);
    EXPECT_EQ(modeOf(file), 0444);
    ::chmod(QFile::encodeName(file).constData(), 0644);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
  EXPECT_FALSE(QString::fromStdString(leftInOutput()).contains(" .")) << leftInOutput();
}

TEST_F(InputsAndOutputs, ASequenceReplacesAnEarlierOneWhole) {
  const QString input = media("silent.ts");
  // Writes f1.png to f20.png; the shorter render below must also remove f6.png to f20.png, or old
  // pictures would follow the new ones.
  ASSERT_EQ(tessivane({"-q", "render", input, "-o", out("f%d.png"), "--frames", "20"}).code, 0);
  // %d writes 7 as f7.png, never f007.png, so this name cannot come from the pattern and has to
  // stay.
  writeBytes(out("f007.png"), "not of this pattern");
  writeBytes(out("g30.png"), "another pattern");
  ASSERT_EQ(tessivane({"-q", "render", input, "-o", out("f%d.png"), "--frames", "5"}).code, 0);
  EXPECT_EQ(leftInOutput(), "f007.png f1.png f2.png f3.png f4.png f5.png g30.png");
}

// Every width that fits a file name gives each frame its own name, numbered from 1.
TEST_F(InputsAndOutputs, APatternOfAnyWidthThatFitsANameNamesEachFrame) {
  const QString input = media("silent.ts");
  // The widths go from 20 digits to well beyond what any integer needs. With 200 the name has 205
  // characters, within the usual limit of 255; the 260 tried at the end would need 265.
  for (const int width : {20, 25, 200}) {
    SCOPED_TRACE(width);
    const QString folder = out(QString("wide%1").arg(width));
    ASSERT_TRUE(QDir().mkpath(folder));
    // arg() replaces %1 and leaves the percent sign before it, so a width of 20 gives f%20d.png.
    const QString pattern = folder + QString("/f%%1d.png").arg(width);
    const Outcome r = tessivane({"-q", "render", input, "-o", pattern, "--frames", "3"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Padding is with zeros though the pattern has no 0 flag: width 20 and frame 1 give nineteen
    // zeros and a 1.
    QStringList expected;
    for (int i = 1; i <= 3; ++i)
      expected << "f" + QString(width - 1, u'0') + QString::number(i) + ".png";
    EXPECT_EQ(leftInOutput(folder), expected.join(u' ').toStdString());
    EXPECT_FALSE(QImage(folder + u'/' + expected.last()).isNull());
  }
  expectOneLine(tessivane({"render", input, "-o", out("f%260d.png"), "--frames", "3"}),
                "longer than a file name can be");
}

TEST_F(InputsAndOutputs, WhatAKilledRenderLeftIsRemovedByTheNextOne) {
  const QString input = media("silent.ts");
  const QString dead = QString::number(endedProcess());
  // The test's own process, which is sure to be running during the renders.
  const QString live = QString::number(getpid());
  // A temporary is named with a dot, the output's name, the ID of the process that writes it and
  // .part. For a picture sequence it is a folder, given a subfolder and a picture here so that
  // removing it has to go through its contents.
  const QStringList deadParts{".out.mkv." + dead + ".part", ".f%d.png." + dead + ".part"};
  writeBytes(out(deadParts[0]), QByteArray(100000, 'x'));
  ASSERT_TRUE(QDir().mkpath(out(deadParts[1]) + "/old"));
  writeBytes(out(deadParts[1]) + "/1.png", "picture");
  // Another render's that still runs, another output's, and one that is not a temporary of ours.
  const QStringList kept{".out.mkv." + live + ".part", ".other.mkv." + dead + ".part",
                         ".out.mkv." + dead + ".partial"};
  for (const QString& k : kept) writeBytes(out(k), "kept");
  // A symbolic link under a temporary's name is not ours to follow or remove.
  const QString linked = ".out.mkv." + QString::number(endedProcess()) + ".part";
  // A second ended process gives this link a name unlike the first temporary's. Its target does
  // not exist, so the link has to be judged by itself and not by what it points to.
  ASSERT_TRUE(QFile::link(out("other.mkv"), out(linked)));

  // One render for each output name, as each clears away only the leftovers of its own output.
  ASSERT_EQ(tessivane({"-q", "render", input, "-o", out("out.mkv"), "--frames", "2"}).code, 0);
  ASSERT_EQ(tessivane({"-q", "render", input, "-o", out("f%d.png"), "--frames", "2"}).code, 0);
  QStringList expected = kept + QStringList{linked, "f1.png", "f2.png", "out.mkv"};
  // The folder listing is sorted by name, and as all the names are in lower case a plain sort
  // gives the same order.
  expected.sort();
  EXPECT_EQ(leftInOutput(), expected.join(u' ').toStdString());
}

TEST_F(InputsAndOutputs, ARenderKilledOutrightIsClearedAwayByTheNext) {
  // One output is a single file and the other a picture sequence.
  for (const QString name : {"killed.mkv", "k%d.png"}) {
    SCOPED_TRACE(name.toStdString());
    QProcess render;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", kNoPrefs);
    render.setProcessEnvironment(env);
    render.start(TESSIVANE_COMMAND, {"-q", "render", "-o", out(name)});
    ASSERT_TRUE(render.waitForStarted());
    // QProcess starts the command directly, without a shell between, so processId() is the very
    // number in the temporary's name.
    const QString part = out("." + name + "." + QString::number(render.processId()) + ".part");
    // Waits up to 20 s, 400 times 50 ms, for the render to begin writing; killing it earlier would
    // leave nothing to clear away.
    for (int i = 0; i < 400 && !QFileInfo::exists(part); ++i) QThread::msleep(50);
    EXPECT_TRUE(QFileInfo::exists(part)) << leftInOutput();
    ::kill(pid_t(render.processId()), SIGKILL);
    // Reaps the killed process. As a zombie it would still hold its ID, and the next render could
    // take it for one that is running.
    render.waitForFinished();
    // SIGKILL cannot be caught, so the render had no chance to tidy up and the next one really has
    // something to remove.
    EXPECT_TRUE(QFileInfo::exists(part)) << leftInOutput();

    const Outcome next = tessivane({"-q", "render", "-o", out(name), "--frames", "2"});
    ASSERT_EQ(next.code, 0) << next.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(part)) << leftInOutput();
  }
  EXPECT_EQ(leftInOutput(), "k1.png k2.png killed.mkv");
}

}  // namespace
