/*
 * Scales an amount by repeated integer division, held in tenths so that one decimal survives
 * without floating point.
 */
#include "os/nice_unit.h"

#include <iterator>

namespace vopa {

namespace {

constexpr const char* prefixes[] = {"", "K", "M", "G", "T"};

// Wide enough that n in tenths, and base times ten, never overflow.
using wide = unsigned __int128;

// Written by hand because std::to_string has no 128-bit overload. The loop runs at least once, so
// 0 gives "0".
std::string decimal(wide value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace

std::string nice_unit(unsigned long long n, std::string unit, unsigned long long base) {
  wide tenths = static_cast<wide>(n) * 10;
  std::size_t prefix = 0;
  if (base != 0) {
    // Both sides are in tenths: 1536 is 15360, not below 10240, so it becomes 15 with prefix "K"
    // and prints as "1.5". The second condition stops at the last prefix.
    while (tenths >= static_cast<wide>(base) * 10 && prefix + 1 < std::size(prefixes)) {
      tenths /= base;
      ++prefix;
    }
  }
  return decimal(tenths / 10) + "." + decimal(tenths % 10) + " " + prefixes[prefix] + unit;
}

std::string nice_bytes(unsigned long long n, bool rate) {
  return nice_unit(n, rate ? "B/s" : "B", 1024);
}

}  // namespace vopa
