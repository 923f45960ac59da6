/*
 * Drives a socket table through whole passes over real pipes and checks which sinks get called. A
 * pass fills the poll set from the table, waits, then dispatches to the sinks of the ready
 * descriptors. Every sink of a test appends to the fixture's one list of calls, so that list shows
 * who was served, how often and in what order. The poll set and the table outlive a pass, so what
 * one pass leaves behind shows in the next.
 */
#include "ioloop/socket_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "base/exception.h"
#include "net/net_test_support.h"

namespace {

using net_test::unique_fd;

// Appends each descriptor it is told about; throws afterwards when asked to.
class recording_sink : public rptModuleSink {
 public:
  recording_sink(std::vector<int>& calls, bool throws) : m_calls(calls), m_throws(throws) {}
  void socket_ready(int descriptor) override {
    // Recorded before the throw, so a failing sink still shows that it was reached.
    m_calls.push_back(descriptor);
    if (m_throws) throw vopa::exception("sink failed");
  }

 private:
  std::vector<int>& m_calls;
  bool m_throws;
};

// A non-blocking pipe whose read end has data: readable, not writable. Its
// write end is writable, not readable.
struct ready_pipe {
  unique_fd read;
  unique_fd write;
  ready_pipe() {
    int ends[2];
    // EXPECT, because a fatal assertion contains a return statement that a constructor does not
    // allow.
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    read.reset(ends[0]);
    write.reset(ends[1]);
    EXPECT_EQ(::write(ends[1], "d", 1), 1);
  }
};

class SocketTable : public net_test::descriptor_leak_test {
 protected:
  void add(int descriptor, std::int32_t flags, bool throws = false) {
    table.sockets[descriptor] =
        sock_data{vopa::object<rptModuleSink>(new recording_sink(calls, throws)), flags};
  }
  // One pass as the selector makes it, woken at once through the pipe.
  void pass() {
    table.fill(wait);
    // Makes the wake pipe readable, so run has something to report even when no socket in the
    // table is ready, as in the rows that expect no call.
    wait.wake();
    ASSERT_TRUE(wait.run());
    table.dispatch(wait);
  }
  // For tests that check who was served but not the order, which may change from pass to pass.
  std::vector<int> sorted_calls() const {
    std::vector<int> s = calls;
    std::sort(s.begin(), s.end());
    return s;
  }

  native_select wait;
  socket_table table;
  std::vector<int> calls;
};

TEST_F(SocketTable, FlagsChooseTheEventsWaitedFor) {
  constexpr std::int32_t read = sock_data::wait_read, write = sock_data::wait_write;
  const struct {
    const char* name;
    bool use_read_end;
    std::int32_t flags;
    bool served;
  } cases[] = {
      {"readable, wait for reading", true, read, true},
      {"readable, wait for writing", true, write, false},
      {"readable, wait for both", true, read | write, true},
      {"readable, no flag", true, 0, false},
      {"writable, wait for writing", false, write, true},
      {"writable, wait for reading", false, read, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ready_pipe p;
    const int descriptor = c.use_read_end ? p.read.get() : p.write.get();
    // The previous row's pipe is closed by now and its numbers may be in use again, so an entry
    // left over would name the wrong descriptor.
    table.sockets.clear();
    calls.clear();
    add(descriptor, c.flags);
    pass();
    EXPECT_EQ(calls, c.served ? std::vector<int>{descriptor} : std::vector<int>{});
  }
}

TEST_F(SocketTable, PendingDescriptorsAreServedOnceAndCleared) {
  ready_pipe readable;
  ready_pipe idle;
  add(readable.read.get(), sock_data::wait_read);
  add(idle.write.get(), 0);  // never reported by poll
  // The readable end is both pending and reported by poll, yet must be served once. The idle end
  // can be served only through pending, and 999 must be passed over.
  table.pending = {readable.read.get(), idle.write.get(), 999};  // 999: not in the table

  pass();
  EXPECT_EQ(sorted_calls(), (std::vector<int>{readable.read.get(), idle.write.get()}));
  EXPECT_TRUE(table.pending.empty());

  calls.clear();
  pass();
  // The byte was never read, so the readable end is served again; the idle end is not, because the
  // first pass emptied pending.
  EXPECT_EQ(calls, std::vector<int>{readable.read.get()});
}

TEST_F(SocketTable, SocketRemovedWhilePollWaitedIsSkipped) {
  ready_pipe kept;
  ready_pipe removed;
  add(kept.read.get(), sock_data::wait_read);
  add(removed.read.get(), sock_data::wait_read);
  table.fill(wait);
  wait.wake();
  ASSERT_TRUE(wait.run());
  // Poll has already reported this descriptor, and its pipe is still open. Dispatch must therefore
  // look it up in the table again instead of relying on what fill saw.
  table.sockets.erase(removed.read.get());

  table.dispatch(wait);
  EXPECT_EQ(calls, std::vector<int>{kept.read.get()});
}

TEST_F(SocketTable, SinkExceptionDoesNotStopThePass) {
  ready_pipe failing;
  ready_pipe fine;
  add(failing.read.get(), sock_data::wait_read, true);
  add(fine.read.get(), sock_data::wait_read);
  EXPECT_NO_THROW(pass());
  EXPECT_EQ(sorted_calls(), (std::vector<int>{std::min(failing.read.get(), fine.read.get()),
                                              std::max(failing.read.get(), fine.read.get())}));
}

// No descriptor is always served first.
TEST_F(SocketTable, ReadySocketsAreServedInChangingOrder) {
  std::vector<ready_pipe> pipes(5);
  for (ready_pipe& p : pipes) add(p.read.get(), sock_data::wait_read);
  std::set<int> served_first;
  // No byte is read, so all five stay ready in every round. If each were equally likely to lead,
  // 40 rounds with the same leader would have a chance of (1/5)^39.
  for (int round = 0; round < 40; ++round) {
    calls.clear();
    pass();
    ASSERT_EQ(calls.size(), pipes.size());
    // As a set the calls still number five, so none was served twice in place of another.
    EXPECT_EQ(std::set<int>(calls.begin(), calls.end()).size(), pipes.size());
    served_first.insert(calls.front());
  }
  EXPECT_GT(served_first.size(), 1u);
}

}  // namespace
