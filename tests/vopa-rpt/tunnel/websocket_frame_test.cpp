/*
 * Checks WebSocket frames in both directions against byte strings written out by hand, then
 * against a live Python echo server. The helpers turn hex text into bytes, cut data into separate
 * buffer pieces and build frames; the tests pass the results to the parser and compare flags,
 * length, key and payload as one value. The parser's contract runs through the tests: it appends
 * to the payload and takes bytes from the input just when a whole frame is there, returns false
 * while one is incomplete, and throws on a bad header with both buffers unchanged. In the live
 * tests one inbox buffer outlives each call, because a single read may bring part of a frame or
 * several. The handshake has to be finished before frames are exchanged.
 */
#include "tunnel/websocket_frame.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "crypto/digest.h"
#include "http/http_header.h"
#include "http/http_status_text.h"
#include "support/child_process.h"
#include "text/base64.h"

namespace {

using vopa::netbuf;
using vopa::parse_websocket_frame;
using header_13 = vopa::websocket_frame_header_13;

// No 64-bit length can exceed this, so a test that passes it reaches the parser's own refusal of
// frames too long for a buffer.
constexpr unsigned long long no_limit = ULLONG_MAX;
constexpr unsigned long long tunnel_limit = 0x100000;

// "81 05 48" -> the three bytes.
std::string bytes(const char* hex) {
  std::string out;
  for (const char* p = hex; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    // Takes exactly two characters per byte, so digits must come in pairs; blanks may stand
    // between pairs but not inside one.
    out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

std::string hex(const std::string& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a plain char holding 0xff may be negative, and c >> 4 would then
  // index before the table instead of giving 15.
  for (unsigned char c : data) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A masking key from its four bytes in wire order.
uint32_t key_of(const char* wire_hex) {
  const std::string b = bytes(wire_hex);
  uint32_t key;
  // Copying the memory keeps the wire order on any host. The numeric value of the key depends on
  // the host's byte order, so tests compare keys through wire_bytes_of rather than with integer
  // literals.
  std::memcpy(&key, b.data(), sizeof key);
  return key;
}

std::string wire_bytes_of(uint32_t key) { return std::string(reinterpret_cast<char*>(&key), 4); }

// n bytes that differ from their neighbours and from the key.
std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  uint32_t state = 12345;
  for (char& c : out) {
    // Unsigned arithmetic wraps at 2^32, and the top byte is used because the low bits of such a
    // generator repeat quickly. The start value is fixed, so a shorter pattern is always a prefix
    // of a longer one and failures can be repeated.
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

// Byte-by-byte masking, the definition the fast path must match.
std::string reference_mask(const std::string& data, uint32_t key) {
  const std::string k = wire_bytes_of(key);
  std::string out = data;
  // The key position counts from the first payload byte, whatever lies before the payload in a
  // buffer: byte 5 uses key byte 1.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ k[i % 4]);
  return out;
}

int piece_count(const netbuf& b) {
  int n = 0;
  for (netbuf::iterator it(b); it.valid(); it.next()) ++n;
  return n;
}

// A buffer whose pieces have the given sizes in turn (each its own chunk),
// so that key positions and header bytes fall across piece boundaries. Kept
// below the number of pieces at which a netbuf flattens itself.
netbuf in_pieces(const std::string& data, const std::vector<int>& sizes) {
  netbuf out;
  std::size_t at = 0;
  int pieces = 0;
  for (std::size_t i = 0; at < data.size(); ++i, ++pieces) {
    // The sizes are reused in a cycle and the last piece is cut to what is left. With 1000 bytes
    // and sizes {9, 4, 1, 50}, fifteen cycles cover 960 bytes and the last pieces are 9, 4, 1 and
    // 26. The list must not be empty, and its sizes should be positive so that the position
    // advances.
    const std::size_t n = std::min<std::size_t>(sizes[i % sizes.size()], data.size() - at);
    out.append(netbuf::from_buffer(data.data() + at, static_cast<int>(n)));
    at += n;
  }
  // Without this check a flattened buffer would still pass the callers' comparisons, but no key or
  // header would cross a piece boundary any more.
  EXPECT_EQ(piece_count(out), pieces) << "the buffer was flattened";
  return out;
}

// What dump writes, checked to be exactly size_in_bytes() long.
std::string dumped(const header_13& h) {
  // Eight guard bytes follow the room for the header; a write past the end changes them. dump
  // moves the pointer it is given, so its distance from the start is the number of bytes written.
  std::string room(h.size_in_bytes() + 8, '\xee');
  char* p = room.data();
  h.dump(p);
  EXPECT_EQ(p - room.data(), static_cast<long>(h.size_in_bytes()));
  EXPECT_EQ(room.substr(h.size_in_bytes()), std::string(8, '\xee')) << "dump wrote too far";
  room.resize(h.size_in_bytes());
  return room;
}

// A frame as a sender builds it: the header dumped into room reserved at
// the front of the (masked) payload.
netbuf make_frame(header_13 h, const netbuf& payload) {
  // Has to come before size_in_bytes, which depends on the length: 125 bytes need a 2-byte header,
  // 126 need 4, and a key adds 4 more. It also means that callers may leave payload_length unset;
  // h is a copy, so theirs stays as it was.
  h.payload_length = static_cast<uint64_t>(payload.size());
  netbuf frame;
  if (h.masking_key)
    header_13::apply_masking_key(frame, payload, *h.masking_key);
  else
    frame = payload;
  // The header goes in last because its room is taken in front of bytes that are already masked;
  // the key must cover the payload only.
  char* start = frame.allocate_front(static_cast<int>(h.size_in_bytes()));
  char* p = start;
  h.dump(p);
  EXPECT_EQ(p - start, static_cast<long>(h.size_in_bytes()));
  return frame;
}

header_13 make_header(bool fin, int opcode, std::optional<uint32_t> key = std::nullopt) {
  header_13 h;
  h.fin = fin;
  h.opcode = opcode;
  h.masking_key = key;
  return h;
}

// A parsed frame, comparable as a whole.
struct frame {
  bool fin, rsv1, rsv2, rsv3;
  int opcode;
  uint64_t payload_length;
  std::optional<uint32_t> key;
  std::string payload;

  // Compares member by member, so a key left over from an earlier frame or a wrong RSV bit fails a
  // test even when the payload is right.
  bool operator==(const frame&) const = default;
};

frame frame_of(const header_13& h, const netbuf& payload) {
  // The whole payload buffer is copied, including bytes that were there before parsing, while
  // payload_length counts this frame alone. The two differ when a frame was appended to something.
  return {h.fin, h.rsv1, h.rsv2, h.rsv3, h.opcode, h.payload_length, h.masking_key,
          payload.to_string()};
}

// Used by the test library to print a failed comparison. It gives the payload's size instead of
// its content, so a mismatch in a 64 KiB frame stays readable.
std::ostream& operator<<(std::ostream& os, const frame& f) {
  os << "{fin " << f.fin << " rsv " << f.rsv1 << f.rsv2 << f.rsv3 << " opcode " << f.opcode
     << " length " << f.payload_length << " key "
     << (f.key ? hex(wire_bytes_of(*f.key)) : std::string("none")) << " payload "
     << f.payload.size() << " bytes}";
  return os;
}

// The example frames of RFC 6455 section 5.7, each with what parsing gives.
struct rfc_example {
  const char* name;
  std::string wire;
  frame parsed;
};

std::vector<rfc_example> rfc_examples() {
  // Masking "Hello" with this key gives 48^37 = 7f, 65^fa = 9f, 6c^21 = 4d and 6c^3d = 51; the
  // fifth byte starts the key again, 6f^37 = 58.
  const uint32_t key = key_of("37 fa 21 3d");
  const std::string p256 = pattern(256), p64k = pattern(65536);
  return {
      {"unmasked text Hello", bytes("81 05 48 65 6c 6c 6f"),
       {true, false, false, false, 1, 5, std::nullopt, "Hello"}},
      {"masked text Hello", bytes("81 85 37 fa 21 3d 7f 9f 4d 51 58"),
       {true, false, false, false, 1, 5, key, "Hello"}},
      {"first fragment Hel", bytes("01 03 48 65 6c"),
       {false, false, false, false, 1, 3, std::nullopt, "Hel"}},
      {"last fragment lo", bytes("80 02 6c 6f"),
       {true, false, false, false, 0, 2, std::nullopt, "lo"}},
      {"unmasked ping Hello", bytes("89 05 48 65 6c 6c 6f"),
       {true, false, false, false, 9, 5, std::nullopt, "Hello"}},
      {"masked pong Hello", bytes("8a 85 37 fa 21 3d 7f 9f 4d 51 58"),
       {true, false, false, false, 10, 5, key, "Hello"}},
      {"256 bytes binary", bytes("82 7e 01 00") + p256,
       {true, false, false, false, 2, 256, std::nullopt, p256}},
      {"64 KiB binary", bytes("82 7f 00 00 00 00 00 01 00 00") + p64k,
       {true, false, false, false, 2, 65536, std::nullopt, p64k}},
  };
}

TEST(WebsocketFrame, RfcExamplesParseAndAreWrittenBackExactly) {
  for (const rfc_example& example : rfc_examples()) {
    SCOPED_TRACE(example.name);
    const frame& want = example.parsed;

    // Three ways the frame can meet the buffers: alone into an empty
    // payload (taken over), after bytes already in the payload (appended),
    // and followed by the next frame (cut out of `in`).
    struct variant {
      const char* name;
      std::string payload_before, after;
    };
    // The bytes after the frame in "followed" announce a text frame with one payload byte that is
    // not there. They must stay in the input untouched.
    for (const variant& v : {variant{"alone", "", ""}, variant{"appended", "prefix:", ""},
                             variant{"followed", "", "\x81\x01"}}) {
      SCOPED_TRACE(v.name);
      netbuf in = netbuf::from_string(example.wire + v.after);
      netbuf payload = netbuf::from_string(v.payload_before);
      header_13 h;
      ASSERT_TRUE(parse_websocket_frame(h, payload, in, no_limit));
      frame got = frame_of(h, payload);
      EXPECT_EQ(got.payload, v.payload_before + want.payload);
      // Removing the prefix leaves what this frame added, so the comparison can cover all fields
      // at once. For "appended" with "Hello" the buffer held 7 + 5 bytes while payload_length is
      // 5.
      got.payload.erase(0, v.payload_before.size());
      EXPECT_EQ(got, want);
      EXPECT_EQ(in.to_string(), v.after);
    }

    // Our header type writes the same bytes, masking included.
    header_13 h = make_header(want.fin, want.opcode, want.key);
    EXPECT_EQ(make_frame(h, netbuf::from_string(want.payload)).to_string(), example.wire);
  }
}

TEST(WebsocketFrame, StreamFedOneByteAtATimeGivesTheSameFramesAsOnePush) {
  // The RFC examples back to back, and an empty frame in between; one header
  // object for all, so a masked frame before an unmasked one must not leave
  // its key behind.
  std::string stream;
  std::vector<frame> want;
  std::vector<std::size_t> frame_ends;
  // frame_ends holds the running stream length after each frame. The first three frames are 7, 11
  // and 5 bytes long, so the entries are 7, 18 and 23.
  auto add = [&](const std::string& wire, const frame& parsed) {
    stream += wire;
    want.push_back(parsed);
    frame_ends.push_back(stream.size());
  };
  for (const rfc_example& example : rfc_examples()) add(example.wire, example.parsed);
  // A frame without payload still counts as a frame: only the parser's return value tells it from
  // an incomplete one, as the payload buffer is empty in both cases.
  add(bytes("82 00"), {true, false, false, false, 2, 0, std::nullopt, ""});
  add(bytes("81 85 37 fa 21 3d 7f 9f 4d 51 58"), rfc_examples()[1].parsed);

  {
    SCOPED_TRACE("one push");
    netbuf in = netbuf::from_string(stream);
    header_13 h;
    std::vector<frame> got;
    // The payload is replaced after each frame because the parser appends; otherwise the second
    // frame would contain the first one's bytes too. The header object is kept on purpose.
    for (netbuf payload; parse_websocket_frame(h, payload, in, no_limit); payload = netbuf()) {
      got.push_back(frame_of(h, payload));
      // The rest of the stream stays in `in`.
      EXPECT_EQ(in.compare(stream.data() + frame_ends[got.size() - 1],
                           static_cast<int>(stream.size() - frame_ends[got.size() - 1])),
                0);
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(in.empty());
  }

  SCOPED_TRACE("one byte at a time");
  netbuf in;
  netbuf payload;
  header_13 h;
  std::vector<frame> got;
  std::size_t consumed = 0;  // bytes of the stream taken as whole frames
  for (std::size_t fed = 1; fed <= stream.size(); ++fed) {
    in.append(stream[fed - 1]);
    while (parse_websocket_frame(h, payload, in, no_limit)) {
      got.push_back(frame_of(h, payload));
      ASSERT_LT(got.size() - 1, frame_ends.size());
      // A frame has to come out on the very byte that completes it. A later one fails here as
      // well, since fed would then be past the recorded end.
      ASSERT_EQ(fed, frame_ends[got.size() - 1]) << "frame " << got.size() << " came out early";
      consumed = fed;
      payload = netbuf();
    }
    // Incomplete: nothing taken from `in`, nothing given to `payload`.
    ASSERT_EQ(in.size(), static_cast<int>(fed - consumed));
    ASSERT_EQ(in.compare(stream.data() + consumed, static_cast<int>(fed - consumed)), 0);
    ASSERT_TRUE(payload.empty());
  }
  EXPECT_EQ(got, want);
}

TEST(WebsocketFrame, HeaderSizeAndBytesForEachLengthForm) {
  struct length_case {
    uint64_t length;
    const char* header_hex;  // without the key
  };
  // The lengths sit on both sides of each change of form: up to 125 the length is in the second
  // byte, 126 to 65535 follow the marker 7e in two bytes, and larger ones follow 7f in eight
  // bytes, highest byte first. A header is therefore 2, 4 or 10 bytes long, plus 4 with a key.
  const length_case cases[] = {
      {0, "82 00"},
      {125, "82 7d"},
      {126, "82 7e 00 7e"},
      {65535, "82 7e ff ff"},
      {65536, "82 7f 00 00 00 00 00 01 00 00"},
      {uint64_t{1} << 32, "82 7f 00 00 00 01 00 00 00 00"},
  };
  const uint32_t key = key_of("a1 b2 c3 d4");
  for (const length_case& c : cases) {
    for (const bool masked : {false, true}) {
      SCOPED_TRACE(std::to_string(c.length) + (masked ? " masked" : " unmasked"));
      header_13 h = make_header(true, 2, masked ? std::optional<uint32_t>(key) : std::nullopt);
      h.payload_length = c.length;
      std::string want = bytes(c.header_hex);
      if (masked) {
        // The mask bit shares the second byte with the length or its marker, so 7e becomes fe. The
        // key comes after any extended length.
        want[1] = static_cast<char>(want[1] | 0x80);
        want += bytes("a1 b2 c3 d4");
      }
      EXPECT_EQ(h.size_in_bytes(), want.size());
      EXPECT_EQ(hex(dumped(h)), hex(want));

      // And the parser reads the length back: a whole frame where one fits
      // a buffer, a clear refusal where it does not.
      if (c.length <= 65536) {
        const std::string data = pattern(c.length);
        netbuf in = make_frame(h, netbuf::from_string(data));
        header_13 parsed;
        netbuf payload;
        ASSERT_TRUE(parse_websocket_frame(parsed, payload, in, no_limit));
        EXPECT_EQ(parsed.payload_length, c.length);
        EXPECT_EQ(parsed.masking_key, h.masking_key);
        EXPECT_EQ(payload.to_string(), data);
      } else {
        // Only the header is supplied. The refusal must come from the announced length, without
        // waiting for 4 GiB of payload.
        netbuf in = netbuf::from_string(want);
        header_13 parsed;
        netbuf payload;
        try {
          parse_websocket_frame(parsed, payload, in, no_limit);
          ADD_FAILURE() << "a frame longer than a buffer was accepted";
        } catch (const vopa::exception& e) {
          EXPECT_NE(std::string(e.what()).find("does not fit a buffer"), std::string::npos)
              << e.what();
        }
      }
    }
  }
}

TEST(WebsocketFrame, FirstByteFromFlagsAndLowOpcodeBits) {
  struct flags_case {
    bool fin, rsv1, rsv2, rsv3;
    int opcode;
    unsigned char byte0;
  };
  // FIN is 0x80, the RSV bits are 0x40, 0x20 and 0x10, and the opcode fills the low four bits. An
  // opcode outside that range must not spill into the flags: 0x1a keeps only a and gives 8a with
  // FIN, and -1 keeps f and gives 8f.
  const flags_case cases[] = {
      {true, false, false, false, 1, 0x81},  {false, false, false, false, 0, 0x00},
      {true, true, false, false, 2, 0xc2},   {true, false, true, false, 2, 0xa2},
      {true, false, false, true, 2, 0x92},   {false, true, true, true, 15, 0x7f},
      {true, false, false, false, 0x1a, 0x8a}, {true, false, false, false, -1, 0x8f},
  };
  for (const flags_case& c : cases) {
    header_13 h;
    h.fin = c.fin, h.rsv1 = c.rsv1, h.rsv2 = c.rsv2, h.rsv3 = c.rsv3, h.opcode = c.opcode;
    EXPECT_EQ(static_cast<unsigned char>(dumped(h)[0]), c.byte0) << "opcode " << c.opcode;
  }
  // The defaults: a final, unmasked, empty text frame.
  EXPECT_EQ(hex(dumped(header_13())), "81 00");
}

TEST(WebsocketFrame, MaskingKeyBytesStayInWireOrder) {
  // Four different bytes reveal any swap of the order. The payload is all zeros, so its masked
  // form is the key itself, and the fifth byte shows the key starting over at 01.
  const uint32_t key = key_of("01 02 03 04");
  const std::string wire = bytes("82 85 01 02 03 04 01 02 03 04 01");

  netbuf masked;
  header_13::apply_masking_key(masked, netbuf::from_string(std::string(5, '\0')), key);
  EXPECT_EQ(hex(masked.to_string()), "01 02 03 04 01");

  header_13 h = make_header(true, 2, key);
  EXPECT_EQ(hex(make_frame(h, netbuf::from_string(std::string(5, '\0'))).to_string()), hex(wire));

  netbuf in = netbuf::from_string(wire);
  netbuf payload;
  header_13 parsed;
  ASSERT_TRUE(parse_websocket_frame(parsed, payload, in, no_limit));
  ASSERT_TRUE(parsed.masking_key.has_value());
  EXPECT_EQ(hex(wire_bytes_of(*parsed.masking_key)), "01 02 03 04");
  EXPECT_EQ(payload.to_string(), std::string(5, '\0'));
}

TEST(WebsocketFrame, MaskingCarriesTheKeyPositionAcrossPieces) {
  const uint32_t key = key_of("37 fa 21 3d");
  const std::string data = pattern(1000);
  // Apart from {1000} and {8}, the layouts make pieces start in the middle of the key. After a
  // piece of 13 bytes the next one starts at key byte 1, and in {999, 1} the last byte uses key
  // byte 3. Restarting the key for each piece would fail here.
  const std::vector<std::vector<int>> layouts = {
      {1000}, {999, 1}, {1, 3, 5, 7, 9, 11, 13, 17, 19, 23}, {8}, {9, 4, 1, 50}, {13, 64, 6, 127},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(::testing::PrintToString(layout));
    const netbuf in = in_pieces(data, layout);
    // Three bytes already in `out`, so its write position is not aligned.
    netbuf out = netbuf::from_string("abc");
    header_13::apply_masking_key(out, in, key);
    EXPECT_EQ(out.to_string(), "abc" + reference_mask(data, key));
    // The same call unmasks.
    netbuf back;
    // The three bytes in front are left out because the key position starts with the first byte
    // passed in. Unmasking from "abc" on would shift the key by three.
    header_13::apply_masking_key(back, netbuf(out, 3, out.size() - 3), key);
    EXPECT_EQ(back.to_string(), data);
    EXPECT_EQ(in.to_string(), data) << "the input was changed";
  }

  netbuf out = netbuf::from_string("kept");
  header_13::apply_masking_key(out, netbuf(), key);
  EXPECT_EQ(out.to_string(), "kept");

  // Into itself: the original bytes, then their masked copy.
  netbuf self = netbuf::from_string("Hello");
  // Input and output are the same object, so the walk must stop at the original five bytes;
  // following its own output would mask bytes it had just appended.
  header_13::apply_masking_key(self, self, key);
  EXPECT_EQ(self.to_string(), "Hello" + bytes("7f 9f 4d 51 58"));
}

TEST(WebsocketFrame, LargeMaskedPayloadsRoundTrip) {
  const uint32_t key = key_of("37 fa 21 3d");
  // Both sizes are above the tunnel's limit, so each one can also serve for the refusal at the end
  // of the loop.
  for (const std::size_t size : {std::size_t{2} << 20, (std::size_t{1} << 20) + 1}) {
    SCOPED_TRACE(size);
    const std::string data = pattern(size);
    // Odd piece sizes, as a socket might deliver them.
    const netbuf source = in_pieces(data, {65533, 4099, 30001, 1});

    const netbuf wire = make_frame(make_header(true, 2, key), source);
    const std::string wire_text = wire.to_string();
    // Two fixed bytes, eight for the length and four for the key. Both sizes are over 65535, which
    // is why the second byte is ff: the mask bit plus the marker 127.
    const std::size_t header_size = 14;
    EXPECT_EQ(wire_text.substr(0, 2), bytes("82 ff"));
    EXPECT_EQ(wire_text.substr(header_size), reference_mask(data, key));

    // Parsed back from pieces that again split anywhere.
    netbuf in = in_pieces(wire_text, {100003, 7, 65536});
    netbuf payload;
    header_13 h;
    // The limit passed is the payload's own size, so this also shows that a payload equal to the
    // limit is accepted.
    ASSERT_TRUE(parse_websocket_frame(h, payload, in, size));
    EXPECT_EQ(h.payload_length, size);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data.
    EXPECT_TRUE(payload.to_string() == data) << "payload differs";
    EXPECT_TRUE(in.empty());

    // The tunnel's limit lets exactly 1 MiB through and nothing longer.
    netbuf again = netbuf::from_string(wire_text);
    netbuf none;
    EXPECT_THROW(parse_websocket_frame(h, none, again, tunnel_limit), vopa::exception);
    EXPECT_EQ(again.size(), static_cast<int>(wire_text.size()));
    EXPECT_TRUE(none.empty());
  }
  const std::string mib = pattern(1 << 20);
  netbuf in = make_frame(make_header(true, 2, key), netbuf::from_string(mib));
  netbuf payload;
  header_13 h;
  ASSERT_TRUE(parse_websocket_frame(h, payload, in, tunnel_limit));
  EXPECT_TRUE(payload.to_string() == mib);
}

// Headers the parser refuses, each as soon as the bytes that show the fault
// are there.
struct bad_header {
  const char* name;
  std::string wire;
  unsigned long long max_payload;
  // Looked up as a part of the exception's text, so it need not be the whole message.
  std::string reason;
};

std::vector<bad_header> bad_headers() {
  std::vector<bad_header> cases;
  // Just one byte is supplied, so the parser has to refuse the opcode before the length byte
  // arrives.
  for (int opcode : {3, 4, 5, 6, 7, 11, 12, 13, 14, 15}) {
    cases.push_back({"reserved opcode, first byte only",
                     std::string(1, static_cast<char>(0x80 | opcode)), no_limit,
                     "reserved opcode " + std::to_string(opcode)});
  }
  const std::string many_ones(8, '\xff');
  // The limit cases use a limit one below the announced length. In the last entry the payload
  // alone, 0x7ffffff6 = 2147483638 bytes, would still fit an int, but with its 10-byte header the
  // frame is 2147483648 bytes, one more than INT_MAX.
  const std::vector<bad_header> rest = {
      {"reserved opcode with payload", bytes("83 02 00 00"), no_limit, "reserved opcode 3"},
      {"ping without FIN", bytes("09"), no_limit, "control frame (opcode 9) without FIN"},
      {"close without FIN", bytes("08 02 03 e8"), no_limit, "control frame (opcode 8) without FIN"},
      {"pong without FIN", bytes("0a 00"), no_limit, "control frame (opcode 10) without FIN"},
      {"close with 16-bit length", bytes("88 7e"), no_limit,
       "control frame (opcode 8) with an extended length"},
      {"ping with 64-bit length, masked", bytes("89 ff 00 00 00 00 00 00 00 05"), no_limit,
       "control frame (opcode 9) with an extended length"},
      {"64-bit length with the top bit", bytes("82 7f 80 00 00 00 00 00 00 00"), no_limit,
       "64-bit payload length with the top bit set"},
      {"64-bit length all ones, masked", bytes("82 ff") + many_ones + bytes("01 02 03 04"),
       no_limit, "64-bit payload length with the top bit set"},
      {"7-bit length over the limit", bytes("82 05 48 65 6c 6c 6f"), 4,
       "payload of 5 bytes over the limit of 4"},
      {"16-bit length over the limit", bytes("82 7e 01 00"), 255,
       "payload of 256 bytes over the limit of 255"},
      {"1 MiB + 1 over the tunnel's limit, header only", bytes("82 7f 00 00 00 00 00 10 00 01"),
       tunnel_limit, "payload of 1048577 bytes over the limit of 1048576"},
      {"masked, over the limit", bytes("82 fe 00 7e 01 02 03 04"), 125,
       "payload of 126 bytes over the limit of 125"},
      {"2 GiB, more than a buffer holds", bytes("82 7f 00 00 00 00 80 00 00 00"), no_limit,
       "payload of 2147483648 bytes does not fit a buffer"},
      {"largest frame over a buffer's size", bytes("82 7f 00 00 00 00 7f ff ff f6"), no_limit,
       "payload of 2147483638 bytes does not fit a buffer"},
  };
  cases.insert(cases.end(), rest.begin(), rest.end());
  return cases;
}

TEST(WebsocketFrame, MalformedHeadersThrowAndChangeNothing) {
  for (const bad_header& c : bad_headers()) {
    SCOPED_TRACE(std::string(c.name) + ": " + hex(c.wire));
    // In one piece and in one-byte pieces.
    for (const int piece : {0, 1}) {
      netbuf in = piece ? in_pieces(c.wire, {1}) : netbuf::from_string(c.wire);
      netbuf payload = netbuf::from_string("kept");
      header_13 h;
      // Caught by hand because the text is checked too, not just the type. Searching backwards
      // from position 0 with rfind can match only at the start, so the first check means "begins
      // with".
      try {
        parse_websocket_frame(h, payload, in, c.max_payload);
        ADD_FAILURE() << "accepted";
      } catch (const vopa::exception& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind(":Error in 'parse_websocket_frame': ", 0), 0u) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
      }
      EXPECT_EQ(in.to_string(), c.wire);
      EXPECT_EQ(payload.to_string(), "kept");
    }
  }
}

TEST(WebsocketFrame, EdgeHeadersThatPass) {
  struct good_header {
    const char* name;
    std::string wire;
    unsigned long long max_payload;
    bool complete;
  };
  // Limits are inclusive, and a limit of 0 still lets empty frames through. The last header
  // announces 0x7ffffff5 = 2147483637 bytes; with its 10 bytes the frame is exactly INT_MAX, so
  // the parser asks for more data instead of refusing it.
  const good_header cases[] = {
      {"pong", bytes("8a 00"), 0, true},
      {"RSV bits are left to the caller", bytes("f2 00"), 0, true},
      {"continuation without FIN", bytes("00 01 61"), 1, true},
      {"close with the longest 7-bit payload", bytes("88 7d") + pattern(125), 125, true},
      {"payload exactly at the limit", bytes("82 05 48 65 6c 6c 6f"), 5, true},
      {"largest frame a buffer holds, waiting for its payload",
       bytes("82 7f 00 00 00 00 7f ff ff f5"), no_limit, false},
  };
  for (const good_header& c : cases) {
    SCOPED_TRACE(c.name);
    netbuf in = netbuf::from_string(c.wire);
    netbuf payload;
    header_13 h;
    EXPECT_EQ(parse_websocket_frame(h, payload, in, c.max_payload), c.complete);
    // A complete frame empties the input, while an incomplete one must leave its header there for
    // the next attempt.
    EXPECT_EQ(in.empty(), c.complete);
  }
  netbuf in = netbuf::from_string(bytes("f2 00"));
  netbuf payload;
  header_13 h;
  ASSERT_TRUE(parse_websocket_frame(h, payload, in, 0));
  EXPECT_TRUE(h.rsv1 && h.rsv2 && h.rsv3);
}

// --- against a real peer: python3-websockets ---------------------------------

// The scripts beside this file (the build may compile it by a relative path).
std::string source_folder() { return QOR_TESTS_SOURCE_DIR "/tunnel/"; }

// The echo server script on a free loopback port, stopped with the object.
// It prints its port once it listens.
class ws_echo_server {
 public:
  ws_echo_server() : m_child({"/usr/bin/python3", source_folder() + "ws_echo_server.py"}) {
    // Blocks until the script prints its port, for at most 20 seconds. Without a line, or with one
    // that does not start with a number, the port is 0, which the fixture takes as a failed start.
    if (const std::optional<std::string> line = m_child.read_line(std::chrono::seconds(20)))
      m_port = std::atoi(line->c_str());
  }

  // 0 when the server did not come up within the wait.
  int port() const { return m_port; }

 private:
  qor_test::piped_child m_child;
  int m_port = 0;
};

// A blocking loopback connection whose every wait is bounded.
class ws_client {
 public:
  explicit ws_client(int port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Set before connecting because on Linux the send time-out bounds connect as well. Each wait
    // ends after five seconds, so a silent peer makes a test fail instead of hang.
    const timeval limit{5, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~ws_client() { ::close(m_fd); }
  // The object owns its descriptor; a copy would close the same number a second time, perhaps
  // after it had been given to something else.
  ws_client(const ws_client&) = delete;
  ws_client& operator=(const ws_client&) = delete;

  bool connected() const { return m_connected; }

  bool send(const netbuf& data) {
    for (netbuf::iterator piece(data); piece.valid(); piece.next()) {
      const char* p;
      int left;
      piece.get(p, left);
      while (left > 0) {
        // The kernel may take only part of a piece, hence the loop around this call. MSG_NOSIGNAL
        // turns a connection closed by the peer into an error return; otherwise SIGPIPE would end
        // the whole test program.
        const ssize_t n = ::send(m_fd, p, static_cast<std::size_t>(left), MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        left -= static_cast<int>(n);
      }
    }
    return true;
  }

  // Appends what arrives next; false on end of stream, error or time-out.
  bool receive(netbuf& into) {
    char buffer[16384];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into.append(buffer, static_cast<int>(n));
    return true;
  }

 private:
  int m_fd;
  bool m_connected = false;
};

class WebsocketFramePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    riro::http_init_error_codes();
    ASSERT_NE(server.port(), 0) << "the python3-websockets echo server did not start";
    // The client is optional because it needs a port that is known only once the server is up. A
    // fatal failure in SetUp makes the test library skip the test body.
    client.emplace(server.port());
    ASSERT_TRUE(client->connected());
  }

  // The opening handshake, done by hand; leaves any bytes after the
  // response head in `inbox`.
  void upgrade() {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    riro::http request = riro::get_http_request("GET", "/", 1, 1);
    request.set_field("Host", "127.0.0.1:" + std::to_string(server.port()));
    request.set_field("Upgrade", "websocket");
    request.set_field("Connection", "Upgrade");
    request.set_field("Sec-WebSocket-Key", key);
    request.set_field("Sec-WebSocket-Version", "13");
    netbuf head;
    request.pop(head);
    ASSERT_TRUE(client->send(head));

    riro::http response;
    response.is_request = false;
    netbuf received;
    // The first turn pushes an empty buffer and so leads to the first read. Each later turn passes
    // on only the newly received bytes, which is why the buffer is replaced before reading.
    while (!response.push(received, inbox)) {
      received = netbuf();
      ASSERT_TRUE(client->receive(received)) << "no upgrade response";
    }
    ASSERT_EQ(response.status, 101);
    riro::sha1 digest;
    // The server must hash the key as the base64 text it was sent, not decoded, followed by this
    // constant from the WebSocket standard. SHA-1 gives 20 bytes, which are 28 characters in
    // base64.
    const std::string keyed = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    digest.update(keyed.data(), keyed.size());
    const std::string sha = digest.finish();
    const std::string accept =
        riro::encode_base64(sha.data(), static_cast<int>(sha.size()), riro::base64_encoding)
            .to_string();
    // Checks our own digest and encoding against the known answer for this fixed key first, so
    // that a failure of the next comparison points to the server's response.
    EXPECT_EQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(response.get_field("Sec-WebSocket-Accept"), accept);
  }

  // Sends one masked frame made with our header type.
  void send_frame(bool fin, int opcode, const std::string& payload) {
    // Consecutive frames, the fragments of one message included, get different keys, so a peer
    // that kept an old key would return wrong text. The second key starts with 00, which leaves
    // payload bytes 0, 4, 8 and so on unchanged.
    static const uint32_t keys[] = {key_of("37 fa 21 3d"), key_of("00 ff 80 7f"),
                                    key_of("de ad be ef")};
    const uint32_t key = keys[m_sent++ % 3];
    ASSERT_TRUE(
        client->send(make_frame(make_header(fin, opcode, key), netbuf::from_string(payload))));
  }

  // The next frame the server sends, parsed with our parser.
  frame next_frame() {
    header_13 h;
    netbuf payload;
    // The inbox is tried before the socket: an earlier read may already have brought this frame,
    // and waiting for more would then run into the time-out. On failure a zeroed frame is
    // returned, and the caller's comparison fails as well.
    while (!parse_websocket_frame(h, payload, inbox, tunnel_limit)) {
      if (!client->receive(inbox)) {
        ADD_FAILURE() << "no frame from the server";
        return {};
      }
    }
    return frame_of(h, payload);
  }

  // Members are destroyed in reverse order, so the client's connection is closed before the server
  // process is stopped.
  ws_echo_server server;
  std::optional<ws_client> client;
  // Received bytes not yet taken as frames. upgrade puts here what followed the response head, and
  // next_frame reads on from there.
  netbuf inbox;

 private:
  unsigned m_sent = 0;
};

frame unmasked(int opcode, const std::string& payload) {
  // A server must not mask its frames, so expecting no key here checks that rule in each
  // comparison.
  return {true, false, false, false, opcode, payload.size(), std::nullopt, payload};
}

TEST_F(WebsocketFramePeer, EchoesMessagesAnswersPingAndClose) {
  // A fatal assertion inside a helper only leaves the helper; this wrapper ends the test too, so
  // no frames are sent on a connection that was not upgraded.
  ASSERT_NO_FATAL_FAILURE(upgrade());

  send_frame(true, 1, "Hello");
  EXPECT_EQ(next_frame(), unmasked(1, "Hello"));

  // The three length forms.
  for (const std::size_t size : {std::size_t{125}, std::size_t{300}, std::size_t{70000}}) {
    // 125, 300 and 70000 bytes take the 7-bit, 16-bit and 64-bit length forms in turn, for the
    // frame sent and for its echo alike.
    const std::string data = pattern(size);
    send_frame(true, 2, data);
    EXPECT_EQ(next_frame(), unmasked(2, data)) << size;
  }

  // A fragmented message comes back as one.
  send_frame(false, 1, "Hel");
  // Continuations carry opcode 0, and only the last has FIN. The echo is expected as a single
  // final frame with the first fragment's opcode, 1.
  send_frame(false, 0, "lo, ");
  send_frame(true, 0, "world");
  EXPECT_EQ(next_frame(), unmasked(1, "Hello, world"));

  send_frame(true, 9, "are you there");
  EXPECT_EQ(next_frame(), unmasked(10, "are you there"));

  // The payload is the close code in network byte order: 03 e8 is 3 * 256 + 232 = 1000, a normal
  // closure.
  send_frame(true, 8, bytes("03 e8"));
  const frame close = next_frame();
  EXPECT_EQ(close.opcode, 8);
  EXPECT_TRUE(close.fin);
  // Only the code is compared, since a close frame may carry a reason text after it.
  EXPECT_EQ(hex(close.payload.substr(0, 2)), "03 e8");

  // Then the server ends the connection.
  netbuf rest;
  EXPECT_FALSE(client->receive(rest));
  EXPECT_TRUE(inbox.empty());
}

}  // namespace
