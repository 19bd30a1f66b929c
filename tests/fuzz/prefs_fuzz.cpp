// What a preferences file can do to the plug-in: opened as a resource file, its 'Pref' 1 read
// through Save2Config, its string lists read with GetIndString; and whatever the reader takes
// must write out and read back the same.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/prefsloader.h"
#include "resources/ResourceFilePrivate.h"
#include "resources/Resources.h"

using namespace tessivane::platform;

namespace {

// Set once in LLVMFuzzerInitialize and reused by every input; gFile lies inside gFolder, so
// removing the folder takes the file with it.
std::string gFolder;
std::string gFile;

// Order across types may differ, order within a type may not: A1 B1 A2 equals A1 A2 B1, but not A2
// A1 B1.
bool sameEntries(const ResourceFork& a, const ResourceFork& b) {
  if (a.entries.size() != b.entries.size()) return false;
  // Written grouped by type; compare each type's entries in order.
  for (const ResourceEntry& e : a.entries) {
    std::size_t na = 0, nb = 0;
    for (const ResourceEntry& x : a.entries) na += x.type == e.type;
    for (const ResourceEntry& x : b.entries) nb += x.type == e.type;
    if (na != nb) return false;
  }
  std::size_t ib = 0;
  for (std::size_t ia = 0; ia < a.entries.size(); ++ia) {
    const ResourceEntry& x = a.entries[ia];
    // Find x's position among b's entries of the same type.
    std::size_t rank = 0;
    // For A1 B1 A2, the entry A2 gets rank 1, so it is compared with the second A in b, wherever
    // that stands.
    for (std::size_t k = 0; k < ia; ++k) rank += a.entries[k].type == x.type;
    ib = 0;
    for (std::size_t k = 0, seen = 0; k < b.entries.size(); ++k) {
      if (b.entries[k].type != x.type) continue;
      if (seen++ == rank) {
        ib = k;
        break;
      }
    }
    // The equal counts per type checked above guarantee that the search found its entry, so the 0
    // in ib is never a mere leftover.
    const ResourceEntry& y = b.entries[ib];
    if (x.type != y.type || x.id != y.id || x.hasName != y.hasName || x.name != y.name ||
        x.attributes != y.attributes || x.data != y.data)
      return false;
  }
  return true;
}

// Runs at exit, where an exception would terminate the process; the error_code overload reports a
// failed removal without throwing.
void removeFolder() {
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/tessivane-fuzz-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  gFolder = pattern;
  gFile = gFolder + "/kelvo-Prefs";
  ::setenv("XDG_CONFIG_HOME", gFolder.c_str(), 1);
  std::atexit(removeFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ResourceFork fork;
  // Input that the parser or the serializer refuses is no failure; only accepted data that comes
  // back different traps.
  if (parseResourceFork(reinterpret_cast<const char*>(data), size, fork) == noErr) {
    std::string bytes;
    if (serializeResourceFork(fork, bytes) == noErr) {
      ResourceFork again;
      if (parseResourceFork(bytes.data(), bytes.size(), again) != noErr ||
          !sameEntries(fork, again))
        __builtin_trap();
    }
  }

  std::FILE* out = std::fopen(gFile.c_str(), "wb");
  if (!out) std::abort();
  // An empty input still leaves an empty file, because "wb" has already truncated the previous
  // one.
  if (size) std::fwrite(data, 1, size, out);
  std::fclose(out);

  pluginDataRec config{};
  if (ReadConfig(&config)) {
    const relRect* rects[] = {&config.startRel, &config.endRel};
    for (const relRect* r : rects)
      if (!std::isfinite(r->left) || !std::isfinite(r->right) || !std::isfinite(r->top) ||
          !std::isfinite(r->bottom))
        __builtin_trap();
  }

  FSRef ref{};
  std::snprintf(ref.path, sizeof ref.path, "%s", gFile.c_str());
  const ResFileRefNum file = FSOpenResFile(&ref, fsRdPerm);
  if (file != -1) {
    // String indexes count from one, so 0 tries the value just below the range.
    for (SInt16 index = 0; index <= 3; ++index) {
      Str255 text;
      GetIndString(text, 128, index);
    }
    CloseResFile(file);
  }
  return 0;
}
