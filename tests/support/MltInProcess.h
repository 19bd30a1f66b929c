// MLT started in the test's own process on the build tree's module folder, once. No LADSPA or
// frei0r plug-ins: some of them hang MLT's start under the sanitizers' runtime
// (ForeignHosts.h). MLT stays loaded to the end: closing it unloads modules whose memory the
// leak checker would then count as lost.
#pragma once

#include <framework/mlt.h>

#include <cstdlib>

namespace tessivane::test {

inline mlt_repository startMlt(const char* moduleFolder) {
  static mlt_repository repository = [moduleFolder] {
    setenv("MLT_REPOSITORY", moduleFolder, 1);
    setenv("LADSPA_PATH", "", 1);
    setenv("FREI0R_PATH", "", 1);
    return mlt_factory_init(nullptr);
  }();
  return repository;
}

}  // namespace tessivane::test
