// The Resource Manager on real files: the chain of open files, resources added, removed,
// detached and released, string lists, permissions, and writes that never leave a torn file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "resources/MacMemory.h"
#include "resources/ResourceFilePrivate.h"
#include "resources/Resources.h"
#include "support/TempFolder.h"

using namespace tessivane::platform;
using tessivane::test::PrefsFolder;

namespace {

// Tests put resource files into the preferences folder with the format code, work on them through
// the Resource Manager calls, and read the result back from disk with the format code, so the
// manager's own reading does not vouch for its writing. The manager's calls share a chain of open
// files and a current file, which outlast a single call, so the fixture closes what a test leaves
// open. ResError tells about the latest call and has to be read before the next one. Where two
// writers meet, or a process limit is needed, a forked child plays one part and reports through
// its exit code.
constexpr ResType kPref = FOUR_CHAR_CODE("Pref");
constexpr ResType kStrList = FOUR_CHAR_CODE("STR#");

// The length goes into one byte, so s may have at most 255 bytes. "Config" becomes the byte 6 and
// then its six letters.
std::string pascal(const std::string& s) { return std::string(1, char(s.size())) + s; }
// The result points into s and holds only as long as s does, which is why callers keep the Pascal
// string in a variable.
ConstStr255Param p(const std::string& s) { return reinterpret_cast<ConstStr255Param>(s.data()); }
// Str255 holds unsigned bytes, so a length byte of 255 gives 255 characters. A length of 0 gives
// the empty string, which is how a missing string shows up in the tests.
std::string text(ConstStr255Param s) {
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}
// Copies by the handle's size, not up to a zero byte, so binary data compares whole. The copy
// stays valid after the handle is disposed of.
std::string bytesOf(Handle h) { return std::string(*h, std::size_t(GetHandleSize(h))); }

// The caller owns the handle until AddResource succeeds. After that it belongs to the file, and
// after a refused AddResource the caller still has to dispose of it.
Handle handleWith(const std::string& bytes) {
  Handle h = NewHandle(Size(bytes.size()));
  if (h && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

// A two-byte count, high byte first, then each string behind its own length byte. {"one", "two"}
// gives 00 02, 03 "one", 03 "two", ten bytes in all; the damaged lists below depend on these
// positions.
std::string stringList(const std::vector<std::string>& strings) {
  std::string data{char(strings.size() >> 8), char(strings.size())};
  for (const std::string& s : strings) data += pascal(s);
  return data;
}

// m_folder is built with the fixture, before SetUp asks FindFolder for the folder. The tests need
// both to mean the same place: files are written and checked by path through m_folder, but opened
// through m_vRef and m_dirID.
class ResourceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(
        FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &m_vRef, &m_dirID),
        noErr);
  }
  // Runs even when an ASSERT has ended the test early with its files still open. CurResFile gives
  // 0 when no file is current, which ends the loop.
  void TearDown() override {
    // Leave no file open for the next test.
    while (ResFileRefNum ref = CurResFile()) CloseResFile(ref);
  }

  FSSpec spec(const std::string& name) {
    FSSpec s{};
    const std::string n = pascal(name);
    const OSErr err = FSMakeFSSpec(m_vRef, m_dirID, p(n), &s);
    // A file that does not exist yet is fine here: fnfErr still comes with a spec that can be used
    // to create it.
    EXPECT_TRUE(err == noErr || err == fnfErr) << err;
    return s;
  }

  // A file with the given resources, written by the format code, not the manager.
  void writeFile(const std::string& name, std::vector<ResourceEntry> entries) {
    ResourceFork fork;
    fork.entries = std::move(entries);
    std::string bytes;
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_EQ(serializeResourceFork(fork, bytes), noErr);
    m_folder.write(name, bytes);
  }

  // Reads the file on disk and not the manager's loaded handles, so changes still waiting for an
  // update do not show up here.
  ResourceFork readBack(const std::string& name) {
    ResourceFork fork;
    EXPECT_EQ(readResourceFile(m_folder.file(name), fork), noErr);
    return fork;
  }

  // Gives -1 when the file does not open, with the reason in ResError. The default permission
  // falls back to reading when writing is not possible, so a test that must write cannot take a
  // positive number as proof that it may.
  ResFileRefNum open(const std::string& name, SInt8 permission = fsCurPerm) {
    const FSSpec s = spec(name);
    return FSpOpenResFile(&s, permission);
  }

  PrefsFolder m_folder;
  SInt16 m_vRef = 0;
  SInt32 m_dirID = 0;
};

TEST_F(ResourceFiles, CreatedFileIsAnEmptyResourceFileWithTypeAndCreator) {
  const FSSpec s = spec("kelvo-Prefs");
  FSpCreateResFile(&s, FOUR_CHAR_CODE("brlk"), kPref, smSystemScript);
  ASSERT_EQ(ResError(), noErr);
  EXPECT_EQ(m_folder.read("kelvo-Prefs")->size(), kEmptyResourceFileSize);
  EXPECT_TRUE(readBack("kelvo-Prefs").entries.empty());

  unsigned char info[32];
  const ssize_t n = ::getxattr(m_folder.file("kelvo-Prefs").c_str(), "user.com.apple.FinderInfo",
                               info, sizeof info);
  // errno is looked at before any other call can change it. Without support for user attributes
  // there is nothing to compare, and that is no failure.
  if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
    std::printf("file system without user attributes: type and creator not checked\n");
  } else {
    ASSERT_EQ(n, 32);
    // Type comes first in the Finder info and creator second, the reverse of the argument order of
    // FSpCreateResFile.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info), 8), "Prefbrlk");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info) + 8, 24), std::string(24, '\0'));
  }

  // An existing file, resource file or not, is left alone.
  m_folder.write("kelvo-Prefs", "not a resource file");
  FSpCreateResFile(&s, FOUR_CHAR_CODE("brlk"), kPref, smSystemScript);
  EXPECT_EQ(ResError(), dupFNErr);
  EXPECT_EQ(m_folder.read("kelvo-Prefs"), "not a resource file");
}

TEST_F(ResourceFiles, AddedResourceIsStoredWithNameAndKeepsModeAndFinderInfo) {
  const FSSpec s = spec("prefs");
  FSpCreateResFile(&s, FOUR_CHAR_CODE("brlk"), kPref, smSystemScript);
  ::chmod(m_folder.file("prefs").c_str(), 0640);
  // A changed file is put in place as a new file, so mode and Finder info survive an update only
  // if they are carried over. The odd mode 0640 and this copy are compared after the close.
  unsigned char before[32] = {};
  const bool hasInfo =
      ::getxattr(m_folder.file("prefs").c_str(), "user.com.apple.FinderInfo", before, 32) == 32;

  const ResFileRefNum ref = FSpOpenResFile(&s, fsCurPerm);
  ASSERT_GT(ref, 0);
  EXPECT_EQ(CurResFile(), ref);
  Handle h = handleWith("settings");
  const std::string name = pascal("Config Settings");
  AddResource(h, kPref, 1, p(name));
  ASSERT_EQ(ResError(), noErr);
  // The flag marks the resource as waiting to be written. It lives in memory only; the stored
  // attributes are expected to be 0 below.
  EXPECT_TRUE(GetResAttrs(h) & resChanged);
  UpdateResFile(ref);
  ASSERT_EQ(ResError(), noErr);
  ReleaseResource(h);
  EXPECT_EQ(ResError(), noErr);
  CloseResFile(ref);
  EXPECT_EQ(ResError(), noErr);

  const ResourceFork fork = readBack("prefs");
  ASSERT_EQ(fork.entries.size(), 1u);
  EXPECT_EQ(fork.entries[0].type, kPref);
  EXPECT_EQ(fork.entries[0].name, "Config Settings");
  EXPECT_EQ(fork.entries[0].attributes, 0) << "resChanged is never stored";
  EXPECT_EQ(fork.entries[0].data, "settings");
  struct stat st {};
  ASSERT_EQ(::stat(m_folder.file("prefs").c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  unsigned char after[32] = {};
  if (hasInfo) {
    ASSERT_EQ(::getxattr(m_folder.file("prefs").c_str(), "user.com.apple.FinderInfo", after, 32),
              32);
    EXPECT_EQ(std::memcmp(before, after, 32), 0);
  }

  // Read back through the manager too.
  ASSERT_GT(FSpOpenResFile(&s, fsRdPerm), 0);
  Handle again = Get1Resource(kPref, 1);
  ASSERT_NE(again, nil);
  EXPECT_EQ(bytesOf(again), "settings");
  ResID id = 0;
  ResType type = 0;
  Str255 got;
  GetResInfo(again, &id, &type, got);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(type, kPref);
  EXPECT_EQ(text(got), "Config Settings");
  EXPECT_EQ(HGetState(again) & 0x20, 0x20) << "a resource handle";
  EXPECT_EQ(Count1Resources(kPref), 1);
}

TEST_F(ResourceFiles, ChainIsSearchedDownwardAndClosingMovesCurrentDown) {
  writeFile("a", {{kStrList, 128, false, "", 0, stringList({"from a"})}});
  writeFile("b", {{kStrList, 129, false, "", 0, stringList({"from b"})}});
  writeFile("c", {{kStrList, 128, false, "", 0, stringList({"from c"})}});
  // The declarations are carried out from left to right, so c is opened last and is both the top
  // of the chain and the current file.
  const ResFileRefNum a = open("a"), b = open("b"), c = open("c");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(c, 0);
  EXPECT_EQ(CurResFile(), c);

  Str255 s;
  GetIndString(s, 128, 1);
  EXPECT_EQ(text(s), "from c") << "the current file comes first";
  // Making b current does not reorder the chain: c stays open above it, outside the search. List
  // 128 is in a and c, so GetResource has to find the one in a, while Get1Resource looks in b
  // alone and finds nothing.
  UseResFile(b);
  EXPECT_EQ(Get1Resource(kStrList, 128), nil);
  EXPECT_EQ(ResError(), resNotFound);
  Handle fromA = GetResource(kStrList, 128);
  ASSERT_NE(fromA, nil);
  EXPECT_EQ(bytesOf(fromA), stringList({"from a"})) << "searched below b, not above";
  GetIndString(s, 129, 1);
  EXPECT_EQ(text(s), "from b");
  UseResFile(a);
  EXPECT_EQ(GetResource(kStrList, 129), nil);

  UseResFile(b);
  CloseResFile(b);
  EXPECT_EQ(CurResFile(), a) << "the next file down";
  // The number of a closed file is refused, and the current file stays what it was.
  UseResFile(b);
  EXPECT_EQ(ResError(), resFNotFound);
  EXPECT_EQ(CurResFile(), a);
  CloseResFile(c);  // not current: current stays
  EXPECT_EQ(CurResFile(), a);
  CloseResFile(a);
  EXPECT_EQ(CurResFile(), 0);
  // With no file open the string comes back empty, its length byte set to 0.
  GetIndString(s, 128, 1);
  EXPECT_EQ(s[0], 0);
}

TEST_F(ResourceFiles, OpeningAnOpenFileGivesItsNumberAgain) {
  writeFile("a", {});
  const ResFileRefNum first = open("a");
  ASSERT_GT(first, 0);
  FSRef ref{};
  // The same file is named by path this time, and with another permission, so it has to be
  // recognised as the file itself and not by the spec it was opened with.
  std::snprintf(ref.path, sizeof ref.path, "%s", m_folder.file("a").c_str());
  EXPECT_EQ(FSOpenResFile(&ref, fsRdPerm), first);
  // One close is enough after two opens: the second open gave out the same number and did not
  // count as another use.
  CloseResFile(first);
  EXPECT_EQ(CurResFile(), 0);
}

TEST_F(ResourceFiles, GetIndStringGivesEmptyForMissingAndDamaged) {
  std::string damaged = stringList({"one", "two"});
  // Byte 1 is the low byte of the count. The two strings that are really there must still be
  // readable; only the third is empty.
  damaged[1] = 3;  // claims a third string
  std::string overlong = stringList({"one", "two"});
  // Byte 6 is the length byte of "two": two bytes of count plus four for "one" with its length.
  // Only three bytes follow it, so a claim of nine runs past the data.
  overlong[6] = 9;  // "two" claims nine bytes
  writeFile("lists",
            {{kStrList, 128, false, "", 0, stringList({"one", "two", std::string(255, 'z')})},
             {kStrList, 129, false, "", 0, damaged},
             {kStrList, 130, false, "", 0, overlong},
             {kStrList, 131, false, "", 0, ""}});
  ASSERT_GT(open("lists"), 0);
  struct Case {
    SInt16 list, index;
    std::string want;
  } cases[] = {
      {128, 1, "one"}, {128, 2, "two"}, {128, 3, std::string(255, 'z')},
      {128, 0, ""},    {128, 4, ""},    {128, -1, ""},
      {129, 2, "two"}, {129, 3, ""},    {130, 1, "one"},
      {130, 2, ""},    {131, 1, ""},    {999, 1, ""},
  };
  for (const Case& c : cases) {
    Str255 s;
    // Filled so that a call that leaves the buffer alone is noticed: the length byte would then be
    // 0x55, and text would give 85 characters and not an empty string.
    std::memset(s, 0x55, sizeof s);
    GetIndString(s, c.list, c.index);
    EXPECT_EQ(text(s), c.want) << c.list << "/" << c.index;
  }
}

TEST_F(ResourceFiles, DetachedHandleOutlivesTheFileReleasedOneIsReloaded) {
  writeFile("f", {{kPref, 1, false, "", 0, "abc"}, {kPref, 2, false, "", 0, "xyz"}});
  const ResFileRefNum ref = open("f");
  Handle one = Get1Resource(kPref, 1);
  ASSERT_NE(one, nil);
  EXPECT_EQ(Get1Resource(kPref, 1), one) << "loaded once";
  // Detaching takes the handle away from the file but leaves the resource in it, so the file still
  // holds resource 1 at the end.
  DetachResource(one);
  EXPECT_EQ(ResError(), noErr);
  EXPECT_EQ(HGetState(one) & 0x20, 0);
  // The refused release must leave the handle alone as well, since its bytes are read again after
  // the file is closed.
  ReleaseResource(one);
  EXPECT_EQ(ResError(), resNotFound) << "no longer the file's";

  Handle two = Get1Resource(kPref, 2);
  ReleaseResource(two);
  EXPECT_EQ(ResError(), noErr);
  // The released handle may not be used any more. The new one is checked by its bytes and not
  // against the old pointer, because memory that was given back can be handed out again.
  Handle twoAgain = Get1Resource(kPref, 2);
  ASSERT_NE(twoAgain, nil);
  EXPECT_EQ(bytesOf(twoAgain), "xyz");

  Handle added = handleWith("new");
  AddResource(added, kPref, 3, nil);
  // The refused detach leaves the resource with the file, so the test does not dispose of added.
  // The close writes it, which makes three resources: 1, 2 and 3.
  DetachResource(added);
  EXPECT_EQ(ResError(), resAttrErr) << "unwritten changes stay with the file";
  CloseResFile(ref);
  EXPECT_EQ(bytesOf(one), "abc");
  DisposeHandle(one);
  EXPECT_EQ(readBack("f").entries.size(), 3u) << "closing wrote the added resource";
}

TEST_F(ResourceFiles, RemoveOnlyFromTheCurrentFileAndKeepTheRest) {
  writeFile("low", {{kPref, 1, false, "", 0, "low"}});
  writeFile("top",
            {{kPref, 1, false, "", 0, "top"}, {kStrList, 128, false, "", 0, stringList({"keep"})}});
  const ResFileRefNum low = open("low");
  const ResFileRefNum top = open("top");
  UseResFile(low);
  Handle lowPref = Get1Resource(kPref, 1);
  UseResFile(top);
  // The file low is open and further down the chain, but it is not the current one, and that alone
  // makes the removal fail.
  RemoveResource(lowPref);
  EXPECT_EQ(ResError(), rmvResFailed);

  Handle topPref = Get1Resource(kPref, 1);
  RemoveResource(topPref);
  ASSERT_EQ(ResError(), noErr);
  EXPECT_EQ(Get1Resource(kPref, 1), nil);
  EXPECT_EQ(bytesOf(topPref), "top") << "the handle is the caller's now";
  DisposeHandle(topPref);
  UpdateResFile(top);
  ASSERT_EQ(ResError(), noErr);
  const ResourceFork fork = readBack("top");
  ASSERT_EQ(fork.entries.size(), 1u);
  EXPECT_EQ(fork.entries[0].type, kStrList);
  EXPECT_EQ(readBack("low").entries.size(), 1u);
}

// A protected resource cannot be removed until its attributes say otherwise; attributes set
// are written with the file, resChanged stays the Resource Manager's.
TEST_F(ResourceFiles, ProtectionHoldsUntilTheAttributesChange) {
  writeFile("f", {{kPref, 1, false, "", resProtected, "locked"}, {kPref, 2, false, "", 0, "two"}});
  const ResFileRefNum ref = open("f");
  Handle locked = Get1Resource(kPref, 1);
  RemoveResource(locked);
  EXPECT_EQ(ResError(), rmvResFailed);
  SetResAttrs(locked, ResAttributes(GetResAttrs(locked) & ~resProtected));
  ASSERT_EQ(ResError(), noErr);
  RemoveResource(locked);
  ASSERT_EQ(ResError(), noErr);
  DisposeHandle(locked);
  Handle two = Get1Resource(kPref, 2);
  // resChanged is passed in on purpose: it must be dropped and not stored as an attribute.
  SetResAttrs(two, ResAttributes(resPurgeable | resChanged));
  EXPECT_EQ(GetResAttrs(two), resPurgeable);
  SetResAttrs(nil, 0);
  EXPECT_EQ(ResError(), resNotFound);
  // There is no UpdateResFile before this, so the close has to write both the removal and the new
  // attributes.
  CloseResFile(ref);
  ASSERT_EQ(ResError(), noErr);
  const ResourceFork fork = readBack("f");
  ASSERT_EQ(fork.entries.size(), 1u);
  EXPECT_EQ(fork.entries[0].id, 2);
  EXPECT_EQ(fork.entries[0].attributes, resPurgeable);
}

TEST_F(ResourceFiles, OnlyChangedResourcesAreWritten) {
  writeFile("f", {{kPref, 1, false, "", 0, "old"}});
  const ResFileRefNum ref = open("f");
  Handle h = Get1Resource(kPref, 1);
  (*h)[0] = 'N';
  // The bytes were changed in place, which the manager is not told about. Until ChangedResource
  // marks the resource, an update leaves "old" in the file.
  UpdateResFile(ref);
  EXPECT_EQ(readBack("f").entries[0].data, "old");
  ChangedResource(h);
  UpdateResFile(ref);
  ASSERT_EQ(ResError(), noErr);
  EXPECT_EQ(readBack("f").entries[0].data, "Nld");
  EXPECT_EQ(GetResAttrs(h) & resChanged, 0);
  CloseResFile(ref);
}

// Tells whether a file was written: a write puts a new file in place of the old one, so the inode
// number changes, even if the bytes are the same.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// A resource taken out and put back as it was, or a write with nothing changed since the last
// one, leaves the file as it is: same file, no write.
TEST_F(ResourceFiles, ChangesThatComeBackToTheFileWriteNothing) {
  writeFile("f", {{kStrList, 128, false, "", 0, "keep"}, {kPref, 1, true, "Config", 0, "same"}});
  const ino_t first = inodeOf(m_folder.file("f"));
  const ResFileRefNum ref = open("f");
  ASSERT_GT(ref, 0);
  Handle old = Get1Resource(kPref, 1);
  RemoveResource(old);
  DisposeHandle(old);
  const std::string name = pascal("Config");
  Handle again = handleWith("same");
  // Type, id, name, attributes and data all match what was removed, so the file would come out
  // byte for byte as it is.
  AddResource(again, kPref, 1, p(name));
  UpdateResFile(ref);
  ASSERT_EQ(ResError(), noErr);
  EXPECT_EQ(inodeOf(m_folder.file("f")), first) << "the same bytes, rewritten";
  ReleaseResource(again);
  CloseResFile(ref);
  ASSERT_EQ(ResError(), noErr);
  EXPECT_EQ(inodeOf(m_folder.file("f")), first);

  // A real change writes, once.
  ASSERT_GT(open("f"), 0);
  Handle h = Get1Resource(kPref, 1);
  (*h)[0] = 'S';
  ChangedResource(h);
  UpdateResFile(CurResFile());
  ASSERT_EQ(ResError(), noErr);
  const ino_t second = inodeOf(m_folder.file("f"));
  EXPECT_NE(second, first);
  // Neither this update nor the close has anything new to write, so the inode from the first
  // update has to stay.
  UpdateResFile(CurResFile());
  CloseResFile(CurResFile());
  ASSERT_EQ(ResError(), noErr);
  EXPECT_EQ(inodeOf(m_folder.file("f")), second);
  EXPECT_EQ(readBack("f").entries[1].data, "Same");
}

// One byte through a pipe: a child tells its parent how far it has come.
struct Signal {
  // Element 0 is the reading end, element 1 the writing end. The object has to exist before fork
  // so that both processes hold the pipe. The value -1 keeps the destructor from closing
  // descriptors that were not opened.
  int fds[2] = {-1, -1};
  Signal() { EXPECT_EQ(::pipe(fds), 0); }
  ~Signal() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void send() { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
  // Blocks until the other process has sent its byte.
  bool wait() {
    char c = 0;
    return ::read(fds[0], &c, 1) == 1;
  }
};

// Also collects the child. One that was ended by a signal does not count as having exited well,
// whatever it did before.
bool exitedWell(pid_t child) {
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another process's writer keeps the file from its opening to its closing, across its updates:
// a second writer opens it only then, and reads what the first one wrote last, so neither
// writes over the other.
TEST_F(ResourceFiles, WriterKeepsTheFileUntilItClosesIt) {
  writeFile("f", {});
  Signal updated;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const ResFileRefNum ref = open("f");
    AddResource(handleWith("first"), kPref, 1, nil);
    UpdateResFile(ref);
    // Taken now, because the calls that follow replace the error.
    const bool wrote = ResError() == noErr;
    // Sent after the first update, while the file is still open. The parent then tries to open it
    // during the 200 ms pause. If an update gave the file up, the parent would find only the first
    // resource and count 1, not 2.
    updated.send();
    ::usleep(200000);
    AddResource(handleWith("second"), kPref, 2, nil);
    // The close writes the second resource, and its error goes into the exit code, since a check
    // that fails in the child would not fail the test in the parent. Leaving by _exit keeps the
    // child from running the fixture's teardown and destructors.
    CloseResFile(ref);
    ::_exit(wrote && ResError() == noErr ? 0 : 1);
  }
  ASSERT_TRUE(updated.wait());
  const ResFileRefNum ref = open("f");
  ASSERT_GT(ref, 0);
  EXPECT_EQ(Count1Resources(kPref), 2) << "opened before the other writer closed";
  AddResource(handleWith("third"), kPref, 3, nil);
  CloseResFile(ref);
  EXPECT_EQ(ResError(), noErr);
  EXPECT_TRUE(exitedWell(child));
  const ResourceFork fork = readBack("f");
  ASSERT_EQ(fork.entries.size(), 3u);
  EXPECT_EQ(fork.entries[0].data, "first");
  EXPECT_EQ(fork.entries[1].data, "second");
  EXPECT_EQ(fork.entries[2].data, "third");
}

// A program that does not wait for writers (here one that replaces the file directly) puts a
// newer file in place while ours is open: that one stays, and our writes say why they failed.
TEST_F(ResourceFiles, FileReplacedWhileOpenIsNotWrittenOver) {
  writeFile("f", {{kPref, 1, false, "", 0, "old"}});
  const ResFileRefNum ref = open("f");
  ASSERT_GT(ref, 0);
  ResourceFork newer;
  newer.entries.push_back({kPref, 1, false, "", 0, "newer"});
  std::string bytes;
  ASSERT_EQ(serializeResourceFork(newer, bytes), noErr);
  ASSERT_EQ(writeFileAtomically(m_folder.file("f"), bytes, nullptr, false), noErr);
  Handle h = Get1Resource(kPref, 1);
  (*h)[0] = 'O';
  ChangedResource(h);
  UpdateResFile(ref);
  EXPECT_EQ(ResError(), opWrErr);
  // The change is still unwritten, so closing tries again and fails for the same reason.
  CloseResFile(ref);
  EXPECT_EQ(ResError(), opWrErr);
  EXPECT_EQ(m_folder.read("f"), bytes);
}

// A writer that keeps the file longer than a few seconds (stopped, say) does not stop others
// for good: with the current permission the file opens read-only, with write permission not at
// all.
TEST_F(ResourceFiles, FileKeptTooLongOpensReadOnly) {
  writeFile("f", {{kPref, 1, false, "", 0, "kept"}});
  Signal opened;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The number is not needed: the child only has to hold the file open until it is killed.
    open("f");
    opened.send();
    for (;;) ::pause();
  }
  ASSERT_TRUE(opened.wait());
  // current and write start with values that the checks below reject, so an open that did not
  // happen cannot pass.
  ResFileRefNum current = -1, write = 0;
  OSErr currentErr = 0, writeErr = 0;
  // The two opens wait at the same time, so the test takes about one wait and not two. Each thread
  // reads ResError itself, right after its own open.
  std::thread withWrite([&] {
    write = open("f", fsRdWrPerm);
    writeErr = ResError();
  });
  current = open("f", fsCurPerm);
  currentErr = ResError();
  // The child must live until both opens have given up waiting. Killing it earlier would release
  // the file and let them open it for writing.
  withWrite.join();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(write, -1);
  EXPECT_EQ(writeErr, opWrErr);
  ASSERT_GT(current, 0);
  EXPECT_EQ(currentErr, noErr);
  ASSERT_NE(Get1Resource(kPref, 1), nil);
  Handle added = handleWith("x");
  AddResource(added, kPref, 2, nil);
  const OSErr addErr = ResError();
  EXPECT_EQ(addErr, addResFailed) << "read-only";
  if (addErr != noErr) DisposeHandle(added);  // else the file's
}

TEST_F(ResourceFiles, ReadOnlyOpenRefusesChanges) {
  writeFile("f", {{kPref, 1, false, "", 0, "old"}});
  const std::string before = *m_folder.read("f");
  const ResFileRefNum ref = open("f", fsRdPerm);
  ASSERT_GT(ref, 0);
  Handle h = Get1Resource(kPref, 1);
  RemoveResource(h);
  EXPECT_EQ(ResError(), rmvResFailed);
  Handle added = handleWith("x");
  AddResource(added, kPref, 2, nil);
  EXPECT_EQ(ResError(), addResFailed);
  // A refused AddResource does not take the handle over, so it is disposed of here. The handle h
  // still belongs to the file after the refused removal and is left to it.
  DisposeHandle(added);
  ChangedResource(h);
  EXPECT_EQ(ResError(), wrPermErr);
  CloseResFile(ref);
  // None of the refused calls left a change behind, so the close has nothing to write and no error
  // to report.
  EXPECT_EQ(ResError(), noErr);
  EXPECT_EQ(m_folder.read("f"), before);
}

TEST_F(ResourceFiles, WritingNeedsTheFolderWritable) {
  // The permission bits do not hold root back, so the open below would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  writeFile("f", {});
  ::chmod(m_folder.path().c_str(), 0500);
  // The file itself is writable. The folder has to be as well, because an update creates a new
  // file in it and puts that in place of the old one.
  EXPECT_EQ(open("f", fsRdWrPerm), -1);
  EXPECT_EQ(ResError(), permErr);
  // Both checks are EXPECT and not ASSERT, so the folder gets its write permission back even if
  // they fail.
  EXPECT_GT(open("f", fsCurPerm), 0) << "falls back to reading";
  ::chmod(m_folder.path().c_str(), 0700);
}

TEST_F(ResourceFiles, FilesThatAreNotResourceFilesDoNotOpen) {
  writeFile("good", {});
  const ResFileRefNum good = open("good");
  std::string truncated = *m_folder.read("good");
  // One missing byte is enough: the header then promises more than the file holds.
  truncated.resize(truncated.size() - 1);
  m_folder.write("truncated", truncated);
  m_folder.write("text", "this is a plain text file, long enough to have a header\n");
  m_folder.write("empty", "");
  struct Case {
    const char* name;
    OSErr err;
  } cases[] = {
      {"truncated", mapReadErr}, {"text", mapReadErr}, {"empty", eofErr}, {"missing", fnfErr}};
  for (const Case& c : cases) {
    EXPECT_EQ(open(c.name), -1) << c.name;
    EXPECT_EQ(ResError(), c.err) << c.name;
    // A failed open leaves the chain as it was, with the earlier file still current.
    EXPECT_EQ(CurResFile(), good) << c.name;
  }
}

// A write that fails part way (here the file-size limit, as a full disk would) leaves the old
// file whole and no temporary file behind.
TEST_F(ResourceFiles, FailedWriteLeavesTheOldFileWhole) {
  writeFile("f", {{kPref, 1, false, "", 0, std::string(400, 'o')}});
  const std::string before = *m_folder.read("f");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit counts for a whole process, so it is set in a child and does not touch the other
  // tests.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The old file plus 100 bytes fits, but the new one needs over 400 bytes more, so the write
    // starts and then stops part way. With SIGXFSZ ignored, going past the limit makes the write
    // fail and does not kill the child.
    const rlimit limit{before.size() + 100, before.size() + 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const ResFileRefNum ref = open("f");
    AddResource(handleWith(std::string(400, 'n')), kPref, 2, nil);
    UpdateResFile(ref);
    ::_exit(ResError() == dskFulErr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "UpdateResFile reports dskFulErr";
  EXPECT_EQ(m_folder.read("f"), before);
  // The directory iterator lists hidden files too, so a temporary file would be counted under such
  // a name as well. The one file expected is f itself.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(m_folder.path()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "no temporary file left";
}

}  // namespace
