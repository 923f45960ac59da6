#pragma once

namespace vopa {

using crash_call_fn = void (*)();

// Sets the final crash call, the last thing the crash sequence does before
// it kills the process (error reporting arms it with the re-launch of the
// program). A plug-in bound to a host writes the host's slot, so the process
// has one final crash call whichever module sets it. A null call removes it.
// A plain store: it may be set, replaced and removed at any time.
void set_crash_call(crash_call_fn call);

// Takes the final crash call for the crash sequence and clears it, so that
// however many crash paths run, it runs at most once. Null when none is set.
// Async-signal-safe.
crash_call_fn take_final_crash_call() noexcept;

}  // namespace vopa
