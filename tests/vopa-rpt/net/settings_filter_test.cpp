#include "net/settings_filter.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include "net/tcp_connect.h"
#include "net/tcp_socket_interface.h"
#include "socket_test_support.h"

namespace {

using socket_test::loopback_socket;
using socket_test::recording_connect_sink;

// Puts the options of a relay connection on the new TCP socket.
class relay_settings : public vopa::i_netmt_connection_settings {
 public:
  bool fail = false;
  void apply(const vopa::refc_obj<vopa::i_netmt_transport>& transport) override {
    if (fail) throw vopa::exception("settings refused");
    auto tcp = vopa::get_tcp_socket_interface(transport);
    tcp->set_no_delay(true);
    tcp->set_keep_alive(true);
    tcp->set_send_buffer(65536);
    tcp->set_receive_buffer(32768);
  }
};

int option(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof(value);
  if (getsockopt(fd, level, name, &value, &length) != 0) return -1;
  return value;
}

class SettingsFilterTest : public socket_test::socket_layer_test {};

TEST_F(SettingsFilterTest, AppliesSettingsBeforeDelivery) {
  loopback_socket server(AF_INET, loopback_socket::listening);
  vopa::refc_obj<recording_connect_sink> sink(new recording_connect_sink);
  vopa::refc_obj<relay_settings> settings(new relay_settings);
  vopa::tcp_connect(
      vopa::i_netmt_connection_settings::create_netmt_connect_sink_filter(sink, settings),
      "127.0.0.1", server.port());
  ASSERT_TRUE(sink->wait());
  ASSERT_EQ(sink->connected_count(), 1) << sink->reason();

  int local_port = 0;
  vopa::get_tcp_socket_interface(sink->transport())
      ->get_local_address(nullptr, &local_port, nullptr);
  const int fd = socket_test::find_socket_by_local_port(local_port);
  ASSERT_GE(fd, 0);
  // The settings reach the descriptor on the socket's listener thread.
  EXPECT_TRUE(socket_test::wait_until([&] {
    return option(fd, IPPROTO_TCP, TCP_NODELAY) != 0 && option(fd, SOL_SOCKET, SO_KEEPALIVE) != 0 &&
           option(fd, SOL_SOCKET, SO_SNDBUF) == 65536 && option(fd, SOL_SOCKET, SO_RCVBUF) == 32768;
  })) << "no_delay "
      << option(fd, IPPROTO_TCP, TCP_NODELAY) << " keep_alive "
      << option(fd, SOL_SOCKET, SO_KEEPALIVE) << " send " << option(fd, SOL_SOCKET, SO_SNDBUF)
      << " receive " << option(fd, SOL_SOCKET, SO_RCVBUF);
  sink->disconnect();
}

TEST_F(SettingsFilterTest, FailingSettingsStillDeliverTheTransport) {
  loopback_socket server(AF_INET, loopback_socket::listening);
  vopa::refc_obj<recording_connect_sink> sink(new recording_connect_sink);
  vopa::refc_obj<relay_settings> settings(new relay_settings);
  settings->fail = true;
  vopa::tcp_connect(
      vopa::i_netmt_connection_settings::create_netmt_connect_sink_filter(sink, settings),
      "127.0.0.1", server.port());
  ASSERT_TRUE(sink->wait());
  EXPECT_EQ(sink->connected_count(), 1) << sink->reason();
  sink->disconnect();
}

TEST_F(SettingsFilterTest, FailurePassesOnAndNoSettingsMeansNoWrapper) {
  vopa::refc_obj<recording_connect_sink> sink(new recording_connect_sink);
  vopa::refc_obj<vopa::i_netmt_connect_sink> as_connect_sink(sink);
  EXPECT_TRUE(vopa::i_netmt_connection_settings::create_netmt_connect_sink_filter(
                  as_connect_sink, {}) == as_connect_sink);

  vopa::refc_obj<relay_settings> settings(new relay_settings);
  auto filter = vopa::i_netmt_connection_settings::create_netmt_connect_sink_filter(sink, settings);
  filter->failed(vopa::exception("refused"));
  EXPECT_EQ(sink->failed_count(), 1);
  EXPECT_EQ(sink->reason(), "refused");
}

}  // namespace
