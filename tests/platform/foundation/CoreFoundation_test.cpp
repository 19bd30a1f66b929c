/*
 * Checks the string, bundle, URL and string-list calls of a Core Foundation layer on Linux, with
 * real folders and loadable modules instead of mocks. The string tests convert text both ways and
 * try buffers and encodings that do not fit. The bundle tests build a folder in a temporary
 * directory, open it through a URL, then follow it through lookup, code loading, unloading and
 * release. Lookups by identifier span the whole process, so the bundle tests use different
 * identifiers, and a module left loaded by one test can still be seen by a later one.
 */
#include "foundation/CoreFoundation.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <string>

#include "foundation/CoreFoundationPrivate.h"
#include "resources/Resources.h"

namespace {

using tessivane::platform::foundation::bundlePath;
using tessivane::platform::foundation::toQString;
using tessivane::platform::foundation::urlPath;

// Backing store for pascal(). The pointer it returns aims here, so the next call overwrites the
// previous text.
Str255 gText;

// Puts the length in byte 0 and the text after it. The length must fit in one byte, so the input
// may hold at most 255 bytes; "A" becomes 01 41.
ConstStr255Param pascal(const std::string& bytes) {
  gText[0] = static_cast<unsigned char>(bytes.size());
  std::memcpy(gText + 1, bytes.data(), bytes.size());
  return gText;
}

// Mac Roman byte to UTF-8 by glibc's converter, as an independent reference.
std::string iconvMacRoman(unsigned char byte) {
  // Failure to open the converter and failure to convert both come back as an empty string, which
  // lets the caller detect a missing converter by trying 'A'.
  iconv_t cd = iconv_open("UTF-8", "MACINTOSH");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* ip = in;
  char* op = out;
  size_t il = 1;
  size_t ol = sizeof out;
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  // The descriptor is closed before the result is tested, so a failed conversion does not leak it.
  iconv_close(cd);
  if (r == size_t(-1)) return {};
  return std::string(out, size_t(op - out));
}

// Takes each of the 256 byte values through a string object to UTF-8, compares that with iconv,
// then converts back and expects the same single byte.
TEST(MacRoman, EveryByteMatchesTheReferenceAndRoundTrips) {
  if (iconvMacRoman('A') != "A") GTEST_SKIP() << "no MACINTOSH converter";
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    CFStringRef s =
        CFStringCreateWithPascalString(nullptr, pascal(byte), kCFStringEncodingMacRoman);
    ASSERT_NE(s, nullptr) << b;
    ASSERT_EQ(CFStringGetLength(s), 1) << b;
    char utf8[8];
    ASSERT_TRUE(CFStringGetCString(s, utf8, sizeof utf8, kCFStringEncodingUTF8));
    // glibc differs from Apple's mapping in two places: the increment sign (Apple U+2206,
    // glibc the Greek capital delta) and the Apple logo (Apple U+F8FF, glibc a code of its own).
    std::string expect = iconvMacRoman(static_cast<unsigned char>(b));
    if (b == 0) expect.clear();  // a C string ends there
    // These bytes are the UTF-8 forms of the two code points named above: U+2206 is E2 88 86 and
    // U+F8FF is EF A3 BF.
    if (b == 0xC6) expect = "\xE2\x88\x86";
    if (b == 0xF0) expect = "\xEF\xA3\xBF";
    EXPECT_EQ(std::string(utf8), expect) << b;
    Str255 back;
    ASSERT_TRUE(CFStringGetPascalString(s, back, sizeof back, kCFStringEncodingMacRoman)) << b;
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], b);
    CFRelease(s);
  }
}

// The text mixes an accented e, which Mac Roman has, with a Japanese character, which it lacks.
// One character without a counterpart must fail the whole conversion rather than be dropped or
// replaced.
TEST(MacRoman, TextWithoutMacRomanBytesIsRefused) {
  CFStringRef s =
      CFStringCreateWithCString(nullptr, "caf\xC3\xA9 \xE6\x97\xA5", kCFStringEncodingUTF8);
  ASSERT_NE(s, nullptr);
  Str255 out;
  // A nonzero length is planted first, so the check for 0 below proves that the failing call
  // itself resets the length byte.
  out[0] = 7;
  EXPECT_FALSE(CFStringGetPascalString(s, out, sizeof out, kCFStringEncodingMacRoman));
  EXPECT_EQ(out[0], 0);
  char c[32];
  EXPECT_FALSE(CFStringGetCString(s, c, sizeof c, kCFStringEncodingMacRoman));
  EXPECT_FALSE(CFStringGetCString(s, c, sizeof c, kCFStringEncodingASCII));
  EXPECT_TRUE(CFStringGetCString(s, c, sizeof c, kCFStringEncodingUTF8));
  CFRelease(s);
}

TEST(Strings, BuffersAndEncodingsAreChecked) {
  // FF cannot occur in UTF-8 and 80 lies above the ASCII range, so creation must return null
  // instead of a string with substitutes.
  EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xFF\xFE", kCFStringEncodingUTF8), nullptr);
  EXPECT_EQ(CFStringCreateWithCString(nullptr, "\x80", kCFStringEncodingASCII), nullptr);
  EXPECT_EQ(CFStringCreateWithPascalString(nullptr, nullptr, kCFStringEncodingMacRoman), nullptr);

  CFStringRef s = CFStringCreateWithCString(nullptr, "abcd", kCFStringEncodingASCII);
  char c[5];
  EXPECT_FALSE(CFStringGetCString(s, c, 4, kCFStringEncodingASCII));  // no room for the NUL
  ASSERT_TRUE(CFStringGetCString(s, c, 5, kCFStringEncodingASCII));
  EXPECT_STREQ(c, "abcd");
  // Four characters plus the length byte need 5 bytes, one more than this buffer has.
  unsigned char p[4];
  EXPECT_FALSE(CFStringGetPascalString(s, p, sizeof p, kCFStringEncodingMacRoman));
  CFRelease(s);

  // 300 characters exceed what a length byte can express, so a Str255 must be refused, not filled
  // with a shortened text.
  const std::string longText(300, 'x');
  CFStringRef big = CFStringCreateWithCString(nullptr, longText.c_str(), kCFStringEncodingUTF8);
  Str255 out;
  EXPECT_FALSE(CFStringGetPascalString(big, out, sizeof out, kCFStringEncodingMacRoman));
  CFRelease(big);
}

// Follows one string's count from 1 to 2 and back, then shows that CFSTR constants stand outside
// counting: equal text gives the same pointer, and the text is still readable after two releases.
TEST(Strings, CountsAndConstants) {
  CFStringRef s = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
  EXPECT_EQ(CFGetRetainCount(s), 1);
  EXPECT_EQ(CFRetain(s), s);
  EXPECT_EQ(CFGetRetainCount(s), 2);
  CFRelease(s);
  EXPECT_EQ(CFGetRetainCount(s), 1);
  EXPECT_TRUE(CFEqual(s, CFSTR("x")));
  EXPECT_FALSE(CFEqual(s, CFSTR("y")));
  CFRelease(s);
  CFRelease(nullptr);

  CFStringRef k = CFSTR("same");
  EXPECT_EQ(k, CFSTR("same"));
  CFRelease(k);  // constants ignore their count
  CFRelease(k);
  EXPECT_EQ(toQString(CFSTR("same")), QStringLiteral("same"));
}

// A bundle folder laid out like the plug-in's, in a temporary folder.
class BundleTest : public ::testing::Test {
 protected:
  // withStrings: Resources/probe.rsrc with list 31000. Bundles whose code stays loaded keep
  // their lists open for the whole process, so only the string tests use them.
  QString makeBundle(const QString& name, const QString& identifier, bool withCode,
                     bool withStrings = false) {
    // Folders are made before files because QFile does not create missing parents. The property
    // list names the executable "probe" even when withCode is false, so such a bundle is valid but
    // has nothing to load. The identifier goes into the XML unescaped and must contain no markup
    // characters.
    const QString root = m_dir.path() + u'/' + name;
    QDir().mkpath(root + "/Contents/Linux");
    QDir().mkpath(root + "/Contents/Resources/veltrion.nib");
    writeFile(root + "/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\"><dict>\n"
              "  <key>CFBundleIdentifier</key><string>" +
                  identifier.toUtf8() +
                  "</string>\n"
                  "  <key>CFBundleSupportedPlatforms</key><array><string>Linux</string></array>\n"
                  "  <key>NSHighResolutionCapable</key><true/>\n"
                  "  <key>CFBundleExecutable</key><string>probe</string>\n"
                  "  <key>CFBundleShortVersionString</key><string>3.0.1</string>\n"
                  "</dict></plist>\n");
    writeFile(root + "/Contents/Resources/manual.pdf", "%PDF-1.4\n");
    writeFile(root + "/Contents/Resources/veltrion.nib/configNTSC.ui", "<ui/>");
    if (withCode) QFile::copy(QStringLiteral(PROBE_MODULE), root + "/Contents/Linux/probe.so");
    if (withStrings)
      QFile::copy(QStringLiteral(PROBE_RSRC), root + "/Contents/Resources/probe.rsrc");
    return root;
  }

  // WriteOnly truncates, so a second call replaces a file. The destructor closes it, so the bytes
  // are on disk before the caller reads them. A failed assertion leaves only this helper; the
  // calling test goes on.
  static void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  // The URL is released here, but the bundle comes back with a count the caller must release. Null
  // means the folder was not accepted.
  static CFBundleRef create(const QString& path) {
    CFURLRef url = tessivane::platform::foundation::createURL(path, true);
    CFBundleRef b = CFBundleCreate(nullptr, url);
    CFRelease(url);
    return b;
  }

  // The test framework builds a new fixture for each test, so folders start out empty and are
  // removed when the test ends.
  QTemporaryDir m_dir;
};

TEST_F(BundleTest, ReadsInfoAndFindsResources) {
  const QString path = makeBundle("a.bundle", "com.example.a", false);
  CFBundleRef b = create(path);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(toQString(CFBundleGetIdentifier(b)), "com.example.a");
  EXPECT_EQ(toQString(static_cast<CFStringRef>(
                CFBundleGetValueForInfoDictionaryKey(b, CFSTR("CFBundleShortVersionString")))),
            "3.0.1");
  // The key is present but holds an array, and the lookup reports that as null, just like a
  // missing key.
  EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(b, CFSTR("CFBundleSupportedPlatforms")), nullptr);

  // A resource may be named by name and type, or by a full file name without a type. A type may
  // bring its own dot: "manual" with ".pdf" must give manual.pdf, not manual..pdf. A folder such
  // as veltrion.nib counts as a resource and can also serve as the subfolder to search.
  struct Case {
    const char* name;
    const char* type;
    const char* subdir;
    const char* expect;  // under Resources, nullptr: not found
  } cases[] = {
      {"manual", "pdf", nullptr, "manual.pdf"},
      {"manual.pdf", nullptr, nullptr, "manual.pdf"},
      {"manual", ".pdf", nullptr, "manual.pdf"},
      {"veltrion", "nib", nullptr, "veltrion.nib"},
      {"configNTSC", "ui", "veltrion.nib", "veltrion.nib/configNTSC.ui"},
      {"manual", "txt", nullptr, nullptr},
      {"configPAL", "ui", "veltrion.nib", nullptr},
      {"", "pdf", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    CFURLRef url = CFBundleCopyResourceURL(b, CFSTR(c.name), c.type ? CFSTR(c.type) : nullptr,
                                           c.subdir ? CFSTR(c.subdir) : nullptr);
    if (!c.expect) {
      EXPECT_EQ(url, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(url, nullptr) << c.name;
    EXPECT_EQ(urlPath(url), path + "/Contents/Resources/" + c.expect);
    UInt8 buf[4096];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, buf, sizeof buf));
    EXPECT_EQ(QFile::decodeName(reinterpret_cast<char*>(buf)), urlPath(url));
    // Four bytes cannot hold the absolute path, so the call must fail rather than cut it short.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, buf, 4));
    FSRef ref;
    ASSERT_TRUE(CFURLGetFSRef(url, &ref));
    EXPECT_EQ(QFile::decodeName(ref.path), urlPath(url));
    CFRelease(url);
  }
  CFRelease(b);
}

// Creating the same folder twice returns the first object with a second count, so two releases are
// needed. Lookup by identifier adds no count: the bundle is still found after one release and gone
// after the second.
TEST_F(BundleTest, OneObjectPerFolderAndGoneWhenReleased) {
  const QString path = makeBundle("b.bundle", "com.example.b", false);
  CFBundleRef b = create(path);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(create(path + "/."), b);  // the same folder, spelt otherwise
  EXPECT_EQ(CFGetRetainCount(b), 2);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.example.b")), b);
  CFRelease(b);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.example.b")), b);
  CFRelease(b);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.example.b")), nullptr);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.example.none")), nullptr);
}

// Four ways to fail: a folder without a property list, a property list cut off in mid-XML, a plain
// file, and a path that does not exist.
TEST_F(BundleTest, FoldersThatAreNoBundle) {
  QDir().mkpath(m_dir.path() + "/empty.bundle");
  const QString bad = makeBundle("bad.bundle", "x", false);
  writeFile(bad + "/Contents/Info.plist", "<plist><dict><key>CFBundleIdentifier</key>");
  writeFile(m_dir.path() + "/file.bundle", "not a folder");
  for (const char* name : {"empty.bundle", "bad.bundle", "file.bundle", "missing.bundle"}) {
    EXPECT_EQ(create(m_dir.path() + u'/' + name), nullptr) << name;
    EXPECT_FALSE(tessivane::platform::foundation::lastBundleError().isEmpty());
  }
  EXPECT_EQ(CFBundleCreate(nullptr, nullptr), nullptr);
  FSRef ref;
  CFURLRef missing = tessivane::platform::foundation::createURL(m_dir.path() + "/nothing", false);
  EXPECT_FALSE(CFURLGetFSRef(missing, &ref));
  CFRelease(missing);
}

using ProbeProc = CFBundleRef (*)(const char*);

TEST_F(BundleTest, CodeFindsTheBundleThatHoldsIt) {
  // Two copies with one identifier: each copy's code must find its own folder.
  CFBundleRef one = create(makeBundle("one.bundle", "com.example.same", true));
  CFBundleRef two = create(makeBundle("two.bundle", "com.example.same", true));
  ASSERT_TRUE(one && two);
  ASSERT_TRUE(CFBundleLoadExecutable(one));
  ASSERT_TRUE(CFBundleLoadExecutable(two));
  EXPECT_TRUE(CFBundleIsExecutableLoaded(one));
  auto probeOne =
      reinterpret_cast<ProbeProc>(CFBundleGetFunctionPointerForName(one, CFSTR("probeOwnBundle")));
  auto probeTwo =
      reinterpret_cast<ProbeProc>(CFBundleGetFunctionPointerForName(two, CFSTR("probeOwnBundle")));
  ASSERT_TRUE(probeOne && probeTwo);
  // The dynamic loader tells libraries apart by file, not by content, so two copies are mapped
  // separately and their functions have different addresses.
  EXPECT_NE(reinterpret_cast<void*>(probeOne), reinterpret_cast<void*>(probeTwo));
  // The same identifier yields a different bundle depending on which copy's code asks, so the
  // identifier alone cannot decide the answer.
  EXPECT_EQ(probeOne("com.example.same"), one);
  EXPECT_EQ(probeTwo("com.example.same"), two);
  EXPECT_EQ(CFBundleGetFunctionPointerForName(one, CFSTR("noSuchFunction")), nullptr);

  // Loaded bundles stay known after the host lets go of them, until unloaded.
  CFRelease(one);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.example.same")), two);
  CFBundleUnloadExecutable(two);
  CFRelease(two);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.example.same")), one);
  // The test's own count on this bundle is already gone; the pointer is still usable only because
  // the loaded code keeps the bundle alive. Unloading ends that, so it must not be used
  // afterwards.
  CFBundleUnloadExecutable(one);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.example.same")), nullptr);
}

// Opens the module with dlopen, so no bundle object exists until the module's own code asks for
// one. The bundle must then be worked out from where that code lies on disk.
TEST_F(BundleTest, CodeLoadedWithoutTheBundleCallsFindsItToo) {
  const QString path = makeBundle("direct.bundle", "com.example.direct", true);
  void* code = dlopen(QFile::encodeName(path + "/Contents/Linux/probe.so").constData(),
                      RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(code, nullptr) << dlerror();
  auto probe = reinterpret_cast<ProbeProc>(dlsym(code, "probeOwnBundle"));
  ASSERT_NE(probe, nullptr);
  CFBundleRef found = probe("com.example.direct");
  ASSERT_NE(found, nullptr);
  // The comparison uses the canonical path, since the temporary directory may be reached through
  // symbolic links.
  EXPECT_EQ(bundlePath(found), QFileInfo(path).canonicalFilePath());
  EXPECT_EQ(probe("com.example.other"), nullptr);
  // Code outside any bundle finds only bundles made here.
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.example.direct")), found);
}

// Reads one entry of list 31000 using the length byte, so GetIndString must set s[0] even when no
// list is open. A missing entry and an empty one look the same here.
std::string indString(SInt16 index) {
  Str255 s;
  GetIndString(s, 31000, index);
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

// The list is reachable only between loading and unloading the code. The first check needs no
// other copy of list 31000 to be open, so tests that leave one loaded belong after this one.
TEST_F(BundleTest, LoadedCodeFindsItsStringLists) {
  CFBundleRef b = create(makeBundle("strings.bundle", "com.example.strings", true, true));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(indString(1), "");  // not open before the code is loaded
  ASSERT_TRUE(CFBundleLoadExecutable(b));
  EXPECT_EQ(indString(1), "from the probe bundle");
  // The text stays in Mac Roman, where 8E is the accented e; it is not converted to UTF-8.
  EXPECT_EQ(indString(2), "caf\x8E");
  EXPECT_EQ(indString(3), "");
  CFBundleUnloadExecutable(b);
  EXPECT_EQ(indString(1), "");
  CFRelease(b);
}

using StringProc = void (*)(const char*, SInt16, Str255);

// Nothing here calls CFBundleLoadExecutable, so the list has to be opened while the module looks
// up its own bundle. The module is left loaded when the test ends.
TEST_F(BundleTest, CodeLoadedWithoutTheBundleCallsOpensItsStringListsWhenItFindsItself) {
  const QString path = makeBundle("directstrings.bundle", "com.example.directstrings", true, true);
  void* code = dlopen(QFile::encodeName(path + "/Contents/Linux/probe.so").constData(),
                      RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(code, nullptr) << dlerror();
  auto probe = reinterpret_cast<StringProc>(dlsym(code, "probeString"));
  ASSERT_NE(probe, nullptr);
  Str255 s;
  probe("com.example.directstrings", 1, s);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 1), s[0]), "from the probe bundle");
}

// Covers two separate failures: first no executable file at all, then a file at the right path
// that the dynamic loader rejects because it is not an object file.
TEST_F(BundleTest, LoadFailuresSayWhy) {
  const QString path = makeBundle("nocode.bundle", "com.example.nocode", false);
  CFBundleRef b = create(path);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(CFBundleLoadExecutable(b));
  EXPECT_EQ(CFBundleCopyExecutableURL(b), nullptr);
  EXPECT_EQ(CFBundleGetFunctionPointerForName(b, CFSTR("main")), nullptr);
  writeFile(path + "/Contents/Linux/probe.so", "not an object");
  EXPECT_FALSE(CFBundleLoadExecutable(b));
  EXPECT_FALSE(tessivane::platform::foundation::lastBundleError().isEmpty());
  CFRelease(b);
}

// The expected folder comes from /proc/self/exe, a link to the running program; canonicalPath
// resolves it and drops the file name. Repeated calls give the same object, even after the test
// releases it.
TEST(MainBundle, IsTheProgramsFolder) {
  CFBundleRef main = CFBundleGetMainBundle();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main, CFBundleGetMainBundle());
  EXPECT_EQ(bundlePath(main), QFileInfo("/proc/self/exe").canonicalPath());
  CFRelease(main);
  EXPECT_EQ(main, CFBundleGetMainBundle());
}

}  // namespace
