// The reconnecting filter on a transport in memory: the first handshake and
// its outcomes, the data path and its pacing, the back-pressure bound, the
// frame caps, the end of a connection.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "runtime/object.h"
#include "runtime/scheduler_probes.h"
#include "support/exception_text.h"
#include "support/hex_text.h"
#include "transport/auto_transport_filter.h"
#include "transport/reconnect_queue_filter.h"
#include "rq_filter_support.h"

namespace {

using options_map = std::map<std::string, std::string>;
using strings = std::vector<std::string>;
using qor_test::bytes;

// State: 0 says the relay holds none of the queue's packets, which suits a connection that has
// sent none. The blank line ends the head, so bytes delivered behind it are stream data.
const char* const ok_answer = "HTTP/1.0 200 OK\r\nServer: 127.0.0.1\r\nState: 0\r\n\r\n";

// One filtered connection on a transport in memory, its first handshake run
// on a thread of its own as the transport selection would run it.
class first_connection {
 public:
  explicit first_connection(long timeout = 20, options_map attempt = {}) : m_attempt(std::move(attempt)) {
    filter->configure({{"connect", "127.0.0.1:9"}, {"noreadopt", "1"}}, m_last_success, nullptr, nullptr, {});
    vopa::object<vopa::AutoTransportFilter::Sink> wrapper = filter->create_sink(user);
    // The sink is in place before the thread starts, so an answer delivered as soon as the request
    // is out reaches the filter.
    transport->set_sink(wrapper);
    // The thread uses m_attempt and writes m_sender, m_failure and m_took without a lock. finish()
    // joins it, so the object must outlive the thread and those members may be read only after
    // finish().
    m_start = std::thread([this, wrapper, timeout] {
      const auto began = std::chrono::steady_clock::now();
      try {
        m_sender = wrapper->start(transport, timeout, &m_attempt);
      } catch (const vopa::exception& e) {
        m_failure = e.what();
      }
      m_took = std::chrono::steady_clock::now() - began;
    });
  }
  // Joining comes first: destroying a joinable std::thread ends the process, and m_sender is
  // settled only once start has returned. After a failed start it is empty and there is nothing to
  // disconnect.
  ~first_connection() {
    finish();
    if (m_sender) m_sender->disconnect();
  }

  // start's failure text, "" when it returned the sender.
  std::string finish() {
    if (m_start.joinable()) m_start.join();
    return m_failure;
  }
  // Waits until the handshake request has gone out, so that a test delivers its answer to a filter
  // that has already asked. If nothing was sent, at(0) throws.
  std::string request() {
    EXPECT_TRUE(transport->wait_sent(1));
    return transport->sent().at(0);
  }
  vopa::object<rptTransport>& sender() { return m_sender; }
  std::chrono::steady_clock::duration took() const { return m_took; }

  vopa::object<vopa::AutoTransportFilter> filter = vopa::create_reconnect_queue_filter(0);
  vopa::object<rq_test::packet_sink> user{new rq_test::packet_sink};
  vopa::object<rq_test::memory_transport> transport{new rq_test::memory_transport};

 private:
  std::string m_last_success;
  options_map m_attempt;
  std::thread m_start;
  vopa::object<rptTransport> m_sender;
  std::string m_failure;
  std::chrono::steady_clock::duration m_took{};
};

TEST(RqFilter, FirstRequestLines) {
  struct row {
    options_map attempt;
    const char* lb_line;
  };
  // A number gives the Lb line; a missing lb and one that is no number both leave the line out.
  const row rows[] = {{{{"lb", "3"}}, "Lb: 3\r\n"}, {{}, ""}, {{{"lb", "x"}}, ""}};
  for (const row& r : rows) {
    first_connection c(20, r.attempt);
    const std::string request = c.request();
    // regex_match has to match the whole request, so an extra, missing or reordered line fails
    // here. The key differs per connection and is checked only for its form.
    EXPECT_TRUE(std::regex_match(request, std::regex("RQ / HTTP/1\\.0\r\nKey: [0-9a-f]{32}\r\nState: 0\r\n" +
                                                     std::string(r.lb_line) + "\r\n")))
        << request;
    c.transport->deliver(ok_answer);
    EXPECT_EQ(c.finish(), "");
  }
}

// What the first answer does to start and to the user.
TEST(RqFilter, FirstAnswers) {
  struct row {
    const char* what;
    strings pieces;      // delivered in turn; "!cut" breaks the transport
    bool started;
    int broken;
    strings received;
  };
  const std::string ok = ok_answer;
  const row rows[] = {
      {"status 200", {ok}, true, 0, {}},
      {"status 200 byte by byte", [&] {
         strings one;
         for (char ch : ok) one.emplace_back(1, ch);
         return one;
       }(), true, 0, {}},
      {"status 200 without State", {"HTTP/1.0 200 OK\r\n\r\n"}, true, 0, {}},
      {"data right behind the answer", {ok + bytes("04 61 62 63 01")}, true, 0, {"abc", ""}},
      {"status 404", {"HTTP/1.0 404 Not Found\r\n\r\n"}, false, 1, {}},
      {"status 500 with data behind", {"HTTP/1.0 500 Oops\r\n\r\n" + bytes("02 61")}, false, 1, {}},
      {"a State beyond what was sent", {"HTTP/1.0 200 OK\r\nState: 1\r\n\r\n"}, false, 1, {}},
      {"no HTTP answer", {"SSH-2.0-x\r\n\r\n"}, false, 1, {}},
      {"a break while handshaking", {"HTTP/1.0 200", "!cut"}, false, 1, {}},
  };
  for (const row& r : rows) {
    // The time-out of 120 is well above the 60 seconds allowed below, so a start that fails only
    // by timing out is told from one that fails on the answer.
    first_connection c(120);
    c.request();
    for (const std::string& piece : r.pieces) {
      if (piece == "!cut")
        c.transport->cut();
      else
        c.transport->deliver(piece);
    }
    EXPECT_EQ(c.finish(), r.started ? "" : ":Error in 'connect'") << r.what;
    EXPECT_LT(c.took(), std::chrono::seconds(60)) << r.what << ": start fails at once, not at its time-out";
    EXPECT_EQ(c.user->broken_count(), r.broken) << r.what;
    // The packets behind the answer are waited for before the lists are compared. In rows that
    // expect none, the comparison is made right after start has ended.
    if (!r.received.empty()) EXPECT_TRUE(c.user->wait_packets(r.received.size())) << r.what;
    EXPECT_EQ(c.user->packets(), r.received) << r.what;
    EXPECT_EQ(c.transport->disconnects(), r.started ? 0 : 1) << r.what;
  }
}

TEST(RqFilter, SilentRelayFailsStartAtItsTimeOutUnheard) {
  // With a time-out of 0 and nothing delivered, start ends by itself. The transport is still
  // disconnected once, as after a bad answer, but broken_count stays 0 where a bad answer makes it
  // 1.
  first_connection c(0);
  EXPECT_EQ(c.finish(), ":Error in 'connect'");
  EXPECT_EQ(c.user->broken_count(), 0) << "the user hears nothing of an attempt without an answer";
  EXPECT_EQ(c.transport->disconnects(), 1);
}

// An open connection: packets both ways, one packet handed down per send
// or per drained transport, the user's queue_empty only when nothing waits.
TEST(RqFilter, DataPathAndPacing) {
  first_connection c;
  c.request();
  c.transport->deliver(ok_answer);
  ASSERT_EQ(c.finish(), "");
  vopa::object<rptTransport> sender = c.sender();
  // The handshake may already have caused queue_empty calls, so the checks below count from here.
  const int queue_empty_before = c.user->queue_empty_count();

  for (const char* p : {"one", "two"}) sender->send(vopa::netbuf::from_string(p));
  // A data frame is a length header, one more than the payload size, and then the payload: three
  // bytes give 04. The first entry is the handshake request, compared with itself because its key
  // is not known beforehand.
  EXPECT_EQ(c.transport->sent(), (strings{c.transport->sent().at(0), "\x04one", "\x04two"}));
  c.transport->drained();
  EXPECT_EQ(c.user->queue_empty_count(), queue_empty_before + 1) << "nothing waits: the user may send";

  c.transport->deliver(bytes("04 61 62 63 02 78"));
  EXPECT_EQ(c.user->packets(), (strings{"abc", "x"}));

  // The relay asks for an acknowledgement: it goes out alone when the
  // transport drains, and the user hears nothing of it.
  c.transport->deliver(bytes("00 02 01 01"));
  // The reply is there before drained() is called again. Its third byte, 02, matches the two
  // packets received so far, "abc" and "x".
  EXPECT_EQ(c.transport->sent().back(), bytes("00 03 02 01 00"));
  c.transport->drained();
  EXPECT_EQ(c.user->queue_empty_count(), queue_empty_before + 2);
  EXPECT_EQ(c.user->broken_count(), 0);
}

TEST(RqFilter, LastReceivedMovesWithEveryReceipt) {
  // The clock is set up before the connection, so every time the filter reads comes from it: 1000
  // at the start, 2000 for the first piece of the head, 3000 for the rest.
  sched_test::driven_clock clock(1000);
  first_connection c;
  c.request();
  clock.advance(1000);
  c.transport->deliver("HTTP/1.0 200 OK\r\n");
  clock.advance(1000);
  c.transport->deliver("\r\n");
  ASSERT_EQ(c.finish(), "");
  EXPECT_EQ(c.sender()->last_received(), 3000) << "the answer counts";
  clock.advance(1000);
  // Header 05 announces four payload bytes and only one arrives, so no packet reaches the user,
  // yet the time moves to 4000.
  c.transport->deliver(bytes("05 61"));
  EXPECT_EQ(c.sender()->last_received(), 4000) << "so do bytes the queue only keeps";
  EXPECT_EQ(c.user->packets(), strings{});
}

// Past rq_max_unacknowledged bytes waiting for the relay's acknowledgement,
// the user hears no queue_empty(); the acknowledgement that brings them
// under gives it the one it was owed.
TEST(RqFilter, BackPressureHoldsQueueEmptyBack) {
  struct row {
    int second_packet;  // bytes; the first has half the bound
    bool held;
  };
  const int half = static_cast<int>(vopa::rq_max_unacknowledged / 2);
  // With an even bound, the first row waits with exactly the bound and is not held; the second is
  // one byte past it and is.
  const row rows[] = {{half, false}, {half + 1, true}};
  for (const row& r : rows) {
    first_connection c;
    c.request();
    c.transport->deliver(ok_answer);
    ASSERT_EQ(c.finish(), "");
    const std::string big(static_cast<std::size_t>(half + 1), 'p');
    c.sender()->send(vopa::netbuf::from_buffer(big.data(), half));
    c.sender()->send(vopa::netbuf::from_buffer(big.data(), r.second_packet));
    // The count is the handshake request and the two packets: the bound holds back queue_empty,
    // not the sends themselves.
    EXPECT_EQ(c.transport->sent_count(), 3u) << "both went down";
    const int before = c.user->queue_empty_count();
    c.transport->drained();
    EXPECT_EQ(c.user->queue_empty_count(), before + (r.held ? 0 : 1)) << r.second_packet;
    // The third byte is the number of packets the relay has. In the held row this releases the
    // owed call; in the other the call came with drained() and must not come twice, so both end at
    // before + 1.
    c.transport->deliver(bytes("00 03 01 01 00"));  // the relay has the first
    EXPECT_EQ(c.user->queue_empty_count(), before + 1) << r.second_packet;
    c.transport->deliver(bytes("00 03 02 01 00"));
    EXPECT_EQ(c.user->queue_empty_count(), before + 1) << "nothing more was owed";
    EXPECT_EQ(c.user->broken_count(), 0);
  }
}

// What the relay may send and what closes the connection.
TEST(RqFilter, FrameCapsCloseTheConnection) {
  // Writes a frame header: seven bits a byte, lowest first, with the top bit set while more
  // follow. 256 becomes 80 02; the do loop gives 0 a byte of its own.
  auto header = [](unsigned long long value) {
    std::string out;
    do {
      unsigned char b = value & 0x7f;
      value >>= 7;
      if (value) b |= 0x80;
      out += static_cast<char>(b);
    } while (value);
    return out;
  };
  struct row {
    const char* what;
    std::string wire;
    bool closed;
  };
  // A data header is one more than its payload, so 64 MiB + 1 stands for exactly 64 MiB. The two
  // rows over a cap send no body: the header alone must close the connection. In the last row the
  // relay claims one packet while the user has sent none.
  const row rows[] = {
      {"data header of 64 MiB", header(64ull * 1024 * 1024 + 1), false},
      {"data header over 64 MiB", header(64ull * 1024 * 1024 + 2), true},
      {"control body of 256 bytes", bytes("00") + header(256) + std::string(254, '\0') + bytes("07 01"), false},
      {"control body over 256 bytes", bytes("00") + header(257), true},
      {"an acknowledgement of packets never sent", bytes("00 03 01 01 00"), true},
  };
  for (const row& r : rows) {
    first_connection c;
    c.request();
    c.transport->deliver(ok_answer);
    ASSERT_EQ(c.finish(), "");
    c.transport->deliver(r.wire);
    // The counts are read straight after deliver() with no wait, so the closing has to happen
    // inside that call.
    EXPECT_EQ(c.user->broken_count(), r.closed ? 1 : 0) << r.what;
    EXPECT_EQ(c.transport->disconnects(), r.closed ? 1 : 0) << r.what;
  }
}

TEST(RqFilter, DisconnectWhileOpenTellsTheUserOnceInsideTheCall) {
  first_connection c;
  c.request();
  c.transport->deliver(ok_answer);
  ASSERT_EQ(c.finish(), "");
  vopa::object<rptTransport> sender = c.sender();
  // While the connection is open, no_delay and ioctl pass through the filter to the transport
  // below, whose own reply comes back.
  sender->no_delay();
  EXPECT_EQ(c.transport->no_delays(), 1);
  std::string reply;
  sender->ioctl("get_dst", reply);
  EXPECT_EQ(reply, "answer to get_dst");

  sender->disconnect();
  EXPECT_EQ(c.user->broken_count(), 1) << "inside the call";
  EXPECT_EQ(c.transport->disconnects(), 1);
  // A second disconnect, a whole frame from the relay and a send all come after the end. None may
  // throw, reach the user or raise the broken count again.
  sender->disconnect();
  c.transport->deliver(bytes("02 61"));
  sender->send(vopa::netbuf::from_string("late"));
  EXPECT_EQ(c.user->broken_count(), 1) << "nothing after";
  EXPECT_EQ(c.user->packets(), strings{});
  // Unlike send, ioctl has a result to give, so on a closed connection it throws.
  EXPECT_EQ(qor_test::failure_of([&] { sender->ioctl("get_dst", reply); }), ":Error in 'get'");
}

}  // namespace
