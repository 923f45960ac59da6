#pragma once

#include <bit>
#include <concepts>
#include <cstddef>

namespace vopa {

// The integer forms of wire and file formats, as byte_reader reads them and
// byte_writer writes them.

// The order of the bytes of a fixed-width integer: big-endian (network
// order, most significant byte first) or little-endian.
enum class byte_order { big, little };

// The unsigned integers of 2, 4 and 8 bytes; a single byte has no order and
// its own read_u8 and write_u8.
template <class T>
concept wire_integer =
    std::unsigned_integral<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

// The value with its bytes reordered between host order and `order`, either
// way: the same swap, or none, serves both.
template <wire_integer T>
constexpr T in_byte_order(T value, byte_order order) {
  if ((order == byte_order::big) == (std::endian::native == std::endian::big)) return value;
  if constexpr (sizeof(T) == 2) return __builtin_bswap16(value);
  else if constexpr (sizeof(T) == 4) return __builtin_bswap32(value);
  else return __builtin_bswap64(value);
}

// Unsigned LEB128: groups of 7 bits, lowest group first, bit 7 set on every
// byte but the last. 0 is the single byte 00 and 2^64-1 takes ten bytes.
inline constexpr std::size_t max_leb128_size = 10;

}  // namespace vopa
