#pragma once

#include "runtime/piggyback_executor.h"

namespace vopa_test {

// A piggyback executor driven by the test itself: posted work waits until
// the test calls execute_tasks().
class manual_executor : public vopa::piggyback_executor {
 public:
  int wake_ups = 0;

 protected:
  void wake_up() override { ++wake_ups; }
};

}  // namespace vopa_test
