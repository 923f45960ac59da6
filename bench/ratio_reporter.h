#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// Prints Google Benchmark's usual table and keeps each benchmark's real time
// per iteration, so a program can report its time against a baseline in the
// same binary as a ratio: on shared machines absolute times drift, ratios
// hold. With repetitions one aggregate (the median unless told otherwise)
// stands for the runs.
//
// Keys are the benchmark's name and its arguments: "BM_Scheduler/100".
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  explicit ratio_reporter(std::string aggregate = "median") : m_aggregate(std::move(aggregate)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == m_aggregate;
      if (run.run_type != Run::RT_Iteration && !median) continue;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      if (median || !m_have_median.count(key)) m_times[key] = run.GetAdjustedRealTime();
      if (median) m_have_median[key] = true;
    }
  }

  // ours' time divided by the baseline's; 0 when either did not run.
  double ratio(const std::string& ours, const std::string& baseline) const {
    const auto a = m_times.find(ours), b = m_times.find(baseline);
    return a == m_times.end() || b == m_times.end() ? 0.0 : a->second / b->second;
  }

  const std::map<std::string, double>& times() const { return m_times; }

 private:
  std::string m_aggregate;
  std::map<std::string, double> m_times;
  std::map<std::string, bool> m_have_median;
};
