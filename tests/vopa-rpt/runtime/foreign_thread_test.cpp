/*
 * Checks that foreign_thread(false) neither reseeds nor draws from rand and random, by replaying
 * seed 7 around the call.
 */
#include "runtime/foreign_thread.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(foreign_thread, false_leaves_the_system_generators_alone) {
  std::srand(7);
  ::srandom(7);
  const int rand_first = std::rand();
  const long random_first = ::random();

  std::srand(7);
  ::srandom(7);
  vopa::foreign_thread(false);
  EXPECT_EQ(std::rand(), rand_first);
  EXPECT_EQ(::random(), random_first);
}

}  // namespace
