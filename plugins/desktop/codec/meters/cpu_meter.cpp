#include "meters/cpu_meter.h"

#include <iterator>
#include <utility>

#include "runtime/time_base.h"

namespace jorm {

cpu_meter::cpu_meter(std::int64_t window_ms, bool kind)
    : cpu_meter(window_ms, kind, [](bool k) { return process_time_record(k); }) {}

cpu_meter::cpu_meter(std::int64_t window_ms, bool kind, record_source source)
    : m_window_ms(window_ms), m_kind(kind), m_source(std::move(source)) {}

bool cpu_meter::sample(double& system_ratio, double& user_ratio, bool scale_by_cores) {
  const std::int64_t now = vopa::relative_time();
  if (m_samples.empty() || now - m_samples.rbegin()->first >= min_sample_gap_ms)
    m_samples.insert_or_assign(now, m_source(m_kind));
  if (m_samples.size() < 2) return false;

  const auto newest = std::prev(m_samples.end());
  // The newest record at least the window older than the newest one.
  auto older = m_samples.upper_bound(newest->first - m_window_ms);
  if (older == m_samples.begin()) return false;
  --older;

  std::uint64_t system = 0, user = 0, wall = 0;
  process_time_diff(older->second, newest->second, system, user, wall, scale_by_cores);
  if (wall == 0) {
    system_ratio = user_ratio = 0;
  } else {
    system_ratio = static_cast<double>(system) / static_cast<double>(wall);
    user_ratio = static_cast<double>(user) / static_cast<double>(wall);
  }

  // Keep the newest record more than the window older than the newest one,
  // and all after it, but never fewer than 2.
  auto keep = m_samples.lower_bound(newest->first - m_window_ms);
  if (keep != m_samples.begin()) {
    --keep;
    while (m_samples.begin() != keep && m_samples.size() > 2) m_samples.erase(m_samples.begin());
  }
  return true;
}

}  // namespace jorm
