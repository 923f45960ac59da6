#pragma once

#include <string>

namespace vopa {

// A human-readable amount with one decimal: n in the largest of the
// prefixes "", "K", "M", "G", "T" (steps of base) in which it is at least 1,
// the tenths truncated, then a blank, the prefix and unit. With base 1024:
// 1536 gives "1.5 KB"; amounts beyond the last prefix stay in it
// (10 * 1024^5 gives "10240.0 TB"). A base of 0 leaves n unscaled.
std::string nice_unit(unsigned long long n, std::string unit, unsigned long long base);

// nice_unit(n, rate ? "B/s" : "B", 1024).
std::string nice_bytes(unsigned long long n, bool rate);

}  // namespace vopa
