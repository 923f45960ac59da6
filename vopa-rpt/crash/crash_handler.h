#pragma once

#include <atomic>

namespace vopa {

// The crash handler of the process. A fault (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGTRAP) wakes the crash thread, which freezes every other thread
// and writes the crash files while the process stands still; an abort
// (SIGABRT) writes them on the aborting thread while the others run. Either
// way the final crash call (crash_call.h) follows once, then SIGKILL.

// True: the crash files are named with the process id modulo 10 instead of
// the full process id. One flag per copy of the library.
extern std::atomic<bool> g_limit_debug_dumps;

// Installs the crash handler, once per process; later calls do nothing. In
// a plug-in bound to a host that offers it, calls the host's
// enable_debug_dump instead. A step that fails leaves the process without
// the handler (or with the abort handler only), silently. Returns once the
// crash thread runs, or after a second if it does not start; until it runs,
// a fault is written on the faulting thread, as an abort is.
void enable_debug_dump();

// From now on a crash writes the files numbered with the process id modulo
// 10, so that at most ten sets pile up in one folder.
void limit_debug_dumps();

}  // namespace vopa
