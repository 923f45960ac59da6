#pragma once

#include "crash/crash_context.h"
#include "crash/crash_locations.h"

namespace vopa {

// The crash sequence: writes the text and short crash reports, then the core
// file, under the names picked by g_limit_debug_dumps (the writers' failures
// do not stop it), and ends as end_crash does. Takes no lock and allocates
// nothing.
[[noreturn]] void run_crash_sequence(const CrashLocations& names, const crash_context& context,
                                     bool final_step) noexcept;

// The end of every crash sequence: with `final_step`, takes the final crash
// call and calls it when one was set; then SIGKILL to the own process.
[[noreturn]] void end_crash(bool final_step) noexcept;

}  // namespace vopa
