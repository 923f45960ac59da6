#pragma once

#include "runtime/fut.h"

namespace vopa {

// A future that the scheduler thread sets to 1 when the relative clock
// (base/time_base.h) reaches `time` milliseconds. The scheduled task's id is
// written through id_out when it is not null; cancelling it with cancel_task
// fails the future with a default-constructed vopa::exception, as does any
// other end of the task without its run.
fut<int> ptimer(long long time, long long* id_out = nullptr);

}  // namespace vopa
