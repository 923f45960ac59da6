/*
 * Checks that a connect attempt wrapped by create_netmt_connect_timeout reports one outcome to its
 * sink, whichever of connection, failure and timer comes first. The first fixture uses loopback
 * sockets or calls the wrapper directly, and watches a global counter to learn when its wrappers
 * are gone. The second fixture adds a driven clock, so that pausing and resuming can be checked to
 * the millisecond.
 */
#include "net/connect_timeout.h"

#include <gtest/gtest.h>

#include "runtime/scheduler.h"
#include "runtime/scheduler_probes.h"
#include "net/tcp_connect.h"
#include "socket_test_support.h"

namespace {

using socket_test::loopback_socket;
using socket_test::recording_connect_sink;
using socket_test::wait_until;

class ConnectTimeoutTest : public socket_test::socket_layer_test {
 protected:
  // Every c_timeout made by a case is gone: neither its timer nor the
  // connecting code can report anything more.
  bool wrappers_gone() {
    return wait_until(
        [this] { return vopa::g_netmt_accept_connection_counter.load() == m_wrappers; });
  }
  // Taken when the fixture is built, before the case makes a wrapper, so wrappers_gone() waits for
  // a return to this level and not for zero.
  const int m_wrappers = vopa::g_netmt_accept_connection_counter.load();
};

TEST_F(ConnectTimeoutTest, ZeroTimeoutRaceGivesExactlyOneOutcome) {
  int connected = 0, timed_out = 0;
  for (int round = 0; round < 100; ++round) {
    loopback_socket server(AF_INET, loopback_socket::listening);
    ASSERT_TRUE(server.ok());
    vopa::refc_obj<recording_connect_sink> sink(new recording_connect_sink);
    // A time-out of 0 lets the timer compete with the loopback connect, so either result is legal
    // and the loop only demands that there is exactly one.
    vopa::tcp_connect(vopa::create_netmt_connect_timeout(vopa::scheduler_pool(), sink, 0),
                      "127.0.0.1", server.port());
    ASSERT_TRUE(sink->wait()) << "round " << round;
    // Waiting for the wrapper to go before counting gives a second, late report the chance to show
    // up; counting right after wait() could miss it.
    ASSERT_TRUE(wrappers_gone()) << "round " << round;
    ASSERT_EQ(sink->connected_count() + sink->failed_count(), 1) << "round " << round;
    if (sink->connected_count() == 1) {
      ++connected;
      sink->disconnect();
    } else {
      ++timed_out;
      EXPECT_EQ(sink->reason(), "connection timeout");
    }
  }
  // The split depends on scheduling, so it is recorded with the test result and not asserted.
  RecordProperty("connected", connected);
  RecordProperty("timed_out", timed_out);
}

TEST_F(ConnectTimeoutTest, LateConnectionIsDisconnected) {
  loopback_socket silent(AF_INET, loopback_socket::listening, 0);
  ASSERT_TRUE(silent.ok());
  // With the accept queue full the new connection cannot complete, so the 50 ms timer decides.
  ASSERT_TRUE(silent.fill_backlog());
  vopa::refc_obj<recording_connect_sink> sink(new recording_connect_sink);
  vopa::tcp_connect(vopa::create_netmt_connect_timeout(vopa::scheduler_pool(), sink, 50),
                    "127.0.0.1", silent.port());
  ASSERT_TRUE(sink->wait());
  EXPECT_EQ(sink->reason(), "connection timeout");

  // Room in the queue: the attempt completes (with the SYN's retry) and the
  // wrapper closes the connection nobody waits for any more.
  ASSERT_GE(silent.accept_one(), 0);
  const int late = silent.accept_one();
  ASSERT_GE(late, 0);
  char byte;
  // recv gives 0 only once the peer has closed its end; while the connection is open and silent,
  // MSG_DONTWAIT makes it return -1 and the polling goes on.
  socket_test::wait_until([&] { return recv(late, &byte, 1, MSG_DONTWAIT) == 0; });
  EXPECT_EQ(recv(late, &byte, 1, MSG_DONTWAIT), 0) << "the late connection stayed open";
  EXPECT_TRUE(wrappers_gone());
  EXPECT_EQ(sink->connected_count() + sink->failed_count(), 1);
}

TEST_F(ConnectTimeoutTest, FailureFirstStopsTheTimer) {
  vopa::refc_obj<recording_connect_sink> sink(new recording_connect_sink);
  auto wrapper = vopa::create_netmt_connect_timeout(vopa::scheduler_pool(), sink, 20);
  // Called by hand in place of a connect attempt, so no socket is involved and the failure surely
  // comes before the 20 ms are over or competes with nothing but the timer.
  wrapper->failed(vopa::exception("refused"));
  wrapper.reset();
  ASSERT_TRUE(wrappers_gone());  // the cancelled timer let go of it
  EXPECT_EQ(sink->failed_count(), 1);
  EXPECT_EQ(sink->reason(), "refused");
}

TEST_F(ConnectTimeoutTest, TimerFiresOnItsExecutor) {
  vopa::refc_obj<recording_connect_sink> sink(new recording_connect_sink);
  // The returned reference is dropped at once, yet the time-out must still arrive, so the wrapper
  // has to live on without its caller.
  vopa::create_netmt_connect_timeout(vopa::scheduler_pool(), sink, 10);
  ASSERT_TRUE(sink->wait());
  EXPECT_EQ(sink->reason(), "connection timeout");
  EXPECT_TRUE(wrappers_gone());
}

// The clock of a time-out on the driven relative clock: its timer runs on the
// scheduler thread (empty executor), so each set() of the clock has either
// run it or not.
class ConnectTimeoutClockTest : public ConnectTimeoutTest {
 protected:
  // Fills the clock member as well as returning the wrapper, so a case may use clock only after
  // this call.
  vopa::refc_obj<vopa::i_netmt_connect_sink> start(long long timeout) {
    return vopa::create_netmt_connect_timeout(vopa::executor{}, sink, timeout, clock);
  }
  int outcomes() { return sink->connected_count() + sink->failed_count(); }

  // Starts at 1000, so a time-out of 100 begun there is due at 1100 if nothing pauses it.
  sched_test::driven_clock time{1000};
  vopa::refc_obj<recording_connect_sink> sink{new recording_connect_sink};
  vopa::refc_obj<vopa::connect_timeout_clock> clock;
};

TEST_F(ConnectTimeoutClockTest, PausedTimeDoesNotCount) {
  auto wrapper = start(100);
  // 60 of the 100 ms pass before the pause, which leaves 40; resumed at 50000, they end at 50040
  // and not at 50039.
  time.set(1060);
  clock->pause();
  time.set(50000);
  EXPECT_EQ(outcomes(), 0) << "the time-out ran while paused";
  clock->resume();  // 40 ms were left
  time.set(50039);
  EXPECT_EQ(outcomes(), 0);
  time.set(50040);
  ASSERT_TRUE(sink->wait());
  EXPECT_EQ(sink->reason(), "connection timeout");
}

TEST_F(ConnectTimeoutClockTest, PausesNest) {
  auto wrapper = start(100);
  clock->pause();
  clock->pause();
  clock->resume();
  time.set(9000);
  EXPECT_EQ(outcomes(), 0) << "one resume of two pauses restarted the clock";
  // This second resume balances the second pause, and the untouched 100 ms start to run at 9000:
  // not due at 9099, due at 9100.
  clock->resume();
  clock->resume();  // one too many: ignored
  time.set(9099);
  EXPECT_EQ(outcomes(), 0);
  time.set(9100);
  ASSERT_TRUE(sink->wait());
  EXPECT_EQ(sink->failed_count(), 1);
}

TEST_F(ConnectTimeoutClockTest, AfterTheOutcomeTheClockDoesNothing) {
  auto wrapper = start(100);
  // The outcome is settled here, so the pause and resume that follow must neither report again nor
  // bring the timer back.
  wrapper->failed(vopa::exception("refused"));
  clock->pause();
  clock->resume();
  wrapper.reset();
  time.set(9000);
  EXPECT_EQ(sink->failed_count(), 1);
  EXPECT_EQ(sink->reason(), "refused");
  // With the wrapper reference already dropped, this lets go of the last handle the test holds
  // before it waits for the counter.
  clock.reset();
  EXPECT_TRUE(wrappers_gone());
}

}  // namespace
