/*
 * Checks both halves of the register path: save_registers copies the state of interrupted code out
 * of a signal context, and to_user_regs rearranges such a copy into user_regs_struct. The first
 * test raises a real signal, the second fills the registers by hand so that each slot can be
 * recognised.
 */
#include "platform/crash/thread_registers.h"

#include <asm/prctl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace {

using platform::thread_registers;

// A signal handler has no parameter for the test's own data, so the result travels through this
// global.
thread_registers g_saved;

void save_in_handler(int, siginfo_t*, void* context) {
  platform::save_registers(*static_cast<ucontext_t*>(context), g_saved);
}

TEST(ThreadRegisters, SavesTheInterruptedThreadsRegisters) {
  struct sigaction action = {}, previous = {};
  action.sa_sigaction = save_in_handler;
  action.sa_flags = SA_SIGINFO;
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
  // Cleared first, so that the checks below can pass only on what the handler stored.
  g_saved = thread_registers{};
  // The frame, not a local: a sanitizer may keep locals off the stack.
  const auto stack = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // raise signals the calling thread and returns only after the handler has run, so g_saved is
  // filled by the next line.
  raise(SIGUSR2);
  sigaction(SIGUSR2, &previous, nullptr);

  ASSERT_TRUE(g_saved.available);
  EXPECT_TRUE(g_saved.has_fpregs);
  EXPECT_NE(platform::program_counter(g_saved), 0u);
  // The interrupted code ran on this stack, below this frame.
  const auto sp = static_cast<std::uintptr_t>(g_saved.gregs[REG_RSP]);
  EXPECT_LT(sp, stack);
  // The stack grows downwards: the saved pointer must lie below this frame, but by less than 1
  // MiB.
  EXPECT_GT(sp + (1 << 20), stack);
  unsigned long fs_base = 0;
  ASSERT_EQ(syscall(SYS_arch_prctl, ARCH_GET_FS, &fs_base), 0);
  EXPECT_EQ(g_saved.fs_base, fs_base);
}

TEST(ThreadRegisters, ConvertsToTheCoreFileOrder) {
  thread_registers registers;
  registers.available = true;
  // Each slot gets its own number, so two swapped registers would show up in the pairs below.
  for (int i = 0; i < NGREG; ++i) registers.gregs[i] = 0x100 + i;
  // Must follow the loop, which also writes this slot. It packs four 16-bit selectors, cs lowest
  // and ss highest.
  registers.gregs[REG_CSGSFS] = 0x002b000000000033;  // ss 0x2b, fs 0, gs 0, cs 0x33
  registers.fs_base = 0x7f0000001000;
  user_regs_struct out;
  platform::to_user_regs(registers, out);

  const struct {
    unsigned long long user_regs_struct::*field;
    int index;
  } pairs[] = {
      {&user_regs_struct::r8, REG_R8},   {&user_regs_struct::r9, REG_R9},   {&user_regs_struct::r10, REG_R10},
      {&user_regs_struct::r11, REG_R11}, {&user_regs_struct::r12, REG_R12}, {&user_regs_struct::r13, REG_R13},
      {&user_regs_struct::r14, REG_R14}, {&user_regs_struct::r15, REG_R15}, {&user_regs_struct::rdi, REG_RDI},
      {&user_regs_struct::rsi, REG_RSI}, {&user_regs_struct::rbp, REG_RBP}, {&user_regs_struct::rbx, REG_RBX},
      {&user_regs_struct::rdx, REG_RDX}, {&user_regs_struct::rax, REG_RAX}, {&user_regs_struct::rcx, REG_RCX},
      {&user_regs_struct::rsp, REG_RSP}, {&user_regs_struct::rip, REG_RIP}, {&user_regs_struct::eflags, REG_EFL},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.index);
    EXPECT_EQ(out.*pair.field, static_cast<unsigned long long>(0x100 + pair.index));
  }
  EXPECT_EQ(out.cs, 0x33u);
  EXPECT_EQ(out.ss, 0x2bu);
  EXPECT_EQ(out.fs, 0u);
  EXPECT_EQ(out.gs, 0u);
  EXPECT_EQ(out.fs_base, 0x7f0000001000u);
  // All ones, or -1, means that no system call was interrupted.
  EXPECT_EQ(out.orig_rax, ~0ULL);
  EXPECT_EQ(platform::program_counter(registers), static_cast<unsigned long>(0x100 + REG_RIP));
  EXPECT_EQ(platform::frame_pointer(registers), static_cast<unsigned long>(0x100 + REG_RBP));

  // A kernel that leaves ss out of the frame: user code runs with 0x2b.
  registers.gregs[REG_CSGSFS] = 0x33;
  platform::to_user_regs(registers, out);
  EXPECT_EQ(out.ss, 0x2bu);
}

}  // namespace
