/*
 * Feeds timed values to a meter under a driven clock and checks which samples stay and what the
 * departed ones add up to. The clock has to be set before a value is added, because the sample
 * takes its time from it.
 */
#include "meters/rate_meter.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/held_clock.h"

namespace {

struct aging_case {
  const char* name;
  std::vector<std::pair<long long, std::int64_t>> adds;  // (time, value)
  std::vector<std::int64_t> kept;
  // Sum of the values that left, so kept and dropped together equal all that was added.
  std::uint64_t dropped;
};

TEST(rate_meter, keeps_the_last_30_seconds_but_never_fewer_than_two) {
  // Age counts from the newest sample, and two samples stay however old: in many_leave_at_once the
  // value 8 is 39700 ms old and is kept, while 5 + 6 + 7 = 18 is dropped.
  const aging_case cases[] = {
      {"samples_31_s_apart_keep_the_last_two",
       {{0, 1}, {31000, 2}, {62000, 4}, {93000, 8}},
       {4, 8},
       3},
      {"within_the_window_all_stay", {{0, 1}, {10000, 2}, {30000, 4}}, {1, 2, 4}, 0},
      {"exactly_30000_ms_old_stays", {{0, 1}, {1, 2}, {30000, 4}}, {1, 2, 4}, 0},
      {"30001_ms_old_leaves", {{0, 1}, {1, 2}, {30001, 4}}, {2, 4}, 1},
      {"many_leave_at_once", {{0, 5}, {100, 6}, {200, 7}, {300, 8}, {40000, 9}}, {8, 9}, 18},
      {"large_values_sum_in_64_bits",
       {{0, 3000000000}, {1, 3000000000}, {50000, 1}, {50001, 1}},
       {1, 1},
       6000000000},
  };
  for (const aging_case& c : cases) {
    qor_test::held_clock clock{0};
    jorm::rate_meter meter;
    for (const auto& [time, value] : c.adds) {
      clock.set(time);
      meter.add(value);
    }
    std::vector<std::int64_t> kept;
    for (const jorm::rate_meter::sample& s : meter.samples()) kept.push_back(s.value);
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(meter.dropped_sum(), c.dropped) << c.name;
  }
}

TEST(rate_meter, samples_carry_the_relative_time) {
  qor_test::held_clock clock{0};
  jorm::rate_meter meter;
  clock.set(1234);
  meter.add(10);
  clock.set(5678);
  meter.add(20);
  ASSERT_EQ(meter.samples().size(), 2u);
  EXPECT_EQ(meter.samples().front().time_ms, 1234);
  EXPECT_EQ(meter.samples().back().time_ms, 5678);
}

}  // namespace
