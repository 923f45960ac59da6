#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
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
// Keys are the benchmark's name, its arguments and its thread count when it
// sets one: "BM_Scheduler/100", "BM_Throughput/threads:8".
//
// Every program here starts through initialize(), which repeats each
// benchmark unless it sets its own count, and ends with print() of its
// comparisons, so all of them report medians of repeated runs the same way:
//
//   if (!ratio_reporter::initialize(argc, argv)) return 1;
//   ratio_reporter reporter;
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   reporter.print({{"work", "BM_Ours", "BM_Baseline", ratio_reporter::by_time, 1.5}});
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  // Runs of each benchmark unless it sets its own count or the command line
  // gives --benchmark_repetitions.
  static constexpr int default_repetitions = 7;

  // benchmark::Initialize with default_repetitions, the repetitions of all
  // benchmarks interleaved in random order (so a slow spell of the machine
  // spreads over ours and the baseline alike instead of hitting one of them)
  // and only the aggregates shown; the command line can override each.
  // False, after naming them, when arguments are left that nobody
  // understands.
  static bool initialize(int& argc, char** argv) {
    static std::string repetitions =
        "--benchmark_repetitions=" + std::to_string(default_repetitions);
    static char interleaved[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates_only[] = "--benchmark_display_aggregates_only=true";
    std::vector<char*> args{argv[0], repetitions.data(), interleaved, aggregates_only};
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    // What Initialize left over goes back to the caller's arguments.
    for (int i = 0; i <= count; ++i) argv[i] = args[static_cast<std::size_t>(i)];
    argc = count;
    return !benchmark::ReportUnrecognizedArguments(argc, argv);
  }

  explicit ratio_reporter(std::string aggregate = "median") : m_aggregate(std::move(aggregate)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == m_aggregate;
      if (run.run_type != Run::RT_Iteration && !median) continue;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      if (!run.run_name.threads.empty()) key += "/" + run.run_name.threads;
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

  // What a comparison divides: time per iteration (lower is better), or
  // work per time (higher is better) for benchmarks whose iterations do the
  // same work on both sides.
  enum measure { by_time, by_throughput };

  struct comparison {
    std::string label;
    std::string ours;
    std::string baseline;
    measure by = by_time;
    double goal = 0;  // the ratio to stay within (time) or reach (throughput); 0: none
  };

  // One line per comparison whose benchmarks both ran: ours / baseline of
  // the measure, and the goal when there is one.
  void print(const std::vector<comparison>& comparisons) const {
    std::printf("\n%-40s %-10s %8s\n", ("ours / baseline, " + m_aggregate + "s").c_str(),
                "of", "ratio");
    for (const comparison& c : comparisons) {
      const double time_ratio = ratio(c.ours, c.baseline);
      if (time_ratio <= 0) continue;
      const double value = c.by == by_time ? time_ratio : 1 / time_ratio;
      std::printf("%-40s %-10s %8.3f", c.label.c_str(), c.by == by_time ? "time" : "throughput",
                  value);
      if (c.goal > 0)
        std::printf("  (goal %s %.2f%s)", c.by == by_time ? "<=" : ">=", c.goal,
                    (c.by == by_time ? value <= c.goal : value >= c.goal) ? "" : ", missed");
      std::printf("\n");
    }
  }

 private:
  std::string m_aggregate;
  std::map<std::string, double> m_times;
  std::map<std::string, bool> m_have_median;
};
