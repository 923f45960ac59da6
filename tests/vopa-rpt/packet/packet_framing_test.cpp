/*
 * Checks the framing of payloads on a byte stream: packetize puts a four-byte length in front, and
 * depacketize takes one frame at a time off the front of a netbuf. It returns true with the
 * payload when a frame is complete, returns false while bytes are missing, and throws when the
 * length is above the caller's limit. Bytes it leaves in the stream are where the next call
 * starts.
 */
#include "packet/packet_framing.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet_test_carriers.h"

namespace {

using packet_test::bytes;
using packet_test::first_piece;
using packet_test::hex;

constexpr int any_size = 1 << 20;

TEST(packet_framing, PacketizePutsTheBigEndianLengthInFront) {
  const vopa::netbuf payload = vopa::netbuf::from_string("xyz");
  const vopa::netbuf framed = vopa::packetize(payload);
  EXPECT_EQ(hex(framed.to_string()), "00 00 00 03 78 79 7a");
  EXPECT_EQ(payload.to_string(), "xyz");

  // The size is 66051 bytes, and its length bytes 00 01 02 03 all differ, so a wrong byte order
  // would show.
  const vopa::netbuf big = vopa::netbuf::from_string(std::string(0x10203, 'b'));
  const vopa::netbuf big_framed = vopa::packetize(big);
  EXPECT_EQ(hex(big_framed.to_string().substr(0, 4)), "00 01 02 03");
}

TEST(packet_framing, PacketizeSharesThePayload) {
  const vopa::netbuf payload = vopa::netbuf::from_string(std::string(5000, 'p'));
  const vopa::netbuf framed = vopa::packetize(payload);
  vopa::netbuf::iterator it(framed);
  // The first piece is the length. The second must point at the payload's own buffer, which equal
  // bytes alone would not prove.
  it.next();
  const char* data = nullptr;
  int length = 0;
  it.get(data, length);
  EXPECT_EQ(data, first_piece(payload));
}

TEST(packet_framing, DepacketizeTakesOnlyWholeFrames) {
  // The length says 5 but only 4 payload bytes are there, so the header has to stay in the stream
  // for the next try.
  vopa::netbuf stream = vopa::netbuf::from_string(bytes("00 00 00 05 61 62 63 64"));
  vopa::netbuf out = vopa::netbuf::from_string("untouched");
  EXPECT_FALSE(vopa::depacketize(&stream, out, any_size));
  EXPECT_EQ(hex(stream.to_string()), "00 00 00 05 61 62 63 64");
  EXPECT_EQ(out.to_string(), "untouched");

  stream.append("e");
  ASSERT_TRUE(vopa::depacketize(&stream, out, any_size));
  EXPECT_EQ(out.to_string(), "abcde");
  EXPECT_TRUE(stream.empty());
}

TEST(packet_framing, DepacketizeLoopsOverEveryCompleteFrame) {
  vopa::netbuf stream;
  // The empty payload is a frame of four zero bytes, and depacketize returns true for it, so a
  // loop must go by the return value and not by an empty result.
  for (const char* payload : {"one", "", "three"}) {
    stream.append(vopa::packetize(vopa::netbuf::from_string(payload)));
  }
  stream.append(bytes("00 00"));
  std::string taken;
  vopa::netbuf out;
  while (vopa::depacketize(&stream, out, any_size)) taken += "[" + out.to_string() + "]";
  EXPECT_EQ(taken, "[one][][three]");
  EXPECT_EQ(hex(stream.to_string()), "00 00");
}

// A length beyond what the caller accepts can never complete: waiting for
// it would buffer without bound, so it is refused at once.
TEST(packet_framing, DepacketizeRefusesFramesAboveTheMaximum) {
  struct test_case {
    const char* header;
    int max_frame_size;
    bool accepted;
  };
  // The limit is inclusive: a length of 3 passes with limit 3, and 4 does not. The last two
  // lengths would be negative as signed 32-bit numbers and slip under a signed comparison with the
  // limit.
  const test_case cases[] = {
      {"00 00 00 03", 3, true},   {"00 00 00 04", 3, false}, {"7f ff ff ff", 1 << 30, false},
      {"80 00 00 00", any_size, false}, {"ff ff ff ff", INT32_MAX, false},
  };
  for (const test_case& test : cases) {
    // Three payload bytes follow, so the refused frames are incomplete too; returning false to
    // wait for the rest counts as a failure here.
    vopa::netbuf stream = vopa::netbuf::from_string(bytes(test.header) + "abc");
    vopa::netbuf out;
    if (test.accepted) {
      EXPECT_TRUE(vopa::depacketize(&stream, out, test.max_frame_size)) << test.header;
      EXPECT_EQ(out.to_string(), "abc");
      continue;
    }
    try {
      vopa::depacketize(&stream, out, test.max_frame_size);
      ADD_FAILURE() << test.header << " was not refused";
    } catch (const vopa::exception& e) {
      EXPECT_STREQ(e.what(), vopa::packet_parse_e) << test.header;
    }
  }
}

}  // namespace
