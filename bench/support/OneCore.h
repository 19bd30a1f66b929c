// Benchmarks compare against references that run on one core: keep the whole process (and
// every thread it starts later) on the first core it may use.
#pragma once

#include <sched.h>

#include <cstdio>

inline void keepToOneCore() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) std::printf("on one core: cpu %d\n", cpu);
    return;
  }
}
