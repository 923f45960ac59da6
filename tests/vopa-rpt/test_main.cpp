#include <gtest/gtest.h>

#include "host_runtime.h"

namespace {
vopa::init* host = nullptr;
}

vopa::init& host_runtime() { return *host; }

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Like the main program, the runtime lives until the process ends.
  static vopa::init runtime(nullptr);
  host = &runtime;
  return RUN_ALL_TESTS();
}
