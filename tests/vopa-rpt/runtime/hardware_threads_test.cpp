/*
 * Checks that hardware_threads gives a count of at least one.
 */
#include "runtime/hardware_threads.h"

#include <gtest/gtest.h>

namespace {

TEST(HardwareThreads, AtLeastOne) { EXPECT_GE(vopa::hardware_threads(), 1); }

}  // namespace
