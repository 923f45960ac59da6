/*
 * Constant initialisation sets these to zero before any dynamic initialiser can count an object.
 */
#include "runtime/live_counters.h"

namespace vopa {

live_counter g_ptask_counter{0};
live_counter g_fut_queue_counter{0};
live_counter g_pnetstream_counter{0};
live_counter g_pnetmtstream_counter{0};
live_counter g_psemaphore_counter{0};
live_counter g_pevent_counter{0};

}  // namespace vopa
