/*
 * Moves x86-64 register state between layouts: from a signal context into a self-contained copy,
 * and from that copy into the order of user_regs_struct. save_registers has to run first, since
 * the other functions read the copy without looking at its available flag.
 */
#include "platform/crash/thread_registers.h"

#include <asm/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace platform {

void save_registers(const ucontext_t& context, thread_registers& registers) noexcept {
  std::memcpy(registers.gregs, context.uc_mcontext.gregs, sizeof(registers.gregs));
  // When the context has no such state, the fpregs copy keeps its old content, and has_fpregs
  // tells readers not to use it.
  registers.has_fpregs = context.uc_mcontext.fpregs != nullptr;
  if (registers.has_fpregs)
    std::memcpy(&registers.fpregs, context.uc_mcontext.fpregs, sizeof(registers.fpregs));
  unsigned long fs_base = 0;
  // If the call fails, fs_base keeps its earlier value, 0 in a fresh object, and the registers
  // still count as available.
  if (syscall(SYS_arch_prctl, ARCH_GET_FS, &fs_base) == 0)
    registers.fs_base = fs_base;
  registers.available = true;
}

unsigned long program_counter(const thread_registers& registers) noexcept {
  return static_cast<unsigned long>(registers.gregs[REG_RIP]);
}

unsigned long frame_pointer(const thread_registers& registers) noexcept {
  return static_cast<unsigned long>(registers.gregs[REG_RBP]);
}

void to_user_regs(const thread_registers& registers, struct user_regs_struct& out) noexcept {
  const auto reg = [&](int index) { return static_cast<unsigned long long>(registers.gregs[index]); };
  // Fields not assigned below, such as ds, es and gs_base, stay 0.
  out = {};
  out.r15 = reg(REG_R15);
  out.r14 = reg(REG_R14);
  out.r13 = reg(REG_R13);
  out.r12 = reg(REG_R12);
  out.rbp = reg(REG_RBP);
  out.rbx = reg(REG_RBX);
  out.r11 = reg(REG_R11);
  out.r10 = reg(REG_R10);
  out.r9 = reg(REG_R9);
  out.r8 = reg(REG_R8);
  out.rax = reg(REG_RAX);
  out.rcx = reg(REG_RCX);
  out.rdx = reg(REG_RDX);
  out.rsi = reg(REG_RSI);
  out.rdi = reg(REG_RDI);
  // Not stopped in a system call.
  out.orig_rax = ~0ULL;
  out.rip = reg(REG_RIP);
  out.eflags = reg(REG_EFL);
  out.rsp = reg(REG_RSP);
  // The signal frame packs the selectors as cs, gs, fs, ss in 16 bits each;
  // older kernels leave ss 0, where user code always runs with 0x2b.
  const unsigned long long selectors = reg(REG_CSGSFS);
  // For example, 0x002b000000000033 gives cs 0x33, gs 0, fs 0 and ss 0x2b.
  out.cs = selectors & 0xffff;
  out.gs = (selectors >> 16) & 0xffff;
  out.fs = (selectors >> 32) & 0xffff;
  out.ss = (selectors >> 48) & 0xffff;
  if (out.ss == 0) out.ss = 0x2b;
  out.fs_base = registers.fs_base;
}

}  // namespace platform
