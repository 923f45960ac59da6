#include "pointer/local_activity.h"

#include <gtest/gtest.h>

#include "support/held_clock.h"

namespace {

// Local movement against the clock: a spread of more than 50 pixels within
// 250 ms counts, less or slower does not, and the pointer standing where
// the viewer put it is no movement at all.
TEST(X11LocalActivity, MovementsAgainstTheClock) {
  struct step {
    long long time;
    vopa_abi::Point at;
  };
  struct activity_case {
    const char* name;
    std::vector<step> steps;
    vopa_abi::Point injected;
    bool active;
  };
  const activity_case cases[] = {
      {"60 px in 200 ms", {{10000, {100, 100}}, {10200, {160, 100}}}, {0, 0}, true},
      {"40 px in 200 ms", {{10000, {100, 100}}, {10200, {140, 100}}}, {0, 0}, false},
      {"60 px in 300 ms", {{10000, {100, 100}}, {10300, {160, 100}}}, {0, 0}, false},
      {"the viewer's position", {{10000, {100, 100}}, {10200, {160, 100}}}, {160, 100}, false},
      {"3 s after the burst", {{10000, {100, 100}}, {10200, {160, 100}}, {13200, {160, 100}}}, {0, 0}, false},
  };
  qor_test::held_clock clock{0};
  for (const activity_case& c : cases) {
    SCOPED_TRACE(c.name);
    x11::local_activity activity;
    bool active = false;
    for (const step& s : c.steps) {
      clock.set(s.time);
      active = activity.user_active(s.at, c.injected);
    }
    EXPECT_EQ(active, c.active);
  }
}

}  // namespace
