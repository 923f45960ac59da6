#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/big_lock.h"
#include "runtime/executor.h"
#include "net/socket_event_listener.h"
#include "net_test_support.h"

namespace {

using vopa::i_socket_event_listener;
using vopa::refc_obj;
using registration = refc_obj<i_socket_event_listener::i_registration>;

// Counts its events and runs an optional action on the listener thread.
class test_sink : public i_socket_event_listener::i_sink {
 public:
  std::function<void()> on_event;
  std::atomic<int> events{0};

  void socket_event() override {
    ++events;
    if (on_event) on_event();
  }
};

refc_obj<test_sink> make_sink() { return refc_obj<test_sink>(new test_sink); }

// A connected pair of Unix stream sockets; `near` is registered, `far`
// makes it ready.
struct socket_pair {
  net_test::unique_fd near_end, far_end;
  socket_pair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends), 0);
    near_end.reset(ends[0]);
    far_end.reset(ends[1]);
  }
  void make_readable() const { EXPECT_EQ(::write(far_end.get(), "x", 1), 1); }
  void drain() const {
    char bytes[64];
    while (::read(near_end.get(), bytes, sizeof bytes) > 0) {
    }
  }
};

class PollListener : public net_test::descriptor_leak_test {
 protected:
  void SetUp() override {
    descriptor_leak_test::SetUp();
    listener = i_socket_event_listener::create();
    m_barrier_sink = make_sink();
    m_barrier_sink->on_event = [this] {
      m_barrier.drain();
      // Runs after every callback of this pass.
      post([this] { m_passed.update([this] { ++m_passes; }); });
    };
    run_on_listener([this] {
      m_barrier_registration =
          listener->listen(refc_obj<i_socket_event_listener::i_sink>(m_barrier_sink),
                           m_barrier.near_end.get(), vopa::socket_events::read);
    });
  }
  // The listener thread ends once its registrations are gone and its wake
  // pipe is then closed (the fixture waits for that).
  void TearDown() override {
    unregister_all();
    run_on_listener([this] { m_barrier_registration.reset(); });
    listener.reset();
    descriptor_leak_test::TearDown();
  }

  // Test bodies call this before their sockets and sinks go out of scope.
  void unregister_all() {
    run_on_listener([this] { registrations.clear(); });
  }

  void post(std::function<void()> fn) {
    struct job {
      std::function<void()> fn;
      void run() { fn(); }
    };
    listener->execute(vopa::runnable_f(std::make_unique<job>(job{std::move(fn)})));
  }

  // Runs fn on the listener thread and waits for it.
  void run_on_listener(std::function<void()> fn) {
    net_test::waiter done;
    bool ran = false;
    post([&] {
      fn();
      done.update([&] { ran = true; });
    });
    ASSERT_TRUE(done.wait_for([&] { return ran; }));
  }

  // Returns once a poll that began after this call has been dispatched in
  // full: the barrier descriptor becomes ready, and its callback posts a job
  // that runs after every callback of that pass.
  void wait_for_a_full_pass() {
    int target = 0;
    m_passed.update([&] { target = m_passes + 1; });
    m_barrier.make_readable();
    ASSERT_TRUE(m_passed.wait_for([&] { return m_passes >= target; }));
  }

  void listen(const refc_obj<test_sink>& sink, int fd, int code) {
    registrations.push_back(
        listener->listen(refc_obj<i_socket_event_listener::i_sink>(sink), fd, code));
  }

  // Waits until the sink has seen at least `count` events.
  static void wait_for_events(const refc_obj<test_sink>& sink, int count) {
    for (int spins = 0; sink->events.load() < count && spins < 20000; ++spins) ::usleep(500);
    ASSERT_GE(sink->events.load(), count);
  }

  refc_obj<i_socket_event_listener> listener;
  std::vector<registration> registrations;  // touched on the listener thread only

 private:
  socket_pair m_barrier;
  refc_obj<test_sink> m_barrier_sink;
  registration m_barrier_registration;
  net_test::waiter m_passed;
  int m_passes = 0;
};

TEST_F(PollListener, JobsFromOtherThreadsWakeTheListenerAndRunInOrder) {
  std::vector<int> order;
  pthread_t listener_thread{};
  for (int n = 0; n < 100; ++n)
    post([&order, &listener_thread, n] {
      if (n == 0) listener_thread = pthread_self();
      EXPECT_TRUE(pthread_equal(listener_thread, pthread_self()));
      order.push_back(n);
    });
  run_on_listener([] {});
  ASSERT_EQ(order.size(), 100u);
  for (int n = 0; n < 100; ++n) EXPECT_EQ(order[n], n);
  EXPECT_FALSE(pthread_equal(listener_thread, pthread_self()));
}

// Posters on several threads race the listener while it empties its wake
// pipe: every job runs without waiting for some later post to wake it.
TEST_F(PollListener, JobsPostedFromManyThreadsAtOnceAllRun) {
  constexpr int threads = 8, posts_each = 2000;
  net_test::waiter done;
  int ran = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t)
    posters.emplace_back([&] {
      for (int n = 0; n < posts_each; ++n) post([&] { done.update([&] { ++ran; }); });
    });
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(done.wait_for([&] { return ran == threads * posts_each; }));
}

TEST_F(PollListener, JobPostedOnTheListenerRunsAfterThePostingJob) {
  std::vector<std::string> steps;
  run_on_listener([&] {
    steps.push_back("outer");
    post([&] { steps.push_back("inner"); });
    steps.push_back("outer done");
  });
  run_on_listener([] {});
  EXPECT_EQ(steps, (std::vector<std::string>{"outer", "outer done", "inner"}));
}

TEST_F(PollListener, ListenTwiceForOneDescriptorThrows) {
  socket_pair pair;
  run_on_listener([&] {
    listen(make_sink(), pair.near_end.get(), vopa::socket_events::read);
    try {
      listen(make_sink(), pair.near_end.get(), vopa::socket_events::read);
      ADD_FAILURE() << "no exception";
    } catch (const vopa::exception& e) {
      EXPECT_STREQ(e.what(), ":Error in 'listen'");
    }
  });
  unregister_all();
}

TEST_F(PollListener, ReadyDescriptorReachesItsSinkOnTheListenerThread) {
  socket_pair pair;
  auto sink = make_sink();
  pthread_t listener_thread{};
  run_on_listener([&] { listener_thread = pthread_self(); });
  sink->on_event = [&] {
    EXPECT_TRUE(pthread_equal(listener_thread, pthread_self()));
    pair.drain();
  };
  run_on_listener([&] { listen(sink, pair.near_end.get(), vopa::socket_events::read); });
  pair.make_readable();
  wait_for_events(sink, 1);
  unregister_all();
}

// Which codes wait for readiness, on a descriptor that is both readable and
// writable. A marker descriptor proves that a poll pass saw everything.
struct code_case {
  int code;
  bool reported;
};

TEST_F(PollListener, EventCodesSelectTheReadinessWaitedFor) {
  const code_case cases[] = {{0, true}, {1, true}, {2, true},  {3, false},
                             {4, true}, {5, true}, {6, false}, {-1, false}};
  for (const code_case& c : cases) {
    SCOPED_TRACE(c.code);
    socket_pair watched;
    watched.make_readable();
    auto sink = make_sink();
    sink->on_event = [&] { watched.drain(); };
    run_on_listener([&] { listen(sink, watched.near_end.get(), c.code); });
    wait_for_a_full_pass();
    EXPECT_EQ(sink->events.load() > 0, c.reported);
    unregister_all();
  }
}

TEST_F(PollListener, SetEventsChangesWhatIsWaitedFor) {
  socket_pair watched;
  watched.make_readable();
  auto sink = make_sink();
  sink->on_event = [&] { watched.drain(); };
  run_on_listener([&] {
    listen(sink, watched.near_end.get(), vopa::socket_events::errors_only);
    registrations[0]->set_events(vopa::socket_events::errors_only);  // same code: no change
  });
  wait_for_a_full_pass();
  EXPECT_EQ(sink->events.load(), 0);

  run_on_listener([&] { registrations[0]->set_events(vopa::socket_events::read); });
  wait_for_events(sink, 1);
  unregister_all();
}

TEST_F(PollListener, RemovingAMiddleEntryKeepsTheMovedOneServed) {
  socket_pair a, b, c;
  auto sink_a = make_sink(), sink_b = make_sink(), sink_c = make_sink();
  sink_a->on_event = [&] { a.drain(); };
  sink_c->on_event = [&] { c.drain(); };
  run_on_listener([&] {
    listen(sink_a, a.near_end.get(), vopa::socket_events::read);
    listen(sink_b, b.near_end.get(), vopa::socket_events::read);
    listen(sink_c, c.near_end.get(), vopa::socket_events::read);
    registrations.erase(registrations.begin() + 1);  // c's entry moves into b's place
  });
  c.make_readable();
  wait_for_events(sink_c, 1);
  a.make_readable();
  wait_for_events(sink_a, 1);
  b.make_readable();
  wait_for_a_full_pass();
  EXPECT_EQ(sink_b->events.load(), 0);
  unregister_all();
}

// Both descriptors are ready in one pass; whichever callback runs first
// unregisters the other, which is then skipped.
TEST_F(PollListener, CallbackThatUnregistersAnotherSkipsIt) {
  socket_pair first, second;
  first.make_readable();
  second.make_readable();
  auto sink_first = make_sink(), sink_second = make_sink();
  sink_first->on_event = [&] {
    first.drain();
    if (registrations.size() == 2) registrations.erase(registrations.begin() + 1);
  };
  sink_second->on_event = [&] {
    second.drain();
    if (registrations.size() == 2) registrations.erase(registrations.begin());
  };
  run_on_listener([&] {
    listen(sink_first, first.near_end.get(), vopa::socket_events::read);
    listen(sink_second, second.near_end.get(), vopa::socket_events::read);
  });
  wait_for_a_full_pass();
  EXPECT_EQ(sink_first->events.load() + sink_second->events.load(), 1);
  unregister_all();
}

// A callback closes another ready descriptor and registers a new, idle socket
// under the same number in the same pass: the old readiness must not reach
// the new socket's sink.
TEST_F(PollListener, StaleReadinessNeverReachesAReusedNumber) {
  socket_pair first, second;
  socket_pair replacement;  // its near end is moved onto the other's number
  first.make_readable();
  second.make_readable();
  auto sink_first = make_sink(), sink_second = make_sink(), sink_new = make_sink();
  bool replaced = false;
  auto replace = [&](const socket_pair& own, const socket_pair& other, std::size_t other_index) {
    own.drain();
    if (replaced) return;
    replaced = true;
    registrations.erase(registrations.begin() + static_cast<long>(other_index));
    // dup2 closes the other's socket and reuses its number at once.
    ASSERT_EQ(::dup2(replacement.near_end.get(), other.near_end.get()), other.near_end.get());
    listen(sink_new, other.near_end.get(), vopa::socket_events::read);
  };
  sink_first->on_event = [&] { replace(first, second, 1); };
  sink_second->on_event = [&] { replace(second, first, 0); };
  run_on_listener([&] {
    listen(sink_first, first.near_end.get(), vopa::socket_events::read);
    listen(sink_second, second.near_end.get(), vopa::socket_events::read);
  });
  wait_for_a_full_pass();
  EXPECT_TRUE(replaced);
  EXPECT_EQ(sink_new->events.load(), 0);
  unregister_all();
}

using PollListenerDeathTest = PollListener;

#ifdef VOPA_LOCK_CHECKS
TEST_F(PollListenerDeathTest, ListenerThreadMustNeverTakeTheBigLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(run_on_listener([] { vopa::big_lock_guard hold; }), "must never take it");
}
#endif

TEST_F(PollListenerDeathTest, RegistrationOutsideTheListenerThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  socket_pair pair;
  EXPECT_DEATH(listen(make_sink(), pair.near_end.get(), vopa::socket_events::read),
               "outside the listener thread");
}

}  // namespace
