#include "riro/init.h"

#include <gtest/gtest.h>

namespace {

TEST(RiroInit, MakesTheLayerLockOnce) {
  riro::init first;
  vopa::rec_mutex& lock = riro::util_lock();
  riro::init second;
  EXPECT_EQ(&riro::util_lock(), &lock);
  vopa::rec_lock held(lock);
  vopa::rec_lock again(lock);  // the layer's lock is recursive
}

}  // namespace
