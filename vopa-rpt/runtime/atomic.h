#pragma once

#include <atomic>
#include <cstdint>

namespace vopa {

// A 32-bit counter changed by atomic adds; live-object counters of every
// module are of this type, and the host reads them through their address.
using atomic = std::atomic<std::int32_t>;

static_assert(sizeof(atomic) == 4);
static_assert(atomic::is_always_lock_free);

}  // namespace vopa
