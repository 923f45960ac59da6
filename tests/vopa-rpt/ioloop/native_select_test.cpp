#include "ioloop/native_select.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "base/exception.h"
#include "net/net_test_support.h"

namespace {

using net_test::unique_fd;

struct pipe_ends {
  unique_fd read;
  unique_fd write;
};

pipe_ends make_pipe() {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  return {unique_fd(ends[0]), unique_fd(ends[1])};
}

class NativeSelect : public net_test::descriptor_leak_test {};

// Every kind of readiness counts, but only for the events asked for; hang-ups,
// errors and invalid descriptors count whatever was asked.
TEST_F(NativeSelect, ReportsEntriesWithAnyReadiness) {
  native_select wait;  // first, so that its pipe cannot take the closed number
  pipe_ends with_data = make_pipe();
  ASSERT_EQ(::write(with_data.write.get(), "d", 1), 1);
  pipe_ends empty = make_pipe();
  pipe_ends hung_up = make_pipe();
  hung_up.write.reset();
  const int closed_number = ::dup(empty.read.get());
  ::close(closed_number);

  wait.add(with_data.read.get(), POLLIN);
  wait.add(empty.write.get(), POLLOUT);
  wait.add(empty.read.get(), POLLIN);
  wait.add(with_data.write.get(), 0);  // writable, but nothing asked for
  wait.add(hung_up.read.get(), 0);
  wait.add(closed_number, POLLIN);
  ASSERT_TRUE(wait.run());

  std::set<int> ready;
  wait.events(ready);
  EXPECT_EQ(ready, (std::set<int>{with_data.read.get(), empty.write.get(), hung_up.read.get(),
                                  closed_number}));
}

// Each wake-up makes one pass: a pass takes one byte from the wake pipe.
TEST_F(NativeSelect, EachWakeUpGivesOnePass) {
  native_select wait;
  for (int i = 0; i < 3; ++i) wait.wake();
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_TRUE(wait.run());
    std::set<int> ready;
    wait.events(ready);
    EXPECT_EQ(ready.size(), 1u) << "the wake pipe is readable";
  }

  // The pipe is empty now: with a ready socket beside it only the socket shows.
  pipe_ends socket = make_pipe();
  ASSERT_EQ(::write(socket.write.get(), "d", 1), 1);
  wait.reset();
  wait.add(socket.read.get(), POLLIN);
  ASSERT_TRUE(wait.run());
  std::set<int> ready;
  wait.events(ready);
  EXPECT_EQ(ready, std::set<int>{socket.read.get()});
}

TEST_F(NativeSelect, HoldsAtMost300Sockets) {
  native_select wait;
  for (int i = 0; i < native_select::socket_capacity; ++i) wait.add(1000 + i, POLLIN);
  EXPECT_THROW(wait.add(2000, POLLIN), vopa::exception);
  wait.reset();
  EXPECT_NO_THROW(wait.add(2000, POLLIN));
}

}  // namespace
