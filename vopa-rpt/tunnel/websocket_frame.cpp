#include "tunnel/websocket_frame.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/exception.h"

namespace vopa {

namespace {

constexpr unsigned char fin_bit = 0x80;
constexpr unsigned char rsv1_bit = 0x40;
constexpr unsigned char rsv2_bit = 0x20;
constexpr unsigned char rsv3_bit = 0x10;
constexpr unsigned char opcode_bits = 0x0f;
constexpr unsigned char mask_bit = 0x80;
constexpr unsigned char short_length_bits = 0x7f;
constexpr unsigned length16_marker = 126;
constexpr unsigned length64_marker = 127;
constexpr int key_bytes = 4;
// Two fixed bytes, the 64-bit length and the key.
constexpr int max_header_bytes = 2 + 8 + key_bytes;

// XORs n bytes of src into dst, starting at key byte `phase`. Eight bytes at
// a time through memcpy, which compiles to plain loads and stores without
// assuming any alignment of the buffer's pieces.
void mask_piece(char* dst, const char* src, std::size_t n, const unsigned char* key,
                std::size_t phase) {
  constexpr std::size_t word = sizeof(uint64_t);
  unsigned char pattern_bytes[word];
  for (std::size_t i = 0; i < word; ++i) pattern_bytes[i] = key[(phase + i) % key_bytes];
  uint64_t pattern;
  std::memcpy(&pattern, pattern_bytes, word);
  std::size_t i = 0;
  for (; i + word <= n; i += word) {
    uint64_t w;
    std::memcpy(&w, src + i, word);
    w ^= pattern;
    std::memcpy(dst + i, &w, word);
  }
  // The word is a multiple of the key, so the pattern still lines up here.
  for (; i < n; ++i)
    dst[i] = static_cast<char>(static_cast<unsigned char>(src[i]) ^ pattern_bytes[i % word]);
}

template <class... Parts>
[[noreturn]] void fail(const Parts&... parts) {
  exception e = exception::function("parse_websocket_frame");
  e.stream() << ": ";
  (e.stream() << ... << parts);
  throw e;
}

bool reserved_opcode(int opcode) { return (opcode >= 3 && opcode <= 7) || opcode >= 11; }

}  // namespace

unsigned websocket_frame_header_13::size_in_bytes() const {
  unsigned size = payload_length < length16_marker ? 2 : payload_length <= 0xffff ? 4 : 10;
  if (masking_key) size += key_bytes;
  return size;
}

void websocket_frame_header_13::dump(char*& out) const {
  byte_writer writer(out, size_in_bytes());
  writer.write_u8(static_cast<std::uint8_t>((fin ? fin_bit : 0) | (rsv1 ? rsv1_bit : 0) |
                                            (rsv2 ? rsv2_bit : 0) | (rsv3 ? rsv3_bit : 0) |
                                            (opcode & opcode_bits)));
  const unsigned char mask = masking_key ? mask_bit : 0;
  if (payload_length < length16_marker) {
    writer.write_u8(static_cast<std::uint8_t>(mask | payload_length));
  } else if (payload_length <= 0xffff) {
    writer.write_u8(static_cast<std::uint8_t>(mask | length16_marker));
    writer.write(static_cast<std::uint16_t>(payload_length), byte_order::big);
  } else {
    writer.write_u8(static_cast<std::uint8_t>(mask | length64_marker));
    writer.write(payload_length, byte_order::big);
  }
  if (masking_key)
    writer.write_bytes(std::string_view(reinterpret_cast<const char*>(&*masking_key), key_bytes));
  out += writer.written();
}

void websocket_frame_header_13::apply_masking_key(netbuf& out, const netbuf& in, uint32_t key) {
  if (&out == &in) {
    // Walking the pieces of the buffer being appended to would see the new
    // bytes; a shared copy keeps the input still.
    const netbuf source(in);
    apply_masking_key(out, source, key);
    return;
  }
  const int n = in.size();
  if (n == 0) return;
  unsigned char key_in_wire_order[key_bytes];
  std::memcpy(key_in_wire_order, &key, key_bytes);
  // One contiguous block for all of it; this is the only step that can
  // throw, and it leaves `out` as it was when it does.
  char* dst = out.allocate_back(n);
  std::size_t done = 0;
  for (netbuf::iterator piece(in); piece.valid(); piece.next()) {
    const char* p;
    int length;
    piece.get(p, length);
    mask_piece(dst + done, p, static_cast<std::size_t>(length), key_in_wire_order,
               done % key_bytes);
    done += static_cast<std::size_t>(length);
  }
}

bool parse_websocket_frame(websocket_frame_header_13& header, netbuf& payload, netbuf& in,
                           unsigned long long max_payload) {
  // The header may lie across several pieces of `in`: read it from a copy of
  // its first bytes, looking only at the bytes that are there.
  char bytes[max_header_bytes];
  byte_reader reader(bytes, static_cast<std::size_t>(in.copy_front(bytes, max_header_bytes)));

  std::uint8_t first = 0;
  if (!reader.read_u8(first)) return false;
  header.fin = first & fin_bit;
  header.rsv1 = first & rsv1_bit;
  header.rsv2 = first & rsv2_bit;
  header.rsv3 = first & rsv3_bit;
  header.opcode = first & opcode_bits;
  const bool control = header.opcode >= 8;
  if (reserved_opcode(header.opcode)) fail("reserved opcode ", header.opcode);
  if (control && !header.fin) fail("control frame (opcode ", header.opcode, ") without FIN");

  std::uint8_t second = 0;
  if (!reader.read_u8(second)) return false;
  const bool masked = second & mask_bit;
  const unsigned short_length = second & short_length_bits;
  if (control && short_length >= length16_marker)
    fail("control frame (opcode ", header.opcode, ") with an extended length");
  const int length_bytes =
      short_length == length16_marker ? 2 : short_length == length64_marker ? 8 : 0;
  header.payload_length = length_bytes ? 0 : short_length;
  if (masked)
    header.masking_key = 0;
  else
    header.masking_key.reset();
  const int header_size = 2 + length_bytes + (masked ? key_bytes : 0);

  if (length_bytes == 2) {
    std::uint16_t length16 = 0;
    if (!reader.read(length16, byte_order::big)) return false;
    header.payload_length = length16;
  } else if (length_bytes == 8) {
    if (!reader.read(header.payload_length, byte_order::big)) return false;
    if (header.payload_length >> 63) fail("64-bit payload length with the top bit set");
  }
  if (header.payload_length > max_payload)
    fail("payload of ", header.payload_length, " bytes over the limit of ", max_payload);
  // A frame that no netbuf can hold would never be complete.
  if (header.payload_length > static_cast<uint64_t>(INT_MAX - header_size))
    fail("payload of ", header.payload_length, " bytes does not fit a buffer");
  if (masked) {
    std::string_view key;
    if (!reader.read_bytes(key_bytes, key)) return false;
    uint32_t key_word;
    std::memcpy(&key_word, key.data(), key_bytes);
    header.masking_key = key_word;
  }

  const int length = static_cast<int>(header.payload_length);
  const int frame_size = header_size + length;
  if (in.size() < frame_size) return false;

  // Every step below either completes or leaves both buffers as they were;
  // `in` changes last.
  if (!masked && payload.empty() && in.size() == frame_size) {
    // The rest of the buffer is the payload: take it over whole.
    in.erase_front(header_size);
    payload.swap(in);
    return true;
  }
  netbuf body(in, header_size, length);  // shares the bytes of `in`
  if (masked)
    websocket_frame_header_13::apply_masking_key(payload, body, *header.masking_key);
  else
    payload.append_move(body);
  in.erase_front(frame_size);
  return true;
}

}  // namespace vopa
