/*
 * Checks how an MTU given to create_tcp_socket_csettings becomes a largest write size and a send
 * buffer on a new connection. The first tests apply the settings to a fake connection and compare
 * the recorded calls and the log lines, including a connection that offers no TCP settings. The
 * last one connects to a loopback server through the settings filter and reads the buffer size
 * back from the kernel.
 */
#include "transport/tcp_socket_csettings.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "bridge_fakes.h"
#include "net/settings_filter.h"
#include "net/socket_test_support.h"
#include "net/tcp_connect.h"
#include "tls/log_capture.h"

namespace {

using bridge_test::fake_connection;

// Zero and negative values mean no setting and no log line. The send buffer is rounded down, so
// 1400 gives 2100 and 1 gives 1.
TEST(TcpSocketCsettingsTest, MtuSetsTheLargestWriteAndOneAndAHalfTimesItAsSendBuffer) {
  const struct {
    int mtu;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
  } cases[] = {
      {0, {}, {}},
      {-1, {}, {}},
      {1400,
       {"max_send 1400", "send_buffer 2100"},
       {"setting MTU 1400 on TCP socket", "... max send = 1400", "... send buffer = 2100",
        "... done"}},
      {1, {"max_send 1", "send_buffer 1"}, {"setting MTU 1 on TCP socket", "... max send = 1",
                                            "... send buffer = 1", "... done"}},
      // One and a half times the largest int does not fit: the largest int.
      {INT_MAX,
       {"max_send 2147483647", "send_buffer 2147483647"},
       {"setting MTU 2147483647 on TCP socket", "... max send = 2147483647",
        "... send buffer = 2147483647", "... done"}},
  };
  for (const auto& c : cases) {
    log_capture log;
    net_test::fake_socket_settings tcp;
    // The connection holds a plain pointer to tcp, which is declared first and so outlives it.
    vopa::refc_obj<fake_connection> connection(new fake_connection(false, &tcp));
    vopa::create_tcp_socket_csettings(c.mtu)->apply(connection);
    EXPECT_EQ(tcp.calls, c.calls) << c.mtu;
    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back("AutoTransport: " + line);
    EXPECT_EQ(log.matching("AutoTransport: "), expected) << c.mtu;
  }
}

TEST(TcpSocketCsettingsTest, ConnectionWithoutTcpSettingsIsLoggedAndLeftAlone) {
  log_capture log;
  // The null pointer stands for a connection without a TCP settings interface. The log must end at
  // the failure, with no size lines and no "done", and the connection must stay open.
  vopa::refc_obj<fake_connection> connection(new fake_connection(false, nullptr));
  EXPECT_NO_THROW(vopa::create_tcp_socket_csettings(1400)->apply(connection));
  const std::vector<std::string> expected = {"AutoTransport: setting MTU 1400 on TCP socket",
                                             "AutoTransport: ... failed!"};
  EXPECT_EQ(log.matching("AutoTransport: "), expected);
  EXPECT_EQ(connection->disconnects, 0);
}

class TcpSocketCsettingsSocketTest : public socket_test::socket_layer_test {};

// Through the socket layer's settings filter on a real connection: the
// kernel keeps the send buffer asked for, within its limit (twice wmem_max).
TEST_F(TcpSocketCsettingsSocketTest, NewConnectionGetsTheSendBuffer) {
  socket_test::loopback_socket server(AF_INET, socket_test::loopback_socket::listening);
  ASSERT_TRUE(server.ok());
  vopa::refc_obj<socket_test::recording_connect_sink> sink(new socket_test::recording_connect_sink);
  vopa::tcp_connect(vopa::i_netmt_connection_settings::create_netmt_connect_sink_filter(
                        sink, vopa::create_tcp_socket_csettings(40000)),
                    "127.0.0.1", server.port());
  ASSERT_TRUE(sink->wait());
  ASSERT_EQ(sink->connected_count(), 1) << sink->reason();
  // The client's own port differs from the port the server listens on, so it singles out the
  // client's end of the connection within this process.
  int port = 0;
  vopa::get_tcp_socket_interface(sink->transport())->get_local_address(nullptr, &port, nullptr);
  const int fd = socket_test::find_socket_by_local_port(port);
  ASSERT_GE(fd, 0);
  long long limit = 0;
  std::ifstream("/proc/sys/net/core/wmem_max") >> limit;
  int size = 0;
  // Applied on the socket's listener thread, soon after the connection.
  EXPECT_TRUE(socket_test::wait_until([&] {
    socklen_t length = sizeof size;
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length);
    // An MTU of 40000 asks for 60000. Linux caps the value set at wmem_max and then doubles it, so
    // twice the limit is the most it can report: with a wmem_max of 20000 the expected size would
    // be 40000.
    return size == std::min<long long>(60000, 2 * limit);
  })) << size;
  sink->disconnect();
}

}  // namespace
