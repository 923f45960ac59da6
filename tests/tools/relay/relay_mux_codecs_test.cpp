// The relay's MUXV2 codecs pinned to worked bytes: frames, control messages,
// the accepting response head and the connection keys' hash.
#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "support/hex_text.h"
#include "tools/relay/mux_answer.h"
#include "tools/relay/mux_control.h"
#include "tools/relay/mux_frame.h"
#include "tools/relay/mux_keys.h"

namespace standin {
namespace {

using qor_test::bytes;
using qor_test::hex;

TEST(MuxFrameCodec, FramesHaveTheLengthThenTheChannel) {
  const struct {
    std::uint64_t channel;
    std::size_t payload;
    std::string head;
  } cases[] = {
      {2, 300, "ad 02 02"},  // length 301, channel 2
      {0, 0, "01 00"},
      {1, 5, "06 01"},
      {200, 1, "03 c8 01"},
      {2, 0xFFFFFF - 1, "ff ff ff 07 02"},
  };
  for (const auto& c : cases) {
    const std::string payload(c.payload, 'p');
    const std::string frame = encode_mux_frame(c.channel, payload);
    EXPECT_EQ(hex(frame.substr(0, frame.size() - payload.size())), c.head) << c.channel;
    mux_frame_reader reader;
    reader.append(frame);
    const std::optional<mux_frame> back = reader.next();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->channel, c.channel);
    EXPECT_EQ(back->payload, payload);
    EXPECT_EQ(reader.buffered(), 0u);
  }
  EXPECT_THROW(encode_mux_frame(2, std::string(0xFFFFFF, 'p')), vopa::exception);
  EXPECT_EQ(max_mux_payload(2), 0xFFFFFFu - 1);
  EXPECT_EQ(max_mux_payload(200), 0xFFFFFFu - 2);
}

TEST(MuxFrameCodec, ReaderRefusesBadLengthsAsSoonAsTheyAreKnown) {
  const struct {
    std::string name;
    std::string input;
    bool fails;  // else: waits for more
  } cases[] = {
      {"length 0", "00", true},
      {"16,777,216 with no body yet", "80 80 80 08", true},
      {"0xFFFFFF is waited for", "ff ff ff 07 02", false},
      {"length field unfinished", "ff ff", false},
      {"length field of 11 bytes", "80 80 80 80 80 80 80 80 80 80 01", true},
      {"channel field runs past the frame", "02 80 80", true},
      {"empty payload is a frame", "01 05", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mux_frame_reader reader;
    reader.append(bytes(c.input));
    if (c.fails) {
      EXPECT_THROW(reader.next(), vopa::exception);
    } else {
      EXPECT_NO_THROW(reader.next());
    }
  }
  mux_frame_reader reader;
  reader.append(bytes("01 05"));
  const std::optional<mux_frame> empty = reader.next();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->channel, 5u);
  EXPECT_EQ(empty->payload, "");
}

TEST(MuxFrameCodec, EverySplitGivesTheSameFrames) {
  const std::string stream = encode_mux_frame(0, "control") + encode_mux_frame(2, "") +
                             encode_mux_frame(300, std::string(200, 'x')) +
                             encode_mux_frame(1, "records");
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    mux_frame_reader reader;
    std::vector<std::pair<std::uint64_t, std::string>> frames;
    for (const std::string& piece : {stream.substr(0, split), stream.substr(split)}) {
      reader.append(piece);
      while (std::optional<mux_frame> frame = reader.next())
        frames.emplace_back(frame->channel, frame->payload);
    }
    const std::vector<std::pair<std::uint64_t, std::string>> expected = {
        {0, "control"}, {2, ""}, {300, std::string(200, 'x')}, {1, "records"}};
    EXPECT_EQ(frames, expected) << "split at " << split;
  }
}

TEST(MuxControlCodec, RepliesHaveTheirFieldsThenTheCommand) {
  const struct {
    std::string message;
    std::string wire;
  } cases[] = {
      {mux_reply::pong_stealth(), hex("pong-stealth") + " 0c 01"},
      {mux_reply::pong("ab"), "61 62 02 01 " + hex("pong") + " 04 01"},
      {mux_reply::channel_closed(300), "2c 01 02 " + hex("channel-closed") + " 0e 01"},
      {mux_reply::channel_error(3, "x"), "78 01 01 03 01 " + hex("channel-error") + " 0d 01"},
      {mux_reply::connection_keys_cached(), hex("connection-keys-cached") + " 16 01"},
      // The map {"key_hash": "h"}: key, value, count; inside a string field.
      {mux_reply::connection_keys({{"key_hash", "h"}}),
       hex("key_hash") + " 08 01 68 01 01 01 01 0f 01 " + hex("connection-keys") + " 0f 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.message), c.wire);
}

TEST(MuxControlCodec, RequestsDecodeFromTheClientsBytes) {
  const mux_control open = mux_control::decode(
      bytes("54 " + hex("QORRPC") + " 06 01 02 01 " + hex("open") + " 04 01"));
  EXPECT_EQ(open.command, "open");
  EXPECT_TRUE(open.tls);
  EXPECT_EQ(open.service, "QORRPC");
  EXPECT_EQ(open.channel, 2);
  const mux_control keys = mux_control::decode(mux_request::connection_keys("abc"));
  EXPECT_EQ(keys.command, "connection-keys");
  EXPECT_EQ(keys.data, "abc");
  const mux_control ping = mux_control::decode(mux_request::ping(std::string("\0x", 2)));
  EXPECT_EQ(ping.data, std::string("\0x", 2));
  EXPECT_EQ(mux_control::decode(mux_request::ping_stealth()).command, "ping-stealth");
  EXPECT_EQ(mux_control::decode(bytes(hex("later") + " 05 01")).command, "later");

  const std::string malformed[] = {
      "",
      bytes("6f 70 65 6e 04 01"),                  // "open" without fields
      bytes("02 01 " + hex("open") + " 04 01"),  // no service, no flag
      bytes("58 06 01 02 01 " + hex("open") + " 04 01"),  // flag "X", service cut
      bytes(hex("ping") + " 09 01"),                       // length past the start
  };
  for (const std::string& message : malformed)
    EXPECT_THROW(mux_control::decode(message), vopa::exception) << hex(message);
}

std::map<std::string, std::string> decode_connection_data(const std::string& text) {
  std::string packed(text.size(), '\0');
  std::size_t size = 0;
  EXPECT_EQ(mbedtls_base64_decode(reinterpret_cast<unsigned char*>(packed.data()), packed.size(),
                                  &size, reinterpret_cast<const unsigned char*>(text.data()),
                                  text.size()),
            0);
  packed.resize(size);
  std::map<std::string, std::string> entries;
  vopa::vopa_packet<std::map<std::string, std::string>>::pop(packed, entries);
  EXPECT_EQ(packed, "");
  return entries;
}

TEST(MuxAnswer, AcceptingHeadCarriesTheGrid) {
  mux_grid grid;
  grid.key_cs = "-----BEGIN CERTIFICATE-----\n...\n";
  const std::string head = mux_answer_head(grid, "qortesna-relay 1 standin");
  const std::string data = connection_data(grid);
  EXPECT_EQ(head, "HTTP/1.0 200 OK\r\nProtocol: MUXV2\r\nServer: qortesna-relay 1 standin\r\n"
                  "Connection-Data: " + data + "\r\n\r\n");
  const std::map<std::string, std::string> expected = {{"grid_id", "standin"},
                                                       {"grid_name", "standin"},
                                                       {"tv_protocol", "1"},
                                                       {"key_cs", grid.key_cs}};
  EXPECT_EQ(decode_connection_data(data), expected);
  grid.key_cs.clear();
  EXPECT_EQ(decode_connection_data(connection_data(grid)).count("key_cs"), 0u);
}

TEST(MuxAnswer, TestKindsChangeWhatTheyName) {
  const mux_grid grid;
  const std::string fields = "Server: s\r\nConnection-Data: " + connection_data(grid) + "\r\n\r\n";
  const struct {
    mux_answer_kind kind;
    std::string head;
  } cases[] = {
      {mux_answer_kind::redirect, "HTTP/1.0 302 Found\r\nProtocol: MUXV2\r\n" + fields},
      {mux_answer_kind::no_protocol, "HTTP/1.0 200 OK\r\n" + fields},
      // "not a map" in Base64
      {mux_answer_kind::bad_connection_data,
       "HTTP/1.0 200 OK\r\nProtocol: MUXV2\r\nServer: s\r\nConnection-Data: bm90IGEgbWFw\r\n\r\n"},
      {mux_answer_kind::silence, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mux_answer_head(grid, "s", c.kind), c.head);
}

TEST(MuxKeys, HashFollowsTheContent) {
  const auto plain = connection_keys_with_hash({});
  ASSERT_EQ(plain.size(), 1u);
  const std::string hash = plain.at("key_hash");
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  // SHA-256 of the empty map's bytes, 00 (a count of 0).
  EXPECT_EQ(hash, "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
  const auto more = connection_keys_with_hash({{"key_cc_cert", "c"}, {"key_hash", "stale"}});
  EXPECT_EQ(more.size(), 2u);
  EXPECT_NE(more.at("key_hash"), hash);
  EXPECT_NE(more.at("key_hash"), "stale");
}

}  // namespace
}  // namespace standin
