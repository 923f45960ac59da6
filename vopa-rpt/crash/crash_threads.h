#pragma once

#include <sys/types.h>

#include "crash/crash_context.h"
#include "platform/crash/thread_registers.h"

namespace vopa {

// The saved registers of thread `tid` in `context`, or null when the handler
// could not save them ("registers unavailable").
const platform::thread_registers* saved_registers(const crash_context& context, pid_t tid) noexcept;

}  // namespace vopa
