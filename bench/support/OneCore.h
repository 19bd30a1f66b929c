// Benchmarks compare against references given the same processors: keep the calling thread
// (and every thread it starts later) on the first one, or the first n, of the cores the
// process was started with.
#pragma once

#include <sched.h>

#include <cstdio>

// The first n cores of those the process was allowed at its first call; n or fewer are kept.
inline int keepToCores(int n) {
  static cpu_set_t started = [] {
    cpu_set_t s;
    CPU_ZERO(&s);
    if (sched_getaffinity(0, sizeof s, &s) != 0) CPU_ZERO(&s);
    return s;
  }();
  cpu_set_t some;
  CPU_ZERO(&some);
  int kept = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && kept < n; ++cpu)
    if (CPU_ISSET(cpu, &started)) {
      CPU_SET(cpu, &some);
      ++kept;
    }
  if (kept == 0 || sched_setaffinity(0, sizeof some, &some) != 0) return 0;
  return kept;
}

inline void keepToOneCore() {
  if (keepToCores(1) == 1) std::printf("on one core\n");
}
