/*
 * Drives a crash to its end in a fixed order: the reports first, then the core file, and only then
 * the final crash call, so whatever that call does cannot keep the files from being written.
 */
#include "crash/crash_sequence.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "crash/crash_call.h"
#include "crash/crash_dump.h"
#include "crash/crash_handler.h"
#include "platform/crash/crash_signals.h"

namespace vopa {

void run_crash_sequence(const CrashLocations& names, const crash_context& context,
                        bool final_step) noexcept {
  // Read once, so that the files of one crash share the same numbering even if the flag changes
  // meanwhile.
  const bool limited = g_limit_debug_dumps.load(std::memory_order_relaxed);
  const auto pick = [&](CrashLocations::entry full, CrashLocations::entry short_numbered) {
    return names.name(limited ? short_numbered : full);
  };
  VopaCrashDump(pick(CrashLocations::report, CrashLocations::limited_report),
                pick(CrashLocations::short_report, CrashLocations::limited_short_report),
                static_cast<unsigned>(context.crashed_thread), &context, context.signal_number,
                context.info.si_code,
                static_cast<int>(reinterpret_cast<std::uintptr_t>(context.info.si_addr)));
  VopaCoreDump(pick(CrashLocations::core, CrashLocations::limited_core), &context);
  end_crash(final_step);
}

void end_crash(bool final_step) noexcept {
  if (final_step)
    if (const crash_call_fn call = take_final_crash_call()) call();
  ::kill(::getpid(), SIGKILL);
  // Keeps the noreturn promise while the signal takes effect.
  platform::wait_for_process_end(0);
}

}  // namespace vopa
