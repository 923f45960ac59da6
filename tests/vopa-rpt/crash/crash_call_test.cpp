/*
 * Tests how the final crash call is stored: the last one set wins, taking it empties the slot, and
 * both steps go through x_final_crash_function when that points to another slot.
 */
#include "crash/crash_call.h"

#include <gtest/gtest.h>

#include "runtime/runtime_hooks.h"

namespace {

void first_call() {}
void second_call() {}

// Leaves the crash hooks of the process as it found them.
class crash_call_hooks : public testing::Test {
 protected:
  ~crash_call_hooks() override {
    vopa::x_final_crash_function = saved_pointer;
    vopa::x_final_crash_function_call = saved_call;
  }
  // Both initialisers run while the fixture is constructed, before the test body changes anything,
  // so the destructor has the earlier values to write back.
  void (**saved_pointer)() = vopa::x_final_crash_function;
  void (*saved_call)() = vopa::x_final_crash_function_call;
};

TEST_F(crash_call_hooks, the_host_keeps_the_call_in_its_own_slot) {
  vopa::set_crash_call(first_call);
  vopa::set_crash_call(second_call);
  EXPECT_EQ(vopa::x_final_crash_function_call, &second_call) << "the last call set wins";
  vopa::set_crash_call(nullptr);
  EXPECT_EQ(vopa::x_final_crash_function_call, nullptr);
}

TEST_F(crash_call_hooks, a_taken_call_is_gone_so_it_runs_at_most_once) {
  vopa::set_crash_call(first_call);
  EXPECT_EQ(vopa::take_final_crash_call(), &first_call);
  EXPECT_EQ(vopa::take_final_crash_call(), nullptr);
  EXPECT_EQ(vopa::x_final_crash_function_call, nullptr);
}

TEST_F(crash_call_hooks, a_bound_plugin_sets_and_takes_the_hosts_slot) {
  void (*host_slot)() = nullptr;
  // host_slot ends with this test body, and the fixture's destructor then replaces the pointer to
  // it.
  vopa::x_final_crash_function = &host_slot;

  vopa::set_crash_call(first_call);
  EXPECT_EQ(host_slot, &first_call);
  EXPECT_EQ(vopa::x_final_crash_function_call, nullptr) << "its own slot stays unused";

  EXPECT_EQ(vopa::take_final_crash_call(), &first_call);
  EXPECT_EQ(host_slot, nullptr);
}

}  // namespace
