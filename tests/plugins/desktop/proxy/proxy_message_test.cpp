/*
 * Builds proxy messages with the payload helpers and pack_message, then reads them back through
 * proxy_message, once with sound values and once with damaged ones. A reading has two steps in a
 * fixed order: take_tag removes the tag, and then the reader that suits the tag takes the values
 * left behind it. The tests for split_stream_bytes cover the other half of sending, where a long
 * run of bytes becomes pieces that each fit one ipc2 frame together with the tag.
 */
#include "proxy/proxy_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "base/exception.h"
#include "ipc2/ipc2.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "proxy/proxy_tag.h"

namespace {

using desktop::proxy_message;
using desktop::proxy_tag;

// What one kind of message carries, read back as text so that one table
// covers every tag.
struct round_trip_case {
  const char* name;
  proxy_tag tag;
  vopa::netbuf payload;
  // Runs after take_tag, so it sees only the values. It turns them into text because the readers
  // return different types.
  std::function<std::string(proxy_message&)> read;
  std::string expected;
};

// The tag alone does not fix the type of the values: the settings tag appears twice, once with a
// single flag and once with the whole record, and the caller has to pick the matching reader. The
// stream bytes hold a zero byte, so their length of 5 is given explicitly, and the value -(1LL <<
// 40) would not survive a cut to 32 bits.
TEST(ProxyMessage, EveryTagComesBackWithItsValues) {
  jorm::encoder_settings settings;
  settings.control_keyboard = true;
  settings.select_monitor = 2;
  settings.whiteboard_file = "pointer.png";
  const round_trip_case cases[] = {
      {"check-in", proxy_tag::check_in, desktop::pid_payload(4242),
       [](proxy_message& m) { return std::to_string(m.pid()); }, "4242"},
      {"log line", proxy_tag::log_line, desktop::line_payload("area: text\twith tab"),
       [](proxy_message& m) { return m.line(); }, "area: text\twith tab"},
      {"start", proxy_tag::start, {}, [](proxy_message& m) { return std::to_string(m.rest().size()); }, "0"},
      {"stream bytes", proxy_tag::stream_bytes, vopa::netbuf::from_string(std::string("RFB\0\x01", 5)),
       [](proxy_message& m) { return m.rest().to_string(); }, std::string("RFB\0\x01", 5)},
      {"user active", proxy_tag::settings, desktop::flag_payload(true),
       [](proxy_message& m) { return m.flag() ? "true" : "false"; }, "true"},
      {"settings", proxy_tag::settings, desktop::settings_payload(settings),
       [](proxy_message& m) {
         const auto s = m.settings();
         // The two flags print as digits without a gap: control_keyboard was set and control_mouse
         // was not, which gives "10", then monitor 2 and the file name.
         return std::to_string(s.control_keyboard) + std::to_string(s.control_mouse) + " " +
                std::to_string(s.select_monitor) + " " + s.whiteboard_file;
       },
       "10 2 pointer.png"},
      {"black screen end", proxy_tag::black_screen_end, desktop::value64_payload(-(1LL << 40)),
       [](proxy_message& m) { return std::to_string(m.value64()); }, std::to_string(-(1LL << 40))},
      {"local whiteboard", proxy_tag::local_whiteboard, desktop::byte_payload(true),
       [](proxy_message& m) { return m.byte() ? "on" : "off"; }, "on"},
      {"driver up", proxy_tag::driver_up, desktop::driver_payload(7),
       [](proxy_message& m) { return std::to_string(m.driver_id()); }, "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy_message m(desktop::pack_message(c.tag, c.payload));
    int tag = 0;
    ASSERT_TRUE(m.take_tag(tag));
    EXPECT_EQ(tag, static_cast<int>(c.tag));
    EXPECT_EQ(c.read(m), c.expected);
  }
}

// A flag the sender's packet lacks is false, not its default (the
// background flag defaults to true).
TEST(ProxyMessage, SettingsWithoutAFlagReadItAsFalse) {
  // The record is pushed by hand, value by value, because settings_payload starts from a complete
  // encoder_settings and could not leave a flag out. The order and the types of the pushes have to
  // match what settings() reads.
  vopa::netbuf packet;
  vopa::vopa_packet<long long>::push(packet, 0);  // desktop_driver
  vopa::vopa_packet<int>::push(packet, 10);       // whiteboard_timeout
  vopa::vopa_packet<int>::push(packet, 2);        // spare_int
  vopa::vopa_packet<std::string>::push(packet, std::string());
  vopa::vopa_packet<std::string>::push(packet, std::string());
  vopa::vopa_packet<int>::push(packet, 1);  // select_monitor
  // The flags travel as a map from number to bool, so an empty map is a packet that lacks every
  // one of them.
  vopa::vopa_packet<std::map<long long, bool>>::push(packet, std::map<long long, bool>{});
  proxy_message m(desktop::pack_message(proxy_tag::settings, packet));
  int tag = 0;
  ASSERT_TRUE(m.take_tag(tag));
  const auto s = m.settings();
  EXPECT_FALSE(s.disable_background);
  EXPECT_FALSE(s.disable_local_applies);
  // The pushed value comes back, so the record was really read and the false flags are not the
  // result of a failed reading.
  EXPECT_EQ(s.select_monitor, 1);
}

// Malformed input fails with the packet's error and never reads past the
// message.
TEST(ProxyMessage, MissingOrMalformedValuesAreRefused) {
  struct bad_case {
    const char* name;
    std::string bytes;  // the message as it arrives
    std::function<void(proxy_message&)> read;
  };
  // Gives the packed message as a string, so that a case can cut bytes off it before it is read.
  const auto tagged = [](proxy_tag tag, vopa::netbuf payload) {
    return desktop::pack_message(tag, std::move(payload)).to_string();
  };
  // Most cases put a well-formed payload of the wrong kind behind a valid tag: 1 << 40 is too
  // large for a pid_t, 2 is neither of the two values a byte may have, and a lone pid ends long
  // before a settings record does.
  const bad_case cases[] = {
      {"pid missing", tagged(proxy_tag::check_in, {}), [](proxy_message& m) { m.pid(); }},
      {"pid too big", tagged(proxy_tag::check_in, desktop::value64_payload(1LL << 40)),
       [](proxy_message& m) { m.pid(); }},
      {"line cut short", tagged(proxy_tag::log_line, desktop::line_payload("abc")).substr(1),
       [](proxy_message& m) { m.line(); }},
      {"flag not T or F", tagged(proxy_tag::settings, vopa::netbuf::from_string("X")),
       [](proxy_message& m) { m.flag(); }},
      {"byte above 1", tagged(proxy_tag::local_whiteboard, desktop::driver_payload(2)),
       [](proxy_message& m) { m.byte(); }},
      {"settings truncated", tagged(proxy_tag::settings, desktop::pid_payload(3)),
       [](proxy_message& m) { m.settings(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy_message m(vopa::netbuf::from_string(c.bytes));
    int tag = 0;
    if (!m.take_tag(tag)) continue;  // a cut that took the tag is refused earlier
    EXPECT_THROW(c.read(m), vopa::exception);
  }
}

// take_tag reports a missing tag by returning false and does not throw, so callers must check its
// result before they read values. Neither an empty message nor a single byte is enough for a tag.
TEST(ProxyMessage, AMessageWithoutATagHasNone) {
  for (const std::string bytes : {std::string(), std::string("\x05", 1), std::string("\x81", 1)}) {
    proxy_message m(vopa::netbuf::from_string(bytes));
    int tag = 0;
    EXPECT_FALSE(m.take_tag(tag)) << bytes.size();
  }
}

// A tag without a name of its own comes back as its decimal number, as 2 and 51 do.
TEST(ProxyTag, SendFailureNames) {
  EXPECT_EQ(desktop::tag_name(10), "buf");
  EXPECT_EQ(desktop::tag_name(20), "broken");
  EXPECT_EQ(desktop::tag_name(21), "disconnect");
  EXPECT_EQ(desktop::tag_name(30), "setting");
  EXPECT_EQ(desktop::tag_name(2), "2");
  EXPECT_EQ(desktop::tag_name(51), "51");
}

// Stream bytes are cut only where a piece would not fit a frame, in order,
// and nothing is lost or doubled at the edges.
TEST(SplitStreamBytes, PiecesStayBelowTheChunkAndJoinToTheInput) {
  std::string all;
  // Steps of 7 run through all 256 byte values before they repeat, so neighbouring bytes differ
  // and a lost, doubled or misplaced byte shows in the joined text.
  for (int i = 0; i < 1000; ++i) all.push_back(static_cast<char>(i * 7));
  const struct {
    int size;
    int chunk;
    // The size divided by the chunk, rounded up: 11 bytes in chunks of 10 give 10 + 1, and 999 in
    // chunks of 100 give nine full pieces and one of 99. Empty input gives no piece at all.
    std::size_t pieces;
  } cases[] = {{0, 10, 0}, {1, 10, 1}, {10, 10, 1}, {11, 10, 2}, {1000, 10, 100}, {999, 100, 10}, {1000, 1, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.chunk));
    const auto input = vopa::netbuf::from_string(all.substr(0, static_cast<std::size_t>(c.size)));
    const auto pieces = desktop::split_stream_bytes(input, c.chunk);
    EXPECT_EQ(pieces.size(), c.pieces);
    std::string joined;
    for (const auto& piece : pieces) {
      // An input that fills its last chunk exactly, such as 10 bytes in chunks of 10, must not end
      // with an empty piece.
      EXPECT_GT(piece.size(), 0);
      EXPECT_LE(piece.size(), c.chunk);
      joined += piece.to_string();
    }
    EXPECT_EQ(joined, input.to_string());
  }
}

TEST(SplitStreamBytes, AFullChunkWithItsTagFitsTheLargestFrame) {
  vopa::netbuf chunk;
  chunk.allocate_back(desktop::max_stream_chunk());
  const auto frame = desktop::pack_message(proxy_tag::stream_bytes, chunk);
  EXPECT_LE(static_cast<std::size_t>(frame.size()), vopa::ipc2::max_frame);
  // The lower bound keeps the chunk size close to the limit: fewer than 64 bytes of a frame may
  // stay unused.
  EXPECT_GT(static_cast<std::size_t>(frame.size()), vopa::ipc2::max_frame - 64);
}

}  // namespace
