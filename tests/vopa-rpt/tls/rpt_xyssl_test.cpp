/*
 * Runs the relay-stack TLS layer with both ends in one process and no sockets. Each end writes its
 * records to an in-memory wire, and pump carries what the wires hold to the opposite end until
 * both are empty, so a test decides when bytes move. Plaintext, ends and queue_empty events land
 * in recording sinks, whose text and counters the tests compare. Wherever bytes are carried
 * between two ends, both layers have been started on their wires first, the server side before the
 * client.
 */
#include "tls/rpt_xyssl.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "tls/tls_pair.h"

namespace {

using tls_test::bytes;

// One end of a connection: the layer with its recording sink and its wire.
struct end_point {
  vopa::object<tls_test::recording_sink> sink{new tls_test::recording_sink};
  vopa::object<tls_test::wire> lower{new tls_test::wire};
  vopa::object<vopa::rptXYSSL> tls;

  // The sink is declared before tls and so already exists when it is handed to the layer here. The
  // wire is handed over only in start, which lets a test use the layer while it has no lower
  // transport.
  end_point(vopa::object<vopa::xyssl_ctx> context, bool server)
      : tls(new vopa::rptXYSSL(vopa::object<rptTransportSink>(sink), std::move(context), server)) {}

  void start() { tls->start(vopa::object<rptTransport>(lower)); }
};

class rpt_xyssl_test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tls_test::make_credentials().server_key.empty()); }

  // Moves bytes both ways until neither wire holds any.
  static void pump(end_point& a, end_point& b) {
    // Both wires are emptied before either end is fed, so answers produced in a round wait for the
    // next one. The limit turns an endless exchange into a failure instead of a hang.
    for (int round = 0; round < 100; ++round) {
      vopa::netbuf to_b = a.lower->take();
      vopa::netbuf to_a = b.lower->take();
      if (to_a.empty() && to_b.empty()) return;
      if (!to_b.empty()) b.tls->received(to_b);
      if (!to_a.empty()) a.tls->received(to_a);
    }
    FAIL() << "the two ends never went quiet";
  }

  void connect() {
    server.start();
    client.start();
    pump(client, server);
    ASSERT_TRUE(client.tls->handshake_done());
    ASSERT_TRUE(server.tls->handshake_done());
  }

  end_point server{tls_test::server_context(), true};
  end_point client{tls_test::client_context(), false};
};

TEST_F(rpt_xyssl_test, DataSentBeforeStartGoesOutAfterHandshakeThenQueueEmpty) {
  // There is no lower transport yet, so the layer has to hold this text until the handshake is
  // over.
  client.tls->send(bytes("early"));
  EXPECT_FALSE(client.tls->handshake_done());
  server.start();
  client.start();
  EXPECT_FALSE(client.lower->pending.empty()) << "client hello";
  EXPECT_EQ(client.sink->queue_empty_count, 0);
  pump(client, server);
  EXPECT_EQ(server.sink->text, "early");
  EXPECT_EQ(client.sink->queue_empty_count, 1);
  // The server had nothing of its own to send, yet it also reports queue_empty once by the time
  // the handshake is over.
  EXPECT_EQ(server.sink->queue_empty_count, 1);

  server.tls->send(bytes("reply"));
  EXPECT_EQ(server.sink->queue_empty_count, 2) << "send that empties out reports queue_empty";
  pump(client, server);
  EXPECT_EQ(client.sink->text, "reply");
  EXPECT_EQ(client.sink->broken_count, 0);
}

TEST_F(rpt_xyssl_test, UntrustedServerCertificateGivesExactlyOneBroken) {
  end_point rogue(tls_test::server_context(true), true);
  rogue.start();
  client.start();
  pump(client, rogue);
  EXPECT_EQ(client.sink->broken_count, 1);
  EXPECT_EQ(client.lower->disconnects, 1);
  // True here although the handshake failed: it says that the handshake is over, not that it
  // succeeded.
  EXPECT_TRUE(client.tls->handshake_done());
  EXPECT_THROW(client.tls->send(bytes("late")), vopa::exception);
  // After the end, incoming bytes are ignored without an error, while send and set_sink throw.
  client.tls->received(bytes("more"));
  EXPECT_EQ(client.sink->broken_count, 1);
  EXPECT_THROW(client.tls->set_sink(vopa::object<rptTransportSink>(client.sink)), vopa::exception);
}

TEST_F(rpt_xyssl_test, ClosingAlertEndsThePeer) {
  connect();
  server.tls->disconnect();
  EXPECT_EQ(server.sink->broken_count, 1);
  EXPECT_EQ(server.lower->disconnects, 1);
  // The wire only counts disconnects and keeps its pending bytes, so the closing alert can still
  // be carried over.
  pump(client, server);
  EXPECT_EQ(client.sink->broken_count, 1);
  EXPECT_EQ(client.lower->disconnects, 1);

  server.tls->disconnect();  // a second call changes nothing
  EXPECT_EQ(server.sink->broken_count, 1);
  EXPECT_EQ(server.lower->disconnects, 1);
}

TEST_F(rpt_xyssl_test, DisconnectFromInsideReceivedEndsTheLayerOnce) {
  connect();
  // The sink appends to text before it calls this, so "one" is recorded even though the layer ends
  // inside the event.
  server.sink->on_received = [&](const vopa::netbuf&) { server.tls->disconnect(); };
  client.tls->send(bytes("one"));
  pump(client, server);
  EXPECT_EQ(server.sink->text, "one");
  EXPECT_EQ(server.sink->broken_count, 1);
  EXPECT_EQ(server.lower->disconnects, 1);
  EXPECT_EQ(client.sink->broken_count, 1) << "the closing alert reached the client";
  server.tls->received(bytes("ignored"));
  EXPECT_EQ(server.sink->text, "one");
}

TEST_F(rpt_xyssl_test, HalfARecordWaitsForTheRest) {
  connect();
  client.tls->send(bytes("hello, world"));
  std::string record = client.lower->take().to_string();
  ASSERT_GT(record.size(), 2u);
  const size_t half = record.size() / 2;
  server.tls->received(bytes(record.substr(0, half)));
  EXPECT_EQ(server.sink->text, "");
  server.tls->received(bytes(record.substr(half)));
  EXPECT_EQ(server.sink->text, "hello, world");
}

// A sink that sends from inside its events must not make the layer deliver
// from inside those events: the stack stays flat however long it goes on.
TEST_F(rpt_xyssl_test, SendsFromInsideEventsDoNotNestDeliveries) {
  connect();
  const int rounds = 5000;
  int sent = 0;
  // Each queue_empty sends the next number, and that send empties the queue again, so one initial
  // send drives all 5000 rounds.
  client.sink->on_queue_empty = [&] {
    if (sent < rounds) client.tls->send(bytes(std::to_string(sent++) + ","));
  };
  server.sink->on_received = [&](const vopa::netbuf& data) { server.tls->send(data); };
  client.tls->send(bytes("start,"));
  for (int i = 0; i < 1000 && !client.lower->pending.empty(); ++i) pump(client, server);
  EXPECT_EQ(sent, rounds);
  // A delivery from inside another event of the same sink would raise the depth to 2.
  EXPECT_EQ(client.sink->max_depth, 1);
  EXPECT_EQ(server.sink->max_depth, 1);
  EXPECT_EQ(client.sink->text, server.sink->text);
  // "start," is 6 characters and "0," is 2, so the first 8 show that the order was kept.
  EXPECT_EQ(client.sink->text.substr(0, 8), "start,0,");
}

TEST_F(rpt_xyssl_test, EmptySinkIsRefusedAndTheOldOneStays) {
  connect();
  EXPECT_THROW(client.tls->set_sink(vopa::object<rptTransportSink>()), vopa::exception);
  server.tls->send(bytes("still here"));
  pump(client, server);
  EXPECT_EQ(client.sink->text, "still here");
}

TEST_F(rpt_xyssl_test, PassThroughsWithoutLowerFail) {
  // The client was never started, so there is no lower transport to pass these calls to.
  EXPECT_THROW(client.tls->last_received(), vopa::exception);
  std::string reply;
  EXPECT_THROW(client.tls->ioctl("x", reply), vopa::exception);
  client.tls->no_delay();  // ignored
}

}  // namespace
