/*
 * Checks the rule for available memory on fixed figures, then the full status on the running
 * machine. The log is captured in the fixed cases because missing figures must leave one message
 * and usable figures none.
 */
#include "os/memory_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tls/log_capture.h"

namespace {

TEST(MemoryAvailable, IsTheKernelsEstimateAtMostTheTotal) {
  log_capture log;
  // An estimate of 1024 is below the total of 4096 and passes unchanged; the 8192 below is cut to
  // 4096.
  EXPECT_EQ(vopa::memory_available(platform::memory_figures{4096, 1024}, 4096), 1024u);
  // The kernel's own total may differ a little from the physical size.
  EXPECT_EQ(vopa::memory_available(platform::memory_figures{9000, 8192}, 4096), 4096u);
  EXPECT_TRUE(log.matching("VM statistics").empty());
}

TEST(MemoryAvailable, WithoutFiguresLogsAndCountsAllMemoryAsAvailable) {
  log_capture log;
  EXPECT_EQ(vopa::memory_available(std::nullopt, 4096), 4096u);
  const auto lines = log.matching("VM statistics");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "OS X Mem Stat: Failed to get VM statistics.");
}

TEST(MemoryStatus, DescribesThisMachinesMemory) {
  unsigned long long available = 0;
  unsigned long long total = 0;
  // Starts nonzero so that the 0 expected later proves it was written.
  unsigned long long spare = 7;
  unsigned long long page_size = 0;
  vopa::memory_status(available, total, spare, page_size);
  EXPECT_EQ(page_size, static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)));
  EXPECT_GT(total, 0u);
  // The total must be a whole number of pages.
  EXPECT_EQ(total % page_size, 0u);
  EXPECT_GT(available, 0u);
  EXPECT_LT(available, total);  // the running tests hold some
  EXPECT_EQ(spare, 0u);

  // The kernel's own total, read another way.
  const auto figures = platform::read_meminfo();
  ASSERT_TRUE(figures);
  EXPECT_EQ(total, figures->total);
}

}  // namespace
