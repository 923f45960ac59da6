#include "pointer/local_activity.h"

#include <cstdint>

#include "runtime/time_base.h"

namespace x11 {

bool local_activity::user_active(vopa_abi::Point current, vopa_abi::Point injected) {
  // Where the viewer put it the pointer says nothing of the local user.
  if (current.x != injected.x || current.y != injected.y)
    m_tracker.add_mouse(current, static_cast<std::uint32_t>(vopa::relative_time()));
  return m_tracker.is_active();
}

}  // namespace x11
