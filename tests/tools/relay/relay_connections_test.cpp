// The relay's connections as its events tell them: the layers each stream
// went through (TLS inside TLS included, against real TLS clients), dropping
// one connection, the bound on connections at once, and the bounds of a
// request head.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relay_test_client.h"
#include "support/child_process.h"
#include "support/relay_test_state.h"
#include "support/test_files.h"
#include "text/hex.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/refused_connections.h"
#include "tools/relay/relay_standin.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using qor_test::piped_child;
using relay_test::test_client;

// The longest a wait for one event may take; an event that has already come or comes sooner ends
// the wait at once.
constexpr auto event_limit = 10s;
// Longer than the ten-second timeout the Python clients set on their sockets, so that a client
// stuck in one step fails with its own exit code before the test gives up on it.
constexpr auto peer_limit = 20s;

// A relay with TLS whose events go to a queue.
class relay_with_events {
 public:
  // The options are taken by value, so with_events can fill them in without touching the caller's.
  // It runs in the initializer of relay, because the listener has to be in the options before the
  // relay is built.
  explicit relay_with_events(relay_standin_options options = {}) : relay(with_events(options)) {}

  // The event of that name and connection; none within the limit.
  std::optional<relay_event> wait(const std::string& name, int connection) {
    // Matching on the connection as well as the name matters because the events of all the relay's
    // connections land in the one queue.
    return events.wait_for(
        [&](const relay_event& e) { return e.name == name && e.connection == connection; },
        event_limit);
  }

  // Must stay declared before relay: members are built in this order, and the relay's options take
  // a listener from the queue. Destruction runs the other way round, so the queue outlives the
  // relay that reports to it.
  event_queue events;
  relay_standin relay;

 private:
  // Overwrites the credentials and the listener whatever the caller set; the rest, such as
  // max_connections or head_deadline, passes through unchanged.
  relay_standin_options with_events(relay_standin_options& options) {
    options.credentials = qor_test::relay_test_credentials();
    options.events = events.listener();
    return options;
  }
};

// Echoes through two TLS sessions, one inside the other; the outer one
// checks the relay's leaf against its CA and the name "localhost".
const char* nested_tls_client = R"(
import socket, ssl, sys
outer_context = ssl.create_default_context(cafile=sys.argv[2])
inner_context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
inner_context.check_hostname = False
inner_context.verify_mode = ssl.CERT_NONE
raw = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
outer = outer_context.wrap_socket(raw, server_hostname="localhost")
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
inner = inner_context.wrap_bio(incoming, outgoing)
def run(step):
    while True:
        try:
            result = step()
        except ssl.SSLWantReadError:
            if outgoing.pending:
                outer.sendall(outgoing.read())
            data = outer.recv(65536)
            if not data:
                sys.exit("closed")
            incoming.write(data)
            continue
        if outgoing.pending:
            outer.sendall(outgoing.read())
        return result
run(inner.do_handshake)
run(lambda: inner.write(b"nested bytes"))
print(run(lambda: inner.read(100)).decode())
)";

// Takes the port and the path of the CA file as arguments. The default context checks both chain
// and host name, so a leaf that does not fit raises in wrap_socket and the script ends with a
// non-zero code. print adds the newline that the expected answers carry.
const char* tls_client = R"(
import socket, ssl, sys
context = ssl.create_default_context(cafile=sys.argv[2])
raw = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
with context.wrap_socket(raw, server_hostname="localhost") as tls:
    tls.sendall(b"relay bytes")
    print(tls.recv(100).decode())
)";

// Sends bytes, which makes a binary message. The echo must be binary too, since decode() exists on
// bytes but not on the str a text message would give.
const char* websocket_client = R"(
import asyncio, ssl, sys, websockets
async def main():
    context = ssl.create_default_context(cafile=sys.argv[2])
    async with websockets.connect("wss://localhost:" + sys.argv[1] + "/webaccess/wstun", ssl=context, open_timeout=10) as ws:
        await ws.send(b"over tls")
        print((await asyncio.wait_for(ws.recv(), 10)).decode())
asyncio.run(main())
)";

TEST(RelayConnections, EndpointEventsNameTheLayers) {
  qor_test::temp_folder folder;
  // The Python clients load the CA from a path, so it goes to a file; folder has to live until the
  // last of them has ended.
  const std::string ca = folder.file("ca.crt");
  qor_test::write_file(ca, qor_test::relay_test_credentials().ca_certificate);
  const struct {
    std::string name;
    const char* client;  // a Python script, or none for a plain socket
    std::string send;    // what a plain socket sends
    std::string answer;  // what comes back
    // The layers from the outermost inwards, joined by "+": two TLS sessions around plain bytes
    // read "tls+tls+raw".
    std::string layers;
  } cases[] = {
      {"raw", nullptr, "MUXV2 / HTTP/1.0\r\n\r\n", "MUXV2 / HTTP/1.0\r\n\r\n", "raw"},
      {"getpost", nullptr, "GET /webaccess/" + riro::hexcode("id=5") + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK", "getpost"},
      {"TLS, verified with the CA", tls_client, "", "relay bytes\n", "tls+raw"},
      {"WebSocket over TLS", websocket_client, "", "over tls\n", "tls+websocket"},
      {"TLS inside TLS", nested_tls_client, "", "nested bytes\n", "tls+tls+raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new relay for each row, so that the row's one connection has the number 1 that the waits
    // below ask for.
    relay_with_events relay;
    if (!c.client) {
      test_client client(relay.relay.port());
      client.send(c.send);
      // Takes just as many bytes as are compared. For getpost that is the start of the status
      // line; the rest of the response stays unread.
      EXPECT_EQ(client.take(c.answer.size()), c.answer);
    } else {
      piped_child python(
          {"/usr/bin/python3", "-c", c.client, std::to_string(relay.relay.port()), ca});
      // finish comes first, as the exit code is there only once the process has ended.
      EXPECT_EQ(python.finish(peer_limit), c.answer);
      EXPECT_EQ(python.process().exit_code(), 0);
    }
    const std::optional<relay_event> endpoint = relay.wait("endpoint", 1);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->field("layers"), c.layers);
    const std::optional<relay_event> accepted = relay.wait("accepted", 1);
    ASSERT_TRUE(accepted);
    // rfind with position 0 tests for a prefix; the port after the colon differs from run to run.
    EXPECT_EQ(accepted->field("peer").rfind("127.0.0.1:", 0), 0u);
  }
}

TEST(RelayConnections, DropClosesThatConnectionOnly) {
  relay_with_events relay;
  // The numbers 1 and 2 used below rest on this order.
  test_client first(relay.relay.port()), second(relay.relay.port());
  first.send("one");
  second.send("two");
  // Both echoes are read before the drop, so it hits a running stream and not one whose kind is
  // still undecided.
  EXPECT_EQ(first.take(3), "one");
  EXPECT_EQ(second.take(3), "two");
  ASSERT_TRUE(relay.wait("endpoint", 2));
  EXPECT_TRUE(relay.relay.drop(1));
  EXPECT_TRUE(first.sees_close());
  const std::optional<relay_event> closed = relay.wait("closed", 1);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->field("reason"), "dropped");
  // The same call now returns false because connection 1 is gone; waiting for its closed event
  // first keeps this from racing with the close. 99 was never given out.
  EXPECT_FALSE(relay.relay.drop(1));
  EXPECT_FALSE(relay.relay.drop(99));
  second.send("still");
  EXPECT_EQ(second.take(5), "still");
}

TEST(RelayConnections, ConnectionsOverTheBoundAreAnsweredAndClosed) {
  relay_standin_options options;
  options.max_connections = 2;
  relay_with_events relay(options);
  // Held by pointer so that this one client can be closed midway, while second stays open to the
  // end of the test.
  auto first = std::make_unique<test_client>(relay.relay.port());
  test_client second(relay.relay.port());
  first->send("a");
  second.send("b");
  // The echoes prove that both places are taken before the third client arrives.
  EXPECT_EQ(first->take(1), "a");
  EXPECT_EQ(second.take(1), "b");
  test_client third(relay.relay.port());
  // An admitted connection would get this line echoed as a raw stream, so the answer below can
  // only come from the refusal.
  third.send("MUXV2 / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(third.take_head(), std::string(refused_connections::answer));
  EXPECT_TRUE(third.sees_close());
  const std::optional<relay_event> refused = relay.wait("refused", 3);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->field("reason"), "too many connections");
  // The refused connection counts as accepted and has its own number: two admitted and one refused
  // make 3.
  EXPECT_EQ(relay.relay.accepted_connections(), 3);

  // A place that has become free takes the next connection.
  first.reset();
  // The relay notices the close in its own time. Without this wait the fourth client could arrive
  // while the place still counts as taken and be refused.
  ASSERT_TRUE(relay.wait("closed", 1));
  test_client fourth(relay.relay.port());
  fourth.send("d");
  EXPECT_EQ(fourth.take(1), "d");
  // second and fourth; the refused third holds no place.
  EXPECT_EQ(relay.relay.open_connections(), 2);
}

// Whatever has not become a stream by its deadline is closed: a silent
// client, half a TLS hello, half a request head, a next request that does not
// come on a kept GET/POST connection. A raw stream outlives the deadline.
TEST(RelayConnections, HeadDeadlineClosesWhatIsNotAStreamInTime) {
  relay_standin_options options;
  options.head_deadline = 200ms;
  relay_with_events relay(options);
  // A complete request with an empty body, so what runs out for this client is the wait for its
  // next request, not for the rest of this one.
  const std::string post =
      "POST /webaccess/" + riro::hexcode("id=8") + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
  const struct {
    std::string name;
    // The TLS row passes its length because it ends in a zero byte, which would cut a plain C
    // string to three bytes. Four bytes are one short of a TLS record header.
    std::string send;
  } cases[] = {
      {"silent", ""},
      {"half a TLS hello", std::string("\x16\x03\x01\x00", 4)},
      {"half a head", "GET /webaccess/wst"},
      {"no next request", post},
  };
  // Opened first, so it is connection 1 and its deadline is the first to pass.
  test_client raw(relay.relay.port());
  raw.send("MUXV2 ");
  EXPECT_EQ(raw.take(6), "MUXV2 ");
  std::vector<std::unique_ptr<test_client>> clients;
  for (const auto& c : cases) {
    clients.push_back(std::make_unique<test_client>(relay.relay.port()));
    if (!c.send.empty()) clients.back()->send(c.send);
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(clients[i]->sees_close());
    // Connection 1 is the raw stream, so client i has number i + 2: the silent one is 2, the kept
    // one 5.
    const std::optional<relay_event> closed = relay.wait("closed", static_cast<int>(i) + 2);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->field("reason"), "head deadline");
  }
  raw.send("after");
  EXPECT_EQ(raw.take(5), "after");
}

TEST(RelayConnections, HeadsOverTheLimitAreRefusedWith431) {
  relay_with_events relay;
  const std::string start = "GET /other HTTP/1.1\r\nX-Fill: ";
  // The limit is inclusive: a head of exactly this size is parsed and gets 404 for its path, while
  // one more byte gets 431.
  const std::size_t limit = http_request_head::default_max_bytes;
  const struct {
    std::size_t size;
    std::string status_line;
  } cases[] = {
      {limit, "HTTP/1.1 404 Not Found"},
      {limit + 1, "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  int connection = 0;
  for (const auto& c : cases) {
    test_client client(relay.relay.port());
    // The 4 stands for the closing "\r\n\r\n". start has 29 bytes, so size - 33 fill bytes bring
    // the whole head to exactly c.size.
    client.send(start + std::string(c.size - start.size() - 4, 'f') + "\r\n\r\n");
    EXPECT_EQ(client.take_head().rfind(c.status_line + "\r\n", 0), 0u) << c.size;
    EXPECT_TRUE(client.sees_close());
    ++connection;
  }
  // connection is 2 after the loop, the client that was one byte over.
  const std::optional<relay_event> closed = relay.wait("closed", connection);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->field("reason"), "head too large");
  // A head that never ends is refused once it passes the limit.
  test_client endless(relay.relay.port());
  // Sends 19 bytes more than the limit and no blank line, so the relay has to refuse on size alone
  // instead of waiting for the end of the head.
  endless.send("GET / HTTP/1.1\r\nX: " + std::string(limit, 'e'));
  EXPECT_EQ(endless.take_head().rfind("HTTP/1.1 431 ", 0), 0u);
}

TEST(RelayConnections, TlsWithoutCredentialsIsClosed) {
  // Built by hand because relay_with_events would put credentials in. The queue again comes before
  // the relay that reports to it.
  event_queue events;
  relay_standin_options options;
  options.events = events.listener();
  relay_standin relay(options);
  test_client client(relay.port());
  // A whole record: five header bytes whose length field says 5, then "hello". The explicit 10
  // keeps the zero byte from ending the string.
  client.send(std::string("\x16\x03\x01\x00\x05hello", 10));
  EXPECT_TRUE(client.sees_close());
  const std::optional<relay_event> closed =
      events.wait_for([](const relay_event& e) { return e.name == "closed"; }, event_limit);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->field("reason"), "no TLS credentials");
}

}  // namespace
}  // namespace standin
