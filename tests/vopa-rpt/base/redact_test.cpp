#include "base/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Redacted, HidesEverySecretButShowsThatNoneWasGiven) {
  EXPECT_EQ(vopa::redacted(""), "");
  const std::string secrets[] = {"p", "hunter2", std::string("\0x", 2), std::string(4096, 's')};
  for (const std::string& secret : secrets)
    EXPECT_EQ(vopa::redacted(secret), "<redacted>") << secret.size();
}

}  // namespace
