/*
 * Runs the raw CONNECT connector against a scripted proxy on a loopback port. A test writes the
 * proxy's side as a handler that gets the socket and the index of the connection; open() starts
 * the connector and waits for an outcome, good or bad. The outcome lands in the connect sink, and
 * bytes that arrive through the tunnel land in the event sink attached to it before connecting.
 * Handlers run beside the test body, so results are awaited before they are compared.
 */
#include "tunnel/http_proxy_tunnel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/socket_test_support.h"
#include "recording_password.h"
#include "scripted_peer.h"
#include "text/base64.h"

namespace {

using scripted_peer::read_head;
using scripted_peer::write_all;

// Passes the size explicitly, so the whole string is encoded: "alice:secret" becomes "Basic
// YWxpY2U6c2VjcmV0".
std::string basic(const std::string& user_password) {
  return "Basic " + riro::encode_base64(user_password.data(), static_cast<int>(user_password.size()),
                                        riro::base64_encoding)
                        .to_string();
}

const std::string proxy_407 =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
    "Content-Length: 0\r\n\r\n";

class http_proxy_tunnel_test : public socket_test::socket_layer_test {
 protected:
  // Opens a raw CONNECT tunnel to relay.example:443 through the server.
  void open(int port, long long timeout = 5000,
            vopa::refc_obj<vopa::httpt_auth_engine::i_httpt_password> password = {}) {
    sink = vopa::refc_obj<socket_test::recording_connect_sink>(new socket_test::recording_connect_sink());
    events = vopa::refc_obj<socket_test::recording_sink>(new socket_test::recording_sink());
    // Attached before connect, because tunnel bytes may come in as soon as the proxy has answered.
    sink->set_events(events);
    vopa::make_http_proxy_connector(
        vopa::make_connect_context(timeout, "relay.example:443", "127.0.0.1:" + std::to_string(port), password, {}),
        false)
        ->connect(sink);
    // wait() reports only that an outcome came, so callers still check connected_count or
    // failed_count. A failed ASSERT leaves just this helper, not the calling test.
    ASSERT_TRUE(sink->wait());
  }

  void TearDown() override {
    // The sink is null if a test ended before open(). The tunnel is closed while the socket layer
    // of the base fixture is still up.
    if (sink) sink->disconnect();
    socket_layer_test::TearDown();
  }

  vopa::refc_obj<socket_test::recording_connect_sink> sink;
  vopa::refc_obj<socket_test::recording_sink> events;
};

TEST_F(http_proxy_tunnel_test, connect_request_then_tunnel_bytes_in_both_directions) {
  std::string request;
  scripted_peer::server proxy([&](int fd, int) {
    request = read_head(fd);
    // "first" travels in the same write as the head, so the connector must pass on what it read
    // beyond the blank line.
    write_all(fd, "HTTP/1.1 200 Connection established\r\n\r\nfirst");
    write_all(fd, scripted_peer::read_bytes(fd, 4));
    scripted_peer::wait_closed(fd);
  });
  open(proxy.port());
  ASSERT_EQ(sink->connected_count(), 1) << sink->reason();
  EXPECT_EQ(request,
            "CONNECT relay.example:443 HTTP/1.1\r\nHost: relay.example:443\r\nUser-Agent: QOR\r\n\r\n");
  EXPECT_EQ(events->wait_bytes(5), "first");
  vopa::netbuf ping = vopa::netbuf::from_string("ping");
  sink->transport()->send(ping);
  // wait_bytes counts from the start of the tunnel: 5 bytes of "first" plus 4 echoed ones make 9.
  EXPECT_EQ(events->wait_bytes(9), "firstping");
}

TEST_F(http_proxy_tunnel_test, basic_credentials_go_on_a_new_connection_after_the_prompt) {
  std::vector<std::string> requests(2);
  scripted_peer::server proxy([&](int fd, int index) {
    // Keeps a third connection from indexing past the two slots; accepted() below would then show
    // it.
    if (index > 1) return;
    requests[index] = read_head(fd);
    if (index == 0) {
      write_all(fd, proxy_407);
      scripted_peer::wait_closed(fd);
      return;
    }
    write_all(fd, "HTTP/1.1 200 OK\r\n\r\n");
    scripted_peer::wait_closed(fd);
  });
  vopa::refc_obj<recording_password> password(new recording_password("alice", "secret"));
  open(proxy.port(), 5000, password);
  ASSERT_EQ(sink->connected_count(), 1) << sink->reason();
  EXPECT_EQ(proxy.accepted(), 2);
  // One "first" call and no "retry": the credentials were accepted in the second round, so the
  // provider is not asked again.
  EXPECT_EQ(password->calls(), std::vector<std::string>{"first 127.0.0.1:" + std::to_string(proxy.port())});
  EXPECT_EQ(requests[0].find("Proxy-Authorization"), std::string::npos);
  EXPECT_NE(requests[1].find("Proxy-Authorization: " + basic("alice:secret") + "\r\n"), std::string::npos);
}

TEST_F(http_proxy_tunnel_test, refused_credentials_are_asked_again_and_given_up_after_three_rounds) {
  scripted_peer::server proxy([&](int fd, int) {
    if (read_head(fd).empty()) return;
    write_all(fd, proxy_407);
    scripted_peer::wait_closed(fd);
  });
  vopa::refc_obj<recording_password> password(new recording_password("alice", "wrong"));
  open(proxy.port(), 5000, password);
  EXPECT_EQ(sink->failed_count(), 1);
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  // The provider learns from "retry" that its last answer was refused. After the third refusal the
  // attempt fails instead of asking a fourth time.
  EXPECT_EQ(password->calls(), (std::vector<std::string>{"first " + at, "retry " + at, "retry " + at}));
}

TEST_F(http_proxy_tunnel_test, failures_before_hand_over) {
  struct failure_case {
    std::string name;
    std::string answer;  // what the proxy sends after the request
    bool trickle;        // one byte every 40 ms, never finishing the head
    std::string reason;
  };
  const std::vector<failure_case> cases = {
      {"no provider for a 407", proxy_407, false, ":Error in 'received'"},
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://portal.example/\r\n\r\n", false, ":Error in 'received'"},
      {"refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false, ":Error in 'received'"},
      {"malformed", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", false, "/riro/http/parse:HTTP header parse error"},
      {"silence", "", false, "timeout"},
      {"trickle", "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(200, 'a'), true, "timeout"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written by the proxy's thread and read by the test. It is declared before the proxy, so it
    // outlives the handler that refers to it.
    std::atomic<bool> closed{false};
    scripted_peer::server proxy([&](int fd, int) {
      read_head(fd);
      // Writing single bytes also splits the complete heads at arbitrary places. The trickled
      // answer has 225 bytes at 40 ms each, about 9 s, so it passes only if the 300 ms limit
      // covers the whole exchange and is not restarted by each byte.
      for (char byte : c.answer) {
        write_all(fd, std::string(1, byte));
        if (c.trickle && scripted_peer::wait_closed(fd, 40)) {
          closed = true;
          return;
        }
      }
      closed = scripted_peer::wait_closed(fd);
    });
    open(proxy.port(), 300);
    EXPECT_EQ(sink->failed_count(), 1);
    EXPECT_EQ(sink->reason(), c.reason);
    EXPECT_TRUE(socket_test::wait_until([&] { return closed.load(); })) << "the connection was left open";
  }
}

}  // namespace
