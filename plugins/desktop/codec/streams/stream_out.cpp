/*
 * Encodes the integers, coordinates, strings and message records that stream_in decodes. Each
 * primitive writer reserves room, stores at m_pos, then advances m_pos and m_written by the same
 * amount; the record writers are built from these and keep no counts of their own. The compact
 * flag chooses the form of coordinates and encoding numbers and has to match the reader's flag at
 * the same point of the stream. Message writers put the type byte first, which the matching
 * readers expect their caller to have consumed.
 */
#include "streams/stream_out.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace jorm {

namespace {

// Big-endian stores into reserved room.
inline std::uint8_t* put16(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 8);
  at[1] = static_cast<std::uint8_t>(v);
  return at + 2;
}

inline std::uint8_t* put32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
  return at + 4;
}

}  // namespace

void stream_out::write_u8(std::uint8_t v) {
  reserve(1);
  *m_pos++ = v;
  m_written += 1;
}

void stream_out::write_u16(std::uint16_t v) {
  reserve(2);
  m_pos = put16(m_pos, v);
  m_written += 2;
}

void stream_out::write_u32(std::uint32_t v) {
  reserve(4);
  m_pos = put32(m_pos, v);
  m_written += 4;
}

void stream_out::write_bytes(const void* data, std::size_t n) {
  const auto* from = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    // The result of reserve is taken as the room at m_pos, so data larger than that goes out in
    // several pieces.
    const std::size_t piece = std::min(reserve(1), n);
    std::memcpy(m_pos, from, piece);
    m_pos += piece;
    m_written += piece;
    from += piece;
    n -= piece;
  }
}

void stream_out::write_netbuf(const vopa::netbuf& data) {
  // The buffer is written piece by piece as its iterator yields them, so it need not be made
  // contiguous first; empty pieces are passed over.
  for (vopa::netbuf::iterator it(data); it.valid(); it.next()) {
    const char* p = nullptr;
    int len = 0;
    it.get(p, len);
    if (len > 0) write_bytes(p, static_cast<std::size_t>(len));
  }
}

void stream_out::pad(std::size_t n) {
  while (n > 0) {
    const std::size_t piece = std::min(reserve(1), n);
    std::memset(m_pos, 0, piece);
    m_pos += piece;
    m_written += piece;
    n -= piece;
  }
}

void stream_out::write_compact_u32(std::uint32_t v) {
  if (!m_compact) return write_u32(v);
  std::size_t n;
  // Five bytes is the longest form, so one reservation covers every branch, and only the n bytes
  // used are counted below. 127 goes out as 7F, 128 as 80 80, 16384 as C0 40 00 and 2097152 as E0
  // 00 20 00 00.
  reserve(5);
  std::uint8_t* at = m_pos;
  if (v < 0x80) {
    at[0] = static_cast<std::uint8_t>(v);
    n = 1;
  } else if (v < 0x4000) {
    at[0] = static_cast<std::uint8_t>(0x80 | v >> 8);
    at[1] = static_cast<std::uint8_t>(v);
    n = 2;
  } else if (v < 0x200000) {
    at[0] = static_cast<std::uint8_t>(0xC0 | v >> 16);
    at[1] = static_cast<std::uint8_t>(v >> 8);
    at[2] = static_cast<std::uint8_t>(v);
    n = 3;
  } else {
    at[0] = 0xE0;
    put32(at + 1, v);
    n = 5;
  }
  m_pos += n;
  m_written += n;
}

void stream_out::write_coord(std::uint32_t v) {
  // Keeps the low 16 bits in both forms, so a compact coordinate stays within the reader's
  // max_coord and takes at most three bytes. A negative value goes out as its two's complement: -1
  // becomes 65535.
  v &= 0xFFFF;
  if (m_compact) return write_compact_u32(v);
  write_u16(static_cast<std::uint16_t>(v));
}

void stream_out::write_signed_coord(std::int32_t v) {
  if (!m_compact) return write_coord(static_cast<std::uint32_t>(v));
  // Zig-zag: small magnitudes of either sign stay short.
  const std::uint32_t s = static_cast<std::uint32_t>(v);
  // 3 becomes 6 and -3 becomes 7; the unsigned arithmetic wraps to the right result for negative
  // values. Values from -32767 to 32767 fit the 16 bits that write_coord keeps.
  write_coord(v >= 0 ? 2 * s : 1 - 2 * s);
}

void stream_out::write_string(std::string_view text) {
  // The length is four bytes even in compact form, as read_string expects.
  write_u32(static_cast<std::uint32_t>(text.size()));
  write_bytes(text.data(), text.size());
}

void stream_out::write_version(int major, int minor) {
  char text[32];
  std::snprintf(text, sizeof text, "RFB %03d.%03d\n", major, minor);
  // For numbers from 0 to 999 the text is exactly 12 characters, the fixed size read_version
  // takes; the terminating zero is not sent.
  write_bytes(text, 12);
}

void stream_out::write_rect(const vopa_abi::Rect& r) {
  write_coord(static_cast<std::uint32_t>(r.left));
  write_coord(static_cast<std::uint32_t>(r.top));
  write_coord(static_cast<std::uint32_t>(r.width));
  write_coord(static_cast<std::uint32_t>(r.height));
}

void stream_out::write_point(const vopa_abi::Point& p) {
  write_coord(static_cast<std::uint32_t>(p.x));
  write_coord(static_cast<std::uint32_t>(p.y));
}

void stream_out::write_rect_header(const vopa_abi::Rect& r, std::int32_t encoding) {
  write_rect(r);
  write_compact_u32(static_cast<std::uint32_t>(encoding));
}

void stream_out::write_set_encodings(const std::int32_t* encodings, std::uint16_t count) {
  write_u8(msg_set_encodings);
  // The padding byte that read_set_encodings skips. The count and the encodings after it are
  // fixed-width whatever the compact flag says.
  write_u8(0);
  write_u16(count);
  for (std::uint16_t i = 0; i < count; ++i) write_u32(static_cast<std::uint32_t>(encodings[i]));
}

void stream_out::write_update_request(const update_request& request) {
  // Mirrors the bit layout in read_update_request: incremental, level 3 and lossy give 1 | 3 << 2
  // | 0x20 = 0x2D. The mask keeps a level above 7 from spilling into the lossy bit.
  const auto flags = static_cast<std::uint8_t>(
      (request.incremental ? 1 : 0) | (request.clear_encoders ? 2 : 0) |
      (request.jpeg_level & 7) << 2 | (request.lossy ? 0x20 : 0));
  write_u8(msg_update_request);
  write_u8(flags);
  write_rect(request.rect);
}

void stream_out::write_update_header(const update_header& header) {
  write_u8(msg_framebuffer_update);
  write_u8(header.flags);
  // Has to happen before the count is written, because the reader switches form at the same place.
  // Once off, the flag stays off for later records as well.
  m_compact = m_compact && (header.flags & 1) != 0;
  write_coord(static_cast<std::uint16_t>(header.count));
}

void stream_out::write_colour_map_entries(const colour_map_update& update) {
  // The record holds 256 colours, so a larger count is cut before it is announced and the loop
  // stays inside the array.
  const std::uint32_t count = std::min(update.count, colour_map_size);
  write_u8(msg_colour_map_entries);
  write_u8(m_compact ? 1 : 0);
  write_coord(update.first);
  write_coord(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    write_coord(update.colours[i].red);
    write_coord(update.colours[i].green);
    write_coord(update.colours[i].blue);
  }
}

// The type is a parameter because the same layout serves both directions, as msg_server_cut_text
// or msg_client_cut_text.
void stream_out::write_cut_text(std::string_view text, std::uint8_t type) {
  write_u8(type);
  pad(3);
  write_string(text);
}

}  // namespace jorm
