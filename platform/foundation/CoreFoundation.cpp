#include "foundation/CoreFoundation.h"

#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/CoreFoundationPrivate.h"
#include "foundation/MacRomanPrivate.h"
#include "resources/Resources.h"

namespace tessivane::platform::foundation {

enum class Kind { String, URL, Bundle };

// Every CF object starts with this; a reference is a pointer to it.
struct CFObject {
  explicit CFObject(Kind k) : kind(k) {}
  CFObject(const CFObject&) = delete;
  CFObject& operator=(const CFObject&) = delete;
  virtual ~CFObject() = default;

  virtual void retain() {
    if (!immortal) refs.fetch_add(1, std::memory_order_relaxed);
  }
  virtual void release() {
    if (immortal) return;
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  const Kind kind;
  std::atomic<CFIndex> refs{1};
  bool immortal = false;
};

}  // namespace tessivane::platform::foundation

using tessivane::platform::foundation::CFObject;
using tessivane::platform::foundation::Kind;

struct __CFString : CFObject {
  explicit __CFString(QString t) : CFObject(Kind::String), text(std::move(t)) {}
  const QString text;
};

struct __CFURL : CFObject {
  __CFURL(QString p, bool dir) : CFObject(Kind::URL), path(std::move(p)), isDirectory(dir) {}
  const QString path;  // absolute, cleaned
  const bool isDirectory;
};

struct __CFBundle : CFObject {
  __CFBundle() : CFObject(Kind::Bundle) {}
  ~__CFBundle() override {
    for (__CFString* s : info) s->release();
  }
  void retain() override;
  void release() override;

  QString path;                      // canonical path of NAME.bundle
  QHash<QString, __CFString*> info;  // Info.plist's top-level strings
  void* code = nullptr;              // dlopen handle while loaded by CFBundleLoadExecutable
  bool resident = false;             // holds code that is running in this process
  SInt16 resFile = -1;               // Resources/EXECUTABLE.rsrc while open
};

namespace tessivane::platform::foundation {
namespace {

CFObject* object(CFTypeRef cf) { return static_cast<CFObject*>(const_cast<void*>(cf)); }

// Bundles live in one registry; their counts change under its lock so that a lookup never
// hands out a bundle that is being destroyed.
struct Registry {
  std::mutex lock;
  std::vector<__CFBundle*> bundles;  // in order of creation
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every static destructor that might release
  return *r;
}

thread_local QString tLastBundleError;

void setBundleError(const QString& text) { tLastBundleError = text; }

// Info.plist: the top-level dictionary's string values (numbers and Booleans as text).
bool readInfoPlist(const QString& file, QHash<QString, QString>* out) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return false;
  QXmlStreamReader xml(&f);
  if (!xml.readNextStartElement() || xml.name() != u"plist") return false;
  if (!xml.readNextStartElement() || xml.name() != u"dict") return false;
  QString key;
  bool haveKey = false;
  while (xml.readNextStartElement()) {
    const auto name = xml.name();
    if (name == u"key") {
      key = xml.readElementText();
      haveKey = true;
      continue;
    }
    if (!haveKey) return false;  // a value without a key
    haveKey = false;
    if (name == u"string" || name == u"integer" || name == u"real") {
      out->insert(key, xml.readElementText());
    } else if (name == u"true" || name == u"false") {
      out->insert(key, name.toString());
      xml.skipCurrentElement();
    } else {
      xml.skipCurrentElement();  // arrays, dictionaries, data, dates: not needed here
    }
  }
  return !xml.hasError();
}

QString infoString(const __CFBundle* b, const char* key) {
  auto it = b->info.constFind(QString::fromLatin1(key));
  return it == b->info.constEnd() ? QString() : (*it)->text;
}

QString executablePath(const __CFBundle* b) {
  const QString name = infoString(b, "CFBundleExecutable");
  if (name.isEmpty() || name.contains(u'/')) return {};
  const QString dir = b->path + QStringLiteral("/Contents/Linux/");
  if (QFileInfo(dir + name).isFile()) return dir + name;
  if (QFileInfo(dir + name + QStringLiteral(".so")).isFile()) return dir + name + ".so";
  return {};
}

void openResourceFile(__CFBundle* b);
void closeResourceFile(__CFBundle* b);

// Finds or makes the bundle at a canonical folder path; the caller holds the registry lock.
// Returns a new reference, or nil when the folder is no bundle.
__CFBundle* bundleAtLocked(const QString& canonical) {
  auto& reg = registry();
  for (__CFBundle* b : reg.bundles) {
    if (b->path == canonical) {
      b->refs.fetch_add(1, std::memory_order_relaxed);
      return b;
    }
  }
  QHash<QString, QString> values;
  if (!readInfoPlist(canonical + QStringLiteral("/Contents/Info.plist"), &values)) {
    setBundleError(QStringLiteral("no readable Contents/Info.plist"));
    return nullptr;
  }
  auto* b = new __CFBundle;
  b->path = canonical;
  for (auto it = values.cbegin(); it != values.cend(); ++it)
    b->info.insert(it.key(), new __CFString(it.value()));
  reg.bundles.push_back(b);
  return b;
}

// The bundle folder around a file of its code: the nearest folder above it that has
// Contents/Info.plist and holds the file inside its Contents.
QString bundleFolderOf(const QString& codeFile) {
  QDir dir = QFileInfo(codeFile).absoluteDir();
  for (int depth = 0; depth < 4; ++depth) {
    if (dir.dirName() == u"Contents" && QFileInfo(dir.filePath("Info.plist")).isFile()) {
      QDir up = dir;
      if (up.cdUp()) return up.canonicalPath();
    }
    if (!dir.cdUp()) break;
  }
  return {};
}

// The bundle holding the code at `address`, made known to the registry; nil when that code is
// not in a bundle. The registry keeps it for the life of the process: its code is running.
__CFBundle* bundleHoldingCode(const void* address) {
  Dl_info where{};
  if (!address || !dladdr(address, &where) || !where.dli_fname) return nullptr;
  const QString folder = bundleFolderOf(QFile::decodeName(where.dli_fname));
  if (folder.isEmpty()) return nullptr;
  auto& reg = registry();
  __CFBundle* b = nullptr;
  {
    std::lock_guard guard(reg.lock);
    b = bundleAtLocked(folder);
    if (!b) return nullptr;
    // Code loaded through CFBundleLoadExecutable is held by the registry while loaded; code
    // loaded otherwise stays for the life of the process and so does its bundle.
    if (b->resident || b->code)
      b->refs.fetch_sub(1, std::memory_order_relaxed);
    else
      b->resident = true;  // the new reference becomes the registry's
  }
  openResourceFile(b);
  return b;
}

}  // namespace
}  // namespace tessivane::platform::foundation

using namespace tessivane::platform::foundation;

void __CFBundle::retain() {
  if (immortal) return;
  std::lock_guard guard(registry().lock);
  refs.fetch_add(1, std::memory_order_relaxed);
}

void __CFBundle::release() {
  if (immortal) return;
  auto& reg = registry();
  {
    std::lock_guard guard(reg.lock);
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::erase(reg.bundles, this);
  }
  closeResourceFile(this);  // a loaded bundle is never released to zero: no code to unload
  delete this;
}

// ---- the Resource Manager side of bundles

namespace tessivane::platform::foundation {
namespace {

std::mutex& resourceLock() {
  static std::mutex lock;
  return lock;
}

// Resources/EXECUTABLE.rsrc, opened read-only so that the bundle's string lists are found by
// GetIndString; a bundle without one simply has none.
void openResourceFile(__CFBundle* b) {
  std::lock_guard guard(resourceLock());
  if (b->resFile > 0) return;
  QString name = infoString(b, "CFBundleExecutable");
  if (name.endsWith(QStringLiteral(".so"))) name.chop(3);
  if (name.isEmpty() || name.contains(u'/')) return;
  const QByteArray path =
      QFile::encodeName(b->path + QStringLiteral("/Contents/Resources/") + name + ".rsrc");
  if (!QFileInfo::exists(QFile::decodeName(path))) return;
  FSRef ref{};
  if (std::size_t(path.size()) >= sizeof ref.path) return;
  std::memcpy(ref.path, path.constData(), std::size_t(path.size()));
  // Opening makes the file current, on top of the chain that GetIndString searches.
  const ResFileRefNum file = FSOpenResFile(&ref, fsRdPerm);
  if (file > 0) b->resFile = file;
}

void closeResourceFile(__CFBundle* b) {
  std::lock_guard guard(resourceLock());
  if (b->resFile <= 0) return;
  CloseResFile(b->resFile);
  b->resFile = -1;
}

}  // namespace
}  // namespace tessivane::platform::foundation

// ---- types

CFTypeRef CFRetain(CFTypeRef cf) {
  if (cf) object(cf)->retain();
  return cf;
}

void CFRelease(CFTypeRef cf) {
  if (cf) object(cf)->release();
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  if (!cf) return 0;
  const CFObject* o = object(cf);
  return o->immortal ? CFIndex(INT32_MAX) : o->refs.load(std::memory_order_relaxed);
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  if (a == b) return a != nullptr;
  if (!a || !b) return false;
  const CFObject* x = object(a);
  const CFObject* y = object(b);
  if (x->kind != y->kind) return false;
  switch (x->kind) {
    case Kind::String:
      return static_cast<const __CFString*>(x)->text == static_cast<const __CFString*>(y)->text;
    case Kind::URL:
      return static_cast<const __CFURL*>(x)->path == static_cast<const __CFURL*>(y)->path;
    case Kind::Bundle: return false;
  }
  return false;
}

// ---- strings

namespace tessivane::platform::foundation {

QString toQString(CFStringRef s) { return s ? s->text : QString(); }

CFStringRef createString(const QString& text) { return new __CFString(text); }

namespace {

// Bytes in an encoding to text; empty when the bytes are not valid in it.
std::optional<QString> decode(const QByteArray& bytes, CFStringEncoding encoding) {
  switch (encoding) {
    case kCFStringEncodingMacRoman: return fromMacRoman(bytes);
    case kCFStringEncodingASCII:
      for (char c : bytes)
        if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
      return QString::fromLatin1(bytes);
    case kCFStringEncodingUTF8: {
      QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      QString text = utf8(bytes);
      if (utf8.hasError()) return std::nullopt;
      return text;
    }
    default: return std::nullopt;
  }
}

std::optional<QByteArray> encode(const QString& text, CFStringEncoding encoding) {
  switch (encoding) {
    case kCFStringEncodingMacRoman: return toMacRoman(text);
    case kCFStringEncodingASCII:
      for (QChar c : text)
        if (c.unicode() > 0x7F) return std::nullopt;
      return text.toLatin1();
    case kCFStringEncodingUTF8: {
      QStringEncoder utf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
      QByteArray bytes = utf8(text);
      if (utf8.hasError()) return std::nullopt;  // a lone surrogate
      return bytes;
    }
    default: return std::nullopt;
  }
}

}  // namespace
}  // namespace tessivane::platform::foundation

CFStringRef CFStringCreateWithPascalString(CFAllocatorRef, ConstStr255Param pStr,
                                           CFStringEncoding encoding) {
  if (!pStr) return nullptr;
  auto text = decode(QByteArray(reinterpret_cast<const char*>(pStr + 1), pStr[0]), encoding);
  return text ? new __CFString(*text) : nullptr;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
  if (!cStr) return nullptr;
  auto text = decode(QByteArray(cStr), encoding);
  return text ? new __CFString(*text) : nullptr;
}

CFStringRef CFSTR(const char* cStr) {
  static std::mutex lock;
  static auto* constants = new QHash<QByteArray, __CFString*>;  // never freed: constants
  const QByteArray key(cStr ? cStr : "");
  std::lock_guard guard(lock);
  auto it = constants->constFind(key);
  if (it != constants->constEnd()) return *it;
  auto* s = new __CFString(QString::fromUtf8(key));
  s->immortal = true;
  constants->insert(key, s);
  return s;
}

CFIndex CFStringGetLength(CFStringRef s) { return s ? CFIndex(s->text.size()) : 0; }

Boolean CFStringGetCString(CFStringRef s, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
  if (!s || !buffer || bufferSize <= 0) return false;
  buffer[0] = '\0';
  auto bytes = encode(s->text, encoding);
  if (!bytes || bytes->size() + 1 > bufferSize) return false;
  std::memcpy(buffer, bytes->constData(), std::size_t(bytes->size()));
  buffer[bytes->size()] = '\0';
  return true;
}

Boolean CFStringGetPascalString(CFStringRef s, StringPtr buffer, CFIndex bufferSize,
                                CFStringEncoding encoding) {
  if (!s || !buffer || bufferSize <= 0) return false;
  buffer[0] = 0;
  auto bytes = encode(s->text, encoding);
  if (!bytes || bytes->size() > 255 || bytes->size() + 1 > bufferSize) return false;
  std::memcpy(buffer + 1, bytes->constData(), std::size_t(bytes->size()));
  buffer[0] = static_cast<unsigned char>(bytes->size());
  return true;
}

// ---- URLs

namespace tessivane::platform::foundation {

QString urlPath(CFURLRef url) { return url ? url->path : QString(); }

CFURLRef createURL(const QString& path, bool isDirectory) {
  if (path.isEmpty()) return nullptr;
  return new __CFURL(QDir::cleanPath(QDir(path).absolutePath()), isDirectory);
}

}  // namespace tessivane::platform::foundation

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory) {
  if (!buffer || bufLen <= 0) return nullptr;
  return createURL(QFile::decodeName(QByteArray(reinterpret_cast<const char*>(buffer), bufLen)),
                   isDirectory);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen) {
  if (!url || !buffer || maxBufLen <= 0) return false;
  const QByteArray bytes = QFile::encodeName(url->path);
  if (bytes.size() + 1 > maxBufLen) return false;
  std::memcpy(buffer, bytes.constData(), std::size_t(bytes.size()));
  buffer[bytes.size()] = 0;
  return true;
}

Boolean CFURLGetFSRef(CFURLRef url, FSRef* fsRef) {
  if (!url || !fsRef) return false;
  if (!QFileInfo::exists(url->path)) return false;
  return CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(fsRef->path),
                                          CFIndex(sizeof fsRef->path));
}

// ---- bundles

namespace tessivane::platform::foundation {

QString bundlePath(CFBundleRef bundle) { return bundle ? bundle->path : QString(); }

QString lastBundleError() { return tLastBundleError; }

}  // namespace tessivane::platform::foundation

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  if (!bundleURL) return nullptr;
  const QFileInfo folder(bundleURL->path);
  if (!folder.isDir()) {
    setBundleError(folder.exists() ? QStringLiteral("not a folder")
                                   : QStringLiteral("no such folder"));
    return nullptr;
  }
  auto& reg = registry();
  std::lock_guard guard(reg.lock);
  return bundleAtLocked(folder.canonicalFilePath());
}

// Knows the bundle holding the calling code first, so that a plug-in finds its own resources
// however it was loaded, even with several copies of it in the process; then the bundles made
// here, loaded ones before others, newest first.
CFBundleRef CFBundleGetBundleWithIdentifierFrom(CFStringRef bundleID, const void* codeAddress) {
  if (!bundleID) return nullptr;
  if (__CFBundle* own = bundleHoldingCode(codeAddress)) {
    if (infoString(own, "CFBundleIdentifier") == bundleID->text) return own;
  }
  auto& reg = registry();
  std::lock_guard guard(reg.lock);
  __CFBundle* found = nullptr;
  for (auto it = reg.bundles.rbegin(); it != reg.bundles.rend(); ++it) {
    __CFBundle* b = *it;
    if (infoString(b, "CFBundleIdentifier") != bundleID->text) continue;
    if (b->code || b->resident) return b;
    if (!found) found = b;
  }
  return found;
}

CFBundleRef CFBundleGetMainBundle() {
  // The folder of the running program; a program inside a bundle's Contents/Linux is that bundle.
  static __CFBundle* main = [] {
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QString folder = bundleFolderOf(exe);
    if (folder.isEmpty()) folder = QFileInfo(exe).absolutePath();
    auto& reg = registry();
    std::lock_guard guard(reg.lock);
    __CFBundle* b = bundleAtLocked(folder);
    if (!b) {
      b = new __CFBundle;
      b->path = folder;
      reg.bundles.push_back(b);
    }
    b->immortal = true;
    return b;
  }();
  return main;
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
  return static_cast<CFStringRef>(
      CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleIdentifier")));
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
  if (!bundle || !key) return nullptr;
  auto it = bundle->info.constFind(key->text);
  return it == bundle->info.constEnd() ? nullptr : *it;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
  return bundle ? createURL(bundle->path, true) : nullptr;
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle) {
  if (!bundle) return nullptr;
  const QString exe = executablePath(bundle);
  return exe.isEmpty() ? nullptr : createURL(exe, false);
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                 CFStringRef resourceType, CFStringRef subDirName) {
  if (!bundle || !resourceName || resourceName->text.isEmpty()) return nullptr;
  QString file = resourceName->text;
  if (resourceType && !resourceType->text.isEmpty()) {
    const QString type =
        resourceType->text.startsWith(u'.') ? resourceType->text.mid(1) : resourceType->text;
    file += u'.' + type;
  }
  QString dir = bundle->path + QStringLiteral("/Contents/Resources");
  if (subDirName && !subDirName->text.isEmpty()) dir += u'/' + subDirName->text;
  const QFileInfo found(dir + u'/' + file);
  if (!found.exists()) return nullptr;
  return createURL(found.absoluteFilePath(), found.isDir());
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle) {
  if (!bundle) return false;
  {
    std::lock_guard guard(registry().lock);
    if (bundle->code) return true;
  }
  const QString exe = executablePath(bundle);
  if (exe.isEmpty()) {
    setBundleError(QStringLiteral("no executable in Contents/Linux"));
    return false;
  }
  void* code = dlopen(QFile::encodeName(exe).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!code) {
    const char* why = dlerror();
    setBundleError(why ? QString::fromLocal8Bit(why) : QStringLiteral("cannot load its code"));
    return false;
  }
  bool opened = false;
  {
    std::lock_guard guard(registry().lock);
    if (bundle->code) {
      dlclose(code);  // another thread loaded it meanwhile
    } else {
      bundle->code = code;
      bundle->refs.fetch_add(1, std::memory_order_relaxed);  // the registry's while loaded
      opened = true;
    }
  }
  if (opened) openResourceFile(bundle);
  return true;
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle) {
  if (!bundle) return false;
  std::lock_guard guard(registry().lock);
  return bundle->code != nullptr;
}

void CFBundleUnloadExecutable(CFBundleRef bundle) {
  if (!bundle) return;
  void* code = nullptr;
  {
    std::lock_guard guard(registry().lock);
    code = bundle->code;
    bundle->code = nullptr;
  }
  if (!code) return;
  if (!bundle->resident) closeResourceFile(bundle);
  dlclose(code);
  bundle->release();  // the registry's reference
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName) {
  if (!bundle || !functionName) return nullptr;
  if (!CFBundleLoadExecutable(bundle)) return nullptr;
  void* code = nullptr;
  {
    std::lock_guard guard(registry().lock);
    code = bundle->code;
  }
  if (!code) return nullptr;
  return dlsym(code, functionName->text.toUtf8().constData());
}
