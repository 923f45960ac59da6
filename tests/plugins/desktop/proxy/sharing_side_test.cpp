// The whole sharing side: the encoder proxy started the way the stream
// runner starts it, with our decoder in this process at the other end of its
// transport and DISPLAY pointing at a private X server. The proxy process
// captures that server through its X11 drivers: the viewer shows the root
// window and its changes in both capture modes, and the operator's keys and
// clicks reach a focused window there. Nothing of the proxy is left after.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "loopback_pair.h"
#include "operator_input.h"
#include "proxy/start_proxy_streamer.h"
#include "proxy_test_support.h"
#include "root_view.h"
#include "support/wait_until.h"
#include "support/x11/input_recorder.h"
#include "support/x11/xvfb_server.h"
#include "x_picture.h"

namespace {

using ends_test::loopback_pair;
using x11_ends_test::capture_case;

constexpr int width = 640, height = 480;

// A private X server as this process's display, the proxy folders of one
// test, and our decoder joined to a proxy once the screen is ready.
class sharing_side {
 public:
  sharing_side() : m_server({width, height, {}}) { m_server.make_default(); }

  ~sharing_side() {
    m_pair.reset();
    EXPECT_TRUE(proxy_test::wait_for_no_children()) << proxy_test::children().size() << " proxies left";
    EXPECT_TRUE(qor_test::wait_until([&] { return m_folders.socket_entries().empty(); }, proxy_test::patience));
  }

  const qor_test::xvfb_server& server() const { return m_server; }

  loopback_pair& start(long long desktop_driver) {
    m_pair.emplace(x11_ends_test::controlled_setup(desktop_driver), &desktop::start_proxy_streamer);
    return *m_pair;
  }

  std::string shows_the_root() { return x11_ends_test::wait_for_root(*m_pair, m_server); }

 private:
  qor_test::xvfb_server m_server;
  proxy_test::test_folders m_folders;
  std::optional<loopback_pair> m_pair;
};

class SharingSide : public testing::TestWithParam<capture_case> {};

INSTANTIATE_TEST_SUITE_P(Modes, SharingSide, testing::ValuesIn(x11_ends_test::capture_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(SharingSide, TheViewerShowsTheRootWindowAndItsChanges) {
  sharing_side side;
  const x11_ends_test::picture_change pictures = x11_ends_test::pictures_of(width, height);
  std::optional<ends_test::x_picture> shown(std::in_place, side.server().display(), pictures.first);
  ASSERT_EQ(x11_ends_test::root_difference_from(side.server(), pictures.first), "");
  loopback_pair& pair = side.start(GetParam().desktop_driver);
  EXPECT_EQ(side.shows_the_root(), "");
  EXPECT_EQ(proxy_test::children().size(), 1u) << "the encoder does not run in a proxy process";

  shown.emplace(side.server().display(), pictures.second);
  ASSERT_EQ(x11_ends_test::root_difference_from(side.server(), pictures.second), "");
  EXPECT_EQ(side.shows_the_root(), "");

  const std::vector<std::int32_t> modes = pair.viewer().drivers();
  EXPECT_NE(std::find(modes.begin(), modes.end(), GetParam().capture_mode), modes.end())
      << "capture mode " << GetParam().capture_mode << " never reported";
  EXPECT_EQ(pair.viewer().closes(), 0);
}

TEST(SharingSideInput, KeysAndClicksReachTheFocusedWindow) {
  sharing_side side;
  qor_test::input_recorder recorder(side.server());
  loopback_pair& pair = side.start(2);
  ASSERT_EQ(side.shows_the_root(), "");
  vopa_abi::input_event_ifc* input = x11_ends_test::viewer_input(pair);
  ASSERT_NE(input, nullptr);

  x11_ends_test::expect_keys_and_clicks_arrive(*input, recorder, {200, 150});
}

}  // namespace
