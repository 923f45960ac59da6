#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/wire_integers.h"

namespace vopa {

// Writes the forms of wire_integers.h and runs of bytes into a buffer it
// does not own, front to back, never past its end. The caller sizes the
// buffer for what it writes, so a write that does not fit is the caller's
// fault: it throws the function exception "byte_writer" and writes nothing.
class byte_writer {
 public:
  byte_writer(void* data, std::size_t size)
      : m_begin(static_cast<unsigned char*>(data)), m_next(m_begin), m_end(m_begin + size) {}

  std::size_t written() const { return static_cast<std::size_t>(m_next - m_begin); }
  std::size_t remaining() const { return static_cast<std::size_t>(m_end - m_next); }

  void write_u8(std::uint8_t value) { *room(1) = value; }

  template <wire_integer T>
  void write(T value, byte_order order) {
    put(room(sizeof(T)), value, order);
  }

  void write_leb128(std::uint64_t value) {
    unsigned char bytes[max_leb128_size];
    std::size_t n = 0;
    do {
      const auto group = static_cast<unsigned char>(value & 0x7f);
      value >>= 7;
      bytes[n++] = value != 0 ? group | 0x80 : group;
    } while (value != 0);
    std::memcpy(room(n), bytes, n);
  }

  void write_bytes(std::string_view bytes) {
    unsigned char* at = room(bytes.size());
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  }

  // The size of `field` as a Length in `order`, then its bytes. A field too
  // long for its length throws too, writing nothing.
  template <wire_integer Length>
  void write_prefixed(std::string_view field, byte_order order) {
    if (field.size() > std::numeric_limits<Length>::max()) too_long(field.size(), sizeof(Length));
    unsigned char* at = room(sizeof(Length) + field.size());
    put(at, static_cast<Length>(field.size()), order);
    if (!field.empty()) std::memcpy(at + sizeof(Length), field.data(), field.size());
  }

 private:
  template <wire_integer T>
  static void put(unsigned char* at, T value, byte_order order) {
    const T raw = in_byte_order(value, order);
    std::memcpy(at, &raw, sizeof raw);
  }

  // The next n bytes, taken.
  unsigned char* room(std::size_t n) {
    if (remaining() < n) no_room(n, remaining());
    unsigned char* at = m_next;
    m_next += n;
    return at;
  }

  // Out of line and given values, not the writer, so that the writer's
  // pointers can stay in registers.
  [[noreturn]] static void no_room(std::size_t n, std::size_t left);
  [[noreturn]] static void too_long(std::size_t size, std::size_t length_bytes);

  unsigned char* m_begin;
  unsigned char* m_next;
  unsigned char* m_end;
};

}  // namespace vopa
