/*
 * Stamps each value with the time, then moves expired samples into the dropped sum while at least
 * three are held.
 */
#include "meters/rate_meter.h"

#include "runtime/time_base.h"

namespace jorm {

void rate_meter::add(std::int64_t value) {
  const std::int64_t now = vopa::relative_time();
  m_samples.push_back({now, value});
  while (m_samples.size() >= 3 && now - m_samples.front().time_ms > window_ms) {
    m_dropped_sum += static_cast<std::uint64_t>(m_samples.front().value);
    m_samples.pop_front();
  }
}

}  // namespace jorm
