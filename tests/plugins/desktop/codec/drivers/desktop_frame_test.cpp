#include <gtest/gtest.h>

#include "drivers/desktop_frame.h"
#include "fakes/scripted_desktop_driver.h"
#include "fakes/split_pipe.h"

namespace {

TEST(desktop_frame, placeholder) {
  jorm_test::scripted_frame frame(4, 4);
  EXPECT_EQ(frame.focus_rect().width, -1);
}

}  // namespace
