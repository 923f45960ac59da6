// The view's statistics for the diagnostic view: described under
// "debug.performance.jorm" while the option handler lives, their values
// handed to the host's callback of the same name every 100 ms of the
// relative clock.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "packet/packet_containers.h"
#include "support/held_clock.h"
#include "support/scheduler_pass.h"
#include "view/view_statistics.h"
#include "view_fixture.h"

namespace {

using shell_test::ViewFixture;

class ViewStatistics : public ViewFixture {
 protected:
  // Moves the clock on by ms and lets the scheduler hand out what is due.
  void advance(long long ms) {
    clock.advance(ms);
    ASSERT_TRUE(qor_test::scheduler_pass_at(clock.now(), limit));
  }
  std::size_t invocations() const { return init.invocations().size(); }
  // Waits for the nth run, and for the end of that run on the decoder's
  // executor, after which the task is due again one interval later.
  bool wait_invocations(std::size_t n) {
    if (!qor_test::wait_until([&] { return invocations() >= n; }, limit)) return false;
    std::atomic<bool> passed{false};
    runner->decoder()->post_task([&] { passed.store(true); });
    return qor_test::wait_until([&] { return passed.load(); }, limit);
  }

  qor_test::held_clock clock{5000};
};

TEST(ViewStatisticsKey, IsTheNodeNameWithUnderscores) {
  EXPECT_EQ(desktop::statistics_key("view.id_3"), "view_id_3");
  EXPECT_EQ(desktop::statistics_key("view.id_12"), "view_id_12");
}

TEST_F(ViewStatistics, RunEvery100MsUntilTheHandlerGoes) {
  make();
  const std::string key = "view_id_" + std::to_string(runner->number());
  const std::string described = json(std::string("debug.performance.jorm.") + key);
  EXPECT_NE(described.find("\"fps\":\"avg. of frames per second in 2s interval\""), std::string::npos) << described;

  advance(99);
  EXPECT_EQ(invocations(), 0u) << "the first run is one interval after the creation";
  advance(1);
  ASSERT_TRUE(wait_invocations(1));
  const auto first = init.invocations().front();
  EXPECT_EQ(first.name, key);
  std::map<std::string, std::string> values;
  vopa::netbuf data = first.data;
  vopa::vopa_packet<std::map<std::string, std::string>>::pop(data, values);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(values.size(), 14u);
  EXPECT_EQ(values["fps"], "0");

  for (std::size_t n = 2; n <= 4; ++n) {
    advance(100);
    ASSERT_TRUE(wait_invocations(n)) << "run " << n;
  }
  EXPECT_EQ(invocations(), 4u);

  end();
  EXPECT_EQ(json(std::string("debug.performance.jorm.") + key), "") << "the description goes with the task";
  const std::size_t before = invocations();
  advance(100);
  advance(100);
  EXPECT_EQ(invocations(), before);
}

TEST_F(ViewStatistics, WithoutTheHostsInitObjectNothingRuns) {
  desktop::set_host_init(nullptr);
  make();
  advance(100);
  EXPECT_EQ(invocations(), 0u);
  EXPECT_EQ(value("state"), "\"created\"");
}

}  // namespace
