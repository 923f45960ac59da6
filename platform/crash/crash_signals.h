#pragma once

#include <signal.h>

#include <span>

namespace platform {

using signal_action = void (*)(int signal, siginfo_t* info, void* context);

// The signals of a fatal fault: a bad memory access (SIGSEGV, SIGBUS), an
// illegal instruction, an arithmetic fault and a breakpoint trap.
inline constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

// The real-time signal the crash handler reserves to freeze the other
// threads of a crashing process. Nothing else in the process may use it.
int freeze_signal() noexcept;

// Installs `action` for every signal in `signals`, with SA_SIGINFO and
// SA_ONSTACK and with `blocked` blocked while it runs. All or nothing: on a
// failure the signals changed so far get their earlier actions back, and
// false is returned with errno set.
bool install_signal_action(std::span<const int> signals, signal_action action,
                           const sigset_t& blocked) noexcept;

// Sends `signal` to one thread of this process (tgkill). Returns 0 or errno.
int signal_thread(pid_t tid, int signal) noexcept;

// The kernel id of the calling thread.
pid_t current_thread_id() noexcept;

// Blocks the calling thread for good, with every signal but `allowed`
// blocked (0: none allowed). Only the end of the process ends the wait; a
// handler of `allowed` may run meanwhile. Async-signal-safe.
[[noreturn]] void wait_for_process_end(int allowed) noexcept;

}  // namespace platform
