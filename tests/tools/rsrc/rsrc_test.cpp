// rsrc: the text form compiles to the bytes it describes, a dump compiles back to the same
// file, and the command fails with one line and a non-zero status.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "RsrcText.h"
#include "SavedConfig.h"
#include "core/prefsloader.h"
#include "resources/MacMemory.h"
#include "resources/ResourceFilePrivate.h"
#include "support/TempFolder.h"

using namespace tessivane::platform;
using namespace tessivane::rsrc;
using tessivane::test::TempFolder;

namespace {

// A failed compile is recorded but does not stop the test. compileText fills the fork after its
// last line has passed, so after a failure the caller gets an empty fork and should check the
// size, or use at(), before looking at an entry.
ResourceFork compiled(const std::string& text, const std::string& base = ".") {
  ResourceFork fork;
  CompileError error;
  EXPECT_TRUE(compileText(text, base, fork, error)) << error.line << ": " << error.message;
  return fork;
}

TEST(RsrcText, CompilesStringListsHexAndFiles) {
  TempFolder dir;
  dir.write("blob.bin", std::string("\x00\x01\xFF", 3));
  // The text mixes what is easy to break: hashes inside and outside quotes, escaped quotes, an
  // escaped byte beside plain text, a resource with no body, and a hex body spread over two lines.
  // The base folder is passed so that the relative name blob.bin is found.
  const ResourceFork fork = compiled(
      "# the bundle's lists\n"
      "resource 'STR#' 128 \"Labels\"\n"
      "  string \"Start angle\"   # first\n"
      "  string \"say \\\"hi\\\" \\x8E\"\n"
      "resource 'STR#' 129\n"
      "resource 'Pref' -1 attrs 0x20\n"
      "  hex 8c01 0000\n"
      "  hex 03000000\n"
      "resource 'snd ' 5 \"a # in a name, caf\xC3\xA9 \xE2\x80\xA6\"\n"
      "  file \"blob.bin\"\n",
      dir.path());
  // Entries come out in the order of the text, which the indexes below rely on.
  ASSERT_EQ(fork.entries.size(), 4u);
  EXPECT_EQ(fork.entries[0].type, FOUR_CHAR_CODE("STR#"));
  EXPECT_EQ(fork.entries[0].id, 128);
  EXPECT_EQ(fork.entries[0].name, "Labels");
  // The count 2 takes two bytes, high byte first, then each string follows its length: 0x0B for
  // the 11 bytes of the first, 0x0A for the 10 of the second. That makes 2 + 12 + 11 = 25 bytes,
  // and the length is given because the data begins with a zero.
  EXPECT_EQ(fork.entries[0].data, std::string("\x00\x02\x0BStart angle\x0Asay \"hi\" \x8E", 25));
  EXPECT_EQ(fork.entries[1].data, std::string("\x00\x00", 2)) << "an empty list";
  EXPECT_FALSE(fork.entries[1].hasName);
  EXPECT_EQ(fork.entries[2].id, -1);
  EXPECT_EQ(fork.entries[2].attributes, 0x20);
  // Spaces between groups vanish and the second hex line is appended to the first: 4 + 4 = 8
  // bytes.
  EXPECT_EQ(fork.entries[2].data, std::string("\x8c\x01\x00\x00\x03\x00\x00\x00", 8));
  EXPECT_EQ(fork.entries[3].type, FOUR_CHAR_CODE("snd "));
  EXPECT_EQ(fork.entries[3].name, "a # in a name, caf\x8E \xC9") << "UTF-8 in, Mac Roman stored";
  EXPECT_EQ(fork.entries[3].data, std::string("\x00\x01\xFF", 3));
}

TEST(RsrcText, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    int line;
    const char* says;
  } cases[] = {
      {"resource 'STR' 1\n", 1, "four-byte type"},
      {"\nresource 'TEXT' 40000\n", 2, "ID"},
      {"resource 'TEXT' 1\n  string \"x\"\n", 2, "'STR#'"},
      {"resource 'TEXT' 1\n  hex 0g\n", 2, "hex digit"},
      {"resource 'TEXT' 1\n  hex 012\n", 2, "pairs"},
      {"resource 'STR#' 1\n  string \"a\"\n  hex 00\n", 3, "one kind"},
      {"resource 'TEXT' 1\n  file \"no/such/file\"\n", 2, "cannot read"},
      {"resource 'TEXT' 1\nresource 'TEXT' 1\n", 2, "appears already on line 1"},
      {"  hex 00\n", 1, "before any resource"},
      {"resource 'TEXT' 1 \"open\n", 1, "unterminated"},
      {"resource 'TEXT' 1 \"\xE6\x97\xA5\"\n", 1, "Mac Roman cannot hold"},
      {"resource 'TEXT' 1 \"\xFF\"\n", 1, "Mac Roman cannot hold"},
      {"resource 'TEXT' 1 attrs 256\n", 1, "attrs"},
      {"frobnicate\n", 1, "unknown keyword"},
  };
  for (const Case& c : cases) {
    ResourceFork fork;
    CompileError error;
    EXPECT_FALSE(compileText(c.text, ".", fork, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    // Only a telling fragment is compared, so the rest of a message can be reworded freely.
    EXPECT_NE(error.message.find(c.says), std::string::npos) << c.text << " -> " << error.message;
  }
}

TEST(RsrcText, DumpCompilesBackToTheSameResources) {
  ResourceFork fork;
  // The count says 5 but just one string, "x", follows. It cannot be written as string lines
  // without changing the bytes, so the dump has to use hex.
  std::string damagedList("\x00\x05\x01x", 4);
  // The other entries are edge cases too. A string list of no bytes differs from an empty list,
  // which has a two-byte count. The type made of a quote, a backslash and 0x7F needs escapes. The
  // 70 bytes take three hex lines, 32 + 32 + 6. The last has the lowest ID and a name that is
  // present but empty, which must not come back as no name.
  fork.entries = {
      {FOUR_CHAR_CODE("STR#"), 128, true, "Quote \" and \\ and \x01, caf\x8E\xC9", 0,
       std::string("\x00\x01\x02hi", 5)},
      {FOUR_CHAR_CODE("STR#"), 129, false, "", 0, damagedList},
      {FOUR_CHAR_CODE("STR#"), 130, false, "", 0, ""},
      {FOUR_CHAR_CODE("a'\\\x7F"), 7, false, "", 0x30, std::string(70, '\xAB')},
      {FOUR_CHAR_CODE("Pref"), -32768, true, "", 0, ""},
  };
  const std::string text = dumpText(fork);
  EXPECT_NE(text.find("string \"hi\""), std::string::npos) << text;
  EXPECT_NE(text.find("# 70 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("caf\xC3\xA9\xE2\x80\xA6\""), std::string::npos)
      << "Mac Roman shown as UTF-8: " << text;
  const ResourceFork again = compiled(text);
  // This must stop the test on a mismatch, as the loop indexes both lists by the same number.
  ASSERT_EQ(again.entries.size(), fork.entries.size()) << text;
  for (std::size_t i = 0; i < fork.entries.size(); ++i) {
    EXPECT_EQ(again.entries[i].type, fork.entries[i].type) << i;
    EXPECT_EQ(again.entries[i].id, fork.entries[i].id) << i;
    EXPECT_EQ(again.entries[i].hasName, fork.entries[i].hasName) << i;
    EXPECT_EQ(again.entries[i].name, fork.entries[i].name) << i;
    EXPECT_EQ(again.entries[i].attributes, fork.entries[i].attributes) << i;
    EXPECT_EQ(again.entries[i].data, fork.entries[i].data) << i;
  }
}

// A record as the plug-in writes it, every field a value of its own.
std::string pluginRecord() {
  // Fields of the same kind differ so that two of them swapped would show. The four flags cannot
  // all differ; outside is the false one.
  pluginDataRec c{};
  c.startRel = relRect{0.125, 0.875, 0.0625, 0.9375};
  c.endRel = relRect{0.1, 0.2, 0.3, 1.0 / 3};
  for (int i = 0; i < 6; ++i) {
    // The sliders run -300, -203, -106, -9, 88, 185, so both signs pass through the 16-bit field.
    c.sliders[i] = SInt16(-300 + 97 * i);
    // The two bytes of each component differ, so a wrong byte order would show. For i = 0 the
    // colour is 0x1101, 0x0102, 0xF000; for i = 5 it is 0x6601, 0x0107, 0xEFFB.
    c.colors[i] = RGBColor{UInt16(0x1100 * (i + 1) + 1), UInt16(0x0102 + i), UInt16(0xF000 - i)};
  }
  c.frameStartColor = RGBColor{0xFFFF, 0x0001, 0x8000};
  c.frameEndColor = RGBColor{0x0203, 0x0405, 0x0607};
  c.mediaType = 3;
  c.sync = true;
  c.outside = false;
  c.clipActive = true;
  c.keepProps = true;
  // The block starts as zeros, so bytes that Config2Save leaves alone have a known value in every
  // run.
  Handle h = NewHandleClear(sizeof(configsaverec));
  EXPECT_TRUE(Config2Save(&c, reinterpret_cast<configSaveH>(h)));
  // Copied by size, since the record contains zero bytes, and before the handle and its memory are
  // disposed of.
  std::string bytes(*h, std::size_t(GetHandleSize(h)));
  DisposeHandle(h);
  return bytes;
}

TEST(SavedConfig, ReadsEveryFieldWhereThePluginWritesIt) {
  const std::optional<SavedConfig> c = decodeSavedConfig(pluginRecord());
  // The optional is dereferenced from here on, so the test has to end here if decoding failed.
  ASSERT_TRUE(c);
  EXPECT_EQ(c->sizeInBytes, 396u);
  EXPECT_EQ(c->version, 3u);
  // Exact comparison is intended: the doubles are stored and read back without arithmetic, so even
  // 0.1 and 1.0 / 3 must return bit for bit.
  EXPECT_EQ(c->startRel.left, 0.125);
  EXPECT_EQ(c->startRel.right, 0.875);
  EXPECT_EQ(c->startRel.top, 0.0625);
  EXPECT_EQ(c->startRel.bottom, 0.9375);
  EXPECT_EQ(c->endRel.left, 0.1);
  EXPECT_EQ(c->endRel.right, 0.2);
  EXPECT_EQ(c->endRel.top, 0.3);
  EXPECT_EQ(c->endRel.bottom, 1.0 / 3);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c->sliders[i], -300 + 97 * i);
    EXPECT_EQ(c->colors[i].red, 0x1100 * (i + 1) + 1);
    EXPECT_EQ(c->colors[i].green, 0x0102 + i);
    EXPECT_EQ(c->colors[i].blue, 0xF000 - i);
  }
  EXPECT_EQ(c->frameStartColor.red, 0xFFFF);
  EXPECT_EQ(c->frameStartColor.green, 0x0001);
  EXPECT_EQ(c->frameStartColor.blue, 0x8000);
  EXPECT_EQ(c->frameEndColor.red, 0x0203);
  EXPECT_EQ(c->frameEndColor.blue, 0x0607);
  EXPECT_EQ(c->mediaType, 3);
  // The flags come back as numbers, so true is compared with 1 and false with 0.
  EXPECT_EQ(c->keepProps, 1);
  EXPECT_EQ(c->outside, 0);
  EXPECT_EQ(c->sync, 1);
  EXPECT_EQ(c->clipActive, 1);
  EXPECT_EQ(c->miscString, cConfigSaveText);
}

TEST(SavedConfig, DumpNamesTheFieldsBesideTheirBytesAndCompilesBack) {
  ResourceFork fork;
  fork.entries = {{kSavedConfigType, kSavedConfigID, true, cPrefsResName, 0, pluginRecord()}};
  const std::string text = dumpText(fork);
  // Each fragment is searched for by itself; their order is not checked. Values in the record are
  // little-endian: 396 is 0x018C and appears as 8c010000, and slider -300 is 0xFED4 and appears as
  // d4fe. The dump counts colours from 1, so colors[1] is index 0 of the record and colors[6] is
  // index 5.
  for (const char* line :
       {"  hex 8c010000 03000000 ", "# sizeInBytes 396, version 3\n",
        "  hex 000000000000c03f 000000000000ec3f ", "left 0.125, right 0.875\n",
        "top 0.3, bottom 0.3333333333333333\n",
        "# colors[1] red 0x1101, green 0x0102, blue 0xf000 (fill)\n",
        "# colors[6] red 0x6601, green 0x0107, blue 0xeffb\n",
        "  hex d4fe 35ff 96ff f7ff 5800 b900 ", "# sliders -300, -203, -106, -9, 88, 185 (",
        "# frameStartColor red 0xffff, green 0x0001, blue 0x8000\n", "  hex 0300 ",
        "# mediaType 3 (HD)\n", "  hex 01 00 01 01 ",
        "# keepProps true, outside false, sync true, clipActive true\n",
        "# miscString \"Config save for brellik iMovie plug-in\"\n", "# reserved\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  const ResourceFork again = compiled(text);
  ASSERT_EQ(again.entries.size(), 1u);
  // The field names are comments to the compiler, so the bytes must come from the hex lines alone.
  EXPECT_EQ(again.entries[0].data, fork.entries[0].data);
}

TEST(SavedConfig, OtherRecordsStayPlainHex) {
  const std::string record = pluginRecord();
  std::string wrongSize = record;
  wrongSize[0] = char(0x8A);  // 394, as the big-endian build wrote it
  std::string oldVersion = record;
  // Byte 4 is the low byte of the version, right after the four bytes of the size, so this turns
  // version 3 into 2.
  oldVersion[4] = 2;
  struct Case {
    const char* what;
    OSType type;
    SInt16 id;
    std::string data;
    // Whether the dump should name the fields; type, ID, length and the size field must all fit
    // for that, while the version need not.
    bool fields;
  } cases[] = {
      {"the record", kSavedConfigType, 1, record, true},
      {"an older version, still shown", kSavedConfigType, 1, oldVersion, true},
      {"another ID", kSavedConfigType, 2, record, false},
      {"another type", FOUR_CHAR_CODE("TEXT"), 1, record, false},
      {"one byte short", kSavedConfigType, 1, record.substr(0, 395), false},
      {"a size field that disagrees", kSavedConfigType, 1, wrongSize, false},
  };
  for (const Case& c : cases) {
    ResourceFork fork;
    fork.entries = {{c.type, c.id, false, "", 0, c.data}};
    const std::string text = dumpText(fork);
    EXPECT_EQ(text.find("# sizeInBytes") != std::string::npos, c.fields) << c.what << "\n" << text;
    // Named fields or plain hex, the bytes must survive either way. With at(0), an empty fork from
    // a failed compile throws instead of being read out of range.
    EXPECT_EQ(compiled(text).entries.at(0).data, c.data) << c.what;
  }
  // The record still has its full length here; its own size field, 394 against 396, is what makes
  // decoding refuse it.
  EXPECT_FALSE(decodeSavedConfig(wrongSize));
  ResourceFork fork;
  fork.entries = {{kSavedConfigType, 1, false, "", 0, oldVersion}};
  EXPECT_NE(dumpText(fork).find("version 2 (the plug-in reads version 3 only)"), std::string::npos);
}

// fnfErr appears twice because its words depend on the direction: a missing file when reading, a
// missing folder when writing. -12345 has no entry in the table and shows the general wording for
// both directions.
TEST(FileError, SaysWhyInWordsThenTheMacCode) {
  const struct {
    OSErr err;
    bool writing;
    const char* says;
  } cases[] = {
      {fnfErr, false, "no such file (fnfErr -43)"},
      {fnfErr, true, "folder does not exist (fnfErr -43)"},
      {dirNFErr, false, "a part of the path is not a folder (dirNFErr -120)"},
      {mapReadErr, false, "damaged or not a resource file (mapReadErr -199)"},
      {eofErr, false, "empty file, not a resource file (eofErr -39)"},
      {permErr, true, "permission denied (permErr -54)"},
      {wPrErr, true, "read-only file system (wPrErr -44)"},
      {dskFulErr, true, "disk full (dskFulErr -34)"},
      {ioErr, false, "not an ordinary file, or an input/output error (ioErr -36)"},
      {-12345, false, "cannot read (error -12345)"},
      {-12345, true, "cannot write (error -12345)"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileError(c.err, c.writing), c.says);
}

// The command itself, run as a user runs it.
class RsrcCommand : public ::testing::Test {
 protected:
  // The status is the exit code, or -1 when the command did not exit by itself, for example when a
  // signal ended it.
  struct Result {
    int status;
    std::string out, err;
  };
  // The line goes through the shell unquoted, so the arguments and the folder's path must hold no
  // spaces or shell characters. TESSIVANE_BUILD_DIR must be set, as a string cannot be made from a
  // null pointer.
  Result run(const std::string& args) {
    const std::string tool =
        std::string(std::getenv("TESSIVANE_BUILD_DIR")) + "/tools/rsrc/tessivane-rsrc";
    // Each run overwrites the files "out" and "err" in the test's folder, so a test must not use
    // those names for its own files.
    const std::string cmd =
        tool + " " + args + " >" + m_dir.file("out") + " 2>" + m_dir.file("err");
    const int raw = std::system(cmd.c_str());
    // The result of system() is a wait status, not an exit code, hence the macros. The shell
    // creates both files even when nothing is printed, so there is something to read.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, *m_dir.read("out"), *m_dir.read("err")};
  }
  // The framework builds a new fixture for each test, so files last from one run to the next
  // within a test but do not reach another.
  TempFolder m_dir;
};

TEST_F(RsrcCommand, CompileDumpAndRaw) {
  m_dir.write(
      "src.r",
      "resource 'STR#' 128 \"Labels\"\n  string \"One\"\nresource 'Pref' 1\n  hex 00ff10\n");
  Result r = run("compile " + m_dir.file("src.r") + " -o " + m_dir.file("out.rsrc"));
  ASSERT_EQ(r.status, 0) << r.err;
  ResourceFork fork;
  // Read with the library and not with the tool's own dump, so that a mistake shared by compile
  // and dump cannot hide.
  ASSERT_EQ(readResourceFile(m_dir.file("out.rsrc"), fork), noErr);
  ASSERT_EQ(fork.entries.size(), 2u);

  r = run("dump " + m_dir.file("out.rsrc"));
  ASSERT_EQ(r.status, 0) << r.err;
  // The 6 bytes are the two-byte count, one length byte and the three letters of "One".
  EXPECT_NE(r.out.find("resource 'STR#' 128 \"Labels\"  # 6 bytes\n  string \"One\"\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("resource 'Pref' 1  # 3 bytes\n  hex 00ff10\n"), std::string::npos) << r.out;

  r = run("dump " + m_dir.file("out.rsrc") + " --raw Pref 1");
  ASSERT_EQ(r.status, 0) << r.err;
  // The raw form has no text around the bytes. The length 3 is needed because the first byte is
  // zero and would otherwise end the literal.
  EXPECT_EQ(r.out, std::string("\x00\xff\x10", 3));
}

TEST_F(RsrcCommand, FailuresAreOneLineAndNonZero) {
  m_dir.write("empty.rsrc", "");
  m_dir.write("junk.rsrc", std::string(300, 'j'));
  m_dir.write("bad.r", "resource 'STR#' 1\n  hex zz\n");
  m_dir.write("keep.rsrc", "previous");
  m_dir.write("good.r", "resource 'Pref' 1\n");
  // Makes a valid file for the --raw cases, with 'Pref' 1 in it and no bytes. Its status is not
  // looked at, but without the file those cases would show another message and fail.
  run("compile " + m_dir.file("good.r") + " -o " + m_dir.file("good.rsrc"));
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {"dump " + m_dir.file("junk.rsrc"), "damaged or not a resource file"},
      {"dump " + m_dir.file("empty.rsrc"), "empty file"},
      {"dump " + m_dir.file("missing.rsrc"), "no such file (fnfErr -43)"},
      {"dump " + m_dir.path(), "a folder, not a resource file (fnfErr -43)"},
      {"dump " + m_dir.file("good.r") + "/x", "a part of the path is not a folder (dirNFErr -120)"},
      {"compile " + m_dir.file("good.r") + " -o " + m_dir.file("no/such/dir/out.rsrc"),
       "folder does not exist (fnfErr -43)"},
      {"dump " + m_dir.file("good.rsrc") + " --raw Pref 2", "no resource 'Pref' 2"},
      {"dump " + m_dir.file("good.rsrc") + " --raw Pre 1", "four characters"},
      {"compile " + m_dir.file("bad.r") + " -o " + m_dir.file("keep.rsrc"), "bad.r:2: "},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    // Messages belong on standard error, so that output sent to a file stays empty on failure.
    EXPECT_TRUE(r.out.empty()) << c.args;
    EXPECT_EQ(r.err.rfind("tessivane-rsrc: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The first line break must be the last character, which means one line, properly ended.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  // The last case compiled bad.r onto this existing file, so its old content shows that the output
  // is left alone until the text has compiled.
  EXPECT_EQ(m_dir.read("keep.rsrc"), "previous") << "a failed compile writes nothing";
}

}  // namespace
