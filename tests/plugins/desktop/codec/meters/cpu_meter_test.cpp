#include "meters/cpu_meter.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/held_clock.h"

namespace {

using jorm::process_time_record;

// Records whose times follow the driven clock: wall in microseconds, user
// time growing faster as time goes on, so that the record a ratio is taken
// against shows in the result.
class scripted_records {
 public:
  explicit scripted_records(const long long& now) : m_now(now) {}
  jorm::cpu_meter::record_source source() {
    return [this](bool kind) {
      ++m_taken;
      const auto t = static_cast<std::uint64_t>(m_now);
      return process_time_record(kind, t * 100, t * t / 10, t * 1000);
    };
  }
  int taken() const { return m_taken; }

 private:
  const long long& m_now;
  int m_taken = 0;
};

std::vector<std::int64_t> times_of(const jorm::cpu_meter& meter) {
  std::vector<std::int64_t> times;
  for (const auto& [time, record] : meter.samples()) times.push_back(time);
  return times;
}

class cpu_meter_test : public ::testing::Test {
 protected:
  void at(long long time) {
    now = time;
    clock.set(time);
  }
  qor_test::held_clock clock{0};
  long long now = 0;
  scripted_records records{now};
};

TEST_F(cpu_meter_test, compares_the_newest_record_with_the_one_a_window_earlier) {
  jorm::cpu_meter meter(500, process_time_record::thread_kind, records.source());
  double system = -1, user = -1;
  for (long long t = 1000; t < 1500; t += 100) {
    at(t);
    EXPECT_FALSE(meter.sample(system, user, false)) << t;
  }
  EXPECT_EQ(system, -1);
  EXPECT_EQ(user, -1);

  for (long long t = 1500; t <= 2000; t += 100) {
    at(t);
    ASSERT_TRUE(meter.sample(system, user, false)) << t;
    // Against the record of t - 500: system 100 us per ms of 1000 us wall,
    // user (t^2 - (t-500)^2) / 10 over 500000.
    const double older = static_cast<double>(t - 500);
    const double newer = static_cast<double>(t);
    EXPECT_DOUBLE_EQ(system, 0.1) << t;
    EXPECT_DOUBLE_EQ(user, (newer * newer / 10 - older * older / 10) / 500000) << t;
  }
  // The history keeps the newest record more than 500 ms older than the
  // newest one (1400) and those after it.
  EXPECT_EQ(times_of(meter), (std::vector<std::int64_t>{1400, 1500, 1600, 1700, 1800, 1900, 2000}));
}

TEST_F(cpu_meter_test, records_closer_than_20_ms_are_not_kept) {
  jorm::cpu_meter meter(500, process_time_record::thread_kind, records.source());
  double system = 0, user = 0;
  at(100);
  meter.sample(system, user, false);
  at(110);
  meter.sample(system, user, false);
  at(119);
  meter.sample(system, user, false);
  EXPECT_EQ(times_of(meter), (std::vector<std::int64_t>{100}));
  EXPECT_EQ(records.taken(), 1);
  at(120);
  meter.sample(system, user, false);
  EXPECT_EQ(times_of(meter), (std::vector<std::int64_t>{100, 120}));
}

TEST_F(cpu_meter_test, trimming_keeps_two_records_and_clear_drops_all) {
  jorm::cpu_meter meter(500, process_time_record::thread_kind, records.source());
  double system = 0, user = 0;
  for (long long t : {0, 2000, 4000, 6000}) {
    at(t);
    meter.sample(system, user, false);
  }
  EXPECT_EQ(times_of(meter), (std::vector<std::int64_t>{4000, 6000}));
  meter.clear();
  EXPECT_TRUE(meter.samples().empty());
  at(6100);
  EXPECT_FALSE(meter.sample(system, user, false));
}

TEST_F(cpu_meter_test, a_wall_time_that_stands_still_gives_zero_ratios) {
  jorm::cpu_meter meter(100, process_time_record::process_kind,
                        [](bool kind) { return process_time_record(kind, 5, 5, 42); });
  double system = -1, user = -1;
  at(0);
  meter.sample(system, user, false);
  at(200);
  EXPECT_TRUE(meter.sample(system, user, false));
  EXPECT_EQ(system, 0);
  EXPECT_EQ(user, 0);
}

TEST_F(cpu_meter_test, the_system_records_of_this_thread_give_ratios_within_one) {
  jorm::cpu_meter meter(50, process_time_record::thread_kind);
  double system = -1, user = -1;
  at(0);
  meter.sample(system, user, false);
  // The records are the thread's real times; only the clock is driven.
  volatile std::uint64_t sink = 0;
  for (int i = 0; i < 1000000; ++i) sink = sink + static_cast<std::uint64_t>(i);
  at(100);
  ASSERT_TRUE(meter.sample(system, user, false));
  EXPECT_GE(system, 0);
  EXPECT_GE(user, 0);
  EXPECT_LE(system + user, 1.0);
}

}  // namespace
