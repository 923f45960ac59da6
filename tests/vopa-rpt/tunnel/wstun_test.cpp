#include "tunnel/wstun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "net/netmt_transport.h"
#include "net/socket_test_support.h"
#include "recording_password.h"
#include "scripted_peer.h"
#include "support/child_process.h"
#include "support/proxy_fixture.h"
#include "support/relay_test_state.h"
#include "text/base64.h"
#include "tools/relay/relay_standin.h"
#include "tools/relay/websocket_frame.h"

namespace {

using namespace std::chrono_literals;
using scripted_peer::read_head;
using scripted_peer::wait_closed;
using scripted_peer::write_all;
using standin::make_websocket_frame;
using standin::websocket_frame;

// The largest payload the tunnel puts in one frame or accepts in one: 1 MiB, 1048576 bytes. A send
// of limit + 1 bytes leaves as two frames, and a received frame of that size ends the tunnel.
constexpr int limit = 0x100000;

// The value of a field of an HTTP head; "" when missing.
std::string head_field(const std::string& head, const std::string& name) {
  // Searches a lower-case copy, so field names match in any letter case, but the value is cut from
  // the original, because a Sec-WebSocket-Key is case-sensitive. The leading line break keeps a
  // name from matching inside a longer one or in the request line.
  const std::string lower_head = standin::lower(head), wanted = "\r\n" + standin::lower(name) + ":";
  const std::size_t at = lower_head.find(wanted);
  if (at == std::string::npos) return "";
  // Skips the blanks after the colon. For an empty value this stops at the line break itself, and
  // the result is "", the same as for a missing field.
  const std::size_t start = head.find_first_not_of(' ', at + wanted.size());
  return head.substr(start, head.find("\r\n", start) - start);
}

// The 101 that a correct relay answers to the upgrade request in head.
std::string switching_protocols(const std::string& head) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         standin::websocket_accept(head_field(head, "Sec-WebSocket-Key")) + "\r\n\r\n";
}

// Test data of n bytes that shows up shifted or lost pieces. The second term moves each block of
// 256 on by one: byte 0 is 0, byte 256 is (1792 + 1) & 0xff = 1, so neighbouring blocks differ.
std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return out;
}

// The digest as 40 lower-case hex digits, the form in which the Python peer reports a payload.
std::string sha1_hex(const std::string& data) {
  riro::sha1 digest;
  digest.update(data.data(), data.size());
  const std::string raw = digest.finish();
  std::string out;
  static const char digits[] = "0123456789abcdef";
  // The unsigned type matters: a byte from 0x80 up in a signed char would give a negative index.
  // 0xaf gives digits[10] and digits[15], "af".
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The live objects of the socket layer.
struct live_counts {
  int sinks, transports, accepts;
  bool operator==(const live_counts& o) const {
    return sinks == o.sinks && transports == o.transports && accepts == o.accepts;
  }
};

// Reads three separate atomics, so a result taken while another thread creates or destroys objects
// may mix two moments. Callers that expect a certain state poll until it is reached.
live_counts counts() {
  return {vopa::g_netmt_sink_counter.load(), vopa::g_netmt_transport_counter.load(),
          vopa::g_netmt_accept_connection_counter.load()};
}

std::string describe(const live_counts& c) {
  return "sinks " + std::to_string(c.sinks) + ", transports " + std::to_string(c.transports) +
         ", connect sinks " + std::to_string(c.accepts);
}

// After the CONNECT has been answered, joins the client's connection to a
// new connection to port on loopback, both ways, until either side closes.
void forward(int client, int port) {
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(upstream);
    // Returning without an answer leaves client open; that descriptor belongs to the caller on
    // this path as on the others.
    return;
  }
  char buffer[65536];
  for (;;) {
    pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    // Ten seconds without traffic in either direction end the forwarding too, so a stalled test
    // does not hang here.
    if (::poll(ends, 2, 10000) <= 0) break;
    // One direction is served per round. When both ends are ready the client goes first, and poll
    // reports the other again in the next round. Any event counts, not just POLLIN, so that a
    // hang-up reaches recv and ends the loop there.
    const int from = (ends[0].revents != 0) ? client : upstream;
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    // The string is built with its length, so zero bytes in the TLS or frame data pass through
    // unchanged.
    write_all(from == client ? upstream : client, std::string(buffer, static_cast<std::size_t>(n)));
  }
  ::close(upstream);
}

// A peer that takes the connection and says nothing, or trickles a head
// that never ends; optionally a proxy that accepts the CONNECT first.
enum class silent_peer { silent, trickling, proxy_then_silent };

struct timeout_case {
  std::string name;
  silent_peer peer;
  bool through_proxy;
  bool tls;
  // The expected failure text. In the TLS cases the handshake's own time-out text is accepted as
  // well.
  std::string reason;
};

std::string at(int port) { return "127.0.0.1:" + std::to_string(port); }

class wstun_test : public socket_test::socket_layer_test {
 protected:
  void SetUp() override {
    socket_layer_test::SetUp();
    // Taken after the base class has set up, so that whatever it creates belongs to the baseline
    // and not to the tunnel.
    m_start = counts();
  }

  void TearDown() override {
    // Runs before the base class tears down, and also covers tests that stopped at a failed ASSERT
    // with a tunnel still open.
    close_tunnel();
    socket_layer_test::TearDown();
  }

  // Starts a tunnel and waits for its outcome.
  void open(const std::string& target, const std::string& proxy = "", bool tls = false,
            long long timeout = 5000) {
    // Ends the previous tunnel first, which lets a test call open in a loop with each attempt
    // starting from the baseline counts.
    close_tunnel();
    sink = vopa::refc_obj<socket_test::recording_connect_sink>(new socket_test::recording_connect_sink());
    events = vopa::refc_obj<socket_test::recording_sink>(new socket_test::recording_sink());
    // The events sink has to be in place before the connect starts: a frame can arrive in the same
    // read as the relay's 101.
    sink->set_events(events);
    vopa::wstun_proxy_netmt(timeout, sink, target, proxy, tls, password, {});
    // A failing ASSERT returns from this helper only, not from the test. An outcome can also be a
    // failure, so tests that go on to use the transport first assert connected_count() themselves.
    ASSERT_TRUE(sink->wait(20s)) << "no outcome";
  }

  // Needs an open tunnel, as the transport exists only after a successful connect.
  void send(const std::string& bytes) {
    vopa::netbuf data = vopa::netbuf::from_string(bytes);
    sink->transport()->send(data);
  }

  // Closes the tunnel, if one came, and checks that nothing of it is left.
  void close_tunnel() {
    // Makes a second call harmless: tests close the tunnel themselves and TearDown calls this
    // again.
    if (!sink) return;
    sink->disconnect();
    // The test's own references have to go before the counts are compared, because the connect
    // sink gives access to the transport and would keep it alive.
    sink.reset();
    events.reset();
    // Polls instead of comparing once, as the last objects may be released on another thread
    // shortly after disconnect returns.
    EXPECT_TRUE(socket_test::wait_until([&] { return counts() == m_start; }))
        << "left alive: " << describe(counts()) << " instead of " << describe(m_start);
  }

  void expect_time_outs_close_everything(const std::vector<timeout_case>& cases);

  vopa::refc_obj<recording_password> password{new recording_password("alice", "secret")};
  vopa::refc_obj<socket_test::recording_connect_sink> sink;
  vopa::refc_obj<socket_test::recording_sink> events;

 private:
  live_counts m_start{};
};

// --- the upgrade ---------------------------------------------------------------

TEST_F(wstun_test, upgrade_request_then_frames_both_ways) {
  std::string request, from_client;
  // Tells the test thread that from_client is complete. request needs no flag of its own: it is
  // stored before the 101 goes out, and the test reads it after the tunnel has opened.
  std::atomic<bool> client_frame_read{false};
  scripted_peer::server relay([&](int fd, int) {
    request = read_head(fd);
    // A frame in the same write as the head reaches the user too.
    write_all(fd, switching_protocols(request) + make_websocket_frame(websocket_frame::binary, "hello"));
    // Seven bytes are the whole frame: a header of 2 and the 5 of "world". The tunnel does not
    // mask its frames, so there is no 4-byte key between them.
    from_client = scripted_peer::read_bytes(fd, 7);
    client_frame_read = true;
    wait_closed(fd);
  });
  open(at(relay.port()));
  ASSERT_EQ(sink->connected_count(), 1) << sink->reason();
  // The key differs from one connection to the next, so the expected request is built around the
  // one received, which is then checked for its form below.
  const std::string key = head_field(request, "Sec-WebSocket-Key");
  EXPECT_EQ(request, "GET /webaccess/wstun HTTP/1.1\r\n"
                     "Connection: keep-alive, Upgrade\r\n"
                     "Host: " + at(relay.port()) + "\r\n"
                     "Origin: http://" + at(relay.port()) + "/\r\n"
                     "Sec-WebSocket-Key: " + key + "\r\n"
                     "Sec-WebSocket-Version: 13\r\n"
                     "Upgrade: websocket\r\n"
                     "User-Agent: QOR\r\n\r\n");
  // decode_base64 works in place, hence the copy. 16 bytes make 6 groups of 4 characters, which
  // gives the 24 checked here.
  std::string nonce = key;
  ASSERT_EQ(key.size(), 24u);
  riro::decode_base64(nonce, riro::base64_encoding);
  EXPECT_EQ(nonce.size(), 16u);
  EXPECT_EQ(events->wait_bytes(5), "hello");
  send("world");
  ASSERT_TRUE(socket_test::wait_until([&] { return client_frame_read.load(); }));
  EXPECT_EQ(from_client, make_websocket_frame(websocket_frame::binary, "world"));
  close_tunnel();  // before the relay waits for the end
}

TEST_F(wstun_test, upgrade_response_checks) {
  struct upgrade_case {
    std::string name;
    // Gets the accept value that is right for the key of this connection, so a case can use it,
    // alter it or leave it out.
    std::function<std::string(const std::string& accept)> response;
    std::string refusal;  // empty: the tunnel opens
  };
  // Two stages can refuse. A 101 whose fields are wrong fails in 'wstun_finish_connect'; an answer
  // with any of the other statuses tried here fails earlier, in 'received'.
  const std::string finish_error = ":Error in 'wstun_finish_connect'";
  const std::string received_error = ":Error in 'received'";
  const std::string switching = "HTTP/1.1 101 Switching Protocols\r\n";
  const std::vector<upgrade_case> cases = {
      {"as RFC 6455 writes it",
       [&](const std::string& a) {
         return switching + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + a + "\r\n\r\n";
       },
       ""},
      {"Upgrade in other letter case",
       [&](const std::string& a) {
         return switching + "Upgrade: WebSocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + a + "\r\n\r\n";
       },
       ""},
      {"Connection with other tokens and an upper-case UPGRADE",
       [&](const std::string& a) {
         return switching + "Upgrade: websocket\r\nConnection: keep-alive, UPGRADE\r\nSec-WebSocket-Accept: " + a +
                "\r\n\r\n";
       },
       ""},
      {"accept field named in lower case, value between blanks",
       [&](const std::string& a) {
         return switching + "upgrade: websocket\r\nconnection: upgrade\r\nsec-websocket-accept:   " + a + "  \r\n\r\n";
       },
       ""},
      {"no Upgrade",
       [&](const std::string& a) { return switching + "Connection: Upgrade\r\nSec-WebSocket-Accept: " + a + "\r\n\r\n"; },
       finish_error},
      {"Upgrade to another protocol",
       [&](const std::string& a) {
         return switching + "Upgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + a + "\r\n\r\n";
       },
       finish_error},
      {"Connection without upgrade",
       [&](const std::string& a) {
         return switching + "Upgrade: websocket\r\nConnection: keep-alive\r\nSec-WebSocket-Accept: " + a + "\r\n\r\n";
       },
       finish_error},
      {"no accept",
       [&](const std::string&) { return switching + "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n"; },
       finish_error},
      {"accept of another key",
       [&](const std::string&) {
         // A well-formed accept value, but computed from a fixed key and not from the one the
         // client sent. Only a client that does the computation itself notices.
         return switching + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                standin::websocket_accept("dGhlIHNhbXBsZSBub25jZQ==") + "\r\n\r\n";
       },
       finish_error},
      {"accept in other letter case",
       [&](const std::string& a) {
         // The accept value is Base64, where letter case carries data, so it must match exactly,
         // unlike the Upgrade and Connection tokens above.
         return switching + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + standin::lower(a) +
                "\r\n\r\n";
       },
       finish_error},
      {"200 to the upgrade", [&](const std::string&) { return std::string("HTTP/1.1 200 OK\r\n\r\n"); },
       received_error},
      {"400", [&](const std::string&) { return std::string("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"); },
       received_error},
      {"redirect",
       [&](const std::string&) { return std::string("HTTP/1.1 302 Found\r\nLocation: http://portal.example/\r\n\r\n"); },
       received_error},
      // The relay is no proxy: it gets no credentials.
      {"407 from the relay",
       [&](const std::string&) {
         return std::string(
             "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
             "Content-Length: 0\r\n\r\n");
       },
       received_error},
  };
  std::set<std::string> keys;
  for (const upgrade_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> closed{false};
    scripted_peer::server relay([&](int fd, int) {
      const std::string head = read_head(fd);
      // Stored before the response is written, so the key is in the set by the time open returns
      // with the outcome.
      keys.insert(head_field(head, "Sec-WebSocket-Key"));
      write_all(fd, c.response(standin::websocket_accept(head_field(head, "Sec-WebSocket-Key"))));
      closed = wait_closed(fd);
    });
    open(at(relay.port()));
    if (c.refusal.empty()) {
      EXPECT_EQ(sink->connected_count(), 1) << sink->reason();
    } else {
      EXPECT_EQ(sink->failed_count(), 1);
      EXPECT_EQ(sink->reason(), c.refusal);
      EXPECT_TRUE(socket_test::wait_until([&] { return closed.load(); })) << "the connection was left open";
    }
    // Must come before the relay of this round is destroyed: after a successful upgrade its
    // handler still waits for the connection to close.
    close_tunnel();
  }
  // One connection per case and a fresh key for each give as many keys as cases. A repeated key
  // would make the set smaller, and a second upgrade attempt with a new key would make it larger.
  EXPECT_EQ(keys.size(), cases.size()) << "a key was used twice";
  EXPECT_TRUE(password->calls().empty());
}

TEST_F(wstun_test, through_a_proxy_the_connect_carries_the_credentials_and_the_upgrade_names_the_relay) {
  std::vector<std::string> heads;
  // The client comes back on a second connection after the 407, so heads may be filled from more
  // than one handler as well as read by the test.
  std::mutex heads_lock;
  scripted_peer::server proxy([&](int fd, int index) {
    const std::string connect = read_head(fd);
    {
      std::lock_guard<std::mutex> hold(heads_lock);
      heads.push_back(connect);
    }
    // The first connection is refused with a 407. The second carries the credentials, gets a 200
    // and then the upgrade, which makes three heads in this order: CONNECT, CONNECT with
    // credentials, GET.
    if (index == 0) {
      write_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
                    "Content-Length: 0\r\n\r\n");
      wait_closed(fd);
      return;
    }
    write_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    // Then the proxy is the relay, as far as the client can tell.
    const std::string upgrade = read_head(fd);
    {
      std::lock_guard<std::mutex> hold(heads_lock);
      heads.push_back(upgrade);
    }
    write_all(fd, switching_protocols(upgrade));
    wait_closed(fd);
  });
  // No port: port 80, which the Host and Origin fields leave out.
  open("relay.example", at(proxy.port()));
  ASSERT_EQ(sink->connected_count(), 1) << sink->reason();
  // The password object is asked once, and for the proxy's address, not the relay's.
  EXPECT_EQ(password->calls(), std::vector<std::string>{"first " + at(proxy.port())});
  std::lock_guard<std::mutex> hold(heads_lock);
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0], "CONNECT relay.example:80 HTTP/1.1\r\nHost: relay.example:80\r\nUser-Agent: QOR\r\n\r\n");
  // The Basic form of the user and password that the fixture's password object holds, joined by a
  // colon and encoded as Base64.
  EXPECT_EQ(head_field(heads[1], "Proxy-Authorization"), "Basic YWxpY2U6c2VjcmV0");
  EXPECT_EQ(heads[2].substr(0, heads[2].find("\r\n")), "GET /webaccess/wstun HTTP/1.1");
  EXPECT_EQ(head_field(heads[2], "Host"), "relay.example");
  EXPECT_EQ(head_field(heads[2], "Origin"), "http://relay.example/");
  EXPECT_EQ(head_field(heads[2], "Proxy-Authorization"), "") << "proxy credentials sent to the relay";
  close_tunnel();
}

TEST_F(wstun_test, with_tls_on_port_443_host_and_origin_keep_the_port_and_the_http_scheme) {
  auto handler = std::make_shared<standin::recording_handler>();
  standin::relay_standin_options options;
  options.credentials = qor_test::relay_test_credentials();
  // Returns the same handler for any connection, so the test can look at what arrived through the
  // pointer it keeps.
  options.handlers = [handler] { return handler; };
  standin::relay_standin relay(options);
  std::string connect;
  scripted_peer::server proxy([&](int fd, int) {
    connect = read_head(fd);
    write_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    forward(fd, relay.port());
  });
  open("relay.example:443", at(proxy.port()), true);
  ASSERT_EQ(sink->connected_count(), 1) << sink->reason();
  EXPECT_EQ(connect.substr(0, connect.find("\r\n")), "CONNECT relay.example:443 HTTP/1.1");
  const std::vector<standin::http_request_head> requests = relay.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].field("Host"), "relay.example:443");
  EXPECT_EQ(requests[0].field("Origin"), "http://relay.example:443/");
  send("through TLS");
  EXPECT_EQ(handler->wait_for_bytes(11), "through TLS");
  // Ends the forwarding as well: the proxy's handler stays in forward until one side closes or
  // goes quiet.
  close_tunnel();
}

// Every attempt that fails before the hand-over closes its connections and
// leaves no object behind.
void wstun_test::expect_time_outs_close_everything(const std::vector<timeout_case>& cases) {
  for (const timeout_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> closed{false};
    scripted_peer::server peer([&](int fd, int) {
      read_head(fd, 100);  // the CONNECT or the upgrade; a TLS hello has none
      if (c.peer == silent_peer::proxy_then_silent) write_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
      // The wait of 40 after each byte stays below the time-out of 300, so silence alone would not
      // end the attempt. The 442 bytes at that pace last far longer than the time-out, so the
      // client has to give up in mid-head.
      if (c.peer == silent_peer::trickling) {
        for (char byte : std::string("HTTP/1.1 101 Switching Protocols\r\nX-Slow: ") + std::string(400, 'a')) {
          write_all(fd, std::string(1, byte));
          if (wait_closed(fd, 40)) {
            closed = true;
            return;
          }
        }
      }
      closed = wait_closed(fd);
    });
    const auto started = std::chrono::steady_clock::now();
    // In the proxy cases relay.example is just text in the CONNECT: the scripted peer answers for
    // it and connects nowhere.
    open(c.through_proxy ? "relay.example:443" : at(peer.port()), c.through_proxy ? at(peer.port()) : "", c.tls,
         300);
    EXPECT_EQ(sink->failed_count(), 1);
    // The connect time-out and the TLS handshake's own limit are the same
    // length, so either may report first.
    if (c.tls)
      EXPECT_THAT(sink->reason(), testing::AnyOf(c.reason, "TLS handshake timeout"));
    else
      EXPECT_EQ(sink->reason(), c.reason);
    // Far above the time-out of 300 but well below the TLS layer's own 30 s, so an attempt that
    // falls back to the longer limit fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(socket_test::wait_until([&] { return closed.load(); }, 3s)) << "the connection was left open";
    close_tunnel();
  }
}

TEST_F(wstun_test, time_outs_before_the_hand_over_close_everything) {
  expect_time_outs_close_everything({
      {"relay silent after the request", silent_peer::silent, false, false, "timeout"},
      // Each byte re-arms the idle timer; the handshake deadline still ends it.
      {"relay trickling a head that never ends", silent_peer::trickling, false, false, "timeout"},
      {"proxy silent after the CONNECT", silent_peer::silent, true, false, "timeout"},
      {"relay silent behind the proxy", silent_peer::proxy_then_silent, true, false, "timeout"},
  });
}

// The TLS layer of the connectors ends its handshake with the tunnel's
// time-out, so it does not keep the connection open for its own 30 s.
TEST_F(wstun_test, tls_time_outs_before_the_hand_over_close_everything) {
  expect_time_outs_close_everything({
      {"TLS server that never answers the hello", silent_peer::silent, false, true, "connection timeout"},
      {"TLS server behind the proxy that never answers", silent_peer::proxy_then_silent, true, true,
       "connection timeout"},
  });
}

// --- against the relay stand-in --------------------------------------------------

// The stand-in's end of the stream: sends back what arrives and records it
// and the pongs.
class echo_recorder : public standin::recording_handler {
 public:
  // The base class does the recording and has to be called explicitly, as this override replaces
  // it. Bytes are recorded before they are sent back, so an echo implies that its bytes are
  // already in the record.
  void received(standin::tunnel_stream& stream, std::string_view bytes) override {
    recording_handler::received(stream, bytes);
    stream.send(std::string(bytes));
  }
};

struct standin_route {
  std::string name;
  bool tls;
  std::optional<qor_test::proxy_config> proxy;  // through its CONNECT
};

// GoogleTest finds this overload by the argument's namespace and shows the route's name in
// messages instead of the raw bytes of the struct.
void PrintTo(const standin_route& route, std::ostream* out) { *out << route.name; }

class wstun_standin_test : public wstun_test, public testing::WithParamInterface<standin_route> {};

TEST_P(wstun_standin_test, large_sends_come_back_whole_and_pings_are_answered) {
  const standin_route& route = GetParam();
  auto handler = std::make_shared<echo_recorder>();
  standin::relay_standin_options options;
  if (route.tls) options.credentials = qor_test::relay_test_credentials();
  options.handlers = [handler] { return handler; };
  standin::relay_standin relay(options);
  // Declared after the relay and so destroyed before it: the proxy does not outlive the server it
  // connects to.
  std::optional<qor_test::proxy_server> proxy;
  if (route.proxy) {
    proxy.emplace(*route.proxy);
    // Replaces the fixture's password object with one that knows this proxy's account; open passes
    // on whichever is set when it is called.
    password = vopa::refc_obj<recording_password>(new recording_password(proxy->user(), proxy->password()));
  }
  open(at(relay.port()), proxy ? proxy->address() : "", route.tls, 10000);
  ASSERT_EQ(sink->connected_count(), 1) << sink->reason() << (proxy ? "\n" + proxy->log_tail() : "");
  // A proxy without authentication schemes must not cause a question for the password; one with a
  // scheme causes exactly one.
  if (proxy) EXPECT_EQ(password->calls().size(), proxy->schemes().empty() ? 0u : 1u);

  const std::shared_ptr<standin::tunnel_stream> stream = handler->wait_opened();
  ASSERT_TRUE(stream);
  // The bytes already form a frame, so they go out as they are; send would wrap them in another
  // one.
  stream->send_unframed(make_websocket_frame(websocket_frame::ping, "are you there"));
  EXPECT_EQ(handler->wait_for_pongs(1), std::vector<std::string>{"are you there"});

  // 2 MiB + 1 in one send: two full frames and one of a byte, and back.
  const std::string data = pattern(2 * limit + 1);
  send(data);
  EXPECT_EQ(handler->wait_for_bytes(data.size()).size(), data.size());
  const std::string echoed = events->wait_bytes(data.size());
  EXPECT_EQ(echoed.size(), data.size());
  // Compares inside EXPECT_TRUE so that a difference prints one short line and not two strings of
  // 2 MiB.
  EXPECT_TRUE(echoed == data) << "the echo differs";

  // The stand-in ends the stream with a close frame: the tunnel ends.
  stream->close();
  EXPECT_TRUE(events->wait_ended());
  EXPECT_EQ(events->reason(), ":Error in 'received'");
  EXPECT_TRUE(handler->wait_closed());
  close_tunnel();
}

// The last argument turns the route's name into the test's name. GoogleTest allows only letters,
// digits and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(
    routes, wstun_standin_test,
    testing::Values(standin_route{"direct", false, std::nullopt}, standin_route{"tls", true, std::nullopt},
                    standin_route{"squid", false, qor_test::proxy_config{qor_test::proxy_program::squid, {}}},
                    standin_route{"squid_basic_tls", true,
                                  qor_test::proxy_config{qor_test::proxy_program::squid,
                                                         {qor_test::proxy_scheme::basic}}}),
    [](const testing::TestParamInfo<standin_route>& info) { return info.param.name; });

// --- against python3-websockets ------------------------------------------------

// The scripts beside this file (the build may compile it by a relative path).
std::string source_folder() { return QOR_TESTS_SOURCE_DIR "/tunnel/"; }

// ws_tunnel_peer.py playing one scenario: its port, then its report lines.
class python_peer {
 public:
  explicit python_peer(const std::vector<std::string>& scenario)
      : m_child(command(scenario), qor_test::piped_child::errors::merged) {
    // Blocks until the script prints its port, at most 20 s. No line, or a line that does not
    // start with a number, such as an error message from Python, leaves the port at 0, which the
    // tests check before they connect.
    if (std::optional<std::string> first = line()) m_port = std::atoi(first->c_str());
  }

  int port() const { return m_port; }

  // The next line; none at the end of the output or after 20 s.
  std::optional<std::string> line() { return m_child.read_line(20s); }

  // Every line up to the end of the output.
  std::vector<std::string> rest() {
    // line() returns nothing both at the end of the output and after 20 s of silence, and either
    // ends the loop. The connection should be on its way to closing before this is called, or the
    // script has no reason to finish.
    std::vector<std::string> lines;
    while (std::optional<std::string> next = line()) lines.push_back(*next);
    return lines;
  }

 private:
  // Static because it runs in the constructor's initializer list, before m_child exists. The
  // scenario's words become the script's arguments.
  static std::vector<std::string> command(const std::vector<std::string>& scenario) {
    std::vector<std::string> argv = {"/usr/bin/python3", source_folder() + "ws_tunnel_peer.py"};
    argv.insert(argv.end(), scenario.begin(), scenario.end());
    return argv;
  }

  qor_test::piped_child m_child;
  int m_port = 0;
};

TEST_F(wstun_test, python_server_fragments_and_pings_reach_the_tunnel_and_its_frames_reach_the_server) {
  python_peer server({"stream"});
  ASSERT_NE(server.port(), 0) << "ws_tunnel_peer.py did not start";
  open(at(server.port()));
  ASSERT_EQ(sink->connected_count(), 1) << sink->reason();
  // A short message of 12 bytes followed by one of exactly the limit. They are compared as one
  // stream, since the tunnel's user sees bytes and the sizes of single reads do not matter.
  const std::string expected = "Hello, world" + pattern(limit);
  const std::string got = events->wait_bytes(expected.size());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the messages differ";
  // Sends all 1048588 bytes at once. The tunnel cuts them anew at the limit, so the server reports
  // 1048576 and then 12 bytes, not the 12 and 1048576 they arrived in.
  send(got);
  std::vector<std::string> report;
  // Waits for the four lines before disconnecting, so both frames have reached the server. A
  // missing line becomes "(nothing)" and shows up in the comparison.
  for (int i = 0; i < 4; ++i) report.push_back(server.line().value_or("(nothing)"));
  sink->disconnect();
  // After the disconnect just the "eof" line should follow; an additional line, for instance about
  // another frame, would make the report differ.
  for (const std::string& more : server.rest()) report.push_back(more);
  EXPECT_EQ(report, (std::vector<std::string>{"request /webaccess/wstun", "pong p1",
                                               "frame 2 1 1048576 " + sha1_hex(got.substr(0, limit)),
                                               "frame 2 1 12 " + sha1_hex(got.substr(limit)), "eof"}));
}

TEST_F(wstun_test, python_server_closes_and_protocol_faults_end_the_tunnel_without_a_close_frame) {
  struct end_case {
    std::vector<std::string> scenario;
    std::string reason;
  };
  // The close code has no influence on the reason: 1000, 1001 and 1011 read the same, and so does
  // a text message. An oversized frame is refused by the frame parser, which names the size, here
  // limit + 1.
  const std::vector<end_case> cases = {
      {{"close", "1000"}, ":Error in 'received'"},
      {{"close", "1001"}, ":Error in 'received'"},
      {{"close", "1011"}, ":Error in 'received'"},
      {{"text"}, ":Error in 'received'"},
      {{"oversize"}, ":Error in 'parse_websocket_frame': payload of 1048577 bytes over the limit of 1048576"},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.scenario[0] + (c.scenario.size() > 1 ? " " + c.scenario[1] : ""));
    python_peer server(c.scenario);
    ASSERT_NE(server.port(), 0) << "ws_tunnel_peer.py did not start";
    open(at(server.port()));
    ASSERT_EQ(sink->connected_count(), 1) << sink->reason();
    EXPECT_TRUE(events->wait_ended());
    EXPECT_EQ(events->reason(), c.reason);
    // The tunnel closed the connection itself, and sent no close frame.
    EXPECT_EQ(server.rest(), (std::vector<std::string>{"request /webaccess/wstun", "eof"}));
    // Checked after the server has seen the connection close, so the tunnel's own closing must not
    // be reported as a second end.
    EXPECT_EQ(events->ends(), 1);
    close_tunnel();
  }
}

}  // namespace
