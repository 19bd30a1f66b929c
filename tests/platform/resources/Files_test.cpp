// The Preferences folder and FSSpec file references.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "resources/Files.h"
#include "support/TempFolder.h"

using tessivane::test::PrefsFolder;
using tessivane::test::TempFolder;

namespace {

// Holds one environment variable for a scope: the constructor notes its value and the destructor
// puts it back, also when an ASSERT leaves the test early. A variable that was unset is kept as an
// empty optional, apart from one set to "", so it ends up unset again. Only the pointer to the
// name is kept, so the name must outlive the object, as a literal does.
struct Env {
  const char* name;
  std::optional<std::string> old;
  explicit Env(const char* n) : name(n) {
    if (const char* v = std::getenv(n)) old = v;
  }
  ~Env() {
    if (old)
      ::setenv(name, old->c_str(), 1);
    else
      ::unsetenv(name);
  }
};

// Puts the length in the first byte: "old" becomes 3, 'o', 'l', 'd'. The length has to fit one
// byte, so at most 255 characters.
std::string pascal(const char* s) { return std::string(1, char(std::strlen(s))) + s; }
// Borrows the string's bytes. In p(pascal("x")) the temporary lives until the call it is passed to
// returns, so the result must not be stored.
ConstStr255Param p(const std::string& s) { return reinterpret_cast<ConstStr255Param>(s.data()); }

TEST(FindFolder, PreferencesAreXdgConfigHomeElseHomeConfig) {
  Env xdg("XDG_CONFIG_HOME"), home("HOME");
  TempFolder root;
  std::filesystem::create_directories(root.file("home/.config"));
  std::filesystem::create_directories(root.file("xdg"));
  // Each folder gets a marker of its own, since a vRef and dirID do not show which path they stand
  // for.
  root.write("home/.config/in-home", "h");
  root.write("xdg/in-xdg", "x");

  // "@name" is the folder name under root; other values are taken as they are.
  struct Case {
    const char* what;
    const char* xdgValue;  // nullptr: unset
    const char* homeValue;
    const char* seen;  // the marker found in the folder, nullptr: no folder
  } cases[] = {
      {"XDG_CONFIG_HOME wins", "@xdg", "@home", "in-xdg"},
      {"unset XDG_CONFIG_HOME", nullptr, "@home", "in-home"},
      {"empty XDG_CONFIG_HOME", "", "@home", "in-home"},
      {"relative XDG_CONFIG_HOME is ignored", "xdg", "@home", "in-home"},
      {"missing folders", "@xdg-missing", "@home-missing", nullptr},
      {"no HOME either", nullptr, nullptr, nullptr},
  };
  // nullptr unsets the variable, while "" sets it to an empty value; the two are separate cases.
  // "@xdg" becomes the absolute path of xdg under root, and a plain "xdg" stays relative.
  auto set = [&](const char* var, const char* value) {
    if (!value)
      ::unsetenv(var);
    else if (value[0] == '@')
      ::setenv(var, root.file(value + 1).c_str(), 1);
    else
      ::setenv(var, value, 1);
  };
  for (const Case& c : cases) {
    set("XDG_CONFIG_HOME", c.xdgValue);
    set("HOME", c.homeValue);
    SInt16 vRef = 0;
    SInt32 dirID = 0;
    const OSErr err =
        FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &vRef, &dirID);
    // With no folder found there is no valid vRef and dirID to look markers up with, so the case
    // ends here.
    if (!c.seen) {
      EXPECT_EQ(err, fnfErr) << c.what;
      EXPECT_FALSE(std::filesystem::exists(root.file("xdg-missing"))) << "never created";
      continue;
    }
    ASSERT_EQ(err, noErr) << c.what;
    FSSpec spec;
    // Both markers are looked up, and just one may be there: finding in-xdg must go with not
    // finding in-home, and the reverse.
    const bool inXdg = std::strcmp(c.seen, "in-xdg") == 0;
    EXPECT_EQ(FSMakeFSSpec(vRef, dirID, p(pascal("in-xdg")), &spec), inXdg ? noErr : fnfErr)
        << c.what;
    EXPECT_EQ(FSMakeFSSpec(vRef, dirID, p(pascal("in-home")), &spec), inXdg ? fnfErr : noErr)
        << c.what;
  }
  // Not asked to make it, FindFolder leaves a missing folder missing.
  set("XDG_CONFIG_HOME", "@wanted");
  // HOME is still unset from the last case, so XDG_CONFIG_HOME alone decides here.
  SInt16 vRef = 0;
  SInt32 dirID = 0;
  EXPECT_EQ(FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &vRef, &dirID),
            fnfErr);
  EXPECT_FALSE(std::filesystem::exists(root.file("wanted")));
}

// Permission bits of a path, links followed. A path that cannot be read gives 0, which fails the
// comparison with 0700.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Asked to, FindFolder makes a missing Preferences folder 0700, with the folders above it that
// are missing (as mkdir -p would), but never a missing home; what stands in the way is named.
TEST(FindFolder, MakesAMissingPreferencesFolderPrivately) {
  Env xdg("XDG_CONFIG_HOME"), home("HOME");
  TempFolder root;
  std::filesystem::create_directories(root.file("home"));
  // The mode is set explicitly below because the one create_directories gives depends on the
  // umask.
  std::filesystem::create_directories(root.file("shared"));
  ::chmod(root.file("shared").c_str(), 0755);
  root.write("plain", "a file");
  struct Case {
    const char* what;
    const char* xdgValue;  // under root; nullptr: unset
    const char* homeValue;
    OSErr result;
    std::vector<const char*> made;  // folders that must now exist, mode 0700
  } cases[] = {
      {"HOME without .config", nullptr, "home", noErr, {"home/.config"}},
      {"XDG_CONFIG_HOME and its parents", "a/b/c", "home", noErr, {"a", "a/b", "a/b/c"}},
      {"below an existing folder", "shared/conf", "home", noErr, {"shared/conf"}},
      {"a file in its place", "plain", "home", dupFNErr, {}},
      {"a file above it", "plain/conf", "home", dupFNErr, {}},
      {"a missing HOME is not made", nullptr, "nohome", fnfErr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.xdgValue)
      ::setenv("XDG_CONFIG_HOME", root.file(c.xdgValue).c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", root.file(c.homeValue).c_str(), 1);
    SInt16 vRef = 0;
    SInt32 dirID = 0;
    ASSERT_EQ(FindFolder(kOnSystemDisk, kPreferencesFolderType, kCreateFolder, &vRef, &dirID),
              c.result);
    EXPECT_FALSE(std::filesystem::exists(root.file("nohome")));
    EXPECT_FALSE(std::filesystem::exists(root.file("plain/conf")));
    if (c.result != noErr) continue;
    for (const char* folder : c.made) EXPECT_EQ(modeOf(root.file(folder)), 0700u) << folder;
    EXPECT_EQ(modeOf(root.file("shared")), 0755u) << "an existing folder keeps its mode";
    // The folder is usable at once, and found again without being made.
    FSSpec spec;
    // fnfErr is the good answer here: the folder was accepted and just lacks the file. An unknown
    // folder would give dirNFErr.
    EXPECT_EQ(FSMakeFSSpec(vRef, dirID, p(pascal("kelvo-Prefs")), &spec), fnfErr);
    SInt32 again = 0;
    EXPECT_EQ(FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &vRef, &again),
              noErr);
    EXPECT_EQ(again, dirID);
  }
}

// Where the folder would be, for messages, whether it exists or not.
TEST(FindFolder, PathOfThePreferencesFolderExistingOrNot) {
  Env xdg("XDG_CONFIG_HOME"), home("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/nowhere/u/", 1);
  char path[64];
  ASSERT_EQ(FSFindFolderPath(kOnSystemDisk, kPreferencesFolderType, path, sizeof path), noErr);
  // The slash that ends HOME is not doubled.
  EXPECT_STREQ(path, "/nowhere/u/.config");
  // The path has 18 characters and needs 19 bytes with its terminator, so 8 are refused.
  EXPECT_EQ(FSFindFolderPath(kOnSystemDisk, kPreferencesFolderType, path, 8), bdNamErr);
  ::unsetenv("HOME");
  EXPECT_EQ(FSFindFolderPath(kOnSystemDisk, kPreferencesFolderType, path, sizeof path), fnfErr);
  EXPECT_FALSE(std::filesystem::exists("/nowhere"));
}

// Gives each test a Preferences folder and the numbers that refer to it. SetUp does not ask for
// the folder to be made, so it must exist once m_folder is constructed, which happens before SetUp
// runs.
class FileSpecs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(
        FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &m_vRef, &m_dirID),
        noErr);
  }
  PrefsFolder m_folder;
  SInt16 m_vRef = 0;
  SInt32 m_dirID = 0;
};

TEST_F(FileSpecs, MissingFileGivesFnfErrWithAUsableSpec) {
  FSSpec spec;
  const std::string name = pascal("kelvo-Prefs");
  ASSERT_EQ(FSMakeFSSpec(m_vRef, m_dirID, p(name), &spec), fnfErr);
  EXPECT_EQ(spec.parID, m_dirID);
  // Compares the length byte and the 11 characters, 12 bytes in all; what follows them in
  // spec.name is left unchecked.
  EXPECT_EQ(std::memcmp(spec.name, name.data(), name.size()), 0);
  m_folder.write("kelvo-Prefs", "x");
  EXPECT_EQ(FSMakeFSSpec(m_vRef, m_dirID, p(name), &spec), noErr);
}

// The slash, "." and ".." have a meaning in host paths, and the colon separates folders in classic
// Mac paths. The others are an empty name, one with a byte outside ASCII and one of 64 characters,
// one over the limit that the 63 below just meets.
TEST_F(FileSpecs, NamesThatMeanSomethingElseHereAreRefused) {
  const std::string bad[] = {pascal(""),
                             pascal("a/b"),
                             pascal(".."),
                             pascal("."),
                             pascal("a:b"),
                             pascal("caf\x8E"),
                             pascal(std::string(64, 'n').c_str())};
  for (const std::string& name : bad) {
    FSSpec spec;
    EXPECT_EQ(FSMakeFSSpec(m_vRef, m_dirID, p(name), &spec), bdNamErr) << name.substr(1);
  }
  FSSpec spec;
  const std::string fine = pascal(std::string(63, 'n').c_str());
  EXPECT_EQ(FSMakeFSSpec(m_vRef, m_dirID, p(fine), &spec), fnfErr);
  // The name is valid, so the error comes from the folder number, which was never handed out.
  EXPECT_EQ(FSMakeFSSpec(m_vRef, 99999, p(fine), &spec), dirNFErr);
}

TEST_F(FileSpecs, RenameRefusesToReplaceAndDeleteRemoves) {
  m_folder.write("old", "1");
  m_folder.write("taken", "2");
  FSSpec spec;
  ASSERT_EQ(FSMakeFSSpec(m_vRef, m_dirID, p(pascal("old")), &spec), noErr);
  // A refused rename must leave the spec usable, as the next rename starts from it.
  EXPECT_EQ(FSpRename(&spec, p(pascal("taken"))), dupFNErr);
  EXPECT_EQ(m_folder.read("taken"), "2");
  EXPECT_EQ(FSpRename(&spec, p(pascal("new"))), noErr);
  EXPECT_EQ(m_folder.read("new"), "1");
  EXPECT_FALSE(m_folder.read("old"));
  // Renaming does not update the spec: it still says "old", so a new one has to be made before the
  // file can be deleted.
  EXPECT_EQ(FSpDelete(&spec), fnfErr);  // "old" is gone
  ASSERT_EQ(FSMakeFSSpec(m_vRef, m_dirID, p(pascal("new")), &spec), noErr);
  EXPECT_EQ(FSpDelete(&spec), noErr);
  EXPECT_FALSE(m_folder.read("new"));
}

}  // namespace
