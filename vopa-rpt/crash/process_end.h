#pragma once

namespace vopa {

// Ends the process as a crash, so that the crash files are written: in a
// plug-in bound to a host the host's drop_dead runs first; then SIGSEGV goes
// back to its default action and an illegal-instruction trap hands the
// process to the crash handler. When SIGSEGV cannot be reset, abort() ends
// it instead. Never returns; safe inside a signal handler.
[[noreturn]] void drop_dead();

// Ends the process without crash files: exit(0) when `normal`, otherwise
// SIGKILL to itself (no exit handlers, no destructors).
[[noreturn]] void silent_terminate(bool normal);

}  // namespace vopa
