#include "platform/crash/alt_signal_stack.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <thread>

namespace {

// Runs `body` on a thread of its own that starts without an alternate
// signal stack (a sanitizer's is put aside and given back at the end).
template <class Body>
void on_bare_thread(Body body) {
  std::thread([&] {
    stack_t earlier{};
    ::sigaltstack(nullptr, &earlier);
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    ::sigaltstack(&none, nullptr);
    body();
    if ((earlier.ss_flags & SS_DISABLE) == 0) ::sigaltstack(&earlier, nullptr);
  }).join();
}

stack_t current_stack() {
  stack_t current{};
  ::sigaltstack(nullptr, &current);
  return current;
}

std::uintptr_t handler_frame = 0;

// The frame itself, not a local's address: the sanitizer may keep locals
// on a stack of its own.
void note_frame(int) { handler_frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

TEST(alt_signal_stack, signals_run_on_it_while_it_lives) {
  on_bare_thread([] {
    struct sigaction action = {}, earlier = {};
    action.sa_handler = note_frame;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &earlier), 0);
    {
      platform::alt_signal_stack stack;
      ASSERT_TRUE(stack.installed());
      EXPECT_EQ(current_stack().ss_sp, stack.base());
      EXPECT_EQ(current_stack().ss_size, platform::alt_signal_stack::size);

      ::raise(SIGUSR2);
      const auto base = reinterpret_cast<std::uintptr_t>(stack.base());
      EXPECT_GT(handler_frame, base);
      EXPECT_LT(handler_frame, base + platform::alt_signal_stack::size);
    }
    EXPECT_TRUE(current_stack().ss_flags & SS_DISABLE) << "taken away with the object";
    ::sigaction(SIGUSR2, &earlier, nullptr);
  });
}

TEST(alt_signal_stack, a_stack_already_in_place_stays) {
  on_bare_thread([] {
    static char other[64 * 1024];
    stack_t installed{};
    installed.ss_sp = other;
    installed.ss_size = sizeof(other);
    ASSERT_EQ(::sigaltstack(&installed, nullptr), 0);
    {
      platform::alt_signal_stack stack;
      EXPECT_FALSE(stack.installed());
    }
    EXPECT_EQ(current_stack().ss_sp, other);
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    ::sigaltstack(&none, nullptr);
  });
}

}  // namespace
