#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/rect.h"
#include "netbuf/netbuf.h"
#include "streams/records.h"

namespace jorm {

// A writer that appends to one buffer. Each writer reserves its whole size
// once, stores big-endian, and adds its size to the bytes-written count.
class stream_out {
 public:
  stream_out() = default;
  stream_out(const stream_out&) = delete;
  stream_out& operator=(const stream_out&) = delete;
  virtual ~stream_out() = default;

  // Makes at least n contiguous bytes writable at the write position and
  // returns how many are.
  virtual std::size_t reserve(std::size_t n) = 0;
  // Gives the unused room back; the output then holds exactly what was
  // written.
  virtual void flush() = 0;

  bool compact() const { return m_compact; }
  void set_compact(bool on) { m_compact = on; }
  std::uint64_t bytes_written() const { return m_written; }

  void write_u8(std::uint8_t v);
  void write_u16(std::uint16_t v);
  void write_u32(std::uint32_t v);
  void write_bytes(const void* data, std::size_t n);
  void write_netbuf(const vopa::netbuf& data);
  void pad(std::size_t n);

  void write_compact_u32(std::uint32_t v);
  // The low 16 bits, as U16 or as a compact integer.
  void write_coord(std::uint32_t v);
  void write_signed_coord(std::int32_t v);
  void write_string(std::string_view text);
  void write_version(int major, int minor);
  void write_rect(const vopa_abi::Rect& r);
  void write_point(const vopa_abi::Point& p);
  void write_rect_header(const vopa_abi::Rect& r, std::int32_t encoding);

  // Message records, type byte included.
  void write_set_encodings(const std::int32_t* encodings, std::uint16_t count);
  void write_update_request(const update_request& request);
  // Type 0, flags, count; like the reader, it makes flags AND the compact
  // flag the stream's compact flag before writing the count.
  void write_update_header(const update_header& header);
  void write_colour_map_entries(const colour_map_update& update);
  // Type (3 from the server, 6 from the client), three zero bytes, the text.
  void write_cut_text(std::string_view text, std::uint8_t type = msg_server_cut_text);

 protected:
  std::uint64_t m_written = 0;
  std::uint8_t* m_pos = nullptr;
  bool m_compact = false;
};

}  // namespace jorm
