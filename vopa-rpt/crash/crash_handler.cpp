#include "crash/crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>

#include "runtime/pcall.h"
#include "runtime/runtime_hooks.h"
#include "runtime/scheduler.h"
#include "runtime/semaphore.h"
#include "crash/crash_buffers.h"
#include "crash/crash_context.h"
#include "crash/crash_locations.h"
#include "crash/crash_sequence.h"
#include "crash/fixed_line.h"
#include "crash/thread_freezer.h"
#include "platform/crash/alt_signal_stack.h"
#include "platform/crash/crash_signals.h"

namespace vopa {

std::atomic<bool> g_limit_debug_dumps{false};

namespace {

// How long enable_debug_dump waits for the crash thread to start.
constexpr long long loop_start_ms = 1000;

// What the installed handler works with: made once at installation and
// kept for the life of the process.
struct handler_state {
  CrashLocations names;
  crash_buffers buffers;
  semaphore loop_started{0, 0};
  // The installing thread (the main thread in the main program) is not
  // started by the runtime, so it gets its alternate stack here.
  platform::alt_signal_stack installing_thread_stack;
  int wake_read = -1;
  int wake_write = -1;
};

// Set before the first signal handler is installed.
std::atomic<handler_state*> installed{nullptr};
pid_t installed_pid = 0;

// Filled on the crash path; static, so nothing is allocated after a fault.
crash_context context;
// The thread whose fault or abort is being reported.
std::atomic<pid_t> crash_owner{0};
// The thread that runs the crash sequence.
std::atomic<pid_t> sequence_thread{0};
// The crash thread reads and waits on its pipe.
std::atomic<bool> loop_running{false};
// The context holds a fault for the crash thread to report.
std::atomic<bool> fault_recorded{false};

// A signal that reaches a process other than the one that installed the
// handler (a child between fork and exec, whose pipe is the parent's) ends
// it the system's way: the signal, now pending, strikes with its default
// action as soon as the handler returns.
void end_the_system_way(int signal) noexcept {
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Lets the first crash path of the process go on. A fault in the thread
// that already runs the crash sequence skips to its end; any other thread
// that crashes meanwhile waits, where the freeze signal can still reach it.
void claim_crash(pid_t self) noexcept {
  if (sequence_thread.load() == self) end_crash(true);
  pid_t expected = 0;
  if (crash_owner.compare_exchange_strong(expected, self)) return;
  // A fault inside this handler, before the crash was handed on.
  if (expected == self) end_crash(true);
  platform::wait_for_process_end(platform::freeze_signal());
}

void record_crash(int signal, const siginfo_t& info, void* signal_context, pid_t self) noexcept {
  context.signal_number = signal;
  context.info = info;
  context.crashed_thread = self;
  platform::save_registers(*static_cast<const ucontext_t*>(signal_context), context.crashed);
}

void report_fault_caught() noexcept {
  crash_message(fixed_line()
                    .text("Application crash handler caught exception: ")
                    .decimal(context.signal_number)
                    .text("\n"));
}

// Runs the crash sequence on the calling thread.
[[noreturn]] void write_here(const handler_state& state, pid_t self) noexcept {
  sequence_thread.store(self);
  run_crash_sequence(state.names, context, true);
}

void on_fault(int signal, siginfo_t* info, void* signal_context) {
  const handler_state* state = installed.load(std::memory_order_acquire);
  if (state == nullptr || ::getpid() != installed_pid) return end_the_system_way(signal);
  const pid_t self = platform::current_thread_id();
  claim_crash(self);
  record_crash(signal, *info, signal_context, self);

  if (loop_running.load(std::memory_order_acquire)) {
    fault_recorded.store(true, std::memory_order_release);
    const char wake = 1;
    // The crash thread takes over and ends the process.
    if (::write(state->wake_write, &wake, 1) == 1) platform::wait_for_process_end(0);
  }
  // No crash thread to hand over to: the files are written here, with the
  // other threads still running.
  report_fault_caught();
  write_here(*state, self);
}

void on_abort(int signal, siginfo_t* info, void* signal_context) {
  const handler_state* state = installed.load(std::memory_order_acquire);
  if (state == nullptr || ::getpid() != installed_pid) return end_the_system_way(signal);
  const pid_t self = platform::current_thread_id();
  claim_crash(self);
  record_crash(signal, *info, signal_context, self);
  crash_message(fixed_line().text("Application crash handler caught abort\n"));
  write_here(*state, self);
}

// The crash thread: waits for a faulting thread to wake it, freezes the
// others and writes the crash files. Occupies one worker of the scheduler
// pool for the life of the process.
void crash_loop(handler_state* state) {
  loop_running.store(true, std::memory_order_release);
  state->loop_started.post();
  for (;;) {
    char wake;
    // A failed read is simply retried.
    if (::read(state->wake_read, &wake, 1) != 1) continue;
    if (!fault_recorded.load(std::memory_order_acquire)) continue;
    sequence_thread.store(platform::current_thread_id());
    freeze_other_threads(context);
    report_fault_caught();
    run_crash_sequence(state->names, context, true);
  }
}

// Unlimited core files, or as large as the hard limit allows.
void raise_core_limit() noexcept {
  rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_CORE, &limit) == 0 || ::getrlimit(RLIMIT_CORE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_CORE, &limit);
}

void install() {
  raise_core_limit();

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return;
  handler_state* state = nullptr;
  try {
    state = new handler_state;
  } catch (...) {
    ::close(wake[0]);
    ::close(wake[1]);
    return;
  }
  state->wake_read = wake[0];
  state->wake_write = wake[1];
  context.buffers = &state->buffers;
  installed_pid = ::getpid();
  installed.store(state, std::memory_order_release);

  sigset_t abort_mask;
  sigemptyset(&abort_mask);
  sigaddset(&abort_mask, SIGABRT);
  const int abort_signal = SIGABRT;
  if (!platform::install_signal_action({&abort_signal, 1}, on_abort, abort_mask)) return;

  if (!install_thread_freezer()) return;
  sigset_t none;
  sigemptyset(&none);
  if (!platform::install_signal_action(platform::fault_signals, on_fault, none)) return;

  try {
    pcall_(scheduler_pool(), crash_loop, state);
    state->loop_started.wait_ms(loop_start_ms);
  } catch (...) {
    // Without the crash thread, faults are written on the faulting thread.
  }
}

}  // namespace

void enable_debug_dump() {
  if (x_enable_debug_dump) return x_enable_debug_dump();
  static std::once_flag once;
  std::call_once(once, install);
}

void limit_debug_dumps() { g_limit_debug_dumps.store(true, std::memory_order_relaxed); }

}  // namespace vopa
