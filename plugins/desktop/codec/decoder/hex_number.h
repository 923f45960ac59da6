#pragma once

#include <cstdint>
#include <string>

#include "base/hex_digits.h"

namespace jorm {

// A number in lower-case hexadecimal without leading zeros, for log lines.
inline std::string hex_number(std::uint32_t value) {
  std::string out;
  do {
    out.insert(out.begin(), vopa_hex_[value & 0x0f]);
    value >>= 4;
  } while (value != 0);
  return out;
}

}  // namespace jorm
