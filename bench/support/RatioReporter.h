// Benchmarks end with ratios of our times over their references' from the same run. This
// console reporter keeps the time per iteration of every benchmark that ran, by name, for a
// subclass's Finalize to divide; with repetitions, the median of a benchmark's runs stands for
// it.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        m_times[name] = run.GetAdjustedRealTime();
        m_median[name] = true;
      } else if (run.run_type == Run::RT_Iteration && !m_median[name]) {
        m_times[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

 protected:
  // Benchmark name to time per iteration; a name that did not run reads as 0.
  std::map<std::string, double> m_times;

 private:
  std::map<std::string, bool> m_median;
};
