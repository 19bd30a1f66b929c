// The saved configuration: the record byte for byte, what is accepted back, and the file in the
// Preferences folder through initialisation, saves and damage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/DataHandling.h"
#include "core/prefsloader.h"
#include "dialog/coreFX.h"
#include "resources/MacMemory.h"
#include "resources/ResourceFilePrivate.h"
#include "resources/Resources.h"
#include "support/TempFolder.h"

using namespace tessivane::platform;
using tessivane::test::PrefsFolder;
using tessivane::test::TempFolder;

namespace {

constexpr ResType kPref = FOUR_CHAR_CODE("Pref");
constexpr const char* kFile = "kelvo-Prefs";

// Every field different from the defaults and from each other.
pluginDataRec sampleConfig() {
  // The braces zero the whole record first, so both image references start as nil.
  pluginDataRec c{};
  c.startRel = {0.125, 0.875, 0.25, 0.75};
  c.endRel = {-0.5, 1.5, 0.1, 0.9};
  // The sliders run -300, -189, -78, 33, 144, 255, so both signs occur, and the last colour
  // component has its top bit set. A swapped field, a swapped byte or a lost sign therefore shows.
  for (int i = 0; i < 6; ++i) {
    c.colors[i] = {UInt16(0x1100 + i), UInt16(0x2200 + i), UInt16(0xF300 + i)};
    c.sliders[i] = SInt16(-300 + 111 * i);
  }
  c.frameStartColor = {1, 2, 3};
  c.frameEndColor = {0xABCD, 0x1234, 0xFFFF};
  c.mediaType = 3;
  c.sync = true;
  c.outside = false;
  c.clipActive = true;
  c.keepProps = true;
  return c;
}

pluginDataRec defaults() {
  pluginDataRec c{};
  // The expected defaults come from ResetConfig itself, so these tests follow its values and do
  // not pin them down. The true asks for the full reset, which also clears the image references.
  ResetConfig(&c, true);
  return c;
}

// Writes the low width bytes of v, lowest first: 396 is 0x18C, so a width of 4 gives 8C 01 00 00.
// The string is not enlarged, so at + width must lie within it.
void put(std::string& b, std::size_t at, std::size_t width, std::uint64_t v) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = char(v >> (8 * i));  // little-endian
}
void putDouble(std::string& b, std::size_t at, double d) {
  // The bits go in unchanged, so NaN and the infinities can be planted in a record too.
  put(b, at, 8, std::bit_cast<std::uint64_t>(d));
}
// The order is left, right, top, bottom, not the top, left, bottom, right of a QuickDraw Rect. At
// 8 bytes each, one rectangle takes 32 bytes.
void putRel(std::string& b, std::size_t at, const relRect& r) {
  putDouble(b, at, r.left);
  putDouble(b, at + 8, r.right);
  putDouble(b, at + 16, r.top);
  putDouble(b, at + 24, r.bottom);
}
void putColor(std::string& b, std::size_t at, const RGBColor& c) {
  put(b, at, 2, c.red);
  put(b, at + 2, 2, c.green);
  put(b, at + 4, 2, c.blue);
}

// The record as the table lays it out, written here field by field.
std::string expectedRecord(const pluginDataRec& c) {
  // Bytes not set below stay zero and are compared as well. That covers the rest of the text field
  // after its 38 characters and the two reserved bytes at 394 and 395.
  std::string b(396, '\0');
  // The record begins with its own size, then its version, 3. The tests for rejected records alter
  // these two fields at offsets 0 and 4.
  put(b, 0, 4, 396);
  put(b, 4, 4, 3);
  // The offsets follow without gaps: 8 + 32 = 40, 40 + 32 = 72, then six colours of 6 bytes reach
  // 108 and six sliders of 2 bytes reach 120.
  putRel(b, 8, c.startRel);
  putRel(b, 40, c.endRel);
  for (int i = 0; i < 6; ++i) putColor(b, 72 + 6 * std::size_t(i), c.colors[i]);
  for (int i = 0; i < 6; ++i) put(b, 108 + 2 * std::size_t(i), 2, UInt16(c.sliders[i]));
  putColor(b, 120, c.frameStartColor);
  putColor(b, 126, c.frameEndColor);
  put(b, 132, 2, UInt16(c.mediaType));
  // The four flags take one byte each, in an order that differs from the one sampleConfig sets
  // them in.
  b[134] = char(c.keepProps);
  b[135] = char(c.outside);
  b[136] = char(c.sync);
  b[137] = char(c.clipActive);
  const std::string text = "Config save for brellik iMovie plug-in";
  // The text is a Pascal string: its length, 38, at offset 138 and the characters from 139. With
  // room for 255 characters the field ends at 394.
  b[138] = char(text.size());
  b.replace(139, text.size(), text);
  return b;
}

// The block is exactly as long as the bytes given, so a short record also makes a short block. The
// caller owns the handle and gives it back through dispose.
configSaveH handleWith(const std::string& bytes) {
  Handle h = NewHandleClear(Size(bytes.size()));
  std::memcpy(*h, bytes.data(), bytes.size());
  return reinterpret_cast<configSaveH>(h);
}
std::string bytesOf(configSaveH h) {
  // The length comes from the Memory Manager and not from the record's own size field, so a block
  // that was resized would be noticed.
  return std::string(reinterpret_cast<char*>(*h),
                     std::size_t(GetHandleSize(reinterpret_cast<Handle>(h))));
}
void dispose(configSaveH h) { DisposeHandle(reinterpret_cast<Handle>(h)); }

// Field by field, images included; a byte compare would trip over padding.
void expectSameConfig(const pluginDataRec& got, const pluginDataRec& want,
                      const std::string& where = "") {
  // Doubles are compared by their bits, so 0.0 and -0.0 count as different and a value must come
  // back exactly, not just nearly.
  auto rel = [](const relRect& a, const relRect& b) {
    return std::memcmp(&a.left, &b.left, 8) == 0 && std::memcmp(&a.right, &b.right, 8) == 0 &&
           std::memcmp(&a.top, &b.top, 8) == 0 && std::memcmp(&a.bottom, &b.bottom, 8) == 0;
  };
  auto color = [](const RGBColor& a, const RGBColor& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
  };
  EXPECT_TRUE(rel(got.startRel, want.startRel)) << where;
  EXPECT_TRUE(rel(got.endRel, want.endRel)) << where;
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(color(got.colors[i], want.colors[i])) << where << " colour " << i + 1;
    EXPECT_EQ(got.sliders[i], want.sliders[i]) << where << " slider " << i + 1;
  }
  EXPECT_TRUE(color(got.frameStartColor, want.frameStartColor)) << where;
  EXPECT_TRUE(color(got.frameEndColor, want.frameEndColor)) << where;
  EXPECT_EQ(got.mediaType, want.mediaType) << where;
  EXPECT_EQ(got.sync, want.sync) << where;
  EXPECT_EQ(got.outside, want.outside) << where;
  EXPECT_EQ(got.clipActive, want.clipActive) << where;
  EXPECT_EQ(got.keepProps, want.keepProps) << where;
  EXPECT_EQ(got.theOriginalImage, want.theOriginalImage) << where;
  EXPECT_EQ(got.theRendered, want.theRendered) << where;
}

// Never dereferenced: the conversions must leave image references alone.
CGImageRef fakeImage(std::uintptr_t n) { return reinterpret_cast<CGImageRef>(n); }

TEST(ConfigRecord, Config2SaveWritesTheTableLayout) {
  const pluginDataRec c = sampleConfig();
  configSaveH h = reinterpret_cast<configSaveH>(NewHandleClear(sizeof(configsaverec)));
  ASSERT_TRUE(Config2Save(const_cast<pluginDataRec*>(&c), h));
  const std::string got = bytesOf(h), want = expectedRecord(c);
  // This also pins sizeof(configsaverec) to 396. It has to be an ASSERT, because the loop below
  // indexes both strings up to that length.
  ASSERT_EQ(got.size(), 396u);
  for (std::size_t i = 0; i < 396; ++i)
    EXPECT_EQ(std::uint8_t(got[i]), std::uint8_t(want[i])) << "offset " << i;
  // A nil on either side is refused with false, not treated as fatal as InitPluginData does.
  EXPECT_FALSE(Config2Save(nil, h));
  EXPECT_FALSE(Config2Save(const_cast<pluginDataRec*>(&c), nil));
  dispose(h);

  // A block too small for the record is not written into.
  configSaveH small = reinterpret_cast<configSaveH>(NewHandleClear(100));
  EXPECT_FALSE(Config2Save(const_cast<pluginDataRec*>(&c), small));
  EXPECT_EQ(bytesOf(small), std::string(100, '\0'));
  dispose(small);
}

TEST(ConfigRecord, Save2ConfigRestoresEveryFieldAndLeavesImagesAlone) {
  const pluginDataRec want = sampleConfig();
  std::string record = expectedRecord(want);
  record.replace(139, 5, "Hello");  // miscString is never read
  configSaveH h = handleWith(record);
  // Starting from the defaults, which differ from the sample in each field, means that a field
  // Save2Config forgot would keep its default and fail the comparison.
  pluginDataRec got = defaults();
  got.theOriginalImage = fakeImage(0x10);
  got.theRendered = fakeImage(0x20);
  ASSERT_TRUE(Save2Config(&got, h));
  pluginDataRec expected = want;
  expected.theOriginalImage = fakeImage(0x10);
  expected.theRendered = fakeImage(0x20);
  expectSameConfig(got, expected);
  dispose(h);
}

TEST(ConfigRecord, InvalidRecordsChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string good = expectedRecord(sampleConfig());
  // Each use copies the good record and spoils one field, so a rejection can have only that one
  // cause.
  auto with = [&](std::size_t at, std::size_t width, std::uint64_t v) {
    std::string r = good;
    put(r, at, width, v);
    return r;
  };
  auto withDouble = [&](std::size_t at, double d) {
    std::string r = good;
    putDouble(r, at, d);
    return r;
  };
  // The big-endian build's form: the same fields big-endian, no reserved bytes, size 394.
  std::string bigEndian(394, '\0');
  // The length of 8 is given because the bytes contain zeros, at which a plain C string would end.
  // 00 00 01 8A is 394 big-endian; read little-endian it is 0x8A010000, which cannot pass as 396.
  // The padded case below shows that a block of the right length does not help.
  bigEndian.replace(0, 8, std::string("\x00\x00\x01\x8A\x00\x00\x00\x03", 8));
  struct Case {
    const char* what;
    std::string record;
  } cases[] = {
      {"version 2", with(4, 4, 2)},
      {"version 4", with(4, 4, 4)},
      {"size 395", with(0, 4, 395)},
      {"big-endian 394-byte form", bigEndian},
      {"big-endian form padded to 396", bigEndian + std::string(2, '\0')},
      {"size field right, block short", good.substr(0, 200)},
      {"NaN in startRel", withDouble(8, nan)},
      {"infinity in endRel", withDouble(40 + 24, inf)},
      {"minus infinity in startRel.bottom", withDouble(8 + 24, -inf)},
  };
  for (const Case& c : cases) {
    configSaveH h = handleWith(c.record);
    // Apart from the spoiled field most of these records hold sample values. If Save2Config copied
    // fields before it had checked the whole record, some of them would show up here in place of
    // the defaults.
    pluginDataRec config = defaults();
    EXPECT_FALSE(Save2Config(&config, h)) << c.what;
    expectSameConfig(config, defaults(), c.what);
    dispose(h);
  }
  configSaveH h = handleWith(good);
  EXPECT_FALSE(Save2Config(nil, h));
  pluginDataRec config = defaults();
  EXPECT_FALSE(Save2Config(&config, nil));
  dispose(h);
}

class PrefsFile : public ::testing::Test {
 protected:
  // Replaces the whole file with a resource file holding just these entries, in this order. A
  // failed ASSERT leaves only this helper, and the calling test runs on.
  void writePrefs(std::vector<ResourceEntry> entries) {
    ResourceFork fork;
    fork.entries = std::move(entries);
    std::string bytes;
    ASSERT_EQ(serializeResourceFork(fork, bytes), noErr);
    m_folder.write(kFile, bytes);
  }
  // The entry as a save writes it: named, with no attributes set. Entries without a name have
  // false and an empty name in these places.
  static ResourceEntry prefRecord(const std::string& bytes, SInt16 id = 1) {
    return {kPref, id, true, "Config Settings", 0, bytes};
  }
  ResourceFork stored() {
    ResourceFork fork;
    // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. After a
    // failure the caller goes on with whatever was read.
    EXPECT_EQ(readResourceFile(m_folder.file(kFile), fork), noErr);
    return fork;
  }
  // Exactly one 'Pref' 1, named, holding the record of want.
  void expectStored(const pluginDataRec& want) {
    const ResourceFork fork = stored();
    // Counting, and not stopping at the first match, catches a save that adds a second 'Pref' 1
    // beside the old one.
    int found = 0;
    for (const ResourceEntry& e : fork.entries) {
      if (e.type != kPref || e.id != 1) continue;
      ++found;
      EXPECT_EQ(e.name, "Config Settings");
      EXPECT_EQ(e.data, expectedRecord(want));
    }
    EXPECT_EQ(found, 1);
  }
  // The glue's live block: zero-filled, from the Memory Manager.
  struct LiveBlock {
    // The member is a Ptr because InitMyPlugIn takes the address of one. The destructor frees the
    // block also when an ASSERT leaves the test early.
    Ptr block = NewPtrClear(sizeof(pluginDataRec));
    ~LiveBlock() { DisposePtr(block); }
    pluginDataPtr config() const { return reinterpret_cast<pluginDataPtr>(block); }
  };

  // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
  PrefsFolder m_folder;
};

TEST_F(PrefsFile, FirstRunCreatesTheFileAndStoresTheDefaults) {
  LiveBlock live;
  InitMyPlugIn(&live.block);
  expectSameConfig(*live.config(), defaults());
  expectStored(defaults());
  EXPECT_EQ(stored().entries.size(), 1u);
  char info[32];
  // The first eight bytes of the Finder information are the file's type and its creator, here
  // 'Pref' and 'brlk'. Some file systems keep no such attributes, so exactly that error is
  // accepted and no other.
  if (::getxattr(m_folder.file(kFile).c_str(), "user.com.apple.FinderInfo", info, 32) == 32) {
    EXPECT_EQ(std::string(info, 8), "Prefbrlk");
  } else {
    EXPECT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << "type and creator missing: " << errno;
  }
}

TEST_F(PrefsFile, StoredRecordIsReadOverTheDefaults) {
  pluginDataRec want = sampleConfig();
  writePrefs({prefRecord(expectedRecord(want))});
  pluginDataRec config = sampleConfig();
  config.theOriginalImage = fakeImage(0x30);  // forgotten, not released, by the full reset
  config.theRendered = fakeImage(0x40);
  // The reset comes first and the record is read over it. A record holds no images, so the two
  // references end as the nil of the reset and not as the values set above.
  InitPluginData(&config);
  expectSameConfig(config, want);  // endRel and frameEndColor as stored; both images nil
  expectStored(want);
}

TEST_F(PrefsFile, RejectedRecordsAreReplacedByTheDefaults) {
  std::string version2 = expectedRecord(sampleConfig());
  put(version2, 4, 4, 2);
  std::string bigEndian(394, '\x7F');
  bigEndian.replace(0, 8, std::string("\x00\x00\x01\x8A\x00\x00\x00\x03", 8));
  std::string notFinite = expectedRecord(sampleConfig());
  // Offset 16 is startRel.right, the second double of the rectangle that begins at 8.
  putDouble(notFinite, 16, std::nan(""));
  // The last case keeps only the size and version fields. Both are right, so it is the length of
  // the block that must give it away.
  const std::string cases[] = {version2, bigEndian, notFinite,
                               expectedRecord(sampleConfig()).substr(0, 8)};
  for (const std::string& record : cases) {
    // Each round writes a new file, so the defaults found afterwards were stored by this round's
    // InitMyPlugIn and are not left from the one before.
    writePrefs({prefRecord(record)});
    LiveBlock live;
    InitMyPlugIn(&live.block);
    expectSameConfig(*live.config(), defaults(), "first bytes " + record.substr(0, 8));
    expectStored(defaults());
  }
}

TEST_F(PrefsFile, SaveLeavesExactlyOnePref1AndKeepsEverythingElse) {
  // The data is a string list: a count of 1 in two bytes, then a length of 3 and "one", 6 bytes in
  // all. The length is given to std::string because the first byte is zero.
  const ResourceEntry keepList{FOUR_CHAR_CODE("STR#"),           128, false, "", 0,
                               std::string("\x00\x01\x03one", 6)};
  const ResourceEntry keepPref2{kPref, 2, true, "Other", 0, "other"};
  // Three of the five entries are 'Pref' 1: one too short, one of the right length but filled with
  // x, one unnamed and empty. Removing only the first match would leave two of them behind.
  writePrefs({prefRecord("short"),
              keepList,
              prefRecord(std::string(396, 'x')),
              keepPref2,
              {kPref, 1, false, "", 0, ""}});
  pluginDataRec c = sampleConfig();
  ASSERT_TRUE(SaveConfig(&c));
  expectStored(c);
  const ResourceFork fork = stored();
  // One new 'Pref' 1 and the two entries that were to be kept; the order is not checked.
  ASSERT_EQ(fork.entries.size(), 3u);
  bool list = false, pref2 = false;
  for (const ResourceEntry& e : fork.entries) {
    list |= e.type == keepList.type && e.id == 128 && e.data == keepList.data;
    pref2 |= e.type == kPref && e.id == 2 && e.name == "Other" && e.data == "other";
  }
  EXPECT_TRUE(list);
  EXPECT_TRUE(pref2);
}

// Three things are told apart: no file, a nil configuration, and a file without a record. All give
// false, and the last must also leave the caller's configuration as it was.
TEST_F(PrefsFile, SaveAndReadNeedAnExistingFile) {
  pluginDataRec c = sampleConfig();
  EXPECT_FALSE(SaveConfig(&c));
  EXPECT_FALSE(m_folder.read(kFile)) << "SaveConfig never creates the file";
  EXPECT_FALSE(ReadConfig(&c));
  EXPECT_FALSE(SaveConfig(nil));
  EXPECT_FALSE(ReadConfig(nil));
  writePrefs({});
  EXPECT_FALSE(ReadConfig(&c)) << "no record";
  expectSameConfig(c, sampleConfig());
}

// Sets XDG_CONFIG_HOME and HOME for one test (nullptr: unset) and puts them back afterwards.
class Environment {
 public:
  Environment(const char* xdg, const char* home) {
    // The old values are copied before either variable is changed, as the text getenv points to
    // may not outlive a setenv. A variable that was not set stays empty here, and the destructor
    // then unsets it again.
    for (auto& [name, old] : m_saved)
      if (const char* v = std::getenv(name)) old = v;
    set("XDG_CONFIG_HOME", xdg);
    set("HOME", home);
  }
  ~Environment() {
    for (auto& [name, old] : m_saved) set(name, old ? old->c_str() : nullptr);
  }

 private:
  static void set(const char* name, const char* value) {
    // Unset and set to nothing are different states, so a null removes the variable.
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  std::pair<const char*, std::optional<std::string>> m_saved[2] = {{"XDG_CONFIG_HOME", {}},
                                                                   {"HOME", {}}};
};

// A fresh account has no Preferences folder yet: the first initialisation makes it, so that the
// defaults, and the settings saved after them, are kept.
TEST(PrefsFolderMissing, FirstInitialisationMakesItAndSavesWork) {
  // Both cases share this root, but each makes a different folder in it, so neither finds the
  // other's already there.
  TempFolder root;
  struct Case {
    const char* what;
    std::string xdg;  // empty: unset
    std::string folder;
  } cases[] = {
      {"no .config in HOME", "", root.file(".config")},
      {"XDG_CONFIG_HOME two levels down", root.file("x/config"), root.file("x/config")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // HOME points into the temporary folder in both cases, so the account's real settings are out
    // of reach. In the second, x is missing as well as x/config, so more than one level has to be
    // made.
    Environment env(c.xdg.empty() ? nullptr : c.xdg.c_str(), root.path().c_str());
    Ptr block = NewPtrClear(sizeof(pluginDataRec));
    InitMyPlugIn(&block);
    pluginDataRec saved = sampleConfig();
    // A save does not create the settings file, so noErr here depends on InitMyPlugIn having made
    // both the folder and the file.
    EXPECT_EQ(StoreConfig(&saved), noErr);
    DisposePtr(block);
    struct stat st {};
    ASSERT_EQ(::stat(c.folder.c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits: full access for the owner and
    // none for anybody else.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    pluginDataRec read = defaults();
    EXPECT_TRUE(ReadConfig(&read));
    expectSameConfig(read, sampleConfig());
  }
}

// Where the folder cannot be had, initialisation gives the defaults and writes nothing, and a
// save tells why, in words, for a file it names.
TEST(PrefsFolderMissing, NoPlaceForItGivesDefaultsAndSaysWhy) {
  TempFolder root;
  // The first two cases need a plain file where a folder should be: in the first it has the
  // folder's own name, in the second the name of its parent. Both must give dupFNErr, while a home
  // that does not exist gives fnfErr.
  root.write("plain", "not a folder");
  struct Case {
    const char* what;
    std::string xdg, home;
    OSErr err;
    const char* words;
    std::string path;
  } cases[] = {
      {"a file in its place", root.file("plain"), root.path(), dupFNErr,
       "a file is in the place of its folder", root.file("plain/kelvo-Prefs")},
      {"a file above it", root.file("plain/config"), root.path(), dupFNErr,
       "a file is in the place of its folder", root.file("plain/config/kelvo-Prefs")},
      {"no home", "", root.file("gone"), fnfErr, "the file or its folder does not exist",
       root.file("gone/.config/kelvo-Prefs")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Environment env(c.xdg.empty() ? nullptr : c.xdg.c_str(), c.home.c_str());
    Ptr block = NewPtrClear(sizeof(pluginDataRec));
    InitMyPlugIn(&block);
    expectSameConfig(*reinterpret_cast<pluginDataPtr>(block), defaults());
    // The block is finished with here; the rest of the round works on a configuration of its own.
    DisposePtr(block);
    pluginDataRec config = sampleConfig();
    // StoreConfig gives the reason as an error code where SaveConfig says only yes or no, and
    // PrefsErrorText turns that code into words.
    EXPECT_EQ(StoreConfig(&config), c.err);
    EXPECT_FALSE(SaveConfig(&config));
    Str255 words;
    PrefsErrorText(c.err, words);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(words + 1), words[0]), c.words);
    char path[512];
    // The path is built from the environment even though nothing can exist there, so a message can
    // name the file that could not be saved.
    PrefsFilePath(path, sizeof path);
    EXPECT_EQ(std::string(path), c.path);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root.path()))
      names.push_back(e.path().filename().string());
    // A single name left also shows that the missing home, gone, was not created along the way.
    EXPECT_EQ(names, std::vector<std::string>{"plain"}) << "nothing written";
    EXPECT_EQ(root.read("plain"), "not a folder");
  }
}

TEST_F(PrefsFile, DamagedFileIsPutAsideAndSavesWorkAgain) {
  std::string valid;
  ASSERT_EQ(serializeResourceFork(ResourceFork{}, valid), noErr);
  // Nothing at all, bytes of another kind, and a file that begins properly but lacks its last
  // three bytes. The third shows that a good beginning is not enough to be accepted.
  const std::string cases[] = {"", "plain text, not a resource file at all",
                               valid.substr(0, valid.size() - 3)};
  for (const std::string& damaged : cases) {
    m_folder.write(kFile, damaged);
    // A copy put aside earlier must give way to the new one. If it blocked the move, the damaged
    // file would stay in place and later saves would fail.
    m_folder.write("kelvo-Prefs.damaged", "an older one");
    LiveBlock live;
    InitMyPlugIn(&live.block);
    expectSameConfig(*live.config(), defaults());
    // The damaged bytes are kept exactly as they were; only their file name has changed.
    EXPECT_EQ(m_folder.read("kelvo-Prefs.damaged"), damaged);
    expectStored(defaults());
    pluginDataRec c = sampleConfig();
    EXPECT_TRUE(SaveConfig(&c));
    expectStored(c);
  }
}

// A save that cannot be written (the file-size limit stands in for a full disk) reports failure
// and leaves the previous record in place, not a file without one.
TEST_F(PrefsFile, FailedSaveKeepsThePreviousRecord) {
  const pluginDataRec before = sampleConfig();
  // The extra entry makes the file larger than its one record, so that a shortened file could
  // still be a valid one that has merely lost its settings.
  writePrefs({prefRecord(expectedRecord(before)),
              {FOUR_CHAR_CODE("PAD "), 1, false, "", 0, std::string(200, 'p')}});
  const std::string bytes = *m_folder.read(kFile);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit is set in a child so that it does not bind the test program itself. With SIGXFSZ
  // ignored, a write past the limit returns an error and does not kill the process.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Room for the file without its record, not for the whole new file.
    const rlimit limit{bytes.size() - 300, bytes.size() - 300};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // A record always has 396 bytes, so the new file would be as long as the old one, 300 bytes
    // over the limit. The child's exit status is 0 when the save fails, and _exit keeps it from
    // running the test program's own clean-up.
    pluginDataRec c = defaults();
    ::_exit(SaveConfig(&c) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "SaveConfig reports the failure";
  // The whole file is compared, so a rewritten copy with its entries in another order would not
  // pass either.
  EXPECT_EQ(m_folder.read(kFile), bytes);
  pluginDataRec read = defaults();
  EXPECT_TRUE(ReadConfig(&read));
  expectSameConfig(read, before);
}

// Two processes saving (and reading) at the same moment: every read finds a whole record, and
// the file ends holding exactly one of the two.
TEST_F(PrefsFile, ConcurrentSavesNeverTearTheFile) {
  // SaveConfig needs a file to save into, so an empty one is there before the children start.
  writePrefs({});
  constexpr int kSaves = 200;
  pid_t children[2];
  for (int n = 0; n < 2; ++n) {
    children[n] = ::fork();
    ASSERT_GE(children[n], 0);
    if (children[n] == 0) {
      pluginDataRec mine = sampleConfig();
      // The first slider tells the writers apart: it is 0 or 1 in what they save, so a reader can
      // check that what it got came from one of them.
      mine.sliders[0] = SInt16(n);
      int failures = 0;
      for (int i = 0; i < kSaves; ++i) {
        failures += !SaveConfig(&mine);
        pluginDataRec read = defaults();
        // The value is looked at only if the read succeeded; a failed read counts as one failure
        // by itself.
        failures += !ReadConfig(&read) || (read.sliders[0] != 0 && read.sliders[0] != 1);
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a save or read failed in " << child;
  }
  const ResourceFork fork = stored();
  ASSERT_EQ(fork.entries.size(), 1u);
  EXPECT_EQ(fork.entries[0].type, kPref);
  EXPECT_EQ(fork.entries[0].id, 1);
  EXPECT_EQ(fork.entries[0].data.size(), 396u);
  pluginDataRec last = defaults();
  ASSERT_TRUE(ReadConfig(&last));
  EXPECT_TRUE(last.sliders[0] == 0 || last.sliders[0] == 1);
  std::size_t files = 0;
  // The iterator also lists names that begin with a dot, so a forgotten temporary file would be
  // counted.
  for (const auto& e : std::filesystem::directory_iterator(m_folder.path()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "no temporary file left";
}

// OK in the settings window saves while other programs start, many at once; each start reads
// the settings and writes back what it read. One process saves a new setting again and again
// while twenty others start over and over: the last setting saved is the one the file keeps,
// and every start gets one of those saved, whole.
TEST_F(PrefsFile, SavesSurviveStartsInOtherProcesses) {
  constexpr int kTrials = 5, kStarts = 20, kSaves = 10;
  // Ordinary memory is copied at fork, and a change in one process would not reach the others.
  // This page is shared by all of them, so the flag placed in it can tell every start when the
  // saving is over.
  void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* saving = new (shared) std::atomic<int>(0);
  auto withSetting = [](int value) {
    pluginDataRec c = sampleConfig();
    c.sliders[0] = SInt16(value);
    return c;
  };
  int lost = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    writePrefs({prefRecord(expectedRecord(withSetting(0)))});
    // Set before any child exists. A start that saw the 0 left from the previous trial would leave
    // its loop after one turn.
    saving->store(1);
    // The pipe is a starting gate. Nothing is ever written to it: each child waits in read until
    // the last write end is closed, and then all go at once. For that, each child has to close its
    // own copy of the write end first, or it would hold the gate shut itself.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    // body runs only in the child and its result becomes the exit status. The parent notes the
    // process number and returns to create the next one.
    auto spawn = [&](auto body) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(gate[1]);
        char c;
        (void)::read(gate[0], &c, 1);  // until every process is there
        ::_exit(body());
      }
      children.push_back(child);
    };
    spawn([&] {
      // As the dialog's OK saves.
      int failures = 0;
      for (int value = 1; value <= kSaves; ++value) {
        pluginDataRec c = withSetting(value);
        // The file is made ready before each save and not just once, so this step too runs in
        // competition with the starts.
        PreparePrefsFile();
        failures += StoreConfig(&c) != noErr;
      }
      // Cleared only after the tenth save, so the starts keep competing up to the end.
      saving->store(0);
      return failures == 0 ? 0 : 1;
    });
    for (int n = 0; n < kStarts; ++n) {
      spawn([&] {
        int wrong = 0;
        // The test comes at the bottom, so a start that gets its turn only after the saving is
        // over still reads the file once.
        do {
          LiveBlock live;
          InitMyPlugIn(&live.block);
          const int value = live.config()->sliders[0];
          configSaveH got = reinterpret_cast<configSaveH>(NewHandleClear(sizeof(configsaverec)));
          Config2Save(live.config(), got);
          // The first slider says which save this start believes it read. The rest is written out
          // again and compared with the full record of that value, so a mixture of two saves is
          // found as well.
          wrong +=
              value < 0 || value > kSaves || bytesOf(got) != expectedRecord(withSetting(value));
          dispose(got);
        } while (saving->load());
        // A status of 2 and not 1 lets the parent say whether a save or a start went wrong.
        return wrong == 0 ? 0 : 2;
      });
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << (WIFEXITED(status) && WEXITSTATUS(status) == 1 ? "a save failed"
                                                            : "a start read a wrong record");
    }
    pluginDataRec last = defaults();
    ASSERT_TRUE(ReadConfig(&last));
    // The loss looked for: a start reads 9, the value 10 is saved, and the start then writes its 9
    // back. The file is whole but no longer holds the last setting.
    lost += last.sliders[0] != kSaves;
  }
  ::munmap(shared, sizeof(std::atomic<int>));
  EXPECT_EQ(lost, 0) << "trials of " << kTrials << " that lost the last save";
}

// Many starts at once find a damaged file: one of them puts it aside and the others use the
// fresh one it made, so what is kept aside is the damaged file, and what is in use holds a
// whole record.
TEST_F(PrefsFile, DamagedFileIsPutAsideOnceByManyStarts) {
  constexpr int kTrials = 10, kStarts = 20;
  const std::string damaged = "damaged settings, kept for whoever wants to look at them";
  int wrong = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    // Each trial puts the damaged file back in place of the good one that the trial before left.
    m_folder.write(kFile, damaged);
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int n = 0; n < kStarts; ++n) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(gate[1]);
        char c;
        (void)::read(gate[0], &c, 1);
        LiveBlock live;
        InitMyPlugIn(&live.block);
        ::_exit(0);
      }
      children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // The exit statuses are not looked at; the two files decide the outcome below.
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    pluginDataRec read = sampleConfig();
    // If a second start also moved the file aside, it would move the fresh one over the damaged
    // one, and the text kept aside would differ. A missing file counts as different too.
    wrong += m_folder.read("kelvo-Prefs.damaged") != damaged || !ReadConfig(&read);
  }
  EXPECT_EQ(wrong, 0) << "trials of " << kTrials << " that lost the damaged file or the record";
}

// A program that keeps the file for longer than a few seconds (stopped, say): OK's save gives
// up and says why, and the file keeps what it holds.
TEST_F(PrefsFile, SaveWhileAnotherProgramKeepsTheFileSaysSo) {
  writePrefs({prefRecord(expectedRecord(defaults()))});
  const std::string bytes = *m_folder.read(kFile);
  // Through this pipe the child reports that it holds the file. Without the wait, the save could
  // run before the file was opened and would simply succeed.
  int opened[2];
  ASSERT_EQ(::pipe(opened), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SInt16 vRefNum = 0;
    SInt32 dirID = 0;
    // The child takes the same route as a real program, through the Preferences folder and the
    // Resource Manager, so it holds the file in the way StoreConfig has to respect.
    FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &vRefNum, &dirID);
    Str255 name;
    CopyCStringToPascal(kFile, name);
    FSSpec spec;
    FSMakeFSSpec(vRefNum, dirID, name, &spec);
    FSpOpenResFile(&spec, fsRdWrPerm);
    (void)::write(opened[1], "x", 1);
    // The child never closes the file or exits by itself; the parent's SIGKILL ends it.
    for (;;) ::pause();
  }
  char c;
  ASSERT_EQ(::read(opened[0], &c, 1), 1);
  pluginDataRec config = sampleConfig();
  // The call comes back by itself after its waiting time, while the child still has the file. The
  // code is kept and checked only after the child has been killed, so that no check stands between
  // the save and the clean-up.
  const OSErr err = StoreConfig(&config);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(opened[0]);
  ::close(opened[1]);
  // opWrErr is the File Manager's code for a file that is already open for writing.
  EXPECT_EQ(err, opWrErr);
  Str255 words;
  PrefsErrorText(err, words);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(words + 1), words[0]),
            "another program is writing it");
  EXPECT_EQ(m_folder.read(kFile), bytes);
}

// A start whose stored record is already the one it would write leaves the file alone: the
// same file, not written since. The files a start repairs are still written.
TEST_F(PrefsFile, StartWritesOnlyWhatItChanges) {
  std::string older = expectedRecord(sampleConfig());
  // Only the version changes, so the record is rejected although its fields are all in order, and
  // the start has to replace it with the defaults.
  put(older, 4, 4, 2);
  auto fileWith = [](const std::string& record) {
    ResourceFork fork;
    fork.entries.push_back(prefRecord(record));
    std::string bytes;
    EXPECT_EQ(serializeResourceFork(fork, bytes), noErr);
    return bytes;
  };
  const struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no file yet
    bool writes;
    pluginDataRec result;
  } cases[] = {
      {"the record it writes", fileWith(expectedRecord(sampleConfig())), false, sampleConfig()},
      {"no file", std::nullopt, true, defaults()},
      {"a damaged file", "not a resource file", true, defaults()},
      {"an older record", fileWith(older), true, defaults()},
  };
  const std::string path = m_folder.file(kFile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy put aside in an earlier case is removed too, so that each case begins with only the
    // file it describes.
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".damaged");
    struct stat before {};
    if (c.file) {
      m_folder.write(kFile, *c.file);
      // A time far in the past. Any write during the test would bring the time up to now, so no
      // waiting is needed to tell a touched file from an untouched one.
      const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
      ASSERT_EQ(::stat(path.c_str(), &before), 0);
    }
    LiveBlock live;
    InitMyPlugIn(&live.block);
    expectSameConfig(*live.config(), c.result);
    // This only reads the file, so the modification time checked below is still the one
    // InitMyPlugIn left.
    expectStored(c.result);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    if (!c.writes) {
      // The two checks catch different things: a new inode means that another file was moved into
      // its place, a new time that this one was written to.
      EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "written";
      EXPECT_EQ(m_folder.read(kFile), *c.file);
    } else if (c.file) {
      EXPECT_NE(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "not written";
    }
  }
}

// No save of ours marks the record protected; one that is (by hand, by another program) is
// read at initialisation and replaced like any other, so saves go on working.
TEST_F(PrefsFile, ProtectedRecordIsReadAndReplaced) {
  const pluginDataRec before = sampleConfig();
  ResourceEntry locked = prefRecord(expectedRecord(before));
  // The Resource Manager refuses to remove a resource with this attribute, so a save that did not
  // allow for it would fail on each attempt.
  locked.attributes = resProtected;
  writePrefs({locked});
  LiveBlock live;
  InitMyPlugIn(&live.block);
  expectSameConfig(*live.config(), before);
  pluginDataRec after = defaults();
  after.sliders[0] = 77;
  EXPECT_EQ(StoreConfig(&after), noErr);
  expectStored(after);
  // The new record must not take over the attribute, or the next save would meet the same
  // obstacle.
  for (const ResourceEntry& e : stored().entries) EXPECT_EQ(e.attributes & resProtected, 0);
}

// Writers killed while saving leave their temporary files; the next save clears those of
// processes that are gone, and only those.
TEST_F(PrefsFile, SaveClearsTemporaryFilesOfKilledWriters) {
  writePrefs({});
  const std::string bulk(1 << 20, 'b');  // a slow enough write to be caught in the middle
  // The pauses grow from 2000 to 10,700 microseconds in steps of 300, so the kills fall at
  // different points of a write. How many files they leave behind varies from run to run.
  for (int round = 0; round < 30; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) writeFileAtomically(m_folder.file("kelvo-Prefs"), bulk, nullptr, false);
    }
    ::usleep(useconds_t(2000 + 300 * round));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  // A killed writer may have finished a write before it died, leaving a megabyte of b as the
  // settings file. A proper one has to be there for the save below.
  writePrefs({});
  // Names of ours from a process that runs (this one's parent) or from none at all, and files
  // that only look like ours, all stay.
  const std::string alive = ".kelvo-Prefs.tmp-" + std::to_string(::getppid()) + "-1f-0";
  const std::string foreign[] = {alive, ".kelvo-Prefs.tmp-x-1f-0", ".kelvo-Prefs.tmp-123",
                                 ".other.tmp-999999999-1-0", "kelvo-Prefs.tmp-999999999-1-0"};
  for (const std::string& name : foreign) m_folder.write(name, "keep");
  // A child that ends at once provides a process number that was in use a moment ago. After
  // waitpid no process has it any more, so a file with this number looks abandoned.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string linkName = ".kelvo-Prefs.tmp-" + std::to_string(gone) + "-2-0";
  // The name alone would qualify for removal, but it is a symbolic link and not a file a writer
  // left. Neither it nor the file it points to may be touched.
  std::filesystem::create_symlink(m_folder.file("elsewhere"), m_folder.file(linkName));
  m_folder.write("elsewhere", "keep");

  pluginDataRec c = sampleConfig();
  ASSERT_TRUE(SaveConfig(&c));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(m_folder.path())) {
    const std::string name = e.path().filename().string();
    // What remains after taking out the settings file and the names planted above can only be the
    // temporary files of the killed writers.
    if (name != kFile && name != "elsewhere" && name != linkName &&
        std::find(std::begin(foreign), std::end(foreign), name) == std::end(foreign))
      left.push_back(name);
  }
  // left[0] is read only when the check fails, which means that there is at least one name;
  // GoogleTest does not evaluate the message otherwise.
  EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left[0];
  for (const std::string& name : foreign) EXPECT_EQ(m_folder.read(name), "keep") << name;
  EXPECT_TRUE(std::filesystem::is_symlink(m_folder.file(linkName)));
  EXPECT_EQ(m_folder.read("elsewhere"), "keep");
  expectStored(c);
}

TEST(InitMyPlugIn, NilBlockIsFatal) {
  // A nil block is what NewPtrClear gives when memory runs out. The code that receives it has to
  // stop there, before anything is written through the pointer.
  Ptr none = nil;
  EXPECT_EXIT(
      InitMyPlugIn(&none), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
      "Assertion failed in: Unable to allocate new data structure");
  // The same rule one level down, with a text of its own. The condition takes any exit status but
  // 0, yet not an end by a signal, so a crash on the nil pointer would not pass as a proper stop.
  EXPECT_EXIT(
      InitPluginData(nil), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
      "Assertion failed in: Nil theConfig on InitPluginData");
}

}  // namespace
