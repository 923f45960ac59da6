/*
 * Feeds timed mouse positions to an activity tracker and checks when it reports the user as
 * active. Moves carry their own time, while is_active reads the held clock, so a test sets that
 * clock before it asks. Log output is checked with the tracker's switch off and on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_switches.h"
#include "core/test_log_lines.h"
#include "support/held_clock.h"
#include "trackers/activity_tracker.h"

namespace {

// Drives the relative clock that is_active reads.
class ActivityTracker : public testing::Test {
 protected:
  qor_test::held_clock clock{0};
};

struct move {
  std::uint32_t time;
  int x, y;
};

TEST_F(ActivityTracker, BurstsNeedMoreThanFiftyPixelsWithin250Ms) {
  const struct {
    const char* name;
    std::vector<move> moves;
    bool active;
  } cases[] = {
      {"40 pixels in 100 ms", {{1000, 0, 0}, {1100, 40, 0}}, false},
      {"60 pixels in 100 ms", {{1000, 0, 0}, {1100, 60, 0}}, true},
      {"exactly 50 pixels", {{1000, 0, 0}, {1100, 50, 0}}, false},
      {"36 by 36 diagonally", {{1000, 100, 100}, {1200, 64, 136}}, true},
      {"35 by 35 diagonally", {{1000, 100, 100}, {1200, 65, 135}}, false},
      {"60 pixels over 250 ms", {{1000, 0, 0}, {1250, 60, 0}}, true},
      {"60 pixels over 251 ms", {{1000, 0, 0}, {1251, 60, 0}}, false},
      {"60 pixels in small steps",
       {{1000, 0, 0}, {1050, 20, 0}, {1100, 40, 0}, {1150, 60, 0}},
       true},
      {"slow drift", {{1000, 0, 0}, {1200, 30, 0}, {1400, 60, 0}, {1600, 90, 0}}, false},
      {"across the 32-bit wrap", {{0xffffff80u, 0, 0}, {0x40u, 0, 60}}, true},
  };
  for (const auto& c : cases) {
    jorm::activity_tracker tracker;
    for (const move& m : c.moves) tracker.add_mouse({m.x, m.y}, m.time);
    clock.set(c.moves.back().time);
    EXPECT_EQ(tracker.is_active(), c.active) << c.name;
  }
}

TEST_F(ActivityTracker, ActivityEnds3000MsAfterTheLastBurst) {
  jorm::activity_tracker tracker;
  // A tracker that took time 0 for its last burst would report activity here, only 500 ms later.
  clock.set(500);
  EXPECT_FALSE(tracker.is_active()) << "no movement yet";
  tracker.add_mouse({0, 0}, 1000);
  tracker.add_mouse({60, 0}, 1100);
  const struct {
    long long at;
    bool active;
  } checks[] = {{1100, true}, {4099, true}, {4100, false}, {100000, false}};
  for (const auto& c : checks) {
    clock.set(c.at);
    EXPECT_EQ(tracker.is_active(), c.active) << c.at;
  }
  // A later burst starts a new period; small moves do not extend it.
  tracker.add_mouse({0, 0}, 100000);
  tracker.add_mouse({60, 0}, 100050);
  clock.set(101000);
  EXPECT_TRUE(tracker.is_active());
  // The burst at 100050 runs out at 103050. If this move extended it, the check at 103100 would
  // still see activity.
  tracker.add_mouse({10, 0}, 103000);
  clock.set(103100);
  EXPECT_FALSE(tracker.is_active());
}

TEST_F(ActivityTracker, LogsMovesAndTicksUnderItsSwitch) {
  jorm_test::log_lines log;
  jorm::activity_tracker tracker;
  tracker.add_mouse({1, 2}, 10);
  jorm::apply_log_mask(1u << jorm::log_encoder_user_active);
  tracker.add_mouse({3, 4}, 20);
  tracker.add_mouse({53, 4}, 30);
  jorm::apply_log_mask(0);
  std::vector<std::string> lines;
  for (const std::string& line : log.written())
    if (line.rfind("add_mouse: ", 0) == 0) lines.push_back(line);
  // The tick is a squared distance from the unlogged first move: 1,2 to 53,4 gives 52 x 52 + 2 x 2
  // = 2708. From 3,4 it would be exactly 50 pixels, no burst.
  EXPECT_EQ(lines, (std::vector<std::string>{"add_mouse: move: 3,4", "add_mouse: move: 53,4",
                                             "add_mouse: tick: 2708"}));
}

}  // namespace
