/*
 * Checks that process-wide TCP settings reach the right sockets and that descriptors are spread
 * over the listener slots. Real loopback connections are opened through tcp_connect, and their
 * options are read back from the kernel, because settings reach open sockets with a delay.
 */
#include "net/tcpip_context.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include "net/tcp_connect.h"
#include "net/tcp_socket_interface.h"
#include "socket_test_support.h"

namespace {

using socket_test::loopback_socket;
using socket_test::recording_connect_sink;

class TcpipContextTest : public socket_test::socket_layer_test {
 protected:
  // Connects to the server and returns the descriptor of the new socket.
  int connect_one(recording_connect_sink& sink, const loopback_socket& server) {
    vopa::tcp_connect(vopa::refc_obj<recording_connect_sink>(&sink), "127.0.0.1", server.port());
    if (!sink.wait() || sink.connected_count() != 1) return -1;
    int port = 0;
    // The transport does not give out its descriptor here, so the local port, unique among these
    // connections, is used to find it. A failed connect returns -1.
    vopa::get_tcp_socket_interface(sink.transport())->get_local_address(nullptr, &port, nullptr);
    return socket_test::find_socket_by_local_port(port);
  }

  static int option(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof(value);
    getsockopt(fd, level, name, &value, &length);
    return value;
  }
};

TEST_F(TcpipContextTest, ProcessWideSettingsReachLiveOrOnlyNewSockets) {
  loopback_socket server(AF_INET, loopback_socket::listening);
  vopa::refc_obj<recording_connect_sink> early(new recording_connect_sink);
  const int early_fd = connect_one(*early, server);
  ASSERT_GE(early_fd, 0);

  vopa::tcpip_context& context = vopa::tcpip_context::instance();
  // The setting for live sockets must reach the open connection and also the later one. The one
  // for new sockets may reach only the later one.
  context.live_sockets().set_no_delay(true);
  context.new_sockets().set_keep_alive(true);
  EXPECT_TRUE(
      socket_test::wait_until([&] { return option(early_fd, IPPROTO_TCP, TCP_NODELAY) != 0; }));

  vopa::refc_obj<recording_connect_sink> late(new recording_connect_sink);
  const int late_fd = connect_one(*late, server);
  ASSERT_GE(late_fd, 0);
  EXPECT_TRUE(socket_test::wait_until([&] {
    return option(late_fd, IPPROTO_TCP, TCP_NODELAY) != 0 &&
           option(late_fd, SOL_SOCKET, SO_KEEPALIVE) != 0;
  }));
  // The value for new sockets never reached the one that was open already.
  EXPECT_EQ(option(early_fd, SOL_SOCKET, SO_KEEPALIVE), 0);
  early->disconnect();
  late->disconnect();
}

TEST_F(TcpipContextTest, DescriptorsMapToSlotsByModulo) {
  vopa::tcpip_context& context = vopa::tcpip_context::instance();
  const int count = context.listener_count();
  ASSERT_GE(count, 1);
  // Slots repeat every count descriptors: with 4 listeners, 3 and 7 share slot 3. A negative
  // descriptor has no slot and throws.
  EXPECT_EQ(&context.slot_of(3), &context.slot_of(3 + count));
  EXPECT_FALSE(context.slot_of(0).iovecs.empty());
  EXPECT_THROW(context.slot_of(-1), vopa::exception);
}

}  // namespace
