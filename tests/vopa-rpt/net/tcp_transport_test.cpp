/*
 * Tests a TCP transport running on one end of a connected socket pair, with either a second
 * transport or a raw descriptor driven by the test on the other end. The fixture's start() gives
 * the descriptor to a tcp_socket and waits for the connect sink to be handed the transport. From
 * then on a recording_sink collects events on the listener thread while the test thread waits for
 * conditions on what was recorded. run_on() and full_pass() order the test thread against that
 * listener, so that "nothing more happened" can be checked, and finish() ends a connection.
 */
#include "net/tcp_transport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netbuf/netbuf.h"
#include "net/fd_utils.h"
#include "net/socket_event_listener.h"
#include "net/tcp_socket_interface.h"
#include "net/tcpip_context.h"
#include "net_test_support.h"

namespace {

using net_test::unique_fd;
using vopa::netbuf;
using vopa::netmt_packet_handled;
using vopa::refc_obj;

constexpr int default_limit = 524288;  // max_unhandled while none is set

// The byte at a position of every test stream.
char pattern_at(std::size_t offset) {
  // The first term alone repeats every 256 bytes, so whole blocks could swap places unseen. The
  // second adds one per 4093 bytes to break that up: offsets 0 and 256 both give 0, but offset
  // 4096 gives (28672 + 1) & 0xff = 1.
  return static_cast<char>((offset * 7 + offset / 4093) & 0xff);
}

std::string pattern(std::size_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = pattern_at(offset + i);
  return bytes;
}

// The offset is the stream position of the first byte. An empty or short string passes, so the
// length has to be checked separately.
bool is_pattern(const std::string& bytes, std::size_t offset = 0) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != pattern_at(offset + i)) return false;
  return true;
}

// What a transport's sink saw. Its events run on a listener thread and hold
// the mutex only briefly.
class recording_sink : public vopa::i_netmt_sink {
 public:
  // While this is set, a copy of each delivery's token stays in kept, so the transport goes on
  // counting those bytes as unhandled until the test lets the tokens go.
  bool keep_tokens = false;
  std::function<void(netbuf&)> on_received;  // on the listener thread

  void error(const vopa::exception& reason) override {
    state.update([&] {
      errors.push_back(reason.description());
      error_thread = pthread_self();
    });
  }
  void received(netbuf& data, netmt_packet_handled& token) override {
    // Called before the mutex is taken, so the callback may call into a transport. The bytes are
    // recorded only afterwards, so the callback must leave data intact.
    if (on_received) on_received(data);
    state.update([&] {
      bytes += data.to_string();
      ++deliveries;
      // Tokens come empty when the transport has no limit on unhandled data, and the tests compare
      // this count with deliveries.
      if (token.empty()) ++empty_tokens;
      if (keep_tokens) kept.push_back(token);
    });
  }
  void queue_empty() override {
    state.update([&] { ++queue_empties; });
  }

  template <class P>
  bool wait_for(P&& done) {
    // The predicates read the fields directly. byte_count() locks the mutex itself and is meant
    // for use outside a wait.
    return state.wait_for([&] { return done(*this); });
  }
  // Takes the kept tokens out, so the caller can release them.
  std::vector<netmt_packet_handled> take_tokens() {
    std::vector<netmt_packet_handled> taken;
    // Swapping leaves kept empty and lets the tokens die in the caller, so whatever a release sets
    // off in the transport does not run inside this update.
    state.update([&] { taken.swap(kept); });
    return taken;
  }
  std::size_t byte_count() {
    std::lock_guard<std::mutex> hold(state.mutex());
    return bytes.size();
  }

  // Its mutex guards the fields below, which the listener thread changes only inside state.update.
  net_test::waiter state;
  std::string bytes;
  int deliveries = 0;
  int empty_tokens = 0;
  int queue_empties = 0;
  std::vector<std::string> errors;
  pthread_t error_thread{};
  std::vector<netmt_packet_handled> kept;
};

// Hands the transport to the test and its events to a recording sink.
class test_connect_sink : public vopa::i_netmt_connect_sink {
 public:
  explicit test_connect_sink(refc_obj<recording_sink> sink, bool throw_after = false)
      : m_sink(std::move(sink)), m_throw(throw_after) {}

  void connected(refc_obj<vopa::i_netmt_transport> transport,
                 refc_obj<vopa::i_netmt_sink>& sink) override {
    // The sink is filled in before the possible throw, so the connection has a receiver even when
    // connected() fails.
    sink = m_sink;
    state.update([&] {
      m_transport = std::move(transport);
      connected_thread = pthread_self();
    });
    // Thrown only after the transport is stored, so wait_for_transport() still wakes up and
    // returns it.
    if (m_throw) throw vopa::exception("refused by the receiver");
  }
  void failed(const vopa::exception& reason) override {
    state.update([&] { failure = reason.description(); });
  }

  refc_obj<vopa::i_netmt_transport> wait_for_transport() {
    // Either outcome ends the wait. After a failure the returned reference is empty and the
    // failure text says why.
    EXPECT_TRUE(state.wait_for([&] { return bool(m_transport) || !failure.empty(); }));
    std::lock_guard<std::mutex> hold(state.mutex());
    return m_transport;
  }

  net_test::waiter state;
  std::string failure;
  pthread_t connected_thread{};

 private:
  refc_obj<recording_sink> m_sink;
  bool m_throw;
  refc_obj<vopa::i_netmt_transport> m_transport;
};

// A token whose release is counted, in release order.
class release_log {
 public:
  netmt_packet_handled token(int index) {
    return vopa::make_packet_handled(new marker(this, index));
  }
  std::vector<int> released() {
    std::lock_guard<std::mutex> hold(state.mutex());
    return m_released;
  }
  bool wait_for_count(std::size_t count) {
    return state.wait_for([&] { return m_released.size() >= count; });
  }

  net_test::waiter state;

 private:
  // The destructor runs when the last reference to the token goes, on whichever thread drops it,
  // and reaches the log through a plain pointer. The log must therefore outlive its tokens, and
  // tests wait for the full count before leaving scope.
  class marker : public vopa::refc_obj_class {
   public:
    marker(release_log* log, int index) : m_log(log), m_index(index) {}
    ~marker() override {
      m_log->state.update([&] { m_log->m_released.push_back(m_index); });
    }

   private:
    release_log* m_log;
    int m_index;
  };

  std::vector<int> m_released;
};

void send(vopa::i_netmt_transport& transport, const std::string& bytes,
          netmt_packet_handled token) {
  // The transport has to take over both the buffer and the token, leaving the caller's variables
  // empty. A reference left behind here would delay the release that the tests time.
  netbuf data = netbuf::from_string(bytes);
  transport.send(data, token);
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(token.empty());
}

// Runs fn on the executor and waits for it.
void run_on(const vopa::executor& executor, std::function<void()> fn) {
  // The job points at done and ran on this function's stack, which is why the function waits for
  // it. Never call this from the executor's own thread, as it would wait for itself. With an empty
  // fn it serves as a barrier: the listener gets through its earlier jobs before the test goes on.
  struct job {
    std::function<void()> fn;
    net_test::waiter* done;
    bool* ran;
    void run() {
      fn();
      done->update([this] { *ran = true; });
    }
  };
  net_test::waiter done;
  bool ran = false;
  executor.execute(vopa::runnable_f(std::make_unique<job>(job{std::move(fn), &done, &ran})));
  ASSERT_TRUE(done.wait_for([&] { return ran; }));
}

// Returns once the transport's listener thread has finished a poll pass that
// began after this call: a marker descriptor, ready at once, is registered
// with that listener, and its callback posts the signal, which runs after
// every callback of that pass.
void full_pass(const vopa::executor& executor) {
  // A transport's executor is its listener (executor_f of the listener).
  auto* listener = static_cast<vopa::i_socket_event_listener*>(executor.ctx);
  class marker_sink : public vopa::i_socket_event_listener::i_sink {
   public:
    std::function<void()> on_event;
    void socket_event() override {
      // The marker's byte is never read, so its descriptor stays ready and the event can fire
      // again. Clearing on_event first makes the callback run once.
      if (on_event) std::exchange(on_event, nullptr)();
    }
  };
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends), 0);
  unique_fd near_end(ends[0]), far_end(ends[1]);
  // Written before the registration, so the marker is ready from the first poll that includes it.
  ASSERT_EQ(::write(far_end.get(), "x", 1), 1);
  refc_obj<marker_sink> sink(new marker_sink);
  refc_obj<vopa::i_socket_event_listener::i_registration> registration;
  net_test::waiter done;
  bool passed = false;
  sink->on_event = [&] {
    struct job {
      std::function<void()> fn;
      void run() { fn(); }
    };
    listener->execute(vopa::runnable_f(std::make_unique<job>(job{[&] {
      // Dropped on the listener thread, outside the marker's own event callback, and before the
      // signal, because near_end is closed as soon as full_pass() returns.
      registration.reset();
      done.update([&] { passed = true; });
    }})));
  };
  // Registering from the listener's own thread means registration is assigned before the marker's
  // event can run there and use it.
  run_on(executor, [&] {
    registration = listener->listen(refc_obj<vopa::i_socket_event_listener::i_sink>(sink),
                                    near_end.get(), vopa::socket_events::read);
  });
  ASSERT_TRUE(done.wait_for([&] { return passed; }));
}

// FIONREAD counts the unread bytes in the receive buffer without consuming them. A failed call
// gives -1, which callers treat like "nothing yet".
int bytes_waiting(int fd) {
  int count = 0;
  return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// Reads exactly length bytes from a raw, non-blocking descriptor.
std::string read_exactly(int fd, std::size_t length) {
  std::string bytes;
  char chunk[65536];
  while (bytes.size() < length) {
    // Capped at what is still missing, so bytes beyond length stay in the kernel for a later read.
    const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, length - bytes.size()));
    if (got > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EAGAIN) {
      net_test::wait_ready(fd, POLLIN);
    } else {
      // End of stream (0) or a real error. The test is marked as failed and the caller gets the
      // shorter string.
      ADD_FAILURE() << "read ended early: " << got;
      break;
    }
  }
  return bytes;
}

// Writes all bytes to a raw, non-blocking descriptor.
void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error. Without it SIGPIPE would
    // end the whole test process.
    const ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EAGAIN) {
      net_test::wait_ready(fd, POLLOUT);
    } else {
      ADD_FAILURE() << "write failed: " << errno;
      return;
    }
  }
}

// Counts the CPU time of all threads in the process, the listener threads included. A thread
// sleeping in poll adds nothing, while a spinning one adds its full running time.
double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class TcpTransport : public net_test::descriptor_leak_test {
 protected:
  void SetUp() override {
    vopa::netmt_tcpip_init();  // listener threads and their pipes live on
    descriptor_leak_test::SetUp();
  }

  // A started transport over fd, delivering to sink.
  refc_obj<vopa::i_netmt_transport> start(unique_fd fd, const refc_obj<recording_sink>& sink,
                                          bool connected_throws = false) {
    refc_obj<test_connect_sink> connect(new test_connect_sink(sink, connected_throws));
    // release() hands ownership of the descriptor to the socket, which closes it at its own end.
    // The caller must not close it, though tests may keep the number to inspect the socket while
    // it is open.
    refc_obj<tcpip_common::tcp_socket> socket = tcpip_common::tcp_socket::create(fd.release());
    socket->start("test", connect);
    refc_obj<vopa::i_netmt_transport> transport = connect->wait_for_transport();
    EXPECT_TRUE(connect->failure.empty()) << connect->failure;
    // The event must come from a listener thread, not from inside the start() call on the test's
    // thread.
    EXPECT_FALSE(pthread_equal(connect->connected_thread, pthread_self()));
    return transport;
  }

  // Closes the transport and waits for its sink's error.
  static void finish(const refc_obj<vopa::i_netmt_transport>& transport,
                     const refc_obj<recording_sink>& sink) {
    // Disconnecting only starts the close, and the error is the sink's last event. If the
    // connection has already failed, the wait returns at once.
    transport->disconnect();
    EXPECT_TRUE(sink->wait_for([](recording_sink& s) { return !s.errors.empty(); }));
  }

  static refc_obj<recording_sink> make_sink() {
    return refc_obj<recording_sink>(new recording_sink);
  }
};

TEST_F(TcpTransport, PairDeliversBytesInOrderAndReleasesTokens) {
  auto [client, server] = net_test::tcp_pair();
  auto client_sink = make_sink(), server_sink = make_sink();
  auto a = start(std::move(client), client_sink);
  auto b = start(std::move(server), server_sink);
  // The server echoes on its listener thread.
  server_sink->on_received = [&b](netbuf& data) {
    // send() empties the buffer it is given, and the sink still has to record data after this
    // callback, so the echo sends a copy.
    netbuf copy(data);
    b->send(copy);
  };

  release_log log;
  send(*a, pattern(0, 5000), log.token(0));
  send(*a, pattern(5000, 7000), log.token(1));
  ASSERT_TRUE(client_sink->wait_for([](recording_sink& s) { return s.bytes.size() >= 12000; }));
  EXPECT_TRUE(is_pattern(client_sink->bytes));
  EXPECT_EQ(client_sink->bytes.size(), 12000u);
  ASSERT_TRUE(log.wait_for_count(2));
  EXPECT_EQ(log.released(), (std::vector<int>{0, 1}));
  // One or two are both correct: the queue may run empty between the two sends or only after both.
  EXPECT_TRUE(client_sink->wait_for([](recording_sink& s) { return s.queue_empties >= 1; }));

  finish(a, client_sink);
  EXPECT_EQ(client_sink->errors, std::vector<std::string>{"disconnect"});
  // The side that disconnects and its peer each get one error, with different texts.
  EXPECT_TRUE(server_sink->wait_for([](recording_sink& s) { return !s.errors.empty(); }));
  EXPECT_EQ(server_sink->errors, std::vector<std::string>{"remote closed"});
}

// 8 MiB queue up behind a full kernel buffer, then drain in order with one
// queue_empty and every token released.
TEST_F(TcpTransport, EightMebibytesToAPeerThatDoesNotReadThenDrained) {
  auto [client, server] = net_test::tcp_pair({65536, 65536});
  auto sink = make_sink();
  auto a = start(std::move(client), sink);

  // 1 MiB + 112 x 64 KiB = 1 MiB + 7 MiB = 8 MiB, sent as 113 buffers with tokens 0 to 112.
  constexpr std::size_t first = 1 << 20, piece = 64 << 10, pieces = 112;
  constexpr std::size_t total = first + piece * pieces;
  static_assert(total == 8u << 20);
  release_log log;
  // Queued in one go on the listener, so the first (far larger than the
  // kernel's buffers) blocks the rest until the peer reads.
  run_on(a->executor(), [&] {
    send(*a, pattern(0, first), log.token(0));
    for (std::size_t n = 0; n < pieces; ++n)
      send(*a, pattern(first + n * piece, piece), log.token(static_cast<int>(n + 1)));
  });
  // Gives the listener another turn before the check. No token may be back yet: the first buffer
  // alone is larger than the kernel can hold, so its last byte is still unwritten and everything
  // else waits behind it.
  run_on(a->executor(), [] {});
  EXPECT_TRUE(log.released().empty());

  const std::string received = read_exactly(server.get(), total);
  EXPECT_EQ(received.size(), total);
  EXPECT_TRUE(is_pattern(received));
  ASSERT_TRUE(log.wait_for_count(pieces + 1));
  // Tokens must return in the order of the sends, 0 to 112, not merely in full number.
  std::vector<int> in_order(pieces + 1);
  for (std::size_t n = 0; n < in_order.size(); ++n) in_order[n] = static_cast<int>(n);
  EXPECT_EQ(log.released(), in_order);
  ASSERT_TRUE(sink->wait_for([](recording_sink& s) { return s.queue_empties >= 1; }));
  // A second queue_empty would have its chance to arrive during this turn, so the exact count
  // means something afterwards.
  run_on(a->executor(), [] {});
  EXPECT_EQ(sink->queue_empties, 1);

  finish(a, sink);
}

// The empty send sits between two that one sendmsg may gather together.
TEST_F(TcpTransport, EmptySendReleasesItsTokenOnceEarlierDataIsWritten) {
  auto [client, server] = net_test::tcp_pair({65536, 65536});
  auto sink = make_sink();
  auto a = start(std::move(client), sink);
  release_log log;
  constexpr std::size_t after = 4096;
  run_on(a->executor(), [&] {
    send(*a, pattern(0, 1 << 20), log.token(0));
    // With no bytes of its own, this send's token can only be released by its place in the queue:
    // not before token 0, whose data is still blocked, and not after token 2.
    send(*a, std::string(), log.token(1));
    send(*a, pattern(1 << 20, after), log.token(2));
  });
  run_on(a->executor(), [] {});
  EXPECT_TRUE(log.released().empty());
  // The two data buffers are adjacent parts of one pattern, so a byte lost or repeated around the
  // empty send would shift the rest and fail the check.
  EXPECT_TRUE(is_pattern(read_exactly(server.get(), (1 << 20) + after)));
  ASSERT_TRUE(log.wait_for_count(3));
  EXPECT_EQ(log.released(), (std::vector<int>{0, 1, 2}));
  ASSERT_TRUE(sink->wait_for([](recording_sink& s) { return s.queue_empties >= 1; }));
  run_on(a->executor(), [] {});
  EXPECT_EQ(sink->queue_empties, 1);
  finish(a, sink);
}

// Writes from a raw peer until the transport's sink has received more than
// the limit and keeps the tokens, then returns how much was written.
std::size_t fill_until_paused(int peer, recording_sink& sink, std::size_t budget) {
  std::size_t written = 0;
  const std::string chunk_source = pattern(0, budget);
  // At exactly the limit the loop goes on, because reading pauses only above it. The budget ends
  // the loop if the sink never gets there, so callers that depend on the pause check the count
  // themselves.
  while (written < budget && sink.byte_count() <= static_cast<std::size_t>(default_limit)) {
    const ssize_t put = ::send(peer, chunk_source.data() + written,
                               std::min<std::size_t>(65536, budget - written), MSG_NOSIGNAL);
    if (put > 0) {
      // This can run ahead of the sink's count, since bytes may still sit in the kernel's buffers
      // on either side.
      written += static_cast<std::size_t>(put);
    } else {
      // A full socket may mean that the transport has paused or just that it is behind. Only the
      // sink's count tells the two apart.
      pollfd entry{peer, POLLOUT, 0};
      ::poll(&entry, 1, 10);  // re-check the sink at least every 10 ms
    }
  }
  return written;
}

TEST_F(TcpTransport, ReceiverHoldingTokensPausesAboveTheLimitAndResumes) {
  auto [client, server] = net_test::tcp_pair({65536, 65536});
  // start() takes the descriptor away from server, so the number is kept here for looking into the
  // receive buffer.
  const int server_fd = server.get();
  auto sink = make_sink();
  sink->keep_tokens = true;
  auto b = start(std::move(server), sink);

  // 3 MiB is far more than the 512 KiB limit plus the kernel's buffers, so part of the stream is
  // still unsent when the pause begins and can show that reading resumes.
  constexpr std::size_t total = 3u << 20;
  std::size_t written = fill_until_paused(client.get(), *sink, total);
  ASSERT_GT(sink->byte_count(), static_cast<std::size_t>(default_limit));
  // Fill the kernel's buffers; the transport must leave what waits there.
  const std::string rest = pattern(0, total);
  while (written < total) {
    const ssize_t put = ::send(client.get(), rest.data() + written,
                               std::min<std::size_t>(65536, total - written), MSG_NOSIGNAL);
    if (put <= 0) break;  // full
    written += static_cast<std::size_t>(put);
  }
  // Sent bytes may take a moment to appear in the receive buffer, so this tries for about 10
  // seconds (10000 x 1 ms). Without waiting bytes, the pause check below would prove nothing.
  for (int spins = 0; bytes_waiting(server_fd) <= 0 && spins < 10000; ++spins) ::usleep(1000);
  ASSERT_GT(bytes_waiting(server_fd), 0);
  // The last read may start with exactly 524288 bytes unhandled and add up to 262144 more, so at
  // most 786432 bytes can have arrived by now.
  const std::size_t before = sink->byte_count();
  // The descriptor is readable throughout this pass, so a transport still interested in reading
  // would take the bytes and change the count.
  full_pass(b->executor());
  EXPECT_EQ(sink->byte_count(), before) << "read although paused";
  // One read takes at most what the kernel holds (receive buffer 2 x 64 KiB).
  EXPECT_LE(before, static_cast<std::size_t>(default_limit) + 2 * 131072);

  // Handing the tokens back resumes reading; keep doing so until all is in.
  std::thread writer([&, fd = client.get()] { write_all(fd, rest.substr(written)); });
  // The writer needs its own thread because it blocks until the transport reads, and the transport
  // reads only once this loop releases tokens. Each round empties kept before waiting, so a token
  // seen by the wait belongs to a new delivery.
  for (;;) {
    std::vector<netmt_packet_handled> tokens = sink->take_tokens();
    for (netmt_packet_handled& token : tokens) token.reset();
    if (sink->byte_count() == total) break;
    ASSERT_TRUE(sink->wait_for(
        [&](recording_sink& s) { return s.bytes.size() == total || !s.kept.empty(); }));
  }
  writer.join();
  EXPECT_TRUE(is_pattern(sink->bytes));
  // With a limit in force, every delivery must carry a token that the receiver can hold.
  EXPECT_EQ(sink->empty_tokens, 0);
  finish(b, sink);
}

// A reset while reading is paused: the error arrives at once, and the
// listener thread does not spin on the dead connection.
TEST_F(TcpTransport, ResetWhilePausedDeliversTheErrorWithBoundedCpuTime) {
  auto [client, server] = net_test::tcp_pair({65536, 65536});
  auto sink = make_sink();
  sink->keep_tokens = true;
  auto b = start(std::move(server), sink);
  fill_until_paused(client.get(), *sink, 3u << 20);
  // Lets the listener finish what it has in hand, so that work does not count towards the CPU time
  // measured next.
  run_on(b->executor(), [] {});

  const double cpu_before = process_cpu_seconds();
  // Lingering for zero seconds makes the close abort the connection with a reset instead of ending
  // it in the normal way.
  const linger abort_on_close{1, 0};
  ASSERT_EQ(
      ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close), 0);
  client.reset();  // sends a reset
  ASSERT_TRUE(sink->wait_for([](recording_sink& s) { return !s.errors.empty(); }));
  const double cpu_used = process_cpu_seconds() - cpu_before;
  // The bound is loose because it covers the whole process, but a listener that keeps waking for
  // the dead descriptor would use CPU for as long as the wait lasts.
  EXPECT_LT(cpu_used, 0.5);
  EXPECT_NE(sink->errors[0].find("Connection reset by peer"), std::string::npos) << sink->errors[0];

  // The tokens come back after the close: their resume job does nothing.
  for (netmt_packet_handled& token : sink->take_tokens()) token.reset();
  // Waits until the resume job has had its turn, so a second error caused by it would be counted.
  run_on(b->executor(), [] {});
  EXPECT_EQ(sink->errors.size(), 1u);
}

TEST_F(TcpTransport, NoLimitGivesEmptyTokensAndNeverPauses) {
  auto [client, server] = net_test::tcp_pair();
  auto sink = make_sink();
  sink->keep_tokens = true;
  auto b = start(std::move(server), sink);
  std::string reply;
  // A limit of 0 means no limit. It is set before the peer writes anything, so it covers the first
  // delivery too.
  b->ioctl("tcpip::tcp::set_max_unhandled::0", reply);
  EXPECT_EQ(reply, "1");

  // 2 MiB is four times the default limit. With the default in force and all tokens kept, delivery
  // would stop far short of the total.
  constexpr std::size_t total = 2u << 20;
  write_all(client.get(), pattern(0, total));
  ASSERT_TRUE(sink->wait_for([](recording_sink& s) { return s.bytes.size() == total; }));
  EXPECT_TRUE(is_pattern(sink->bytes));
  EXPECT_EQ(sink->empty_tokens, sink->deliveries);
  finish(b, sink);
}

TEST_F(TcpTransport, PeerCloseWhileDataIsQueuedReleasesItsTokens) {
  auto [client, server] = net_test::tcp_pair({65536, 65536});
  auto sink = make_sink();
  auto a = start(std::move(client), sink);
  release_log log;
  // 4 MiB exceeds what the kernel's buffers hold, so part of it is certain to be queued in the
  // transport when the peer ends its side.
  send(*a, pattern(0, 4 << 20), log.token(0));
  run_on(a->executor(), [] {});
  // Only the sending direction is shut down. Closing the descriptor with unread data in it would
  // send a reset, and the error would not be "remote closed".
  ASSERT_EQ(::shutdown(server.get(), SHUT_WR), 0);
  ASSERT_TRUE(sink->wait_for([](recording_sink& s) { return !s.errors.empty(); }));
  EXPECT_EQ(sink->errors, std::vector<std::string>{"remote closed"});
  EXPECT_TRUE(log.wait_for_count(1));
  // Data thrown away by the close does not count as a drained queue, although its token is
  // released.
  EXPECT_EQ(sink->queue_empties, 0);
}

TEST_F(TcpTransport, DisconnectEndsTheConnectionAndLaterSendsAreDropped) {
  auto [client, server] = net_test::tcp_pair();
  auto sink = make_sink();
  auto a = start(std::move(client), sink);
  finish(a, sink);
  EXPECT_EQ(sink->errors, std::vector<std::string>{"disconnect"});
  EXPECT_FALSE(pthread_equal(sink->error_thread, pthread_self()));
  char byte;
  net_test::wait_ready(server.get(), POLLIN);
  EXPECT_EQ(::read(server.get(), &byte, 1), 0);  // the peer sees the end

  release_log log;
  // The data goes nowhere, but its token must still come back, or a sender that waits for it would
  // hang.
  send(*a, "late", log.token(0));
  a->disconnect();
  EXPECT_TRUE(log.wait_for_count(1));
  run_on(a->executor(), [] {});
  // Neither the late send nor the second disconnect may produce another error.
  EXPECT_EQ(sink->errors.size(), 1u);
  EXPECT_EQ(sink->queue_empties, 0);
}

TEST_F(TcpTransport, ReceiverThatThrowsInConnectedStillGetsTheConnection) {
  auto [client, server] = net_test::tcp_pair();
  auto sink = make_sink();
  // The final argument makes connected() throw after it has set the sink. The transport must carry
  // on and deliver to that sink.
  auto b = start(std::move(server), sink, true);
  write_all(client.get(), "still open");
  ASSERT_TRUE(sink->wait_for([](recording_sink& s) { return s.bytes == "still open"; }));
  finish(b, sink);
}

TEST_F(TcpTransport, AnswersTheTcpIoctlsAndAppliesSettings) {
  auto [client, server] = net_test::tcp_pair();
  sockaddr_in server_address{};
  socklen_t length = sizeof server_address;
  ASSERT_EQ(::getsockname(server.get(), reinterpret_cast<sockaddr*>(&server_address), &length), 0);
  // Kept so that the socket option can be read straight from the kernel after start() has taken
  // the descriptor.
  const int fd = client.get();
  auto sink = make_sink();
  auto a = start(std::move(client), sink);

  std::string reply;
  // The bare prefix asks whether this is a TCP transport, and "1" means yes. An unknown name under
  // the prefix throws instead of leaving the reply empty.
  a->ioctl("tcpip::tcp", reply);
  EXPECT_EQ(reply, "1");
  reply.clear();
  EXPECT_THROW(a->ioctl("tcpip::tcp::unknown", reply), vopa::exception);
  try {
    // A request outside the TCP prefix is refused as well, and the exact text of the exception is
    // part of the check.
    a->ioctl("own_thread", reply);
    ADD_FAILURE() << "no exception";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'ioctl'");
  }

  auto tcp = vopa::get_tcp_socket_interface(a);
  std::string address, address_port;
  int port = 0;
  tcp->get_remote_address(&address, &port, &address_port);
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(port, ntohs(server_address.sin_port));
  EXPECT_EQ(address_port, "127.0.0.1:" + std::to_string(port));

  tcp->set_no_delay(true);
  // The option is applied on the listener thread, so the test lets that thread take a turn before
  // asking the kernel.
  run_on(a->executor(), [] {});
  int on = 0;
  length = sizeof on;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
  EXPECT_NE(on, 0);
  finish(a, sink);
}

// An IPv4 peer reached through an IPv6 socket reports its plain address.
TEST_F(TcpTransport, MappedAddressesAreReportedAsIpv4) {
  unique_fd listener(vopa::make_socket(AF_INET6, SOCK_STREAM, 0));
  if (listener.get() < 0) GTEST_SKIP() << "no IPv6 sockets here";
  const int off = 0;
  // With IPV6_V6ONLY off, the IPv6 listener also accepts IPv4 clients, and the kernel reports them
  // in mapped form, as ::ffff:127.0.0.1.
  ASSERT_EQ(::setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off), 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  socklen_t length = sizeof any;
  // The bind used port 0, so the kernel chose the port. This call writes it back into any.
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&any), &length), 0);

  unique_fd client(vopa::make_socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in target{};
  target.sin_family = AF_INET;
  // Both fields are in network byte order, so the port is copied without conversion.
  target.sin_port = any.sin6_port;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = ::connect(client.get(), reinterpret_cast<sockaddr*>(&target), sizeof target);
  // The socket does not block, so a connect still under way reports EINPROGRESS, which is no
  // failure.
  ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
  net_test::wait_ready(listener.get(), POLLIN);
  // On Linux an accepted socket does not inherit the non-blocking flag from its listener, so it is
  // requested here.
  unique_fd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  ASSERT_GE(server.get(), 0);

  auto sink = make_sink();
  auto b = start(std::move(server), sink);
  auto tcp = vopa::get_tcp_socket_interface(b);
  std::string remote, local;
  // Null stands for a result the caller does not want.
  tcp->get_remote_address(&remote, nullptr, nullptr);
  tcp->get_local_address(nullptr, nullptr, &local);
  EXPECT_EQ(remote, "127.0.0.1");
  EXPECT_EQ(local, "127.0.0.1:" + std::to_string(ntohs(any.sin6_port)));
  finish(b, sink);
}

TEST_F(TcpTransport, SocketNeverStartedClosesItsDescriptor) {
  auto [client, server] = net_test::tcp_pair();
  const int fd = client.get();
  // Compared as a difference, because transports from earlier tests may still be counted.
  const int live = vopa::g_netmt_transport_counter.load();
  {
    refc_obj<tcpip_common::tcp_socket> socket = tcpip_common::tcp_socket::create(client.release());
    EXPECT_EQ(vopa::g_netmt_transport_counter.load(), live + 1);
  }
  EXPECT_EQ(vopa::g_netmt_transport_counter.load(), live);
  // F_GETFD fails only on a number that is not open, so this proves that destroying the unstarted
  // socket closed it.
  EXPECT_LT(::fcntl(fd, F_GETFD), 0);
}

}  // namespace
