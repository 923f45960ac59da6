/*
 * Exercises vopa::wait_for_event on the two ends of a non-blocking pipe. The flags passed in start
 * out true, so a false afterwards proves that the call wrote it. The fixture opens a new pipe for
 * each case and closes what is left of it before the base class finishes its own teardown.
 */
#include "runtime/wait_for_event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/exception.h"
#include "net/net_test_support.h"

namespace {

struct flags {
  bool readable = true, writable = true, error = true;  // all set: each must be written
};

class WaitForEvent : public net_test::descriptor_leak_test {
 protected:
  void SetUp() override {
    descriptor_leak_test::SetUp();
    ASSERT_EQ(::pipe2(m_ends, O_CLOEXEC | O_NONBLOCK), 0);
  }
  void TearDown() override {
    // An end that a test has already closed is -1 here and is skipped, so no number is closed
    // twice.
    for (int& end : m_ends)
      if (end >= 0) ::close(end);
    descriptor_leak_test::TearDown();
  }
  void close_write_end() {
    ::close(m_ends[1]);
    m_ends[1] = -1;
  }
  int read_end() const { return m_ends[0]; }
  int write_end() const { return m_ends[1]; }

 private:
  int m_ends[2] = {-1, -1};
};

TEST_F(WaitForEvent, ReportsWhatIsReady) {
  flags f;
  vopa::wait_for_event(write_end(), &f.readable, &f.writable, &f.error, 0);
  EXPECT_FALSE(f.readable);
  EXPECT_TRUE(f.writable);
  EXPECT_FALSE(f.error);

  ASSERT_EQ(::write(write_end(), "x", 1), 1);
  // Back to all true, or the false left in error by the first call would prove nothing here.
  f = flags{};
  vopa::wait_for_event(read_end(), &f.readable, &f.writable, &f.error, -1);
  EXPECT_TRUE(f.readable);
  EXPECT_FALSE(f.writable);
  EXPECT_FALSE(f.error);
}

TEST_F(WaitForEvent, TimeOutClearsEveryFlag) {
  flags f;
  vopa::wait_for_event(read_end(), &f.readable, &f.writable, &f.error, 0);
  EXPECT_FALSE(f.readable);
  EXPECT_FALSE(f.writable);
  EXPECT_FALSE(f.error);
}

// Only the error flag asked for: data waiting does not end the wait.
TEST_F(WaitForEvent, ErrorOnlyIgnoresReadiness) {
  ASSERT_EQ(::write(write_end(), "x", 1), 1);
  bool error = true;
  vopa::wait_for_event(read_end(), nullptr, nullptr, &error, 0);
  EXPECT_FALSE(error);
}

TEST_F(WaitForEvent, HangUpCountsAsReadable) {
  close_write_end();
  flags f;
  vopa::wait_for_event(read_end(), &f.readable, nullptr, &f.error, 5);
  EXPECT_TRUE(f.readable);
  EXPECT_FALSE(f.error);
}

TEST_F(WaitForEvent, InvalidDescriptorIsAnError) {
  // Gives a number that is certainly closed, while the fixture's own pipe stays open.
  const int stale = ::dup(read_end());
  ::close(stale);
  flags f;
  vopa::wait_for_event(stale, &f.readable, &f.writable, &f.error, 5);
  EXPECT_TRUE(f.error);
  EXPECT_FALSE(f.readable);
  EXPECT_FALSE(f.writable);
}

}  // namespace
