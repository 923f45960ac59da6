// Our decoder views our encoder in this process while the encoder captures
// a private X server through the X11 drivers, bound as the proxy binds
// them: the viewer shows what the server's root window shows, in both
// capture modes and after a change; the operator's keys and clicks reach a
// focused window on that server; and when the pair ends, every driver has
// let go of the X context.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "capture/x11_desktop_driver.h"
#include "clipboard/x11_desktop_clipboard.h"
#include "context/context_fixture.h"
#include "context/desktop_clipboard.h"
#include "context/desktop_input.h"
#include "displays/screen_list.h"
#include "drivers/driver_factories.h"
#include "input/x11_input.h"
#include "loopback_pair.h"
#include "operator_input.h"
#include "root_view.h"
#include "support/wait_until.h"
#include "support/x11/input_recorder.h"
#include "x_picture.h"

namespace {

using ends_test::loopback_pair;
using x11_ends_test::root_difference_from;
using x11_ends_test::wait_for_root;

constexpr int width = 640, height = 480;

// The sharing side's X11 access in this process: a private X server, the
// X context with its loop on a thread, and the drivers bound the way the
// encoder proxy binds them. The pair, started once the screen is ready,
// captures through them; at the end the drivers must have given back every
// reference to the context before the loop stops.
class x11_sharing_side {
 public:
  x11_sharing_side() : m_side({width, height, {}}), m_unused_count(m_side.x.use_count()) {
    x11::bind_desktop_driver();
    x11::bind_monitor_source();
    x11::bind_desktop_input();
    x11::bind_desktop_clipboard();
  }

  ~x11_sharing_side() {
    m_pair.reset();
    EXPECT_TRUE(qor_test::wait_until([&] { return m_side.x.use_count() == m_unused_count; },
                                     loopback_pair::limit()))
        << "a driver outlived its encoder: " << m_side.x.use_count() << " references to the X context";
    jorm::set_desktop_driver_factory({});
    jorm::set_monitor_source({});
    x11::set_desktop_input_factory(nullptr);
    x11::set_desktop_clipboard_factory(nullptr);
  }

  const qor_test::xvfb_server& server() const { return m_side.server; }

  loopback_pair& start(long long desktop_driver) {
    m_pair.emplace(x11_ends_test::controlled_setup(desktop_driver));
    return *m_pair;
  }

  // Waits until the viewer shows what the root window shows; how they
  // differ otherwise.
  std::string shows_the_root() { return wait_for_root(*m_pair, server()); }

 private:
  x11_test::running_context m_side;
  const long m_unused_count;  // the context's references without drivers
  std::optional<loopback_pair> m_pair;
};

using x11_ends_test::capture_case;

class X11Loopback : public testing::TestWithParam<capture_case> {};

INSTANTIATE_TEST_SUITE_P(Modes, X11Loopback, testing::ValuesIn(x11_ends_test::capture_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The first picture, then a changed part of it, exactly as the root window
// holds them; the viewer learns the capture mode that produced them.
TEST_P(X11Loopback, ShowsTheRootWindowAndItsChanges) {
  x11_sharing_side side;
  const x11_ends_test::picture_change pictures = x11_ends_test::pictures_of(width, height);
  std::optional<ends_test::x_picture> shown(std::in_place, side.server().display(), pictures.first);
  ASSERT_EQ(root_difference_from(side.server(), pictures.first), "") << "the X server does not show the picture painted";
  loopback_pair& pair = side.start(GetParam().desktop_driver);
  EXPECT_EQ(side.shows_the_root(), "");

  shown.emplace(side.server().display(), pictures.second);
  ASSERT_EQ(root_difference_from(side.server(), pictures.second), "");
  EXPECT_EQ(side.shows_the_root(), "");

  const std::vector<std::int32_t> modes = pair.viewer().drivers();
  EXPECT_NE(std::find(modes.begin(), modes.end(), GetParam().capture_mode), modes.end())
      << "capture mode " << GetParam().capture_mode << " never reported";
  EXPECT_EQ(pair.viewer().closes(), 0);
}

// Keys and clicks of the operator, one case after another on one stream,
// arrive at the focused window as the keys and buttons meant.
TEST(X11LoopbackInput, KeysAndClicksReachTheFocusedWindow) {
  x11_sharing_side side;
  qor_test::input_recorder recorder(side.server());
  loopback_pair& pair = side.start(2);
  ASSERT_EQ(side.shows_the_root(), "");
  vopa_abi::input_event_ifc* input = x11_ends_test::viewer_input(pair);
  ASSERT_NE(input, nullptr);

  x11_ends_test::expect_keys_and_clicks_arrive(*input, recorder, {200, 150});
}

}  // namespace
