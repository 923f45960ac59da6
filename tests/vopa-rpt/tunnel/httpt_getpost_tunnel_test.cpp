/*
 * Tests a tunnel that carries one byte stream in the bodies of successive GETs and the other in
 * the bodies of successive POSTs, all naming one session id. The first part checks the request
 * heads and how a Server field moves their target. The second runs whole sessions against
 * relay_peer, which scripts the answers per request and records what the client sent, while the
 * fixture compares the counts of socket-layer objects before and after a tunnel. The last part
 * echoes data through a relay, directly and through squid. Requests are served on other threads,
 * so the tests wait for a condition before they compare.
 */
#include "tunnel/httpt_getpost_tunnel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "netbuf/netbuf.h"
#include "net/handled_probe.h"
#include "net/netmt_transport.h"
#include "net/socket_test_support.h"
#include "scripted_peer.h"
#include "support/proxy_fixture.h"
#include "text/hex.h"
#include "tools/relay/relay_standin.h"
#include "tunnel/httpt_getpost_context.h"

namespace {

using scripted_peer::read_head;
using scripted_peer::write_all;
using socket_test::wait_until;

// --- the request context ------------------------------------------------------

std::string head_text(const riro::http& head) {
  vopa::netbuf out;
  head.pop(out);
  return out.to_string();
}

TEST(httpt_getpost_context, first_get_names_the_relay_directly_or_through_the_proxy) {
  struct target_case {
    std::string target, proxy;
    std::string host;  // where the connection goes
    int port;
    std::string url;  // the request target before the path
    std::string host_field;
  };
  // Port 80 is left out of the Host field and the URL, other ports stay, and so does 443, since
  // the scheme is http. A proxy without a port gets 8080. Only through a proxy does the request
  // target start with an absolute URL, and the brackets of an IPv6 address are kept there.
  const std::vector<target_case> cases = {
      {"relay.example.com", "", "relay.example.com", 80, "", "relay.example.com"},
      {"relay.example.com:80", "", "relay.example.com", 80, "", "relay.example.com"},
      {"relay.example.com:7615", "", "relay.example.com", 7615, "", "relay.example.com:7615"},
      {"relay.example.com:7615", "proxy.example.net", "proxy.example.net", 8080, "http://relay.example.com:7615",
       "relay.example.com:7615"},
      {"relay.example.com:80", "10.1.1.1:3128", "10.1.1.1", 3128, "http://relay.example.com", "relay.example.com"},
      {"[2001:db8::1]:443", "proxy:3128", "proxy", 3128, "http://[2001:db8::1]:443", "[2001:db8::1]:443"},
  };
  for (const target_case& c : cases) {
    SCOPED_TRACE(c.target + " via [" + c.proxy + "]");
    auto context = vopa::make_getpost_first_context(1000, c.target, c.proxy, "relay.example.com", {}, {});
    EXPECT_EQ(context->host, c.host);
    EXPECT_EQ(context->port, c.port);
    EXPECT_EQ(context->via_proxy, !c.proxy.empty());
    EXPECT_TRUE(context->first);
    EXPECT_TRUE(context->length);
    // Compares the whole head, so field order and spelling count as well, not just the presence of
    // the fields.
    EXPECT_EQ(head_text(context->request), "GET " + c.url + vopa::getpost_path(context->session_id) +
                                               " HTTP/1.1\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n"
                                               "Host: " +
                                               c.host_field + "\r\nPragma: no-cache\r\nUser-Agent: QOR\r\n\r\n");
  }
}

TEST(httpt_getpost_context, session_id_is_decimal_and_only_hex_encoded_in_the_path) {
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    const std::string id = vopa::make_getpost_session_id();
    EXPECT_GE(id.size(), 2u);
    EXPECT_LE(id.size(), 40u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) << id;
    ids.insert(id);
    const std::string path = vopa::getpost_path(id);
    // 69643d is "id=" in hex. A session id of 42 would give the path /webaccess/69643d3432.
    ASSERT_EQ(path.rfind("/webaccess/69643d", 0), 0u) << path;
    // Eleven is the length of "/webaccess/"; the rest of the path must be pure lower-case hex.
    std::string hex = path.substr(11);
    EXPECT_TRUE(std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    riro::dehexcode(hex);
    EXPECT_EQ(hex, "id=" + id);
  }
  // A repeated id would collapse in the set and lower the count.
  EXPECT_EQ(ids.size(), 20u);
}

TEST(httpt_getpost_context, post_carries_octets_that_no_cache_keeps) {
  auto get = vopa::make_getpost_first_context(1000, "relay.example.com:7615", "", "relay.example.com", {}, {});
  // The POST context is derived from the GET context, which is how both directions name the same
  // session. Content-Length is not part of it and is set for the request at hand.
  vopa::c_http_getpost_context post = vopa::make_getpost_post_context(*get);
  post.request.set_field("Content-Length", "500000");
  EXPECT_EQ(head_text(post.request), "POST " + vopa::getpost_path(get->session_id) +
                                         " HTTP/1.1\r\nCache-Control: private,max-age=0\r\nConnection: keep-alive\r\n"
                                         "Content-Length: 500000\r\nContent-Type: application/octet-stream\r\n"
                                         "Host: relay.example.com:7615\r\nUser-Agent: QOR\r\n\r\n");
  EXPECT_EQ(post.session_id, get->session_id);
}

TEST(httpt_getpost_context, server_field_moves_the_target_only_within_the_relay_domain) {
  struct server_case {
    std::string name, proxy, server;
    bool moved;
    std::string host;  // the relay host afterwards
    std::string cookie;
  };
  // In "-7-.relay-b.example.com" the part between the dashes becomes the cookie TVLBF=7, and the
  // host is what follows the dot. The name must end in the relay's domain at a label boundary:
  // "relay-bexample.com" ends in the right letters but has no dot before them. Rejected names
  // leave host and cookie as they were.
  const std::vector<server_case> cases = {
      {"load-balanced host in the domain", "", "QOR relay -7-.relay-b.example.com", true, "relay-b.example.com",
       "TVLBF=7"},
      {"host in the domain", "", "QOR relay relay-b.example.com", true, "relay-b.example.com", ""},
      {"through a proxy", "127.0.0.1:3128", "QOR relay -7-.relay-b.example.com", true, "relay-b.example.com",
       "TVLBF=7"},
      {"another domain", "", "QOR relay relay-b.attacker.net", false, "relay-a.example.com", ""},
      {"domain as a bare suffix", "", "QOR relay relay-bexample.com", false, "relay-a.example.com", ""},
      {"not a host name", "", "QOR relay relay_b.example.com", false, "relay-a.example.com", ""},
      {"IP literal", "", "QOR relay 10.0.0.1", false, "relay-a.example.com", ""},
      {"no server named", "", "QOR", false, "relay-a.example.com", ""},
      {"no field", "", "", false, "relay-a.example.com", ""},
  };
  for (const server_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = vopa::make_getpost_first_context(1000, "relay-a.example.com:7615", c.proxy,
                                                    "relay-a.example.com", {}, {});
    riro::http response;
    response.is_request = false;
    if (!c.server.empty()) response.set_field("Server", c.server);
    EXPECT_EQ(vopa::update_getpost_target(*context, response), c.moved);
    const std::string path = vopa::getpost_path(context->session_id);
    EXPECT_EQ(context->request.get_field("Host"), c.host + ":7615");
    EXPECT_EQ(context->request.get_field("Cookie"), c.cookie);
    // Without a proxy the connection itself moves to the new host and keeps port 7615. Through a
    // proxy the connection still goes to the proxy, and only the URL and the Host field change.
    if (c.proxy.empty()) {
      EXPECT_EQ(context->host, c.host);
      EXPECT_EQ(context->port, 7615);
      EXPECT_EQ(context->request.target, path);
    } else {
      EXPECT_EQ(context->host, "127.0.0.1");
      EXPECT_EQ(context->request.target, "http://" + c.host + ":7615" + path);
    }
  }
}

// --- the session against scripted peers ------------------------------------

long long content_length(const std::string& head) {
  const std::string name = "Content-Length: ";
  const std::size_t at = head.find(name);
  // Gives -1 when there is no length, which a body reader counting down to zero takes for an empty
  // body. The name is matched in exactly this spelling.
  return at == std::string::npos ? -1 : std::stoll(head.substr(at + name.size()));
}

// The length is announced independently of what a script then writes, which lets tests send too
// much, too little or nothing. Extra fields must bring their own CRLF.
std::string get_head(std::size_t length, const std::string& fields = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n" + fields + "\r\n";
}

// Bytes that show where they came from: piece n of a stream, `size` long.
std::string pattern(int n, std::size_t size) {
  std::string bytes(size, '\0');
  // The factor 131 gives neighbouring pieces different starts, and i / 251 shifts the sequence so
  // that it does not simply repeat after 256 bytes. Lost, doubled or swapped blocks therefore show
  // up in a comparison. For n = 1 the first two bytes are 131 and 138.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((n * 131 + i * 7 + i / 251) & 0xff);
  return bytes;
}

// A relay (or a proxy) for the tunnel's connections, one request per
// connection: get(peer, fd, n) answers the n-th GET after its head, post
// answers the n-th POST. Records every request and the bytes after its head.
class relay_peer {
 public:
  struct request {
    std::string head;
    std::string body;   // a POST's body up to its length
    std::string after;  // what followed a POST's body
  };
  using script = std::function<void(relay_peer& peer, int fd, int n)>;

  explicit relay_peer(script get, script post = answer_ok)
      : m_get(std::move(get)), m_post(std::move(post)), m_server([this](int fd, int) { serve(fd); }) {}

  int port() const { return m_server.port(); }

  // Returns a copy made under the lock, as connection threads add entries while a test looks at
  // them. The copy does not follow later changes.
  std::vector<request> gets() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_gets;
  }
  std::vector<request> posts() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_posts;
  }
  std::string posted_bytes() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string all;
    // Joined in the order in which the POST heads arrived, which is the order of the stream as
    // long as the client sends one POST after the other.
    for (const request& r : m_posts) all += r.body;
    return all;
  }
  // Connections the client closed while their script waited for that.
  int closed_by_client() const { return m_closed; }

  // Reads the n-th POST's body as it comes; true once it is complete.
  bool read_body(int fd, int n) {
    // posts() takes the lock only for the copy, so it is free again when the loop below locks it
    // for each append.
    long long left = content_length(posts()[n].head);
    while (left > 0) {
      // Never asks for more than is left of the body. Anything the client sends beyond its
      // announced length stays in the socket for wait_closed_after_post to record.
      const std::string got = read_some(fd, static_cast<std::size_t>(std::min<long long>(left, 65536)));
      if (got.empty()) return false;
      std::lock_guard<std::mutex> hold(m_lock);
      m_posts[n].body += got;
      left -= static_cast<long long>(got.size());
    }
    return true;
  }

  // Waits for the client to close, keeping what else it sends after the
  // n-th POST's body.
  void wait_closed_after_post(int fd, int n) {
    // Ends on a close and also when nothing came for 10 s, since read_some returns "" for both.
    for (;;) {
      const std::string got = read_some(fd, 65536);
      if (got.empty()) return;
      std::lock_guard<std::mutex> hold(m_lock);
      m_posts[n].after += got;
    }
  }

  void wait_closed(int fd) {
    while (!read_some(fd, 65536).empty()) {
    }
  }

  // True when the client closed within ms.
  bool closed_within(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // Running out of time means still open. The poll also serves as the pause between the bytes of
    // a trickled answer.
    if (poll(&p, 1, ms) != 1) return false;
    char byte;
    // A byte that does arrive is consumed and lost, and the connection counts as open.
    if (recv(fd, &byte, 1, 0) > 0) return false;
    ++m_closed;
    return true;
  }

  // Takes the POST's body and answers 200.
  static void answer_ok(relay_peer& peer, int fd, int n) {
    // An incomplete body gets no answer; the client has closed or gone silent by then.
    if (!peer.read_body(fd, n)) return;
    write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    peer.wait_closed_after_post(fd, n);
  }

  // Answers with a body that never comes: the GET stays open.
  static void hold_get(relay_peer& peer, int fd, int) {
    // Announces 1000 bytes and sends none, so the client has a valid head and keeps waiting for
    // the body without moving on to another GET.
    write_all(fd, get_head(1000));
    peer.wait_closed(fd);
  }

 private:
  // Up to `most` bytes; "" when the client closed (counted) or sent nothing
  // for 10 s.
  std::string read_some(int fd, std::size_t most) {
    std::string bytes(most, '\0');
    pollfd p{fd, POLLIN, 0};
    // Silence is not counted in m_closed, unlike the end of the connection below. A test that
    // expects a close therefore does not pass on a mere timeout.
    if (poll(&p, 1, 10000) != 1) return "";
    const ssize_t got = recv(fd, bytes.data(), most, 0);
    if (got <= 0) {
      ++m_closed;
      return "";
    }
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }

  void serve(int fd) {
    const std::string head = read_head(fd);
    // A connection that closes without a request is not recorded and takes no number.
    if (head.empty()) return;
    const bool get = head.rfind("GET ", 0) == 0;
    int n;
    {
      // Choosing n and adding the entry happen under one lock, so the script's index is sure to
      // name its own request. The lock is given up before the script runs, because scripts call
      // posts() and read_body, which take the same non-recursive mutex.
      std::lock_guard<std::mutex> hold(m_lock);
      std::vector<request>& list = get ? m_gets : m_posts;
      n = static_cast<int>(list.size());
      list.push_back({head, "", ""});
    }
    (get ? m_get : m_post)(*this, fd, n);
  }

  script m_get, m_post;
  std::mutex m_lock;
  std::vector<request> m_gets, m_posts;
  std::atomic<int> m_closed{0};
  scripted_peer::server m_server;  // last: its threads use the members above
};

// Writes the answer one byte every 40 ms until the client closes.
void trickle(relay_peer& peer, int fd, const std::string& answer) {
  for (char byte : answer) {
    write_all(fd, std::string(1, byte));
    // Waits 40 ms for a close after each byte and stops as soon as it comes, so a client that
    // gives up early also ends the script early.
    if (peer.closed_within(fd, 40)) return;
  }
  peer.wait_closed(fd);
}

// A password provider with one fixed answer.
class fixed_password : public vopa::httpt_auth_engine::i_httpt_password {
 public:
  fixed_password(std::string user, std::string password) : m_user(std::move(user)), m_password(std::move(password)) {}
  void get_credentials(bool, const std::string&, std::string& user, std::string& password) override {
    // Counts the prompts. The retry flag and the proxy name are ignored, so refused credentials
    // would be offered again unchanged.
    ++asked;
    user = m_user;
    password = m_password;
  }
  std::atomic<int> asked{0};

 private:
  std::string m_user, m_password;
};

struct live_objects {
  int transports, sinks, accepts;
  bool operator==(const live_objects&) const = default;
};

// The three counters are read one after the other, not as one snapshot, so a comparison is
// meaningful only once things have settled; close_tunnel repeats it for that reason.
live_objects live_now() {
  return {vopa::g_netmt_transport_counter.load(), vopa::g_netmt_sink_counter.load(),
          vopa::g_netmt_accept_connection_counter.load()};
}

std::string describe(const live_objects& o) {
  return std::to_string(o.transports) + " transports, " + std::to_string(o.sinks) + " sinks, " +
         std::to_string(o.accepts) + " accept sinks";
}

// A live socket layer, a peer and one tunnel at a time. After each tunnel
// every socket-layer object it made must be gone: no connection, sink or
// reference cycle outlives it.
class getpost_session_test : public socket_test::socket_layer_test {
 protected:
  void SetUp() override {
    socket_layer_test::SetUp();
    // Taken after the base SetUp, so objects that the socket layer itself keeps are part of the
    // baseline.
    m_start = live_now();
  }

  void TearDown() override {
    // Tests may have closed the tunnel already. A second call finds null members and only repeats
    // the count.
    close_tunnel();
    socket_layer_test::TearDown();
  }

  // Opens a tunnel and waits for its outcome.
  void open(const std::string& target, const std::string& proxy = "", long long timeout = 5000,
            vopa::refc_obj<vopa::httpt_auth_engine::i_httpt_password> password = {},
            const std::string& original = "relay.example.com") {
    connect = vopa::refc_obj<socket_test::recording_connect_sink>(new socket_test::recording_connect_sink());
    data = vopa::refc_obj<socket_test::recording_sink>(new socket_test::recording_sink());
    // The data sink is attached before the tunnel starts, because the first GET may bring data
    // together with the connection.
    connect->set_events(data);
    vopa::httpt_proxy_netmt(timeout, connect, target, proxy, original, password, {});
    // A failed attempt passes this check too; it only rules out that no outcome was reported at
    // all.
    ASSERT_TRUE(connect->wait());
  }

  void open_peer(long long timeout = 5000) {
    open("127.0.0.1:" + std::to_string(peer->port()), "", timeout);
    ASSERT_EQ(connect->connected_count(), 1) << connect->reason();
  }

  vopa::refc_obj<vopa::i_netmt_transport> tunnel() { return connect->transport(); }

  void send(const std::string& bytes) {
    vopa::netbuf data_out = vopa::netbuf::from_string(bytes);
    tunnel()->send(data_out);
  }

  // Disconnects the tunnel, stops the peer and checks that everything the
  // tunnel made is gone.
  void close_tunnel() {
    // Only a connected tunnel has a session to end, and wait_ended makes sure that its end reached
    // the data sink before the references are dropped.
    if (connect && connect->connected_count() > 0) {
      connect->disconnect();
      EXPECT_TRUE(data->wait_ended());
    }
    // The peer stops before the sinks are released, and only then are the objects counted, since
    // the fixture's own references would keep them alive.
    peer.reset();
    connect = {};
    data = {};
    // Polls rather than compares once, because the last references may be dropped on another
    // thread after the end was reported.
    EXPECT_TRUE(wait_until([&] { return live_now() == m_start; }))
        << "left alive: " << describe(live_now()) << ", at the start: " << describe(m_start);
  }

  std::unique_ptr<relay_peer> peer;
  vopa::refc_obj<socket_test::recording_connect_sink> connect;
  vopa::refc_obj<socket_test::recording_sink> data;

 private:
  live_objects m_start{};
};

// The lengths vary so that body boundaries fall in different places: body 0 has 3 + 1 = 4 bytes
// and body 7 has 3 + 680 = 683. The number in brackets tells which body a mismatch belongs to.
std::string get_body(int n) { return "[" + std::to_string(n) + "]" + pattern(n, 1 + (n * 97) % 700); }

TEST_F(getpost_session_test, keeps_the_order_of_both_streams_over_many_requests) {
  constexpr int bodies = 10;
  peer = std::make_unique<relay_peer>([](relay_peer& p, int fd, int n) {
    // From the eleventh GET on the answer is held open, which fixes the number of GETs at bodies +
    // 1.
    if (n >= bodies) return relay_peer::hold_get(p, fd, n);
    const std::string body = get_body(n);
    write_all(fd, get_head(body.size()) + body);
    p.wait_closed(fd);
  });
  open_peer();

  std::string down;
  for (int n = 0; n < bodies; ++n) down += get_body(n);
  EXPECT_EQ(data->wait_bytes(down.size()), down);

  std::string up;
  // 40 pieces of 65536 bytes are 2621440 bytes. A POST takes 999999 at most, so two cannot hold
  // them and at least three POSTs must appear.
  for (int n = 0; n < 40; ++n) {
    const std::string piece = pattern(n, 65536);
    up += piece;
    send(piece);
  }
  EXPECT_TRUE(wait_until([&] { return peer->posted_bytes().size() >= up.size(); }, std::chrono::seconds(20)));
  EXPECT_EQ(peer->posted_bytes(), up);

  const std::vector<relay_peer::request> gets = peer->gets();
  const std::vector<relay_peer::request> posts = peer->posts();
  EXPECT_EQ(gets.size(), bodies + 1u);
  EXPECT_GE(posts.size(), 3u);
  // Cuts the path out of the request line: it starts after the four characters "GET " and ends at
  // the next space. Later GETs and the POSTs must use the same one.
  const std::string path = gets[0].head.substr(4, gets[0].head.find(' ', 4) - 4);
  EXPECT_EQ(path.rfind("/webaccess/69643d", 0), 0u);
  for (const relay_peer::request& get : gets) {
    EXPECT_EQ(get.head.rfind("GET " + path + " HTTP/1.1\r\n", 0), 0u) << get.head;
    EXPECT_NE(get.head.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << get.head;
    EXPECT_NE(get.head.find("\r\nPragma: no-cache\r\n"), std::string::npos) << get.head;
  }
  for (const relay_peer::request& post : posts) {
    EXPECT_EQ(post.head.rfind("POST " + path + " HTTP/1.1\r\n", 0), 0u) << post.head;
    // A POST announces its allowance before its data is known, a number from 500000 to 999999.
    // With nothing sent past that length, the relay can rely on it to find the end.
    EXPECT_GE(content_length(post.head), 500000);
    EXPECT_LE(content_length(post.head), 999999);
    EXPECT_EQ(post.after, "");
  }
}

TEST_F(getpost_session_test, a_send_beyond_the_allowance_finishes_this_post_and_waits_for_the_next) {
  peer = std::make_unique<relay_peer>(relay_peer::hold_get);
  open_peer();
  // With nothing queued the POST stays open with its whole allowance, and
  // its arrival says the caller may send.
  ASSERT_TRUE(wait_until([&] { return data->queue_empties() >= 1 && peer->posts().size() == 1; }));

  // Longer than any allowance, and short enough for two POSTs.
  const std::string big = pattern(1, 1000000);
  handled_probe::release_log released;
  vopa::netbuf bytes = vopa::netbuf::from_string(big);
  vopa::netmt_packet_handled token = handled_probe::token(released, "big");
  // The call takes the bytes over even if they exceed the current allowance; the caller's buffer
  // is empty on return.
  tunnel()->send(bytes, token);
  EXPECT_TRUE(bytes.empty());

  ASSERT_TRUE(wait_until([&] { return peer->posted_bytes().size() >= big.size(); }, std::chrono::seconds(20)));
  const std::vector<relay_peer::request> posts = peer->posts();
  // 1000000 is one more than the largest allowance and exactly twice the smallest, so the data
  // needs a second POST but never a third. If the first announces 600000, the second carries the
  // other 400000.
  ASSERT_EQ(posts.size(), 2u);
  const long long first = content_length(posts[0].head);
  EXPECT_EQ(posts[0].body, big.substr(0, static_cast<std::size_t>(first)));
  EXPECT_EQ(posts[0].after, "");
  EXPECT_EQ(posts[1].body, big.substr(static_cast<std::size_t>(first)));
  // The token stands for both parts.
  EXPECT_TRUE(wait_until([&] { return released.names() == std::vector<std::string>{"big"}; }));
  // The second POST has room left and drains with an empty queue.
  EXPECT_TRUE(wait_until([&] { return data->queue_empties() >= 2; }));
}

TEST_F(getpost_session_test, a_get_body_ends_at_its_content_length) {
  peer = std::make_unique<relay_peer>([](relay_peer& p, int fd, int n) {
    switch (n) {
      case 0:  // the first GET: the bytes after the head reach the session with it
        write_all(fd, get_head(5) + "helloEXTRA0");
        break;
      case 1:  // a later GET, the extra bytes in a write of their own
        write_all(fd, get_head(3) + "abc");
        // The pause lets the body arrive on its own, so the surplus bytes come in a separate read
        // if the client is still reading.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        write_all(fd, "EXTRA1");
        break;
      case 2:
        write_all(fd, get_head(3) + "xyzEXTRA2");
        break;
      default:
        return relay_peer::hold_get(p, fd, n);
    }
    p.wait_closed(fd);
  });
  open_peer();
  EXPECT_EQ(data->wait_bytes(11), "helloabcxyz");
  EXPECT_TRUE(wait_until([&] { return peer->gets().size() >= 4; }));
  // Checked again after the fourth GET has started, when surplus bytes taken for data would have
  // reached the sink. The 11 bytes are 5 + 3 + 3.
  EXPECT_EQ(data->bytes(), "helloabcxyz");
  EXPECT_EQ(data->ends(), 0) << data->reason();
}

TEST_F(getpost_session_test, failures_of_the_first_get_reach_the_caller_and_close_the_connection) {
  struct first_failure {
    std::string name;
    std::string answer;
    bool trickled;
    std::string reason;
  };
  // A first GET needs a length above zero, so both a missing and a zero one fail. There is no
  // proxy here, so a 407 is a plain failure and not a prompt. The trickled head would take about 9
  // s, which the 300 ms limit must cut off although bytes keep coming.
  const std::vector<first_failure> cases = {
      {"no length", "HTTP/1.1 200 OK\r\n\r\nabc", false, ":Error in 'httpt_finish_connect'"},
      {"zero length", get_head(0), false, ":Error in 'httpt_finish_connect'"},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, ":Error in 'received'"},
      {"proxy challenge from the relay",
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n", false,
       ":Error in 'received'"},
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://portal.example/\r\n\r\n", false, ":Error in 'received'"},
      {"malformed", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", false, "/riro/http/parse:HTTP header parse error"},
      {"oversized head", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", false,
       "/riro/http/parse:HTTP header parse error"},
      {"silence", "", false, "timeout"},
      {"trickle", "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(200, 'a'), true, "timeout"},
  };
  for (const first_failure& c : cases) {
    SCOPED_TRACE(c.name);
    // The case is captured by value, so the script owns its strings on the peer's threads.
    peer = std::make_unique<relay_peer>([c](relay_peer& p, int fd, int) {
      if (c.trickled) return trickle(p, fd, c.answer);
      write_all(fd, c.answer);
      p.wait_closed(fd);
    });
    open("127.0.0.1:" + std::to_string(peer->port()), "", 300);
    EXPECT_EQ(connect->failed_count(), 1);
    EXPECT_EQ(connect->reason(), c.reason);
    EXPECT_TRUE(wait_until([&] { return peer->closed_by_client() == 1; })) << "the connection was left open";
    // Checks for leftover objects after each case, so a leak is reported under the name of the
    // case that caused it.
    close_tunnel();
  }
}

TEST_F(getpost_session_test, a_relay_that_never_accepts_times_the_first_get_out) {
  socket_test::loopback_socket full(AF_INET, socket_test::loopback_socket::listening, 0);
  // With the backlog full, the TCP connection itself does not complete. That is reported as
  // "connection timeout", while a peer that connects and stays silent gives "timeout".
  ASSERT_TRUE(full.ok() && full.fill_backlog());
  open("127.0.0.1:" + std::to_string(full.port()), "", 300);
  EXPECT_EQ(connect->failed_count(), 1);
  EXPECT_EQ(connect->reason(), "connection timeout");
}

TEST_F(getpost_session_test, a_later_failure_ends_the_session_at_the_data_sink) {
  struct later_failure {
    std::string name;
    relay_peer::script get;  // GETs after the first, which brings one byte
    relay_peer::script post;
    std::size_t send;  // bytes sent once the session is up
    std::string error;  // the start of the data sink's error
  };
  auto later_get = [](const std::string& answer) {
    return [answer](relay_peer& p, int fd, int) {
      write_all(fd, answer);
      p.wait_closed(fd);
    };
  };
  const std::string early_ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  const std::string broke = "HTTP POST sender broke before all data was sent: HTTP POST sender broken: ";
  // What separates the POST cases is how much is sent. With 0 bytes the announced body stays
  // incomplete, so an answer or a close breaks the sender "before all data was sent". With 1000000
  // bytes the largest allowance is filled, the body is complete, and the same events count as "not
  // confirmed".
  const std::vector<later_failure> cases = {
      {"GET without a length", later_get("HTTP/1.1 200 OK\r\n\r\n"), relay_peer::answer_ok, 0,
       ":Error in 'httpt_finish_connect'"},
      {"GET refused", later_get("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"), relay_peer::answer_ok, 0,
       ":Error in 'received'"},
      {"GET body cut short", [](relay_peer&, int fd, int) { write_all(fd, get_head(10) + "abc"); },
       relay_peer::answer_ok, 0, "HTTP GET receiver broken: "},
      {"GET silent", [](relay_peer& p, int fd, int) { p.wait_closed(fd); }, relay_peer::answer_ok, 0, "timeout"},
      {"GET trickles", [](relay_peer& p, int fd, int) { trickle(p, fd, "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(200, 'a')); },
       relay_peer::answer_ok, 0, "timeout"},
      {"POST answered before its body", relay_peer::hold_get,
       [early_ok](relay_peer& p, int fd, int) {
         write_all(fd, early_ok);
         p.wait_closed(fd);
       },
       0, broke + "response received"},
      {"POST closed before its body", relay_peer::hold_get, [](relay_peer&, int, int) {}, 0, broke},
      {"POST refused after its body", relay_peer::hold_get,
       [](relay_peer& p, int fd, int n) {
         if (!p.read_body(fd, n)) return;
         write_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
         p.wait_closed(fd);
       },
       1000000, "HTTP POST not confirmed: HTTP POST sender broken: response received, status 502"},
      {"POST closed after its body without an answer", relay_peer::hold_get,
       [](relay_peer& p, int fd, int n) { p.read_body(fd, n); }, 1000000,
       "HTTP POST not confirmed: HTTP POST sender broken: "},
  };
  for (const later_failure& c : cases) {
    SCOPED_TRACE(c.name);
    peer = std::make_unique<relay_peer>(
        [get = c.get](relay_peer& p, int fd, int n) {
          // The first GET succeeds with one byte, so the session is up and the failure must arrive
          // at the data sink instead of the connect sink.
          if (n > 0) return get(p, fd, n);
          write_all(fd, get_head(1) + "x");
          p.wait_closed(fd);
        },
        c.post);
    open_peer(300);
    if (c.send > 0) send(pattern(2, c.send));
    EXPECT_TRUE(data->wait_ended());
    // Only the start is compared; entries that end in a colon leave the detail after it open.
    EXPECT_EQ(data->reason().rfind(c.error, 0), 0u) << data->reason();
    close_tunnel();
  }
}

TEST_F(getpost_session_test, disconnect_ends_the_session_and_closes_its_connections) {
  peer = std::make_unique<relay_peer>(relay_peer::hold_get);
  open_peer();
  // Waits until the POST is up as well, because the count of closed connections below expects
  // both.
  ASSERT_TRUE(wait_until([&] { return peer->posts().size() == 1 && data->queue_empties() >= 1; }));

  std::string reply;
  tunnel()->ioctl("own_thread", reply);
  EXPECT_EQ(reply, "1");
  // "own_thread" is answered, but a name that belongs to a TCP transport throws: the tunnel runs
  // over changing connections and has no single socket to ask.
  EXPECT_THROW(tunnel()->ioctl("tcpip::tcp", reply), vopa::exception);
  EXPECT_FALSE(tunnel()->executor().empty());

  tunnel()->disconnect();
  EXPECT_TRUE(data->wait_ended());
  EXPECT_EQ(data->reason(), "disconnect");
  // Two closes, one for the held GET and one for the POST whose body was still open.
  EXPECT_TRUE(wait_until([&] { return peer->closed_by_client() == 2; })) << "a connection was left open";

  // A send after the end drops its bytes and releases its token.
  handled_probe::release_log released;
  vopa::netbuf late = vopa::netbuf::from_string("late");
  vopa::netmt_packet_handled token = handled_probe::token(released, "late");
  // The transport may still be called after the end. The token must be released all the same, or a
  // caller waiting for it would hang.
  tunnel()->send(late, token);
  EXPECT_TRUE(wait_until([&] { return released.names() == std::vector<std::string>{"late"}; }));
}

TEST_F(getpost_session_test, a_server_field_moves_later_requests_to_another_relay_host) {
  struct switch_case {
    std::string name;
    bool proxy;
    std::string server;
    std::string host;  // of every request after the first
    std::string cookie;
  };
  const std::vector<switch_case> cases = {
      {"direct", false, "QOR relay -7-.relay-b.example.com", "relay-b.example.com", "TVLBF=7"},
      {"direct, name outside the domain", false, "QOR relay relay-b.attacker.net", "relay-a.example.com", ""},
      {"through a proxy", true, "QOR relay -7-.relay-b.example.com", "relay-b.example.com", "TVLBF=7"},
      {"through a proxy, not a host name", true, "QOR relay relay-b.example.com/evil", "relay-a.example.com", ""},
  };
  for (const switch_case& c : cases) {
    SCOPED_TRACE(c.name);
    peer = std::make_unique<relay_peer>([server = c.server](relay_peer& p, int fd, int n) {
      if (n > 0) return relay_peer::hold_get(p, fd, n);
      write_all(fd, get_head(1, "Server: " + server + "\r\n") + "x");
      p.wait_closed(fd);
    });
    // Every name leads to the peer.
    std::optional<socket_test::table_resolver> resolver;
    sockaddr_storage at{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(static_cast<uint16_t>(peer->port()));
    // Through the proxy the relay's port goes only into the URL.
    const std::string port = c.proxy ? "7615" : std::to_string(peer->port());
    if (c.proxy) {
      open("relay-a.example.com:7615", "127.0.0.1:" + std::to_string(peer->port()), 5000, {}, "relay-a.example.com");
    } else {
      resolver.emplace();
      socket_test::table_resolver::add(at);
      open("relay-a.example.com:" + port, "", 5000, {}, "relay-a.example.com");
    }
    ASSERT_EQ(connect->connected_count(), 1) << connect->reason();
    // The Server field comes with the answer to the first GET, so the second GET and the first
    // POST are the earliest requests it can affect.
    ASSERT_TRUE(wait_until([&] { return peer->gets().size() >= 2 && peer->posts().size() >= 1; }));

    const std::string authority = c.host + ":" + port;
    const std::string prefix = c.proxy ? "http://" + authority : "";
    const std::vector<relay_peer::request> gets = peer->gets();
    // The first request was sent before any Server field was seen and names the original host in
    // all cases.
    EXPECT_NE(gets[0].head.find("\r\nHost: relay-a.example.com:" + port + "\r\n"), std::string::npos);
    for (const relay_peer::request& later : {gets[1], peer->posts()[0]}) {
      // The leading space anchors the match to the start of the request target. Direct requests
      // thus must have a bare path there, and proxied ones the full URL with the new host.
      EXPECT_NE(later.head.find(" " + prefix + "/webaccess/"), std::string::npos) << later.head;
      EXPECT_NE(later.head.find("\r\nHost: " + authority + "\r\n"), std::string::npos) << later.head;
      if (c.cookie.empty())
        EXPECT_EQ(later.head.find("Cookie:"), std::string::npos) << later.head;
      else
        EXPECT_NE(later.head.find("\r\nCookie: " + c.cookie + "\r\n"), std::string::npos) << later.head;
    }
    close_tunnel();
  }
}

// --- end to end: the relay stand-in, directly and through squid ------------

class getpost_end_to_end_test : public getpost_session_test {
 protected:
  // Sends `total` bytes in 64 KiB pieces and expects them back in order.
  void expect_echo(std::size_t total) {
    std::string sent;
    for (int n = 0; sent.size() < total; ++n) {
      // The last piece is shortened to meet the total: 1500000 bytes are 22 full pieces and one of
      // 58208.
      const std::string piece = pattern(n, std::min<std::size_t>(65536, total - sent.size()));
      sent += piece;
      send(piece);
    }
    const std::string back = data->wait_bytes(sent.size(), std::chrono::seconds(60));
    EXPECT_EQ(back.size(), sent.size()) << data->reason();
    // Compared inside EXPECT_TRUE, so a mismatch does not print more than a megabyte of binary
    // data. The size check before it gives the usable detail.
    EXPECT_TRUE(back == sent) << "the echo differs from what was sent";
  }

  // Built by a lambda called on the spot, as the options must be set before the relay is
  // constructed. Being a member, it is still running when TearDown closes the tunnel.
  standin::relay_standin relay{[] {
    standin::relay_standin_options options;
    // Several GETs for the echo, none of them as large as a POST.
    options.answer.get_body_bytes = 200000;
    return options;
  }()};
};

TEST_F(getpost_end_to_end_test, echo_through_the_relay_standin) {
  open("127.0.0.1:" + std::to_string(relay.port()));
  ASSERT_EQ(connect->connected_count(), 1) << connect->reason();
  expect_echo(1500000);

  int gets = 0, posts = 0;
  std::set<std::string> targets;
  for (const standin::http_request_head& head : relay.requests()) {
    targets.insert(head.target);
    if (head.method == "GET") {
      ++gets;
      EXPECT_EQ(head.field("Cache-Control"), "no-cache");
      EXPECT_EQ(head.field("Pragma"), "no-cache");
    } else {
      ++posts;
      EXPECT_EQ(head.method, "POST");
    }
  }
  // 1500000 bytes in bodies of at most 200000 need 7.5 GETs, so eight or more. A POST holds 999999
  // at most, so at least two are needed.
  EXPECT_GE(gets, 8);
  EXPECT_GE(posts, 2);
  // The set holds distinct request targets; a single one means that GETs and POSTs stayed in one
  // session.
  EXPECT_EQ(targets.size(), 1u);
}

// The schemes a squid asks for, and the name of the case.
struct squid_case {
  std::string name;
  std::vector<qor_test::proxy_scheme> schemes;
};

// GoogleTest finds this overload by its name and the argument's namespace, and prints the case
// name instead of the raw bytes of the struct.
void PrintTo(const squid_case& c, std::ostream* out) { *out << c.name; }

class getpost_squid_test : public getpost_end_to_end_test, public testing::WithParamInterface<squid_case> {};

// Plain proxied GETs and POSTs with absolute URLs; where squid asks for
// credentials, the first GET asks the provider once and every later request
// answers the challenge from the session's credentials (a POST after an empty
// probe).
TEST_P(getpost_squid_test, echo_through_squid) {
  // A local object, so it is destroyed when the test body returns, before TearDown runs. That is
  // why the body closes the tunnel itself at its end, while the proxy is still there.
  qor_test::proxy_server proxy({qor_test::proxy_program::squid, GetParam().schemes});
  vopa::refc_obj<fixed_password> password(new fixed_password(proxy.user(), proxy.password()));
  open("127.0.0.1:" + std::to_string(relay.port()), proxy.address(), 5000, password);
  ASSERT_EQ(connect->connected_count(), 1) << connect->reason() << "\n" << proxy.log_tail();
  expect_echo(1200000);
  // One prompt has to serve the whole session. A second would mean that later requests asked the
  // provider again instead of using the stored credentials.
  EXPECT_EQ(password->asked.load(), GetParam().schemes.empty() ? 0 : 1);
  // Looks at the heads as the relay received them, behind squid: the credentials are meant for the
  // proxy and must be gone by then.
  for (const standin::http_request_head& head : relay.requests())
    EXPECT_EQ(head.field("Proxy-Authorization"), "") << "credentials went past the proxy";
  close_tunnel();
}

// The last argument makes the case name the test's suffix. GoogleTest requires these to be unique
// and to hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(schemes, getpost_squid_test,
                         testing::Values(squid_case{"open", {}}, squid_case{"basic", {qor_test::proxy_scheme::basic}},
                                         squid_case{"digest", {qor_test::proxy_scheme::digest}},
                                         squid_case{"ntlm", {qor_test::proxy_scheme::ntlm}}),
                         [](const testing::TestParamInfo<squid_case>& info) { return info.param.name; });

}  // namespace
