#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/wire_integers.h"

namespace vopa {

// How reading a LEB128 number ended: with the number, with the bytes ending
// inside it (more may come), or with ten bytes that do not end it (no 64-bit
// number is that long: the input is malformed).
enum class leb128_read { ok, truncated, too_long };

// Reads the forms of wire_integers.h and runs of bytes from the front of
// bytes it does not own, never past their end. The bytes come from peers and
// files, so running out is an outcome for the caller, who either waits for
// more bytes or fails with its own error: each read tells whether it could
// be done and, when not, has consumed nothing and left its output alone.
class byte_reader {
 public:
  byte_reader(const void* data, std::size_t size)
      : m_next(static_cast<const unsigned char*>(data)), m_end(m_next + size) {}
  explicit byte_reader(std::string_view bytes) : byte_reader(bytes.data(), bytes.size()) {}

  // The number of bytes not read yet.
  std::size_t remaining() const { return static_cast<std::size_t>(m_end - m_next); }

  [[nodiscard]] bool read_u8(std::uint8_t& value) {
    if (m_next == m_end) return false;
    value = *m_next++;
    return true;
  }

  template <wire_integer T>
  [[nodiscard]] bool read(T& value, byte_order order) {
    if (remaining() < sizeof(T)) return false;
    // memcpy: one load, whatever the alignment.
    T raw;
    std::memcpy(&raw, m_next, sizeof raw);
    m_next += sizeof raw;
    value = in_byte_order(raw, order);
    return true;
  }

  // Encodings longer than needed (zero groups at the top, as 80 00 for 0)
  // are accepted, as LEB128 allows them. At a shift of 63 the tenth byte
  // gives only its lowest bit: its others cannot be held and are dropped.
  [[nodiscard]] leb128_read read_leb128(std::uint64_t& value) {
    const std::size_t limit = std::min(remaining(), max_leb128_size);
    std::uint64_t decoded = 0;
    for (std::size_t i = 0; i < limit; ++i) {
      decoded |= static_cast<std::uint64_t>(m_next[i] & 0x7f) << (7 * i);
      if ((m_next[i] & 0x80) == 0) {
        m_next += i + 1;
        value = decoded;
        return leb128_read::ok;
      }
    }
    return limit == max_leb128_size ? leb128_read::too_long : leb128_read::truncated;
  }

  // The next n bytes, as a view into the reader's bytes.
  [[nodiscard]] bool read_bytes(std::size_t n, std::string_view& bytes) {
    if (remaining() < n) return false;
    bytes = std::string_view(reinterpret_cast<const char*>(m_next), n);
    m_next += n;
    return true;
  }

  // A length of type Length in `order`, then that many bytes: the field is
  // the bytes after the length. False, consuming nothing, unless both are
  // there.
  template <wire_integer Length>
  [[nodiscard]] bool read_prefixed(std::string_view& field, byte_order order) {
    byte_reader attempt = *this;
    Length length;
    if (!attempt.read(length, order) || !attempt.read_bytes(length, field)) return false;
    *this = attempt;
    return true;
  }

  [[nodiscard]] bool skip(std::size_t n) {
    if (remaining() < n) return false;
    m_next += n;
    return true;
  }

 private:
  const unsigned char* m_next;
  const unsigned char* m_end;
};

}  // namespace vopa
