/*
 * Checks platform::parse_meminfo against fixed texts and platform::read_meminfo against the
 * running machine. Both figures must be readable for there to be a result, and both come back in
 * bytes although the text counts in kB.
 */
#include "platform/meminfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::parse_meminfo;

// The head of /proc/meminfo of a Linux 6 machine.
const char linux_6[] = R"(MemTotal:       24678064 kB
MemFree:        10920356 kB
MemAvailable:   20988180 kB
Buffers:           62312 kB
Cached:         10131608 kB
SwapCached:            0 kB
Active:          5868996 kB
Inactive:        6440964 kB
)";

// Kernels before 3.14 write no MemAvailable.
const char linux_3_10[] = R"(MemTotal:        1016168 kB
MemFree:          393292 kB
Buffers:           49152 kB
Cached:           388504 kB
)";

TEST(ParseMeminfo, ReadsTotalAndAvailableInBytes) {
  const auto figures = parse_meminfo(linux_6);
  ASSERT_TRUE(figures);
  // The ull suffix keeps the product in 64 bits: 24678064 * 1024 is 25270337536, too large for a
  // 32-bit int.
  EXPECT_EQ(figures->total, 24678064ull * 1024);
  EXPECT_EQ(figures->available, 20988180ull * 1024);
}

// Each text spoils one figure and must give no result at all. The last one has 2^54 kB, which
// times 1024 is 2^64, one more than 64 bits can hold.
TEST(ParseMeminfo, RefusesTextsWithoutBothFigures) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no MemAvailable", linux_3_10},
      {"empty", ""},
      {"number missing", "MemTotal: kB\nMemAvailable: 1 kB\n"},
      {"not a number", "MemTotal: 12x kB\nMemAvailable: 1 kB\n"},
      {"other unit", "MemTotal: 12 MB\nMemAvailable: 1 kB\n"},
      {"bytes beyond 64 bits", "MemTotal: 18014398509481984 kB\nMemAvailable: 1 kB\n"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_meminfo(c.text)) << c.name;
}

TEST(ParseMeminfo, TakesTheFirstOfRepeatedLines) {
  const auto figures = parse_meminfo("MemTotal: 2 kB\nMemAvailable: 1 kB\nMemTotal: 9 kB\n");
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->total, 2048u);
}

TEST(ReadMeminfo, ThisMachineHasMemory) {
  const auto figures = platform::read_meminfo();
  ASSERT_TRUE(figures);
  EXPECT_GT(figures->total, 0u);
  EXPECT_GT(figures->available, 0u);
  EXPECT_LE(figures->available, figures->total);
}

}  // namespace
