#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace vopa {

// An unsigned integer held as its bytes in a fixed byte order, whatever the
// host's order: the form in which wire formats carry numbers. The flag tells
// the order: false is big-endian (network order), the only one needed so far.
template <class T, bool little_endian>
class raw_endian;

template <class T>
class raw_endian<T, false> {
  static_assert(std::is_unsigned_v<T>, "raw_endian holds unsigned integers");

 public:
  static constexpr std::size_t size = sizeof(T);

  // Shifts rather than reinterprets, so no cast depends on the host's order
  // or on alignment.
  explicit raw_endian(T value) {
    for (std::size_t i = size; i-- > 0;) {
      m_bytes[i] = static_cast<unsigned char>(value & 0xffu);
      value = static_cast<T>(value >> 8);
    }
  }

  // Reads `size` bytes in network order.
  static raw_endian from_bytes(const unsigned char* bytes) {
    raw_endian result;
    std::memcpy(result.m_bytes, bytes, size);
    return result;
  }

  T value() const {
    T value = 0;
    for (std::size_t i = 0; i < size; ++i) value = static_cast<T>((value << 8) | m_bytes[i]);
    return value;
  }

  const unsigned char* bytes() const { return m_bytes; }

 private:
  raw_endian() = default;

  unsigned char m_bytes[size];
};

}  // namespace vopa
