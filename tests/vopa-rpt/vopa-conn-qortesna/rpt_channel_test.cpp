#include "vopa-conn-qortesna/rpt_channel.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "relay/memory_transport.h"
#include "support/hex_text.h"
#include "vopa-conn-qortesna/channel_frame.h"
#include "vopa-conn-qortesna/recording_channel_sink.h"

namespace {

using qor_test::bytes;
using qor_test::hex;
using vopa_test::memory_transport;
using vopa_test::recording_channel_sink;

using events = std::vector<std::string>;

// A framed channel started on an in-memory transport.
class RptChannelTest : public testing::Test {
 protected:
  void SetUp() override { make(); }
  void TearDown() override { lower->end(); }

  // A fresh channel; the one before is ended, which frees it.
  void make() {
    if (lower) lower->end();
    sink = vopa::object<recording_channel_sink>(new recording_channel_sink);
    channel = vopa::object<vopa::rptChannel>(new vopa::rptChannel(sink));
    lower = vopa::object<memory_transport>(new memory_transport);
    lower->set_sink(channel);
    channel->start(lower);
  }

  vopa::object<recording_channel_sink> sink;
  vopa::object<vopa::rptChannel> channel;
  vopa::object<memory_transport> lower;
};

std::string frame(int sub_channel, const std::string& payload, bool compact) {
  return vopa::channel_frame::encode(sub_channel, vopa::netbuf::from_string(payload), compact)
      .to_string();
}

// The control messages that switch a channel to LEB128 lengths and follow
// the switch, as the reliable channel writes them.
std::string init_message() {
  vopa::netbuf m;
  vopa::vopa_packet<vopa::netbuf>::push(m, vopa::netbuf::from_string(std::string(32, 'c')));
  vopa::vopa_packet<bool>::push(m, true);  // LEB128 lengths
  vopa::vopa_packet<vopa::netbuf>::push(m, vopa::netbuf());
  vopa::vopa_packet<bool>::push(m, true);
  vopa::vopa_packet<unsigned long long>::push(m, 0);
  vopa::vopa_packet<const char*>::push(m, "init");
  return m.to_string();
}
std::string auth2_message() {
  vopa::netbuf m;
  vopa::vopa_packet<vopa::netbuf>::push(m, vopa::netbuf());
  vopa::vopa_packet<vopa::netbuf>::push(m, vopa::netbuf::from_string(std::string(16, 'p')));
  vopa::vopa_packet<unsigned long long>::push(m, 7);
  vopa::vopa_packet<const char*>::push(m, "auth2");
  return m.to_string();
}

// The reliable channel's part: an "init" on the control sub-channel turns on
// LEB128 lengths.
void switch_on_init(recording_channel_sink& sink, vopa::rptChannel& channel) {
  sink.on_frame = [&channel](int sub_channel, const vopa::netbuf& payload) {
    if (sub_channel != -2) return;
    vopa::netbuf message(payload);
    std::string command;
    vopa::vopa_packet<std::string>::pop(message, command);
    if (command == "init") channel.vint = true;
  };
}

TEST_F(RptChannelTest, FramesOnTheWire) {
  struct row {
    bool compact;
    int sub_channel;
    std::string payload;
    std::string wire;
  };
  const std::vector<row> rows{
      {false, 0, "abc", "00 00 00 04 61 62 63 00"}, {true, 0, "abc", "04 61 62 63 00"},
      {true, -1, "abc", "05 61 62 63 01 81"},       {false, -2, "", "00 00 00 02 02 81"},
      {false, 5, "", "00 00 00 02 05 01"},          {true, 300, "x", "04 78 2c 01 02"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.wire);
    make();
    channel->vint = r.compact;
    channel->send(r.sub_channel, vopa::netbuf::from_string(r.payload));
    EXPECT_EQ(hex(lower->sent().back()), r.wire);
    lower->deliver(bytes(r.wire));
    EXPECT_EQ(sink->events, events{std::to_string(r.sub_channel) + ":" + r.payload});
    lower->end();
  }
}

// Frames added to a batch give the bytes of the same frames sent one by
// one, tails included, in both length forms; a frame too big for the wire
// is refused and leaves the batch as it was.
TEST_F(RptChannelTest, BatchOfFramesIsTheFramesOneByOne) {
  struct item {
    int sub_channel;
    std::string payload;
    std::string tail;
  };
  const std::vector<item> items{{3, "abc", "\x01\x01\x02\x01"},
                                {-1, "", ""},
                                {300, std::string(1024, 'p'), "\x00\x01\x01"},
                                {7, "", "\x02\x01\x02\x01"},
                                {0, std::string(200, 'q'), ""}};
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact);
    make();
    channel->vint = compact;
    vopa::channel_frame_batch batch;
    std::string expected;
    for (const item& i : items) {
      channel->append_frame(batch, i.sub_channel, vopa::netbuf::from_string(i.payload), i.tail);
      expected += frame(i.sub_channel, i.payload + i.tail, compact);
    }
    const std::string too_big(vopa::channel_frame::max_size, 'z');
    EXPECT_THROW(channel->append_frame(batch, 0, vopa::netbuf::from_string(too_big), "t"),
                 vopa::exception);
    EXPECT_FALSE(batch.empty());
    channel->send(batch.take());
    EXPECT_TRUE(batch.empty());
    ASSERT_EQ(lower->sent().size(), 1u);
    EXPECT_EQ(lower->sent().back(), expected);
    lower->deliver(expected);
    EXPECT_EQ(sink->events.size(), items.size());
    lower->end();
  }
}

TEST_F(RptChannelTest, SendsBeforeStartLeaveInOneWrite) {
  vopa::object<vopa::rptChannel> later(new vopa::rptChannel(sink));
  later->send(1, vopa::netbuf::from_string("a"));
  later->send(vopa::netbuf::from_string("RFB "));
  vopa::object<memory_transport> below(new memory_transport);
  later->start(below);
  later->send(2, vopa::netbuf());
  EXPECT_EQ(below->sent(), (events{frame(1, "a", false) + "RFB ", frame(2, "", false)}));
}

// A recorded stream: 4-byte frames, an "init" that switches to LEB128, and
// LEB128 frames after it. Cut in two at every offset, and fed byte by byte,
// it gives the dispatches of the whole.
TEST_F(RptChannelTest, EverySplitGivesTheSameDispatches) {
  const std::string big(300, 'b');
  const std::string stream = frame(-1, "version 1", false) + frame(0, "", false) +
                             frame(-2, init_message(), false) + frame(-2, auth2_message(), true) +
                             frame(300, big, true) + frame(5, "end", true);
  const events expected{"-1:version 1",          "0:",         "-2:" + init_message(),
                        "-2:" + auth2_message(), "300:" + big, "5:end"};
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    make();
    switch_on_init(*sink, *channel);
    lower->deliver(stream.substr(0, cut));
    lower->deliver(stream.substr(cut));
    EXPECT_EQ(sink->events, expected);
    lower->end();
  }
  make();
  switch_on_init(*sink, *channel);
  for (char c : stream) lower->deliver(std::string(1, c));
  EXPECT_EQ(sink->events, expected);
}

// The sink switches the channel while it handles the "init": the "auth2"
// behind it in the same chunk is read with a LEB128 length.
TEST_F(RptChannelTest, InitAndAuth2InOneChunk) {
  switch_on_init(*sink, *channel);
  lower->deliver(frame(-2, init_message(), false) + frame(-2, auth2_message(), true));
  EXPECT_EQ(sink->events, (events{"-2:" + init_message(), "-2:" + auth2_message()}));
  EXPECT_TRUE(channel->vint);
  channel->send(-1, vopa::netbuf::from_string("abc"));
  EXPECT_EQ(hex(lower->sent().back()), "05 61 62 63 01 81");
}

TEST_F(RptChannelTest, RfbPeerIsPassedThroughRaw) {
  lower->deliver("RFB");
  EXPECT_TRUE(sink->events.empty());
  lower->deliver(" 003.008\n");
  lower->deliver(bytes("00 00 00 04 61 62 63 00"));
  EXPECT_EQ(sink->events, (events{"raw:RFB 003.008\n", "raw:" + bytes("00 00 00 04 61 62 63 00")}));
}

// Three bytes decide nothing; the fourth that is not "RFB " makes the
// stream framed.
TEST_F(RptChannelTest, FourthByteDecidesTheMode) {
  lower->deliver(bytes("00 00 00"));
  lower->deliver(bytes("04 61 62 63 00"));
  EXPECT_EQ(sink->events, events{"0:abc"});
}

// The largest frame both forms can announce arrives whole; one byte more
// stops the channel as soon as the length is complete, and send refuses it.
TEST_F(RptChannelTest, LargestFrame) {
  const std::string payload(vopa::channel_frame::max_size - 1, 'z');
  struct row {
    bool compact;
    std::string too_long;
  };
  for (const row& r :
       {row{false, "01 00 00 00"}, row{false, "80 00 00 01"}, row{false, "ff ff ff ff"},
        row{true, "80 80 80 08"}, row{true, "ff ff ff ff ff ff ff ff ff 01"}}) {
    SCOPED_TRACE(r.too_long);
    make();
    channel->vint = r.compact;
    const std::string largest = frame(0, payload, r.compact);
    lower->deliver(largest.substr(0, 5));
    lower->deliver(largest.substr(5));
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].size(), payload.size() + 2);

    lower->deliver(bytes(r.too_long));
    EXPECT_EQ(sink->events.back(), "broken");
    EXPECT_EQ(lower->disconnects(), 1);

    make();
    channel->vint = r.compact;
    channel->send(0, vopa::netbuf::from_string(payload));
    EXPECT_THROW(channel->send(0, vopa::netbuf::from_string(payload + "z")), vopa::exception);
    EXPECT_THROW(channel->send(-1, vopa::netbuf::from_string(payload)), vopa::exception);
    EXPECT_EQ(lower->sent().size(), 1u);
  }
}

// Streams the channel cannot read on from: each stops it, the sink hears
// broken once, and nothing after the fault is delivered.
TEST_F(RptChannelTest, StreamFaultsStopTheChannel) {
  struct row {
    const char* name;
    bool compact;
    std::string wire;
  };
  const std::vector<row> rows{
      {"empty 4-byte frame", false, "00 00 00 00"},
      {"empty LEB128 frame", true, "00"},
      {"trailer count above 4", false, "00 00 00 06 01 02 03 04 05 05"},
      {"trailer count past the frame", true, "02 61 03"},
      {"LEB128 length of eleven bytes", true, "80 80 80 80 80 80 80 80 80 80 00"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    make();
    channel->vint = r.compact;
    lower->deliver(frame(1, "a", r.compact) + bytes(r.wire) + frame(2, "b", r.compact));
    EXPECT_EQ(sink->events, (events{"1:a", "broken"}));
    EXPECT_EQ(lower->disconnects(), 1);
  }
}

TEST_F(RptChannelTest, ThrowingSinkStopsTheChannel) {
  sink->on_frame = [](int, const vopa::netbuf&) { throw vopa::exception("refused"); };
  lower->deliver(frame(1, "a", false) + frame(2, "b", false));
  EXPECT_EQ(sink->events, (events{"1:a", "broken"}));
  EXPECT_EQ(lower->disconnects(), 1);

  make();
  sink->on_frame = [this](int, const vopa::netbuf&) { channel->stop(); };
  lower->deliver(frame(1, "a", false) + frame(2, "b", false));
  EXPECT_EQ(sink->events, (events{"1:a", "broken"}));
}

TEST_F(RptChannelTest, StopTellsTheSinkOnce) {
  channel->stop();
  channel->stop();
  lower->deliver(frame(1, "a", false));
  EXPECT_EQ(sink->events, events{"broken"});
  EXPECT_EQ(lower->disconnects(), 1);
}

TEST_F(RptChannelTest, BrokenBelowStopsAndQueueEmptyPassesUp) {
  channel->queue_empty();
  lower->end();
  channel->queue_empty();
  EXPECT_EQ(sink->events, (events{"queue_empty", "broken"}));
}

// Two threads send on their own sub-channels while the far end reads: every
// frame goes out whole under the big lock, so each sub-channel's payloads
// arrive complete and in order.
TEST(RptChannel, ConcurrentSendersKeepTheirFramesWhole) {
  vopa::object<recording_channel_sink> far_sink(new recording_channel_sink);
  vopa::object<vopa::rptChannel> far_channel(new vopa::rptChannel(far_sink));
  vopa::object<memory_transport> far_lower(new memory_transport);
  far_lower->set_sink(far_channel);
  far_channel->start(far_lower);

  vopa::object<recording_channel_sink> near_sink(new recording_channel_sink);
  vopa::object<vopa::rptChannel> near_channel(new vopa::rptChannel(near_sink));
  vopa::object<memory_transport> near_lower(new memory_transport);
  memory_transport::connect(*near_lower, *far_lower);
  near_lower->set_sink(near_channel);
  near_channel->start(near_lower);

  constexpr int count = 500;
  auto sender = [&](int sub_channel) {
    for (int i = 0; i < count; ++i)
      near_channel->send(sub_channel,
                         vopa::netbuf::from_string(std::to_string(i) + std::string(100, 'p')));
  };
  std::thread first(sender, 1);
  std::thread second(sender, -1);
  first.join();
  second.join();

  std::map<std::string, int> next;
  for (const std::string& event : far_sink->events) {
    const std::string sub_channel = event.substr(0, event.find(':'));
    ASSERT_EQ(event,
              sub_channel + ":" + std::to_string(next[sub_channel]++) + std::string(100, 'p'));
  }
  EXPECT_EQ(next, (std::map<std::string, int>{{"-1", count}, {"1", count}}));
  near_lower->end();
  far_lower->end();
}

}  // namespace
