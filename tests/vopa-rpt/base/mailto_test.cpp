#include "base/mailto.h"

#include <gtest/gtest.h>

namespace {

TEST(Mailto, AsString) {
  EXPECT_EQ((vopa::mailto{"u", "Hi there", ""}).as_string(), "mailto:u?subject=Hi%20there");
  EXPECT_EQ((vopa::mailto{"u@x", "", "a\nb"}).as_string(), "mailto:u@x?body=a%0ab");
  EXPECT_EQ((vopa::mailto{"u", "s", "b"}).as_string(), "mailto:u?subject=s&body=b");
  EXPECT_EQ((vopa::mailto{"u", "", ""}).as_string(), "mailto:u");
}

}  // namespace
