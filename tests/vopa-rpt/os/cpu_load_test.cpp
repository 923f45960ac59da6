#include "os/cpu_load.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/proc_stat.h"

namespace {

using vopa::current_cpu_load;
using vopa::max_cpu_load_ctx;

// Two readings of /proc/stat a moment apart: cpu0 busy all the time
// (user and system ticks only), cpu1 idle all the time.
const char first_reading[] =
    "cpu  400 0 200 1000 0 0 0 0 0 0\n"
    "cpu0 100 0 100 500 0 0 0 0 0 0\n"
    "cpu1 300 0 100 500 0 0 0 0 0 0\n";
const char second_reading[] =
    "cpu  460 0 240 1100 0 0 0 0 0 0\n"
    "cpu0 160 0 140 500 0 0 0 0 0 0\n"
    "cpu1 300 0 100 600 0 0 0 0 0 0\n";

// The context is freed whatever the case's outcome.
class CpuLoad : public testing::Test {
 protected:
  ~CpuLoad() override { vopa::max_cpu_load_clear(m_ctx); }
  int load(const std::string& proc_stat) {
    return current_cpu_load(m_ctx, platform::parse_proc_stat(proc_stat));
  }

  max_cpu_load_ctx* m_ctx = nullptr;
};

TEST_F(CpuLoad, TheFirstCallMakesTheContextAndGivesZero) {
  EXPECT_EQ(load(first_reading), 0);
  ASSERT_NE(m_ctx, nullptr);
  EXPECT_EQ(m_ctx->processors.size(), 2u);
  EXPECT_EQ(m_ctx->processors.at(0).user, 100u);
  EXPECT_EQ(m_ctx->processors.at(0).further, -1);
}

TEST_F(CpuLoad, AveragesTheProcessorsSinceThePreviousCall) {
  load(first_reading);
  EXPECT_EQ(load(second_reading), 50);  // (100 + 0) / 2
  EXPECT_EQ(load(second_reading), 0);   // nothing happened since
}

TEST_F(CpuLoad, AProcessorBusyAllTheTimeReportsHundred) {
  load("cpu0 100 0 100 500 0 0 0 0 0 0\n");
  EXPECT_EQ(load("cpu0 150 0 120 500 0 0 0 0 0 0\n"), 100);
}

TEST_F(CpuLoad, CountsKernelStatesAsTheyAreMeant) {
  load("cpu0 0 0 0 0 0 0 0 0 0 0\n");
  // 10 system, 10 interrupt and 10 soft-interrupt ticks are busy, 30 I/O wait
  // ticks idle; nice and steal ticks count for neither.
  EXPECT_EQ(load("cpu0 0 50 10 0 30 10 10 40 0 0\n"), 50);
}

TEST_F(CpuLoad, RoundsTheAverage) {
  load("cpu0 0 0 0 0\ncpu1 0 0 0 0\ncpu2 0 0 0 0\n");
  // 100 %, 0 % and 1/3 % average 33.44 %; 100 %, 1 % and 0 % give 33.67 %.
  EXPECT_EQ(load("cpu0 10 0 0 0\ncpu1 0 0 0 10\ncpu2 1 0 0 299\n"), 33);
  EXPECT_EQ(load("cpu0 20 0 0 0\ncpu1 1 0 0 109\ncpu2 1 0 0 399\n"), 34);
}

TEST_F(CpuLoad, AProcessorNewSinceThePreviousCallCountsFromZero) {
  load("cpu0 0 0 0 100\n");
  EXPECT_EQ(load("cpu0 0 0 0 200\ncpu1 30 0 10 40\n"), 25);  // (0 + 50) / 2
}

TEST_F(CpuLoad, CountersThatWentBackCountAsNoWork) {
  load("cpu0 1000 0 1000 1000\n");
  EXPECT_EQ(load("cpu0 10 0 10 1100\n"), 0);
}

// Counters anywhere in their unsigned 64-bit range: growths and their sums
// do not overflow, and a counter that went back still counts as no work.
TEST_F(CpuLoad, CountersNearTheTopOfTheirRange) {
  struct test_case {
    const char* what;
    const char* first;
    const char* second;
    int load;
  };
  const test_case cases[] = {
      {"busy and idle growths of 2^63-1 each", "cpu0 0 0 0 0\n",
       "cpu0 9223372036854775807 0 0 9223372036854775807\n", 50},
      {"growths of 2^63 each", "cpu0 0 0 0 0\n",
       "cpu0 9223372036854775808 0 9223372036854775808 9223372036854775808\n", 67},
      {"counters past 2^63 growing a little",
       "cpu0 9223372036854775900 0 0 18446744073709551000\n",
       "cpu0 9223372036854776000 0 0 18446744073709551100\n", 50},
      {"2^64-1 going back to 2^63-1",
       "cpu0 18446744073709551615 0 18446744073709551615 18446744073709551615\n",
       "cpu0 9223372036854775807 0 9223372036854775807 9223372036854775807\n", 0},
      {"the kernel states summing to 2^64-1", "cpu0 0 0 0 0 0 0 0\n",
       "cpu0 0 0 6148914691236517205 0 0 6148914691236517205 6148914691236517205\n", 100},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.what);
    vopa::max_cpu_load_clear(m_ctx);
    load(c.first);
    EXPECT_EQ(load(c.second), c.load);
  }
}

TEST_F(CpuLoad, AnEmptySampleKeepsThePreviousOne) {
  load(first_reading);
  EXPECT_EQ(load(""), 0);
  EXPECT_EQ(load(second_reading), 50);
}

TEST_F(CpuLoad, ReadsThisMachinesProcessors) {
  EXPECT_EQ(current_cpu_load(m_ctx), 0);
  ASSERT_NE(m_ctx, nullptr);
  EXPECT_FALSE(m_ctx->processors.empty());
  const int load = current_cpu_load(m_ctx);
  EXPECT_GE(load, 0);
  EXPECT_LE(load, 100);
}

TEST(MaxCpuLoadClear, FreesAndForgetsTheContext) {
  max_cpu_load_ctx* ctx = nullptr;
  current_cpu_load(ctx, {});
  ASSERT_NE(ctx, nullptr);
  vopa::max_cpu_load_clear(ctx);
  EXPECT_EQ(ctx, nullptr);
  vopa::max_cpu_load_clear(ctx);  // clearing nothing is harmless
}

}  // namespace
