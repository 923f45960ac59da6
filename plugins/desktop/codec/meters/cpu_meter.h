#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "meters/process_time_record.h"

namespace jorm {

// The share of processor time spent in system and user mode over a window of
// the relative clock, from process_time_records taken at each sample.
class cpu_meter {
 public:
  // Where records come from: the system by default; tests give their own.
  using record_source = std::function<process_time_record(bool kind)>;

  // Records taken closer together than this are not kept.
  static constexpr std::int64_t min_sample_gap_ms = 20;

  cpu_meter(std::int64_t window_ms, bool kind);
  cpu_meter(std::int64_t window_ms, bool kind, record_source source);

  // Takes a record now (unless the newest is less than min_sample_gap_ms
  // old) and, when a record at least the window older than the newest
  // exists, sets the ratios of system and user time to wall time between the
  // two, trims the history and returns true. Otherwise the ratios stay as
  // they were and the result is false.
  bool sample(double& system_ratio, double& user_ratio, bool scale_by_cores);

  // Drops every record.
  void clear() { m_samples.clear(); }

  // The records by the relative time at which they were taken.
  const std::map<std::int64_t, process_time_record>& samples() const { return m_samples; }

 private:
  std::int64_t m_window_ms;
  bool m_kind;
  record_source m_source;
  std::map<std::int64_t, process_time_record> m_samples;
};

}  // namespace jorm
