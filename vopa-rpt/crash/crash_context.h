#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

#include "platform/crash/thread_registers.h"

namespace vopa {

class crash_buffers;

// Most threads whose saved registers one crash can hand over; threads beyond
// this are still listed in the reports, as "registers unavailable".
constexpr std::size_t crash_max_threads = 512;

// The saved registers of one thread other than the crashed one.
struct crash_thread {
  pid_t tid = 0;  // kernel thread id, as in /proc/self/task
  platform::thread_registers registers;
};

// What the crash handler hands to the crash writers (VopaCrashDump,
// VopaCoreDump). The handler fills it on the crash path; it must live in
// memory prepared at start-up (static storage or the handler's own
// preallocated block), because nothing may be allocated after the fault.
//
// Threads are matched by kernel thread id: the writers list /proc/self/task
// themselves and, for each thread, take the registers of `crashed` when its
// id is `crashed_thread`, else those of the entry in `threads` with its id.
// A thread without an entry, or whose entry is not `available`, is written
// as "registers unavailable" and the report goes on.
struct crash_context {
  int signal_number = 0;  // the fatal signal (SIGSEGV, SIGABRT, ...)
  siginfo_t info = {};    // a copy of the handler's siginfo_t
  pid_t crashed_thread = 0;               // kernel thread id of the crashed thread
  platform::thread_registers crashed;     // its registers, from the handler's ucontext_t
  std::size_t thread_count = 0;           // entries used in `threads`
  crash_thread threads[crash_max_threads];
  // Memory for the writers, made once at start-up. Without it the writers
  // write nothing and fail with -1.
  crash_buffers* buffers = nullptr;
};

}  // namespace vopa
