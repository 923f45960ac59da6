// A handle that is not connected: getters and traffic fail without touching
// their outputs, and a connect that finds no relay fails without a callback.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/exception.h"
#include "handle/autotransport_getters.h"
#include "handle/handle_test_support.h"
#include "support/exception_text.h"

namespace {

void expect_traffic_fails(autotransport* h) {
  vopa::netbuf data = vopa::netbuf::from_string("x");
  EXPECT_EQ(autotransport_send(h, 2, data.get_ptr()), 0);
  EXPECT_EQ(autotransport_ping(h, nullptr), 0);
  EXPECT_EQ(autotransport_open_channel(h, "TEST_ECHO"), -1);
  EXPECT_EQ(autotransport_open_channel_ssl(h, "TEST_ECHO"), -1);
  EXPECT_EQ(autotransport_last_received(h), 0);
  EXPECT_EQ(qor_test::failure_of([&] { vopa::create_connection_def_from_autotransport(h); }),
            ":Error in 'create_connection_def_from_autotransport'");
}

TEST(Unconnected, GettersAndTrafficFailOnAFreshHandle) {
  handle_test::handle h;
  autotransport_set_target(h, "relay.test");
  handle_test::expect_getters_fail(h);
  expect_traffic_fails(h);
  handle_test::expect_getters_fail(nullptr);
  expect_traffic_fails(nullptr);
}

class UnconnectedSocket : public socket_test::socket_layer_test {};

TEST_F(UnconnectedSocket, AConnectWithoutAnyRelayFailsWithoutCallbacks) {
  transport_test::no_environment_proxy no_proxy;
  // A port that refuses connections.
  socket_test::loopback_socket refusing(AF_INET, socket_test::loopback_socket::bound_only);
  ASSERT_TRUE(refusing.ok());
  handle_test::recorder caller;
  handle_test::handle h;
  const std::string target = "127.0.0.1:" + std::to_string(refusing.port());
  autotransport_set_target(h, target.c_str());
  autotransport_set_force_transport(h, "direct");
  autotransport_set_no_read_options(h, 1);
  EXPECT_EQ(caller.connect(h), 0);
  // A second connect on the same selection has no candidate left.
  EXPECT_EQ(caller.connect(h), 0);
  handle_test::expect_getters_fail(h);
  expect_traffic_fails(h);
  autotransport_disconnect(h);
  h.remove();
  EXPECT_TRUE(caller.lines().empty());
}

}  // namespace
