/*
 * Checks that install_signal_action sets a handler for a list of signals, or for none of them when
 * one fails. The tests use SIGUSR1 and compare its action before and after; the fixture saves and
 * restores it around each test.
 */
#include "platform/crash/crash_signals.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

void first_action(int, siginfo_t*, void*) {}

// Leaves SIGUSR1 as the test found it.
class crash_signals : public testing::Test {
 protected:
  // With a null new action, sigaction only reports the current one.
  crash_signals() { ::sigaction(SIGUSR1, nullptr, &m_earlier); }
  ~crash_signals() override { ::sigaction(SIGUSR1, &m_earlier, nullptr); }

  static struct sigaction action_of(int signal) {
    struct sigaction current = {};
    ::sigaction(signal, nullptr, &current);
    return current;
  }

 private:
  struct sigaction m_earlier = {};
};

TEST_F(crash_signals, installs_on_the_alternate_stack_with_the_given_mask) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  const int signals[] = {SIGUSR1};
  ASSERT_TRUE(platform::install_signal_action(signals, first_action, blocked));

  const struct sigaction now = action_of(SIGUSR1);
  EXPECT_EQ(now.sa_sigaction, &first_action);
  // Only these two flags are compared, since others may be set as well.
  EXPECT_EQ(now.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK);
  EXPECT_TRUE(sigismember(&now.sa_mask, SIGUSR2));
}

TEST_F(crash_signals, a_failure_gives_the_changed_signals_their_earlier_actions_back) {
  const struct sigaction before = action_of(SIGUSR1);
  sigset_t none;
  sigemptyset(&none);
  // The order matters: SIGUSR1 is changed before SIGKILL fails, so there is something to put back.
  const int signals[] = {SIGUSR1, SIGKILL};  // SIGKILL cannot be caught

  errno = 0;
  EXPECT_FALSE(platform::install_signal_action(signals, first_action, none));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(action_of(SIGUSR1).sa_handler, before.sa_handler);
}

}  // namespace
