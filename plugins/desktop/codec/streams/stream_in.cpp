/*
 * Decodes big-endian integers, coordinates, strings and message records from the bytes at m_pos.
 * The small readers call require before they move m_pos, and the record readers are built from
 * them. When bytes run out, incomplete passes straight through; nothing here rewinds m_pos, so a
 * record cut short has to be started again from its first byte. The compact flag is shared state:
 * it picks the form of coordinates and encoding numbers, and the update and colour-map headers can
 * switch it off for what follows, but not on.
 */
#include "streams/stream_in.h"

#include <cstdio>
#include <cstring>

#include "base/exception.h"
#include "streams/incomplete.h"

namespace jorm {

std::uint8_t stream_in::read_u8() {
  require(1);
  return *m_pos++;
}

std::uint16_t stream_in::read_u16() {
  require(2);
  const std::uint16_t v = static_cast<std::uint16_t>(m_pos[0] << 8 | m_pos[1]);
  m_pos += 2;
  return v;
}

std::uint32_t stream_in::read_u32() {
  require(4);
  const std::uint32_t v = std::uint32_t{m_pos[0]} << 24 | std::uint32_t{m_pos[1]} << 16 |
                          std::uint32_t{m_pos[2]} << 8 | m_pos[3];
  m_pos += 4;
  return v;
}

void stream_in::read_bytes(void* buffer, std::size_t n) {
  auto* to = static_cast<std::uint8_t*>(buffer);
  while (n > 0) {
    // require returns how many bytes are at hand, so each round copies as much as it can. If a
    // later round throws, the earlier pieces are already consumed.
    const std::size_t piece = std::min(require(1), n);
    std::memcpy(to, m_pos, piece);
    m_pos += piece;
    to += piece;
    n -= piece;
  }
}

void stream_in::skip(std::size_t n) {
  while (n > 0) {
    const std::size_t piece = std::min(require(1), n);
    m_pos += piece;
    n -= piece;
  }
}

std::uint32_t stream_in::read_compact_u32() {
  if (!m_compact) return read_u32();
  require(1);
  // Only looked at, not consumed: the leading bits give the length, and m_pos moves once the whole
  // value is there. 0x05 is 5, 0x81 0x2C is 1 << 8 | 0x2C = 300, and 0xC0 0x40 0x00 is 16384.
  const std::uint8_t b = m_pos[0];
  if ((b & 0x80) == 0) {
    ++m_pos;
    return b;
  }
  if ((b & 0x40) == 0) {
    require(2);
    const std::uint32_t v = std::uint32_t{b & 0x3Fu} << 8 | m_pos[1];
    m_pos += 2;
    return v;
  }
  if ((b & 0x20) == 0) {
    require(3);
    const std::uint32_t v =
        std::uint32_t{b & 0x1Fu} << 16 | std::uint32_t{m_pos[1]} << 8 | m_pos[2];
    m_pos += 3;
    return v;
  }
  // 111xxxxx: four bytes follow; the low five bits carry nothing.
  require(5);
  // All five bytes are present by now, so read_u32 cannot run out after the prefix has been
  // consumed.
  ++m_pos;
  return read_u32();
}

std::uint32_t stream_in::read_coord() {
  if (!m_compact) return read_u16();
  const std::uint32_t v = read_compact_u32();
  if (v > max_coord) throw vopa::exception("coordinate out of range");
  return v;
}

std::int32_t stream_in::read_signed_coord() {
  const std::uint32_t x = read_coord();
  // The cast brings back the sign of the 16-bit form: 0xFFFE becomes -2.
  if (!m_compact) return static_cast<std::int16_t>(x);
  // The lowest bit is the sign, the rest the magnitude: 6 becomes 3 and 7 becomes -3.
  std::uint16_t h = static_cast<std::uint16_t>(x >> 1);
  if (x & 1) h = static_cast<std::uint16_t>(-h);
  return static_cast<std::int16_t>(h);
}

std::string stream_in::read_string(std::uint32_t limit) {
  // The length and every byte it announces must be here before anything is
  // allocated, so a peer's length alone never sizes memory.
  const std::size_t available = require(4);
  const std::uint32_t length = std::uint32_t{m_pos[0]} << 24 | std::uint32_t{m_pos[1]} << 16 |
                               std::uint32_t{m_pos[2]} << 8 | m_pos[3];
  // available is at least 4, so the subtraction cannot wrap. The length field is still unread,
  // which is why the second require counts its 4 bytes again.
  if (available - 4 < length) require(std::size_t{4} + length);
  m_pos += 4;
  const std::uint32_t kept = std::min(length, limit);
  std::string text(reinterpret_cast<const char*>(m_pos), kept);
  // Moves by the full length, not by kept; otherwise the cut-off tail would be read as the next
  // message.
  m_pos += length;
  return text;
}

void stream_in::read_version(int& major, int& minor) {
  char text[13];
  read_bytes(text, 12);
  text[12] = '\0';
  // Starting from the caller's values lets an unparsed field keep its own: "RFB 003.xyz" sets
  // major to 3 and leaves minor alone.
  int a = major;
  int b = minor;
  // sscanf stops at the first field that does not parse; the ones before
  // it are stored.
  std::sscanf(text, "RFB %03d.%03d\n", &a, &b);
  major = a;
  minor = b;
}

vopa_abi::Rect stream_in::read_rect() {
  vopa_abi::Rect r;
  r.left = static_cast<std::int32_t>(read_coord());
  r.top = static_cast<std::int32_t>(read_coord());
  r.width = static_cast<std::int32_t>(read_coord());
  r.height = static_cast<std::int32_t>(read_coord());
  return r;
}

vopa_abi::Point stream_in::read_point() {
  vopa_abi::Point p;
  p.x = static_cast<std::int32_t>(read_coord());
  p.y = static_cast<std::int32_t>(read_coord());
  return p;
}

rect_header stream_in::read_rect_header() {
  rect_header h;
  h.rect = read_rect();
  // Encoding numbers are signed but travel as unsigned: -1 is 0xFFFFFFFF, which takes five bytes
  // in compact form.
  h.encoding = static_cast<std::int32_t>(read_compact_u32());
  return h;
}

void stream_in::read_set_encodings(set_encodings& out) {
  skip(1);
  const std::uint16_t count = read_u16();
  // The whole list first, so a list that has not fully arrived leaves the
  // record as it was.
  require(std::size_t{4} * count);
  out.count = std::min<std::uint32_t>(count, max_encodings);
  for (std::uint32_t i = 0; i < out.count; ++i) out.encodings[i] = static_cast<std::int32_t>(read_u32());
  // Of 300 encodings 255 are kept and the other 45, 180 bytes, are skipped here.
  skip(std::size_t{4} * (count - out.count));
}

void stream_in::read_update_request(update_request& out) {
  const std::uint8_t flags = read_u8();
  // Read before any field is stored, so a short read leaves out unchanged. Flags 0x2D then mean
  // incremental, no clearing, level 3 and lossy.
  const vopa_abi::Rect rect = read_rect();
  out.incremental = (flags & 1) != 0;
  out.clear_encoders = (flags & 2) != 0;
  out.jpeg_level = static_cast<std::uint8_t>((flags >> 2) & 7);
  out.lossy = (flags & 0x20) != 0;
  out.rect = rect;
}

void stream_in::read_update_header(update_header& out) {
  // Without the compact flag the mask is 0, so the peer's flags byte cannot turn the compact form
  // on.
  out.flags = static_cast<std::uint8_t>(read_u8() & (m_compact ? 1 : 0));
  m_compact = out.flags != 0;
  // Read as an unsigned coordinate and reinterpreted: 65535 becomes -1.
  out.count = static_cast<std::int16_t>(read_coord());
}

void stream_in::read_colour_map_entries(colour_map_update& out) {
  m_compact = m_compact && (read_u8() & 1) != 0;
  const std::uint32_t first = read_coord();
  const std::uint32_t count = read_coord();
  out.first = first;
  // With first 250 and count 10 only 6 colours are kept. Testing first against the map size keeps
  // the subtraction from wrapping. The loop below still runs to the full count, so the dropped
  // colours are consumed too.
  out.count = first < colour_map_size ? std::min(count, colour_map_size - first) : 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    colour c;
    c.red = static_cast<std::uint16_t>(read_coord());
    c.green = static_cast<std::uint16_t>(read_coord());
    c.blue = static_cast<std::uint16_t>(read_coord());
    if (i < out.count) out.colours[i] = c;
  }
}

std::string stream_in::read_cut_text() {
  skip(3);
  return read_string(max_cut_text);
}

void stream_in::read_console_buffer() {
  skip(1);
  read_u16();
  read_u32();
  read_u32();
  read_u32();
}

}  // namespace jorm
