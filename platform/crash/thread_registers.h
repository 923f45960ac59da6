#pragma once

#include <sys/ucontext.h>
#include <sys/user.h>

namespace platform {

// One thread's registers, copied out of the ucontext_t that a signal handler
// receives. The copy is by value: a ucontext_t's fpregs pointer points into
// the signal frame on that thread's stack, which is gone once the handler
// returns.
struct thread_registers {
  // False: the registers could not be saved ("registers unavailable").
  bool available = false;
  // The general registers in the kernel's signal-frame order (REG_R8 ...).
  greg_t gregs[NGREG] = {};
  // The floating-point and vector state, when the frame carried it.
  bool has_fpregs = false;
  struct _libc_fpstate fpregs = {};
  // The thread's FS base (its thread-local storage), which the signal
  // frame does not carry; read by save_registers on the saved thread.
  unsigned long fs_base = 0;
};

// Copies the general and floating-point registers of a signal handler's
// context and the calling thread's FS base, and marks them available. Call
// it on the thread the context belongs to (in its signal handler).
// Async-signal-safe: no allocation, no lock, only a system call.
void save_registers(const ucontext_t& context, thread_registers& registers) noexcept;

// The registers a back trace starts from.
unsigned long program_counter(const thread_registers& registers) noexcept;
unsigned long frame_pointer(const thread_registers& registers) noexcept;

// The general registers in the order of a core file's NT_PRSTATUS note
// (struct user_regs_struct).
void to_user_regs(const thread_registers& registers, struct user_regs_struct& out) noexcept;

}  // namespace platform
