/*
 * Runs the message endpoint between a recording sink above and an in-memory transport below. The
 * fixture joins the three before a test starts; a test then delivers hex chunks from below or
 * sends named messages from above, and compares what came out at the other side. Stopping, a lost
 * transport and a throwing sink must each reach the sink as one broken, after which the endpoint
 * does no more work.
 */
#include "vopa-conn-qortesna/rpt_msg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "relay/memory_transport.h"
#include "support/hex_text.h"
#include "vopa-conn-qortesna/named_message.h"
#include "vopa-conn-qortesna/rpt_msg_call.h"

namespace {

using qor_test::bytes;
using qor_test::hex;
using vopa_test::memory_transport;

// Writes down "<name>:<arguments in hex>" for each message and "broken".
struct recording_msg_sink : vopa::rptMsgSink {
  std::vector<std::string> events;
  std::function<void(vopa::object<vopa::rptMsg>, vopa::netbuf&)> on_message;

  void broken() override { events.push_back("broken"); }
  void message(vopa::object<vopa::rptMsg> endpoint, std::string name,
               vopa::netbuf& arguments) override {
    events.push_back(name + ":" + hex(arguments.to_string()));
    if (on_message) on_message(endpoint, arguments);
  }
};

class RptMsgTest : public testing::Test {
 protected:
  void SetUp() override {
    lower->set_sink(msg);
    msg->start(lower);
  }
  void TearDown() override { lower->end(); }

  // The order of these members counts: they are built from top to bottom, and msg is given the
  // sink.
  vopa::object<recording_msg_sink> sink{new recording_msg_sink};
  vopa::object<vopa::rptMsg> msg{new vopa::rptMsg(sink)};
  vopa::object<memory_transport> lower{new memory_transport};
};

TEST_F(RptMsgTest, SendPutsNameAndReservedZeroAfterTheArguments) {
  vopa::netbuf none;
  msg->send("x", none);
  // Read from the back: 00 is the reserved zero, 01 01 the length 1 (the value, then its size in
  // bytes), 78 the name "x".
  EXPECT_EQ(hex(lower->sent().back()), "78 01 01 00");

  vopa::rptMsgCall call = msg->call("ab");
  vopa::vopa_packet<int>::push(call.data, 5);
  // The ! operator sends the finished call.
  !call;
  EXPECT_EQ(hex(lower->sent().back()), "05 01 61 62 02 01 00");
}

// How received chunks reach the sink: the name and the arguments left after
// it; a chunk whose trailer cannot be read reaches it with an empty name.
TEST_F(RptMsgTest, ReceivedMessages) {
  struct row {
    const char* name;
    std::string wire;
    std::string event;
  };
  // In "with arguments", 00 and then 02 01 come off the end, the next two bytes are the name and
  // 05 01 is left. In the last two rows the count 5 exceeds the bytes there are, and the sink gets
  // the chunk undiminished.
  const std::vector<row> rows{
      {"name only", "78 01 01 00", "x:"},
      {"with arguments", "05 01 61 62 02 01 00", "ab:05 01"},
      {"reserved value ignored", "78 01 01 07 01", "x:"},
      {"empty chunk", "", ":"},
      {"reserved int unreadable", "05", ":05"},
      {"name longer than the chunk", "78 05 01 00", ":78 05 01"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows share one endpoint, so a chunk it cannot read must not stop it for the next row.
    sink->events.clear();
    lower->deliver(bytes(r.wire));
    EXPECT_EQ(sink->events, std::vector<std::string>{r.event});
  }
}

TEST_F(RptMsgTest, SinkGetsTheEndpointToAnswerOn) {
  sink->on_message = [](vopa::object<vopa::rptMsg> endpoint, vopa::netbuf& arguments) {
    endpoint->send("pong", arguments);
  };
  lower->deliver(bytes("2a 01 70 69 6e 67 04 01 00"));
  EXPECT_EQ(hex(lower->sent().back()), "2a 01 70 6f 6e 67 04 01 00");
}

TEST_F(RptMsgTest, SendWithoutTransportThrowsAndKeepsNothing) {
  vopa::object<vopa::rptMsg> unstarted(new vopa::rptMsg(sink));
  vopa::netbuf arguments;
  EXPECT_THROW(unstarted->send("x", arguments), vopa::exception);

  msg->stop();
  EXPECT_THROW(!msg->call("x"), vopa::exception);
  EXPECT_TRUE(lower->sent().empty());
  // A fresh transport would show a message that had been queued in spite of the exception.
  vopa::object<memory_transport> later(new memory_transport);
  msg->start(later);
  EXPECT_TRUE(later->sent().empty());
}

// A message must fit one multiplexer frame: 16 MiB with its name and
// reserved int is the most that goes out.
TEST_F(RptMsgTest, MessagesOver16MiBAreRefused) {
  // The name "x" takes one byte, its length two and the reserved zero one, so four bytes are left
  // out of the filler.
  const std::string filler(vopa::named_message::max_size - 4, 'f');
  vopa::netbuf largest = vopa::netbuf::from_string(filler);
  msg->send("x", largest);
  EXPECT_EQ(lower->sent().back().size(), static_cast<std::size_t>(vopa::named_message::max_size));

  vopa::netbuf too_big = vopa::netbuf::from_string(filler + "f");
  EXPECT_THROW(msg->send("x", too_big), vopa::exception);
  // A refused send leaves the caller's arguments without name or trailer.
  EXPECT_EQ(too_big.size(), vopa::named_message::max_size - 3);
  EXPECT_EQ(lower->sent().size(), 1u);
}

TEST_F(RptMsgTest, EndsTellTheSinkOnce) {
  msg->stop();
  msg->stop();
  EXPECT_EQ(sink->events, std::vector<std::string>{"broken"});
  EXPECT_EQ(lower->disconnects(), 1);
}

TEST_F(RptMsgTest, BrokenTransportStopsTheEndpoint) {
  lower->end();
  EXPECT_EQ(sink->events, std::vector<std::string>{"broken"});
  vopa::netbuf arguments;
  EXPECT_THROW(msg->send("x", arguments), vopa::exception);
}

TEST_F(RptMsgTest, ThrowingSinkStopsTheEndpoint) {
  sink->on_message = [](vopa::object<vopa::rptMsg>, vopa::netbuf&) { throw vopa::exception("no"); };
  lower->deliver(bytes("78 01 01 00"));
  // This second chunk must leave no entry, as the first one stopped the endpoint.
  lower->deliver(bytes("78 01 01 00"));
  EXPECT_EQ(sink->events, (std::vector<std::string>{"x:", "broken"}));
  EXPECT_EQ(lower->disconnects(), 1);
}

}  // namespace
