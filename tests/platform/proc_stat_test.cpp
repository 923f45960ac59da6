/*
 * Checks platform::parse_proc_stat on fixed texts and platform::read_proc_stat on the running
 * machine. The parser returns a map from processor number to its counters, and a line it cannot
 * use is left out without spoiling the others.
 */
#include "platform/proc_stat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

using platform::parse_proc_stat;

// The head of /proc/stat of a Linux 6 machine with two processors shown.
const char linux_6[] = R"(cpu  2441804 0 567385 3695781 5378 0 10117 8035 0 0
cpu0 155287 3 36786 254103 539 7 1254 724 0 0
cpu1 162381 0 38551 245715 284 0 1157 525 0 0
intr 19752127 0 0 0 0 0 0 0 0 0
ctxt 20798043
btime 1798286482
processes 542155
softirq 17710787 0 568011 4 7930361 389812 0 5 865195 1220276 6737123
)";

TEST(ParseProcStat, ReadsEachProcessorLine) {
  const auto processors = parse_proc_stat(linux_6);
  // Two entries for three cpu lines: the unnumbered first line, the sum over all processors, gets
  // none.
  ASSERT_EQ(processors.size(), 2u);
  const platform::cpu_times& first = processors.at(0);
  EXPECT_EQ(first.user, 155287u);
  EXPECT_EQ(first.nice, 3u);
  EXPECT_EQ(first.system, 36786u);
  EXPECT_EQ(first.idle, 254103u);
  EXPECT_EQ(first.iowait, 539u);
  EXPECT_EQ(first.irq, 7u);
  EXPECT_EQ(first.softirq, 1254u);
  EXPECT_EQ(first.steal, 724u);
  EXPECT_EQ(processors.at(1).user, 162381u);
}

TEST(ParseProcStat, LeavesCountersAnOldKernelLacksAtZero) {
  // Linux 2.4 wrote only user, nice, system and idle.
  const auto processors = parse_proc_stat("cpu 9 9 9 9\ncpu3 10 20 30 40\n");
  // The key is the number in the name, not the line's position, so cpu3 is found at 3 although it
  // is the only processor.
  ASSERT_EQ(processors.size(), 1u);
  EXPECT_EQ(processors.at(3).idle, 40u);
  EXPECT_EQ(processors.at(3).iowait, 0u);
  EXPECT_EQ(processors.at(3).steal, 0u);
}

// Fewer than four counters refuse a line, but more than the known ones do not: cpu2 has eleven,
// and steal is its eighth.
TEST(ParseProcStat, SkipsMalformedLines) {
  const auto processors = parse_proc_stat(
      "cpu0 1 2 3\n"              // too few counters
      "cpu1 1 2 x 4\n"            // not a number
      "cpux 1 2 3 4\n"            // no processor number
      "cpu99999999999 1 2 3 4\n"  // number beyond int
      "cpu2 1 2 3 4 5 6 7 8 9 10 11\n");
  ASSERT_EQ(processors.size(), 1u);
  EXPECT_EQ(processors.at(2).steal, 8u);
}

TEST(ReadProcStat, ListsEveryProcessorOnline) {
  const auto processors = platform::read_proc_stat();
  ASSERT_TRUE(processors);
  EXPECT_EQ(static_cast<long>(processors->size()), ::sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace
