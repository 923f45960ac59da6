/*
 * Checks how amounts become text: a number with one decimal, a prefix and a unit, scaled by 1024
 * for bytes and by the caller's base otherwise.
 */
#include "os/nice_unit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr unsigned long long kib = 1024;

// Tenths are cut, not rounded: 1048575 / 1024 is 1023.999 and prints as 1023.9 KB, where rounding
// would give 1024.0 KB.
TEST(NiceBytes, ScalesInStepsOf1024AndTruncatesTheTenths) {
  const struct {
    unsigned long long n;
    bool rate;
    std::string text;
  } cases[] = {
      {0, false, "0.0 B"},
      {1023, false, "1023.0 B"},
      {1024, false, "1.0 KB"},
      {1535, false, "1.4 KB"},  // 1.499 truncated
      {1536, false, "1.5 KB"},
      {kib * kib - 1, false, "1023.9 KB"},
      {1048576, false, "1.0 MB"},
      {3 * kib * kib * kib, false, "3.0 GB"},
      {kib * kib * kib * kib, false, "1.0 TB"},
      {10 * kib * kib * kib * kib * kib, false, "10240.0 TB"},  // beyond the last prefix
      {18446744073709551615ull, false, "16777215.9 TB"},        // the largest amount
      {2048, true, "2.0 KB/s"},
      {0, true, "0.0 B/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(vopa::nice_bytes(c.n, c.rate), c.text) << c.n;
}

TEST(NiceUnit, TakesAnyUnitAndBase) {
  EXPECT_EQ(vopa::nice_unit(1500, "B", 1000), "1.5 KB");
  EXPECT_EQ(vopa::nice_unit(999, "Hz", 1000), "999.0 Hz");
  EXPECT_EQ(vopa::nice_unit(2500000, "Hz", 1000), "2.5 MHz");
  // Amount and base are equal, so a single step gives exactly 1.0; squaring this base would wrap
  // in 64 bits.
  EXPECT_EQ(vopa::nice_unit(18446744073709551615ull, "B", 18446744073709551615ull), "1.0 KB");
  // A base of 0 cannot scale; it must not divide by zero either.
  EXPECT_EQ(vopa::nice_unit(5, "B", 0), "5.0 B");
}

}  // namespace
