#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/rect.h"
#include "streams/limits.h"
#include "streams/records.h"

namespace jorm {

// A reader over one contiguous byte range. Every reader asks `require` for
// the bytes it needs first, so running out throws jorm::incomplete before
// anything is consumed from a value. Multi-byte integers are big-endian; the
// compact flag selects the compact form where a reader says so.
class stream_in {
 public:
  stream_in() = default;
  stream_in(const stream_in&) = delete;
  stream_in& operator=(const stream_in&) = delete;
  virtual ~stream_in() = default;

  // The number of unread bytes when at least n; otherwise throws
  // jorm::incomplete. `wait` is ignored.
  virtual std::size_t require(std::size_t n, bool wait = true) = 0;
  // Drops what has been read; true while unread bytes remain.
  virtual bool release() = 0;

  bool compact() const { return m_compact; }
  void set_compact(bool on) { m_compact = on; }
  const std::uint8_t* read_position() const { return m_pos; }

  std::uint8_t read_u8();
  std::uint16_t read_u16();
  std::uint32_t read_u32();
  void read_bytes(void* buffer, std::size_t n);
  void skip(std::size_t n);

  // 1, 2, 3 or 5 bytes with the compact flag on, else 4 bytes.
  std::uint32_t read_compact_u32();
  // U16, or a compact integer; a compact value above 65535 is refused
  // (vopa::exception "coordinate out of range").
  std::uint32_t read_coord();
  // A signed 16-bit value (zig-zag mapped in compact form).
  std::int32_t read_signed_coord();
  // U32 length and the bytes. The bytes must all be present before anything
  // is allocated; a text longer than `limit` is cut to it and the rest
  // skipped.
  std::string read_string(std::uint32_t limit);
  // "RFB %03d.%03d\n": 12 bytes; a field that does not parse keeps its value.
  void read_version(int& major, int& minor);
  vopa_abi::Rect read_rect();
  vopa_abi::Point read_point();
  rect_header read_rect_header();

  // Message records; the type byte has been read by the caller.
  void read_set_encodings(set_encodings& out);
  void read_update_request(update_request& out);
  // Makes flags AND the compact flag the stream's compact flag before the
  // count is read.
  void read_update_header(update_header& out);
  // ANDs the flags byte into the compact flag; keeps the colours whose index
  // is inside the map, reads and drops the others.
  void read_colour_map_entries(colour_map_update& out);
  // Three padding bytes and a string of at most max_cut_text bytes.
  std::string read_cut_text();
  // Read and dropped.
  void read_console_buffer();

 protected:
  const std::uint8_t* m_pos = nullptr;
  bool m_compact = false;
};

}  // namespace jorm
