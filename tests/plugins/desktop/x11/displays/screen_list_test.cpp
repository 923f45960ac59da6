/*
 * Checks how the X server's monitors become the list a driver reports. Two tests start a private
 * server with an installed context and read the list through the bound source, and one reads it
 * with no context. The last builds a screen_list by hand, so that bounds away from 0,0 can be
 * tried without a server.
 */
#include "displays/screen_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/context_fixture.h"
#include "drivers/monitor.h"

namespace {

// The stale entry shows that get_monitors replaces what the list held: it must be gone even when
// there is no context and the result is empty.
std::vector<jorm::monitor> monitors_now() {
  x11::bind_monitor_source();
  std::vector<jorm::monitor> list{jorm::monitor{"stale", 1, 2, 3, 4}};
  jorm::get_monitors(list);
  return list;
}

void expect_monitor(const jorm::monitor& m, const std::string& name, int left, int top, int width, int height) {
  EXPECT_EQ(m.name, name);
  EXPECT_EQ(m.left, left) << name;
  EXPECT_EQ(m.top, top) << name;
  EXPECT_EQ(m.width, width) << name;
  EXPECT_EQ(m.height, height) << name;
}

TEST(X11Monitors, OneScreenIsMonitorZero) {
  x11_test::running_context c;
  const auto list = monitors_now();
  ASSERT_EQ(list.size(), 1u);
  expect_monitor(list[0], "monitor:0", 0, 0, 1920, 1080);
}

// Xvfb keeps its whole-screen monitor beside the two halves: three entries
// in the server's order (the added ones first), overlapping, with bounds the
// screen.
TEST(X11Monitors, AddedHalvesComeBesideTheWholeScreen) {
  x11_test::running_context c;
  // The geometry is width in pixels/millimetres x height in pixels/millimetres + left + top, so
  // this half covers x 0 to 959 and the next one 960 to 1919; "none" ties the monitor to no
  // output.
  ASSERT_EQ(c.server.run({"xrandr", "--setmonitor", "left", "960/254x1080/286+0+0", "none"}).exit_code, 0);
  ASSERT_EQ(c.server.run({"xrandr", "--setmonitor", "right", "960/254x1080/286+960+0", "none"}).exit_code, 0);
  const auto list = monitors_now();
  ASSERT_EQ(list.size(), 3u);
  expect_monitor(list[0], "monitor:0", 0, 0, 960, 1080);
  expect_monitor(list[1], "monitor:1", 960, 0, 960, 1080);
  expect_monitor(list[2], "monitor:2", 0, 0, 1920, 1080);

  x11::screen_list screens;
  screens.fill(c.x->x());
  EXPECT_EQ(screens.bounds.width, 1920);
  EXPECT_EQ(screens.bounds.height, 1080);
  ASSERT_NE(screens.find("monitor:1"), nullptr);
  EXPECT_EQ(screens.find("monitor:1")->rect.left, 960);
  EXPECT_EQ(screens.find("monitor:3"), nullptr);
}

TEST(X11Monitors, NoContextGivesAnEmptyList) {
  x11::set_current_context(nullptr);
  EXPECT_TRUE(monitors_now().empty());
}

// Positions are relative to the top-left corner of the bounds, which need
// not be the root's origin.
TEST(X11Monitors, PositionsAreRelativeToTheBounds) {
  struct row {
    vopa_abi::Rect bounds;
    std::vector<vopa_abi::Rect> rects;
    std::vector<std::pair<int, int>> left_top;
  };
  // In the second row the bounds start at 100,50, so the screen at 1100,50 is reported at 1000,0
  // and the one at 100,250 at 0,200; widths stay as they are.
  const row rows[] = {
      {{0, 0, 1920, 1080}, {{0, 0, 1920, 1080}, {960, 0, 960, 1080}}, {{0, 0}, {960, 0}}},
      {{100, 50, 2000, 1000}, {{1100, 50, 1000, 800}, {100, 250, 1000, 800}}, {{1000, 0}, {0, 200}}},
  };
  for (const row& r : rows) {
    x11::screen_list list;
    list.bounds = r.bounds;
    for (std::size_t i = 0; i < r.rects.size(); ++i)
      list.screens.push_back(x11::screen_info{"monitor:" + std::to_string(i), r.rects[i]});
    const auto monitors = x11::monitors_of(list);
    ASSERT_EQ(monitors.size(), r.rects.size());
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      EXPECT_EQ(monitors[i].left, r.left_top[i].first);
      EXPECT_EQ(monitors[i].top, r.left_top[i].second);
      EXPECT_EQ(monitors[i].width, r.rects[i].width);
    }
  }
}

}  // namespace
