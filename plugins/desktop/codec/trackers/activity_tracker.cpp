#include "trackers/activity_tracker.h"

#include <algorithm>

#include "core/log_switches.h"
#include "log/fmt_dbg.h"
#include "runtime/time_base.h"

namespace jorm {

namespace {

// Positions of the last 250 ms count; an entry 251 ms older goes.
constexpr std::uint32_t window_ms = 251;
// More than 50 pixels of movement: a squared spread above 50^2.
constexpr std::int64_t burst_spread = 2501;
constexpr std::uint32_t active_ms = 3000;

}  // namespace

void activity_tracker::add_mouse(vopa_abi::Point position, std::uint32_t time) {
  const bool logging = log_on(log_encoder_user_active);
  vopa::fmt_dbg log("add_mouse");
  if (logging) log.fmt_verbose("move: %1%,%2%", position.x, position.y);

  m_recent.push_back(sample{time, position});
  // Unsigned differences keep working when the 32-bit time wraps.
  while (static_cast<std::uint32_t>(time - m_recent.front().time) >= window_ms) m_recent.pop_front();

  auto [min_x, max_x] = std::minmax_element(
      m_recent.begin(), m_recent.end(),
      [](const sample& a, const sample& b) { return a.position.x < b.position.x; });
  auto [min_y, max_y] = std::minmax_element(
      m_recent.begin(), m_recent.end(),
      [](const sample& a, const sample& b) { return a.position.y < b.position.y; });
  const std::int64_t dx = std::int64_t{max_x->position.x} - min_x->position.x;
  const std::int64_t dy = std::int64_t{max_y->position.y} - min_y->position.y;
  // At most 2 * (2^32)^2: fits in 64 bits unsigned, so compare as unsigned.
  const std::uint64_t spread =
      static_cast<std::uint64_t>(dx * dx) + static_cast<std::uint64_t>(dy * dy);
  if (spread >= static_cast<std::uint64_t>(burst_spread)) {
    m_last_burst = time;
    m_burst_seen = true;
    if (logging) log.fmt_verbose("tick: %1%", spread);
  }
}

bool activity_tracker::is_active() const {
  if (!m_burst_seen) return false;
  const auto now = static_cast<std::uint32_t>(vopa::relative_time());
  return static_cast<std::uint32_t>(now - m_last_burst) < active_ms;
}

}  // namespace jorm
