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
#include <ostream>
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
#include "zrle/zrle_frames.h"

namespace {

using ends_test::loopback_pair;
using x11_ends_test::root_picture;
using x11_ends_test::wait_for_root;
using zrle_test::frame;
using zrle_test::frame_kind;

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
    loopback_pair::setup wanted;
    wanted.settings.desktop_driver = desktop_driver;
    wanted.settings.control_keyboard = wanted.settings.control_mouse = true;
    m_pair.emplace(wanted);
    return *m_pair;
  }

  // Waits until the viewer shows what the root window shows; how they
  // differ otherwise.
  std::string shows_the_root() { return wait_for_root(*m_pair, server()); }

  // How the root window differs from the picture.
  std::string root_difference_from(const frame& picture) const {
    const frame root = root_picture(server());
    if (root.width != picture.width || root.height != picture.height) return "no picture of the root window";
    return ends_test::picture_difference(
        picture, [&](int x, int y) { return root.pixels[static_cast<std::size_t>(y) * root.width + x]; });
  }

 private:
  x11_test::running_context m_side;
  const long m_unused_count;  // the context's references without drivers
  std::optional<loopback_pair> m_pair;
};

struct capture_case {
  const char* name;
  long long desktop_driver;  // the setting
  std::int32_t capture_mode;  // what the viewer is told
};

void PrintTo(const capture_case& c, std::ostream* os) { *os << c.name; }

class X11Loopback : public testing::TestWithParam<capture_case> {};

INSTANTIATE_TEST_SUITE_P(Modes, X11Loopback,
                         testing::Values(capture_case{"hook", 2, 2}, capture_case{"poll", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first picture, then a changed part of it, exactly as the root window
// holds them; the viewer learns the capture mode that produced them.
TEST_P(X11Loopback, ShowsTheRootWindowAndItsChanges) {
  x11_sharing_side side;
  const frame first = zrle_test::make_frame(frame_kind::desktop, width, height);
  frame second = first;
  const frame patch = zrle_test::make_frame(frame_kind::photo, width, height, 5);
  for (int y = 200; y < 330; ++y)
    for (int x = 100; x < 290; ++x) second.at(x, y) = patch.pixels[static_cast<std::size_t>(y) * width + x];

  std::optional<ends_test::x_picture> shown(std::in_place, side.server().display(), first);
  ASSERT_EQ(side.root_difference_from(first), "") << "the X server does not show the picture painted";
  loopback_pair& pair = side.start(GetParam().desktop_driver);
  EXPECT_EQ(side.shows_the_root(), "");

  shown.emplace(side.server().display(), second);
  ASSERT_EQ(side.root_difference_from(second), "");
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

  for (const x11_ends_test::key_case& c : x11_ends_test::key_cases()) {
    SCOPED_TRACE(c.name);
    x11_ends_test::type(*input, c);
    EXPECT_EQ(x11_ends_test::next_presses(recorder, c.recorded.size()), c.recorded) << recorder.seen_text();
  }
  const vopa_abi::Point at{200, 150};
  for (const x11_ends_test::click_case& c : x11_ends_test::click_cases()) {
    SCOPED_TRACE(c.name);
    x11_ends_test::click(*input, c, at);
    const std::vector<std::string> expected = x11_ends_test::click_lines(c, at);
    EXPECT_EQ(x11_ends_test::next_presses(recorder, expected.size()), expected) << recorder.seen_text();
  }
}

}  // namespace
