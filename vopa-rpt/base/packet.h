#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "base/netbuf.h"
#include "base/packet_carrier.h"

namespace vopa {

// The binary encoding of messages and stored records, a stack of values:
// push appends a value at the end of the carrier, pop takes the last one, so
// values come back in the reverse order of writing. Every length follows its
// data, so a message is built in one forward pass and read in one backward
// pass; a message conventionally pushes its kind last so that the reader
// learns it first.
//
//   vopa_packet<std::string>::push(buffer, name);
//   vopa_packet<int>::push(buffer, command);
//   ...
//   vopa_packet<int>::pop(buffer, command);
//   vopa_packet<std::string>::pop(buffer, name);
//
// pop throws vopa::exception with packet_parse_e or packet_number_too_big_e
// on malformed input, and may have removed bytes by then: callers drop the
// whole packet. Containers and records have their own specialisations
// (base/packet_containers.h and the records' owners).
template <class T>
struct vopa_packet;

namespace packet_detail {

// Integers: the magnitude in as few bytes as it needs, least significant
// first, then a count byte holding the number of magnitude bytes, with bit 7
// set for a negative signed value. Zero is the single byte 00.
template <class T>
struct integer_packet {
  using magnitude_type = std::make_unsigned_t<T>;
  static constexpr std::size_t width = sizeof(T);

  template <packet_carrier C>
  static void push(C& c, T value) {
    unsigned char bytes[width + 1];
    bool negative = false;
    magnitude_type magnitude = static_cast<magnitude_type>(value);
    if constexpr (std::is_signed_v<T>) {
      negative = value < 0;
      // Unsigned negation: defined for the most negative value too, whose
      // magnitude (2^31 or 2^63) is written as it is and refused by readers.
      if (negative) magnitude = static_cast<magnitude_type>(magnitude_type{0} - magnitude);
    }
    std::size_t n = 0;
    while (magnitude != 0) {
      bytes[n++] = static_cast<unsigned char>(magnitude & 0xff);
      magnitude = static_cast<magnitude_type>(magnitude >> 8);
    }
    bytes[n] = static_cast<unsigned char>(n | (negative ? 0x80 : 0));
    packet_io::append(c, bytes, n + 1);
  }

  template <packet_carrier C>
  static void pop(C& c, T& value) {
    unsigned char head = packet_io::take_last(c);
    bool negative = false;
    std::size_t count = head;
    if constexpr (std::is_signed_v<T>) {
      negative = (head & 0x80) != 0;
      count = head & 0x7f;
    }
    if (count > packet_io::size(c)) throw_packet_parse_error();
    if (count > width) throw_packet_number_too_big();
    unsigned char bytes[width];
    packet_io::take_last(c, bytes, count);
    std::uint64_t magnitude = 0;
    for (std::size_t i = count; i-- > 0;) magnitude = (magnitude << 8) | bytes[i];
    if constexpr (std::is_signed_v<T>) {
      if ((magnitude >> (8 * width - 1)) != 0) throw_packet_number_too_big();
      value = negative ? static_cast<T>(-static_cast<T>(magnitude)) : static_cast<T>(magnitude);
    } else {
      value = static_cast<T>(magnitude);
    }
  }
};

}  // namespace packet_detail

template <>
struct vopa_packet<int> : packet_detail::integer_packet<int> {};
template <>
struct vopa_packet<long> : packet_detail::integer_packet<long> {};
template <>
struct vopa_packet<long long> : packet_detail::integer_packet<long long> {};
template <>
struct vopa_packet<unsigned short> : packet_detail::integer_packet<unsigned short> {};
template <>
struct vopa_packet<unsigned int> : packet_detail::integer_packet<unsigned int> {};
template <>
struct vopa_packet<unsigned long> : packet_detail::integer_packet<unsigned long> {};
template <>
struct vopa_packet<unsigned long long> : packet_detail::integer_packet<unsigned long long> {};

// One byte, "T" or "F".
template <>
struct vopa_packet<bool> {
  template <packet_carrier C>
  static void push(C& c, bool value) {
    const char byte = value ? 'T' : 'F';
    packet_io::append(c, &byte, 1);
  }

  template <packet_carrier C>
  static void pop(C& c, bool& value) {
    unsigned char byte = packet_io::take_last(c);
    if (byte != 'T' && byte != 'F') throw_packet_parse_error();
    value = byte == 'T';
  }
};

// Byte strings: the bytes as they are, then the length as an integer (as
// unsigned 64-bit for std::string, signed 32-bit for netbuf and C strings;
// the two forms are the same bytes for every length a netbuf can hold, so
// either type reads what the other wrote). Both read the length as unsigned
// 64-bit, so the same bytes read alike whichever type a reader asks for.
template <>
struct vopa_packet<std::string> {
  template <packet_carrier C>
  static void push(C& c, const std::string& value) {
    // Taken first: the value may be the carrier itself.
    const std::size_t length = value.size();
    packet_io::append(c, value.data(), length);
    vopa_packet<unsigned long long>::push(c, length);
  }

  template <packet_carrier C>
  static void pop(C& c, std::string& value) {
    unsigned long long length = 0;
    vopa_packet<unsigned long long>::pop(c, length);
    if (length > packet_io::size(c)) throw_packet_parse_error();
    packet_io::take_last(c, value, static_cast<std::size_t>(length));
  }
};

// Written only; read it back as a std::string or netbuf.
template <>
struct vopa_packet<const char*> {
  template <packet_carrier C>
  static void push(C& c, const char* value) {
    std::size_t length = std::strlen(value);
    packet_io::append(c, value, length);
    vopa_packet<unsigned long long>::push(c, length);
  }
};

template <>
struct vopa_packet<netbuf> {
  template <packet_carrier C>
  static void push(C& c, const netbuf& value) {
    // Taken first: the value may be the carrier itself.
    const int length = value.size();
    packet_io::append(c, value);
    vopa_packet<int>::push(c, length);
  }

  // From a netbuf carrier the bytes are shared with it, not copied.
  template <packet_carrier C>
  static void pop(C& c, netbuf& value) {
    unsigned long long length = 0;
    vopa_packet<unsigned long long>::pop(c, length);
    if (length > packet_io::size(c)) throw_packet_parse_error();
    if (length > static_cast<unsigned long long>(INT_MAX)) throw_packet_number_too_big();
    packet_io::take_last(c, value, static_cast<std::size_t>(length));
  }
};

}  // namespace vopa
