// Stands where libavfilter's frei0r filter stands: a library that defines avfilter_version()
// and creates the filter's instances, so that the filter takes it for ffmpeg.
extern "C" {
#include <frei0r.h>
}

namespace {
unsigned g_version = 0;
}

extern "C" {

__attribute__((visibility("default"))) unsigned avfilter_version(void) { return g_version; }

__attribute__((visibility("default"))) void callerSetVersion(unsigned version) {
  g_version = version;
}

// The call must come from here, not be turned into a jump that returns to the test.
__attribute__((visibility("default"), noinline, optimize("no-optimize-sibling-calls")))
f0r_instance_t
callerConstruct(f0r_instance_t (*construct)(unsigned, unsigned), unsigned width, unsigned height) {
  f0r_instance_t volatile instance = construct(width, height);
  return instance;
}
}
