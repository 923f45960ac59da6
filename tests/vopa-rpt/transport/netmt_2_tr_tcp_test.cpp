// The adapter over real loopback TCP connections of the socket layer, whose
// events reach it through the connection pool.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "bridge_fakes.h"
#include "net/socket_test_support.h"
#include "net/tcp_connect.h"
#include "packet/packet.h"
#include "support/exception_text.h"
#include "tls/log_capture.h"
#include "transport/netmt_2_tr.h"
#include "transport/rpt_netmt_connect_sink.h"

namespace {

using bridge_test::recording_sink;
using socket_test::loopback_socket;

using qor_test::failure_of;

std::string command(const std::string& name) {
  std::string request;
  vopa::vopa_packet<std::string>::push(request, name);
  return request;
}

int peer_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

int send_buffer_of(int fd) {
  int size = 0;
  socklen_t length = sizeof size;
  getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length);
  return size;
}

long long kernel_limit() {
  long long limit = 0;
  std::ifstream("/proc/sys/net/core/wmem_max") >> limit;
  return limit;
}

// Reads until n bytes, the end or the descriptor's receive time-out.
std::string read_bytes(int fd, std::size_t n) {
  std::string got;
  char buffer[65536];
  while (got.size() < n) {
    const ssize_t r = recv(fd, buffer, sizeof buffer, 0);
    if (r <= 0) break;
    got.append(buffer, static_cast<std::size_t>(r));
  }
  return got;
}

// A relay transport over a TCP connection to a loopback listener, and the
// listener's end of it.
class Netmt2TrTcpTest : public socket_test::socket_layer_test {
 protected:
  void SetUp() override {
    socket_layer_test::SetUp();
    m_server.emplace(AF_INET, loopback_socket::listening);
    ASSERT_TRUE(m_server->ok());
    vopa::refc_obj<vopa::rpt_netmt_connect_sink> sink = vopa::rpt_netmt_connect_sink::create();
    vopa::tcp_connect(sink->set_sink(m_sink), "127.0.0.1", m_server->port());
    m_transport = sink->wait_transport();
    m_peer = m_server->accept_one();
    ASSERT_GE(m_peer, 0);
    const timeval patience{20, 0};
    setsockopt(m_peer, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  void TearDown() override {
    if (m_transport) m_transport->disconnect();
    m_transport.reset();
    m_server.reset();
    socket_layer_test::TearDown();
  }

  std::optional<loopback_socket> m_server;
  vopa::object<recording_sink> m_sink{new recording_sink};
  vopa::object<rptTransport> m_transport;
  int m_peer = -1;  // blocking; closed with m_server
};

TEST_F(Netmt2TrTcpTest, IoctlAnswersBothAddressesOnTopOfTheAnswer) {
  const struct {
    const char* command;
    int port;
  } cases[] = {
      {"get_dst", m_server->port()},
      {"get_src", peer_port(m_peer)},
  };
  for (const auto& c : cases) {
    std::string answer;
    vopa::vopa_packet<std::string>::push(answer, "underneath");
    m_transport->ioctl(command(c.command), answer);
    unsigned short port = 0;
    unsigned int address = 0;
    std::string before;
    vopa::vopa_packet<unsigned short>::pop(answer, port);
    vopa::vopa_packet<unsigned int>::pop(answer, address);
    vopa::vopa_packet<std::string>::pop(answer, before);
    EXPECT_EQ(port, c.port) << c.command;
    EXPECT_EQ(address, 0x7f000001u) << c.command;
    EXPECT_EQ(before, "underneath") << c.command;
    EXPECT_TRUE(answer.empty()) << c.command;
  }
}

TEST_F(Netmt2TrTcpTest, IoctlSetsTheSendBufferAndRefusesWhatItDoesNotKnow) {
  std::string request;
  vopa::vopa_packet<int>::push(request, 1048576);
  vopa::vopa_packet<std::string>::push(request, "set_sndbuf");
  std::string answer = "unchanged";
  m_transport->ioctl(request, answer);
  EXPECT_EQ(answer, "unchanged");
  // The socket applies it on its listener thread, and makes the kernel keep
  // the size asked for, within the kernel's limit (twice wmem_max).
  const int fd = socket_test::find_socket_by_local_port(peer_port(m_peer));
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(socket_test::wait_until(
      [&] { return send_buffer_of(fd) == std::min<long long>(1048576, 2 * kernel_limit()); }))
      << send_buffer_of(fd);

  const struct {
    const char* name;
    std::string request;
    std::string failure;
  } refused[] = {
      {"unknown command", command("get_mtu"), vopa::exception::function("ioctl").description()},
      {"no packet", "\x05", "error parsing packet"},
      {"size missing", command("set_sndbuf"), "error parsing packet"},
  };
  for (const auto& r : refused) {
    std::string untouched = "unchanged";
    EXPECT_EQ(failure_of([&] { m_transport->ioctl(r.request, untouched); }), r.failure) << r.name;
    EXPECT_EQ(untouched, "unchanged") << r.name;
  }
}

// Many socket events, each a job on the connection's queued executor over
// the pool: the sink sees the bytes in order, one call at a time, never on
// the test's thread (nor on a listener thread, where taking the big lock
// would end the process).
TEST_F(Netmt2TrTcpTest, EventsRunInOrderOnePerTimeOffTheCallersThread) {
  std::string sent;
  for (int i = 0; i < 2000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    ASSERT_EQ(send(m_peer, piece.data(), piece.size(), 0), static_cast<ssize_t>(piece.size()));
    sent += piece;
    if (i % 100 == 0) std::this_thread::yield();
  }
  const std::string got = m_sink->wait_bytes(sent.size());
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "the bytes arrived out of order";
  EXPECT_GT(m_sink->received_calls(), 1);
  EXPECT_EQ(m_sink->overlaps(), 0);
  for (const std::thread::id& id : m_sink->threads()) EXPECT_NE(id, std::this_thread::get_id());

  // And the other way: sends arrive in call order, then the queue runs dry.
  std::string expected;
  for (int i = 0; i < 64; ++i) {
    const std::string piece(4096, static_cast<char>('a' + i % 26));
    m_transport->send(vopa::netbuf::from_string(piece));
    expected += piece;
  }
  const std::string peer_got = read_bytes(m_peer, expected.size());
  EXPECT_EQ(peer_got.size(), expected.size());
  EXPECT_TRUE(peer_got == expected) << "the peer got the bytes out of order";
  EXPECT_TRUE(socket_test::wait_until([&] { return m_sink->queue_empty_count() > 0; }));
}

TEST_F(Netmt2TrTcpTest, PeerCloseBreaksOnceWithALogLine) {
  log_capture log;
  shutdown(m_peer, SHUT_WR);
  ASSERT_TRUE(m_sink->wait_broken());
  m_transport->disconnect();
  EXPECT_EQ(m_sink->broken_count(), 1);
  EXPECT_EQ(log.matching("netmt sink: transport broken: remote closed").size(), 1u);
  EXPECT_EQ(failure_of([&] { m_transport->send(vopa::netbuf::from_string("late")); }),
            vopa::exception::function("get").description());
}

// The socket reports the local disconnect as its error afterwards: the
// forwarder lets go of the adapter without a second broken().
TEST_F(Netmt2TrTcpTest, LocalDisconnectClosesTheSocketAndBreaksOnce) {
  log_capture log;
  m_transport->disconnect();
  EXPECT_EQ(m_sink->broken_count(), 1);
  char byte;
  EXPECT_EQ(recv(m_peer, &byte, 1, 0), 0) << "the peer does not see the end";
  EXPECT_TRUE(socket_test::wait_until(
      [&] { return !log.matching("netmt sink: transport broken: ").empty(); }));
  EXPECT_EQ(m_sink->broken_count(), 1);
  EXPECT_EQ(log.matching("netmt sink: transport broken: ").size(), 1u);
}

}  // namespace
