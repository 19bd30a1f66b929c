// Benchmarks whose references run beside them interleave the repetitions of every benchmark,
// so that a change in the machine's load during the run weighs on each alike. Initializes the
// library with interleaving on, unless the command line says otherwise.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

inline void initializeInterleaved(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + 1, interleave);
  int count = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
}
