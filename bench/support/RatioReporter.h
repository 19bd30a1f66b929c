// Benchmarks end with ratios of our times over their references' from the same run. This
// console reporter keeps the time per iteration of every benchmark that ran, by name, for a
// subclass's Finalize to divide.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

 protected:
  // Benchmark name to time per iteration; a name that did not run reads as 0.
  std::map<std::string, double> m_times;
};
