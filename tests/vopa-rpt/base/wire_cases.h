#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/wire_integers.h"
#include "support/hex_text.h"

// The integer forms that byte_reader and byte_writer share, each case as its
// value and its bytes in hexadecimal pairs ("01 02").
namespace wire_cases {

using qor_test::bytes;
using qor_test::hex;

struct integer_case {
  int width;  // 1, 2, 4 or 8 bytes
  vopa::byte_order order;
  std::uint64_t value;
  const char* hex;
};

constexpr auto big = vopa::byte_order::big;
constexpr auto little = vopa::byte_order::little;

inline const std::vector<integer_case> integer_cases = {
    {1, big, 0x00, "00"},
    {1, big, 0x7f, "7f"},
    {1, big, 0xff, "ff"},
    {2, big, 0x0102, "01 02"},
    {2, little, 0x0102, "02 01"},
    {2, big, 0x8000, "80 00"},
    {2, little, 0xffff, "ff ff"},
    {4, big, 0x01020304, "01 02 03 04"},
    {4, little, 0x01020304, "04 03 02 01"},
    {4, big, 0x80000000, "80 00 00 00"},
    {4, little, 0x80000000, "00 00 00 80"},
    {4, big, 0, "00 00 00 00"},
    {8, big, 0x0102030405060708, "01 02 03 04 05 06 07 08"},
    {8, little, 0x0102030405060708, "08 07 06 05 04 03 02 01"},
    {8, big, 1ULL << 63, "80 00 00 00 00 00 00 00"},
    {8, little, 1ULL << 63, "00 00 00 00 00 00 00 80"},
    {8, little, ~0ULL, "ff ff ff ff ff ff ff ff"},
};

struct leb128_case {
  std::uint64_t value;
  const char* hex;  // the shortest encoding, as the writer makes it
};

inline const std::vector<leb128_case> leb128_cases = {
    {0, "00"},
    {1, "01"},
    {127, "7f"},
    {128, "80 01"},
    {300, "ac 02"},
    {16383, "ff 7f"},
    {16384, "80 80 01"},
    {1ULL << 63, "80 80 80 80 80 80 80 80 80 01"},
    {~0ULL, "ff ff ff ff ff ff ff ff ff 01"},
};

}  // namespace wire_cases
