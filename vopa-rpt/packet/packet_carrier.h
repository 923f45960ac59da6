#pragma once

#include <concepts>
#include <cstddef>
#include <cstring>
#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// The fixed texts of every packet decoding failure.
extern const char packet_parse_e[];           // "error parsing packet"
extern const char packet_number_too_big_e[];  // "number too big to be stored in native variable"

[[noreturn]] void throw_packet_parse_error();
[[noreturn]] void throw_packet_number_too_big();

// The two byte buffers that packets are written to and read from; both give
// the same bytes. Writers append at the end, readers take from the end.
template <class C>
concept packet_carrier = std::same_as<C, netbuf> || std::same_as<C, std::string>;

// The few byte operations the packet encoding needs, for either carrier.
// The take_last forms expect the caller to have checked that the carrier
// holds n bytes.
namespace packet_io {

inline std::size_t size(const netbuf& c) { return static_cast<std::size_t>(c.size()); }
inline std::size_t size(const std::string& c) { return c.size(); }

inline void append(netbuf& c, const void* data, std::size_t n) {
  c.append(static_cast<const char*>(data), static_cast<int>(n));
}
inline void append(std::string& c, const void* data, std::size_t n) {
  c.append(static_cast<const char*>(data), n);
}
// Shares the buffer's chunks.
inline void append(netbuf& c, const netbuf& bytes) { c.append(bytes); }
void append(std::string& c, const netbuf& bytes);

// The last byte, removed; "error parsing packet" when there is none.
unsigned char take_last(netbuf& c);
inline unsigned char take_last(std::string& c) {
  if (c.empty()) throw_packet_parse_error();
  unsigned char last = static_cast<unsigned char>(c.back());
  c.pop_back();
  return last;
}

// The last n bytes into dst, in order, removed.
inline void take_last(netbuf& c, void* dst, std::size_t n) {
  c.take_back(static_cast<char*>(dst), static_cast<int>(n));
}
inline void take_last(std::string& c, void* dst, std::size_t n) {
  std::memcpy(dst, c.data() + c.size() - n, n);
  c.resize(c.size() - n);
}

// The last n bytes as the whole of `out`, removed.
void take_last(netbuf& c, std::string& out, std::size_t n);
inline void take_last(std::string& c, std::string& out, std::size_t n) {
  out.assign(c, c.size() - n, n);
  c.resize(c.size() - n);
}
// From a netbuf the bytes are shared, not copied.
void take_last(netbuf& c, netbuf& out, std::size_t n);
void take_last(std::string& c, netbuf& out, std::size_t n);

}  // namespace packet_io
}  // namespace vopa
