#include "tools/relay/relay_standin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relay_test_client.h"
#include "support/child_process.h"
#include "support/openssl_peer.h"
#include "support/relay_test_state.h"
#include "text/hex.h"
#include "tools/relay/getpost_endpoint.h"
#include "tools/relay/websocket_endpoint.h"
#include "tools/relay/websocket_frame.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using qor_test::piped_child;
using relay_test::test_client;

// How long a client program of this machine may take.
constexpr auto peer_limit = 20s;

// The path of a GET/POST tunnel session, as the client builds it.
std::string session_path(const std::string& id) {
  // The whole query is hex-coded, not only the id: "42" becomes "id=42" and the path ends in
  // 69643d3432. The id is not escaped here, so a test can pass "4%32" or "1&x=2" to place those
  // characters in the query itself.
  return "/webaccess/" + riro::hexcode("id=" + id);
}

long long content_length_of(const std::string& head) {
  // The offset 16 is the length of "Content-Length: ", and stoll stops at the carriage return
  // after the digits. A head without the field gives -1, so a comparison with the expected length
  // fails instead of throwing.
  const std::size_t at = head.find("Content-Length: ");
  return at == std::string::npos ? -1 : std::stoll(head.substr(at + 16));
}

std::string websocket_upgrade_request(const std::string& key) {
  // The text ends with the blank line that closes the head, so a caller can append frames directly
  // after it.
  return "GET /webaccess/wstun HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\nHost: 127.0.0.1\r\n"
         "Sec-WebSocket-Key: " +
         key +
         "\r\nSec-WebSocket-Version: 13\r\nUpgrade: websocket\r\n"
         "User-Agent: QOR\r\n\r\n";
}

std::optional<websocket_frame> take_frame(test_client& client) {
  for (;;) {
    // The buffer is tried before the socket, because an earlier read may have brought this frame
    // along. An empty result means that no more bytes came before a frame was complete. The limit
    // of 16777216 bytes leaves room for the largest frames the relay sends.
    std::optional<websocket_frame> frame = websocket_frame::take(client.buffer, 1 << 24);
    if (frame || !client.read_more()) return frame;
  }
}

// Polls a condition for a few seconds.
template <class F>
bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

relay_standin_options recording(const std::shared_ptr<recording_handler>& handler) {
  relay_standin_options options;
  // The lambda holds its own shared_ptr and hands out the same handler for every stream, so a test
  // that opens several streams this way would find their bytes mixed in one recorder.
  options.handlers = [handler] { return handler; };
  return options;
}

// --- GET/POST tunnel --------------------------------------------------------

TEST(GetPostEndpoint, SessionIdsAreReadStrictly) {
  // An id is accepted only if the prefix fits, the rest is whole hex pairs, and the decoded text
  // is id= with a non-empty value and no further parameter. Percent escapes are resolved after the
  // hex: "4%32" gives "42" since %32 is the digit 2, but "4%3" breaks off and gives nothing.
  const struct {
    std::string path;
    std::optional<std::string> id;
  } cases[] = {
      {session_path("1234567890123456789"), "1234567890123456789"},
      {"/webaccess/" + std::string("69643D3432"), "42"},  // upper-case digits
      {session_path("4%32"), "42"},
      {session_path(""), std::nullopt},
      {session_path("1&x=2"), std::nullopt},
      {session_path("4%3"), std::nullopt},
      {"/webaccess/69643d3", std::nullopt},   // odd length
      {"/webaccess/69643dzz", std::nullopt},  // not hexadecimal
      {"/webaccess/" + riro::hexcode("ix=42"), std::nullopt},
      {"/other/" + riro::hexcode("id=42"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(getpost_session_id(c.path), c.id) << c.path;
}

TEST(GetPostEndpoint, CurlGetsHandlerBytesAndPostsToHandler) {
  auto handler = std::make_shared<recording_handler>();
  relay_standin_options options = recording(handler);
  // Five bytes is the length of "hello" and of "world", so each send below fills exactly one GET
  // body and lets that response end.
  options.answer.get_body_bytes = 5;
  options.answer.server = "QorTesna relay7";
  relay_standin relay(options);
  const std::string url = "http://127.0.0.1:" + std::to_string(relay.port()) + session_path("42");

  // Two GETs in one curl run share a connection, as a proxy may share it.
  piped_child gets(
      {"/usr/bin/curl", "-q", "--noproxy", "*", "-s", "-i", "--max-time", "15", "-H", "User-Agent: QOR", url, url},
      piped_child::errors::dropped);
  const std::shared_ptr<tunnel_stream> stream = handler->wait_opened();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->endpoint(), "getpost");
  stream->send("hello");
  // The second GET may not have arrived yet, so the stream has to keep these bytes for it.
  stream->send("world");
  const std::string got = gets.finish(peer_limit);
  EXPECT_EQ(gets.process().exit_code(), 0) << got;
  EXPECT_NE(got.find("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Server: QorTesna relay7\r\n"), std::string::npos) << got;
  const std::size_t hello = got.find("\r\n\r\nhello");
  ASSERT_NE(hello, std::string::npos) << got;
  // Starting the search at the first body also proves the order of the two.
  EXPECT_NE(got.find("\r\n\r\nworld", hello), std::string::npos) << got;
  // Checked before the POST, whose curl process opens a connection of its own.
  EXPECT_EQ(relay.accepted_connections(), 1);

  piped_child post({"/usr/bin/curl", "-q", "--noproxy", "*", "-s", "-i", "--max-time", "15", "--data-binary", "@-", "-H",
                    "Content-Type: application/octet-stream", url},
                   piped_child::errors::dropped, "posted bytes");
  EXPECT_EQ(handler->wait_for_bytes(12), "posted bytes");
  const std::string answer = post.finish(peer_limit);
  // With position 0, rfind can match only at the very start, so this is a prefix test; the other
  // tests use it the same way.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", 0), 0u) << answer;

  const std::vector<http_request_head> requests = relay.requests();
  // Two GETs and one POST. Index 2 must be the POST because it was started after the GET process
  // had finished.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path(), session_path("42"));
  EXPECT_EQ(requests[0].field("user-agent"), "QOR");
  EXPECT_EQ(requests[2].method, "POST");
}

// The tunnel's pattern: GETs one after another on fresh connections, POSTs
// one after another, both running at once; the stream must come back whole
// and in order.
TEST(GetPostEndpoint, EchoKeepsOrderAcrossManyRotations) {
  relay_standin_options options;
  options.answer.get_body_bytes = 7;
  relay_standin relay(options);
  const std::string path = session_path("77");
  std::string sent;
  // The 280 bytes make 40 GET bodies of 7 and 10 POSTs of 28; a total that 7 does not divide would
  // leave the last GET waiting. As 7 and 256 share no factor, a byte value comes again only after
  // 256 bytes, so lost or swapped pieces show up.
  for (int i = 0; i < 7 * 40; ++i) sent += static_cast<char>(i * 7 % 256);

  std::string echoed;
  // While this thread runs, only it touches echoed, and sent no longer changes, so neither needs a
  // lock. A failed ASSERT in here ends just the getter; the POST loop still runs to its end and
  // the thread is still joined.
  std::thread getter([&] {
    while (echoed.size() < sent.size()) {
      test_client get(relay.port());
      get.send("GET " + path + " HTTP/1.1\r\nConnection: keep-alive\r\nHost: relay\r\n\r\n");
      const long long length = content_length_of(get.take_head());
      ASSERT_EQ(length, 7);
      const std::string body = get.take(static_cast<std::size_t>(length));
      ASSERT_EQ(body.size(), 7u);
      echoed += body;
    }
  });
  for (std::size_t at = 0; at < sent.size(); at += 28) {
    const std::string piece = sent.substr(at, 28);
    test_client post(relay.port());
    post.send("POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(piece.size()) +
              "\r\nHost: relay\r\n\r\n");
    // Bytes in two writes: the body may trickle in.
    post.send(piece.substr(0, 10));
    post.send(piece.substr(10));
    EXPECT_EQ(post.take_head().rfind("HTTP/1.1 200 OK", 0), 0u);
  }
  // Reading echoed is allowed only after the join.
  getter.join();
  EXPECT_EQ(echoed, sent);
}

// Unframed bytes let a test put bytes after a GET body on the same
// connection, which the client must drop.
TEST(GetPostEndpoint, UnframedBytesFollowTheBody) {
  struct early_sender : stream_handler {
    void opened(const std::shared_ptr<tunnel_stream>& stream) override {
      // These three bytes fill the whole body set by get_body_bytes, so the four unframed ones
      // land behind it and the client reads seven in all.
      stream->send("abc");
      stream->send_unframed("junk");
    }
    void received(tunnel_stream&, std::string_view) override {}
  };
  relay_standin_options options;
  options.handlers = [] { return std::make_shared<early_sender>(); };
  options.answer.get_body_bytes = 3;
  relay_standin relay(options);
  test_client get(relay.port());
  get.send("GET " + session_path("3") + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(content_length_of(get.take_head()), 3);
  EXPECT_EQ(get.take(7), "abcjunk");
}

TEST(RelayStandin, RefusesWhatNoTunnelSends) {
  const struct {
    std::string request;
    std::string status_line;
  } cases[] = {
      {"GET /webaccess/zz HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"POST " + session_path("5") + " HTTP/1.1\r\n\r\n", "HTTP/1.1 411 Length Required"},
      {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /webaccess/wstun HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  // One relay serves all the cases, so a refused request must not keep the next connection from
  // being answered.
  relay_standin relay;
  for (const auto& c : cases) {
    test_client client(relay.port());
    client.send(c.request);
    // Including the line end makes the status text match in full, not just its beginning.
    EXPECT_EQ(client.take_head().rfind(c.status_line + "\r\n", 0), 0u) << c.request;
    EXPECT_TRUE(client.sees_close()) << c.request;
  }
}

// --- WebSocket tunnel -------------------------------------------------------

class WebSocketEndpoint : public ::testing::TestWithParam<bool> {};

// A real WebSocket client: python3-websockets, masked frames, a ping, the
// close handshake; also over TLS on the same port.
TEST_P(WebSocketEndpoint, PythonClientGetsEchoAndPong) {
  const bool tls = GetParam();
  relay_standin_options options;
  if (tls) options.credentials = qor_test::relay_test_credentials();
  relay_standin relay(options);
  const std::string url = std::string(tls ? "wss" : "ws") +
                          "://127.0.0.1:" + std::to_string(relay.port()) + "/webaccess/wstun";
  // Python rejects CERT_NONE while check_hostname is on, so the order of those two lines matters.
  // Awaiting ws.ping gives a future that completes when the matching pong arrives. The print comes
  // after both waits, so a missing echo or pong leaves the output empty.
  const std::string script = R"(
import asyncio, ssl, sys, websockets
async def main():
    context = None
    if sys.argv[1].startswith("wss"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    async with websockets.connect(sys.argv[1], ssl=context, open_timeout=10) as ws:
        await ws.send(b"tunnel bytes")
        echoed = await asyncio.wait_for(ws.recv(), 10)
        await asyncio.wait_for(await ws.ping(b"p1"), 10)
        print(echoed.decode() + "|pong")
asyncio.run(main())
)";
  piped_child python({"/usr/bin/python3", "-c", script, url}, piped_child::errors::dropped);
  const std::string got = python.finish(peer_limit);
  EXPECT_EQ(got, "tunnel bytes|pong\n");
  EXPECT_EQ(python.process().exit_code(), 0);
}

// Bool() yields false and true, which run the test once over ws and once over wss.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, WebSocketEndpoint, ::testing::Bool());

TEST(WebSocketUpgrade, CurlSeesTheAnswerTheKnobsAskFor) {
  http_answer upgrade_then_close;
  // Without the close, curl would stay on the upgraded connection until its own time limit.
  upgrade_then_close.close_after_head = true;
  http_answer refused;
  refused.status = 403;
  const struct {
    http_answer answer;
    std::string head;
  } cases[] = {
      // The key and accept value of RFC 6455's example.
      {upgrade_then_close,
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"},
      {refused, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  relay_standin relay;
  for (const auto& c : cases) {
    // Set before curl starts, so that its request already meets this case's answer.
    relay.set_answer(c.answer);
    piped_child curl({"/usr/bin/curl", "-q", "--noproxy", "*", "-s", "-i", "--max-time", "10", "-H", "Connection: Upgrade",
                      "-H", "Upgrade: websocket", "-H", "Sec-WebSocket-Version: 13", "-H",
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                      "http://127.0.0.1:" + std::to_string(relay.port()) + "/webaccess/wstun"},
                     piped_child::errors::dropped);
    // The whole output is compared, so an additional or reordered field fails too.
    EXPECT_EQ(curl.finish(peer_limit), c.head);
  }
}

// What the tunnel client relies on: its unmasked and fragmented frames are
// taken, large sends come as frames of at most 0x100000 bytes, hand-made
// frames reach it, and the handler's close sends close 1000.
TEST(WebSocketFraming, CarriesTheTunnelClientsFrames) {
  auto handler = std::make_shared<recording_handler>();
  relay_standin relay(recording(handler));
  // The upgrade and the first frames go out in one write, so the relay may read frame bytes
  // together with the head and must not lose them. "ab" is sent without the final flag and "c"
  // completes it, which the handler sees as "abc".
  test_client client(relay.port());
  // Unmasked frames, as the tunnel client sends them.
  client.send(websocket_upgrade_request("dGhlIHNhbXBsZSBub25jZQ==") +
              make_websocket_frame(websocket_frame::binary, "ab", false) +
              make_websocket_frame(websocket_frame::continuation, "c"));
  EXPECT_EQ(client.take_head().rfind("HTTP/1.1 101 ", 0), 0u);
  EXPECT_EQ(handler->wait_for_bytes(3), "abc");

  const std::shared_ptr<tunnel_stream> stream = handler->wait_opened();
  ASSERT_TRUE(stream);
  // One byte over the limit splits into a frame of 0x100000 bytes and a frame of 1. Both carry the
  // final flag and the binary opcode, so they are separate messages and not fragments of one.
  stream->send(std::string(websocket_max_payload + 1, 'x'));
  stream->send_unframed(make_websocket_frame(websocket_frame::ping, "hi"));
  for (const std::size_t size : {websocket_max_payload, std::size_t{1}}) {
    const std::optional<websocket_frame> frame = take_frame(client);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->fin);
    EXPECT_FALSE(frame->masked);
    EXPECT_EQ(frame->opcode, websocket_frame::binary);
    EXPECT_EQ(frame->payload.size(), size);
  }
  // The hand-made ping was sent after the data and must also arrive after it.
  const std::optional<websocket_frame> ping = take_frame(client);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->opcode, websocket_frame::ping);
  client.send(make_websocket_frame(websocket_frame::pong, ping->payload));
  EXPECT_EQ(handler->wait_for_pongs(1), std::vector<std::string>{"hi"});

  stream->close();
  const std::optional<websocket_frame> close = take_frame(client);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, websocket_frame::close);
  // The status code stands high byte first: 0x03e8 is 1000.
  EXPECT_EQ(close->payload, std::string("\x03\xe8", 2));
  EXPECT_TRUE(client.sees_close());
  EXPECT_TRUE(handler->wait_closed());
}

// The byte 0xc2 is the final flag 0x80, RSV1 0x40 and the binary opcode 2. The explicit string
// lengths are needed because a zero byte would otherwise end the literal. The oversized frame
// consists of its header alone, so the relay has to refuse it by the announced length, 1048577,
// without waiting for a payload.
TEST(WebSocketFraming, ClosesOnWhatTheTunnelNeverCarries) {
  const struct {
    std::string frames;
    int code;
  } cases[] = {
      {make_websocket_frame(websocket_frame::text, "hi"), 1003},
      {make_websocket_frame(websocket_frame::continuation, "hi"), 1002},
      {std::string("\xc2\x00", 2), 1002},  // RSV1 set
      // A 64-bit length one byte over the largest payload.
      {std::string("\x82\x7f\x00\x00\x00\x00\x00\x10\x00\x01", 10), 1009},
  };
  relay_standin relay;
  for (const auto& c : cases) {
    test_client client(relay.port());
    client.send(websocket_upgrade_request("AAAAAAAAAAAAAAAAAAAAAA==") + c.frames);
    EXPECT_EQ(client.take_head().rfind("HTTP/1.1 101 ", 0), 0u);
    const std::optional<websocket_frame> close = take_frame(client);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, websocket_frame::close);
    // For 1009, which is 0x03f1, this gives the bytes 03 and f1.
    const char code[2] = {static_cast<char>(c.code >> 8), static_cast<char>(c.code & 0xff)};
    EXPECT_EQ(close->payload, std::string(code, 2)) << c.code;
    EXPECT_TRUE(client.sees_close());
  }
}

// --- raw stream target ------------------------------------------------------

TEST(RawEndpoint, EchoesWhatIsNoTunnelRequest) {
  relay_standin relay;
  test_client client(relay.port());
  // "GET " could begin a tunnel request, so the stand-in waits for more.
  client.send("GET ");
  client.send("status\r\n");
  // All 12 bytes come back, including the four that were held while the kind of connection was
  // undecided.
  EXPECT_EQ(client.take(12), "GET status\r\n");
}

// What the https-proxy method reaches through CONNECT: TLS, then the relay
// protocol. openssl s_client plays the client.
TEST(RawEndpoint, OpensslClientTalksThroughTls) {
  // The first suite the tunnel client offers, so the stand-in must do DHE;
  // an openssl without DHE takes the client's first RSA suite.
  const std::string suite = qor_test::first_offered({"DHE-RSA-AES256-SHA", "AES256-SHA"});
  if (suite.empty()) GTEST_SKIP() << qor_test::openssl_lacks("DHE-RSA-AES256-SHA");
  auto handler = std::make_shared<recording_handler>();
  relay_standin_options options = recording(handler);
  options.credentials = qor_test::relay_test_credentials();
  relay_standin relay(options);
  // With -quiet, s_client prints no session details, which would spoil the comparison below, and
  // does not quit when its input ends.
  piped_child openssl(
      {"/usr/bin/openssl", "s_client", "-quiet", "-tls1_2", "-cipher", suite,
       "-connect", "127.0.0.1:" + std::to_string(relay.port())},
      piped_child::errors::dropped, "MUXV2 / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(handler->wait_for_bytes(20), "MUXV2 / HTTP/1.0\r\n\r\n");
  const std::shared_ptr<tunnel_stream> stream = handler->wait_opened();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->endpoint(), "raw");
  stream->send("relay answer");
  // The close lets s_client exit so that finish can return; the answer sent just before must still
  // arrive whole.
  stream->close();
  EXPECT_EQ(openssl.finish(peer_limit), "relay answer");
  EXPECT_TRUE(handler->wait_closed());
}

// --- knobs and shutdown -----------------------------------------------------

TEST(RelayStandin, TrickleSendsTheHeadInPieces) {
  relay_standin_options options;
  options.answer.trickle = 5ms;
  options.answer.get_body_bytes = 1;
  relay_standin relay(options);
  test_client client(relay.port());
  client.send("GET " + session_path("9") + " HTTP/1.1\r\n\r\n");
  // No byte is ever posted to this session, so the head has to come before the body is available.
  const std::string head = client.take_head();
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // About one read per byte; a busy machine may join a few. Without the
  // trickle the head comes in one read.
  EXPECT_GT(client.reads, static_cast<int>(head.size()) / 8);
}

TEST(RelayStandin, DestructorEndsEveryConnection) {
  // The handler factory refers to the mutex and the list, so both are declared before the relay
  // and outlive it. The lock is needed because the relay can add a handler while the test is
  // counting them.
  std::mutex mutex;
  std::vector<std::shared_ptr<recording_handler>> handlers;
  relay_standin_options options;
  options.handlers = [&] {
    std::lock_guard<std::mutex> hold(mutex);
    return handlers.emplace_back(std::make_shared<recording_handler>());
  };
  auto relay = std::make_unique<relay_standin>(options);
  const auto handler_count = [&] {
    std::lock_guard<std::mutex> hold(mutex);
    return handlers.size();
  };
  // A raw stream, a WebSocket, a GET waiting for stream bytes, a request
  // head half sent, and a response head being trickled.
  std::vector<std::unique_ptr<test_client>> clients;
  const auto connect = [&](const std::string& start) {
    clients.push_back(std::make_unique<test_client>(relay->port()));
    clients.back()->send(start);
  };
  connect("MUXV2");
  connect(websocket_upgrade_request("AAAAAAAAAAAAAAAAAAAAAA=="));
  connect("GET " + session_path("1") + " HTTP/1.1\r\n\r\n");
  connect("GET /webac");
  // Three handlers for four clients: "GET /webac" is still undecided and has no stream yet.
  EXPECT_TRUE(eventually([&] { return handler_count() == 3; }));
  http_answer slow;
  slow.trickle = 50ms;
  // Changed only after the first three streams exist, so just the last GET gets the slow head. Its
  // 50 ms pauses keep that head under way when the relay is destroyed.
  relay->set_answer(slow);
  connect("GET " + session_path("2") + " HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(eventually([&] { return handler_count() == 4; }));

  relay.reset();
  for (const auto& client : clients) EXPECT_TRUE(client->sees_close());
  // A wait of 0 ms demands that the destructor had already closed each handler before it returned.
  // The list is read without the lock because the relay that filled it is gone.
  for (const auto& handler : handlers) EXPECT_TRUE(handler->wait_closed(0ms));
}

}  // namespace
}  // namespace standin
