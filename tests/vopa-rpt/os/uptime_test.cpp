/*
 * Compares the reported uptime with the first number in /proc/uptime, within two seconds.
 */
#include "os/uptime.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(Uptime, MatchesTheKernelsUptime) {
  double kernel = -1;
  std::ifstream("/proc/uptime") >> kernel;
  ASSERT_GE(kernel, 0);
  EXPECT_NEAR(static_cast<double>(vopa::uptime()), kernel, 2.0);
}

}  // namespace
