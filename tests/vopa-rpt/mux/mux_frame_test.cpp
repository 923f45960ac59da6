/*
 * Checks the frame format and the cutting of TLS records into pieces. Small helpers here build
 * frames independently of mux_frame, so that reading is tested against bytes its own encoder did
 * not make. The reader helper feeds a stream in chosen pieces and turns the result into strings,
 * which lets a split stream be compared with the whole one.
 */
#include "mux/mux_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "mux/tls_record_pieces.h"
#include "netbuf/netbuf.h"
#include "support/hex_text.h"

namespace {

using vopa::mux_frame;
using vopa::netbuf;

// Seven bits go into a byte, lowest first, with the high bit set while more follow. 301 is 2 * 128
// + 45, so it gives 0xAD 0x02; the do loop makes 0 one zero byte.
std::string leb128(unsigned long long value) {
  std::string out;
  do {
    unsigned char byte = value & 0x7f;
    value >>= 7;
    if (value) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (value);
  return out;
}

std::string frame(long long channel, const std::string& payload) {
  // The length counts the channel field as well as the payload, so an empty payload on channel 5
  // still has length 1.
  const std::string body = leb128(channel) + payload;
  return leb128(body.size()) + body;
}

// The frames read from bytes that arrive in the given pieces, "!" for an
// error.
std::vector<std::string> read_in_pieces(const std::string& bytes, std::vector<size_t> cuts) {
  std::vector<std::string> frames;
  netbuf buffer;
  size_t from = 0;
  // The end of the bytes is added as the last cut, so the remainder is delivered too; with no cuts
  // given, everything arrives at once.
  cuts.push_back(bytes.size());
  try {
    for (size_t cut : cuts) {
      buffer.append(bytes.substr(from, cut - from));
      from = cut;
      long long channel = 0;
      netbuf payload;
      while (mux_frame::take(buffer, channel, payload))
        frames.push_back(std::to_string(channel) + ":" + payload.to_string());
    }
  } catch (const vopa::exception&) {
    // Frames read before the error stay in the list, so the marker also shows where reading
    // stopped.
    frames.push_back("!");
  }
  return frames;
}

TEST(MuxFrame, ThreeHundredBytesOnChannelTwo) {
  const std::string payload(300, 'p');
  const std::string encoded = mux_frame::encode(2, netbuf::from_string(payload)).to_string();
  // The length is 301, one channel byte plus 300 payload bytes, which takes the first two bytes;
  // the third is channel 2.
  EXPECT_EQ(encoded.substr(0, 3), std::string("\xAD\x02\x02"));
  EXPECT_EQ(encoded.substr(3), payload);
}

TEST(MuxFrame, LengthFieldOutcomes) {
  // 0xFFFFFF is the largest length that waits for more bytes; one above it fails at once. An
  // unfinished length field may still grow at nine bytes but is an error at ten.
  struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> frames;
  } cases[] = {
      {"length 0", std::string(1, '\0'), {"!"}},
      {"length 16777216 alone", leb128(0x1000000), {"!"}},
      {"length 0xFFFFFF waits", leb128(0xFFFFFF) + "\x02" + "abc", {}},
      {"ten bytes still running", std::string(10, '\x80'), {"!"}},
      {"nine bytes still running", std::string(9, '\x80'), {}},
      {"no whole channel field", std::string("\x01\x80", 2), {"!"}},
      {"empty payload", frame(5, ""), {"5:"}},
      {"two frames", frame(0, "ab") + frame(300, "c"), {"0:ab", "300:c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_in_pieces(c.bytes, {}), c.frames) << c.name;
  }
}

TEST(MuxFrame, ARecordedStreamSplitAtEveryOffsetGivesTheSameFrames) {
  const std::string stream = frame(2, std::string(300, 'x')) + frame(0, "ctl") + frame(3, "") +
                             frame(1, "tls") + frame(129, std::string(130, 'y'));
  const std::vector<std::string> whole = read_in_pieces(stream, {});
  ASSERT_EQ(whole.size(), 5u);
  // Both ends are included, so an empty first piece and an empty last piece are covered as well.
  for (size_t a = 0; a <= stream.size(); ++a) {
    EXPECT_EQ(read_in_pieces(stream, {a}), whole) << "cut at " << a;
  }
  // Three neighbouring cuts deliver two single bytes in a row, which can split a length field and
  // its channel field apart.
  for (size_t a = 0; a + 2 <= stream.size(); a += 7) {
    EXPECT_EQ(read_in_pieces(stream, {a, a + 1, a + 2}), whole) << "cuts at " << a;
  }
}

TEST(MuxFrame, EncodeKeepsEveryFrameWithinTheBound) {
  const long long channel = 2;
  const int fits = mux_frame::max_payload(channel);
  // One byte of the bound goes to the field for channel 2.
  EXPECT_EQ(fits, 0xFFFFFF - 1);
  netbuf big;
  big.append(std::string(fits, 'z'));
  netbuf encoded = mux_frame::encode(channel, big);
  long long read_channel = 0;
  netbuf payload;
  ASSERT_TRUE(mux_frame::take(encoded, read_channel, payload));
  EXPECT_EQ(payload.size(), fits);
  big.append('z');
  EXPECT_THROW(mux_frame::encode(channel, big), vopa::exception);
}

std::string record(int length) {
  return std::string("\x17\x03\x03", 3) + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xff) + std::string(length, 'r');
}

TEST(TlsRecordPieces, CutsOnlyBetweenRecords) {
  // With their five header bytes the records take 15, 25, 10 and 105 bytes. Under a bound of 40
  // the first two fit exactly; under 39 the second joins the third instead, making 35.
  const std::string records = record(10) + record(20) + record(5) + record(100);
  struct {
    int max;
    std::vector<size_t> sizes;
  } cases[] = {
      {1000, {155}},
      {40, {40, 10, 105}},
      {39, {15, 35, 105}},
      {1, {15, 25, 10, 105}},  // each record whole, over the bound
  };
  for (const auto& c : cases) {
    std::vector<size_t> sizes;
    std::string joined;
    for (const netbuf& piece : vopa::tls_record_pieces(netbuf::from_string(records), c.max)) {
      sizes.push_back(piece.size());
      joined += piece.to_string();
    }
    EXPECT_EQ(sizes, c.sizes) << "max " << c.max;
    EXPECT_EQ(joined, records);
  }
}

}  // namespace
