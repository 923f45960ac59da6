// The plug-in's process dies with a key held: its proxy notices the broken
// link, lets go of the key and exits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "proxy_test_support.h"
#include "support/child_process.h"
#include "support/wait_until.h"
#include "support/x11/input_recorder.h"
#include "support/x11/xvfb_server.h"

namespace {

using namespace std::chrono_literals;

TEST(EncoderProxyPluginGone, TheProxyReleasesHeldKeysAndExitsWithinTwoSeconds) {
  // The proxy outlives its parent; as subreaper the test reaps it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  qor_test::xvfb_server x;
  x.make_default();
  qor_test::input_recorder recorder(x);
  qor_test::temp_folder sockets;
  qor_test::temp_folder log;

  pid_t proxy = 0;
  {
    qor_test::piped_child plugin({QOR_PLUGIN_STAND_IN, sockets.path(), log.path(), proxy_test::desktop_output_folder()});
    const auto ready = plugin.read_line(proxy_test::patience);
    ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << (ready ? *ready : "no line");
    proxy = static_cast<pid_t>(std::atol(ready->c_str() + 6));
    ASSERT_GT(proxy, 0);
    ASSERT_TRUE(recorder.wait_for_line("\"type\":\"key_press\"")) << recorder.seen_text();
    EXPECT_NE(recorder.seen_text().find("\"keysym\":97"), std::string::npos) << recorder.seen_text();

    ASSERT_EQ(::kill(plugin.process().pid(), SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    // Reaped here: the proxy's parent is gone, so it is ours now.
    EXPECT_TRUE(qor_test::wait_until([&] { return ::waitpid(proxy, nullptr, WNOHANG) == proxy; },
                                     proxy_test::patience));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 2s) << "the proxy outlived its plug-in too long";
  }
  EXPECT_TRUE(recorder.wait_for_line("\"type\":\"key_release\"")) << recorder.seen_text();
  EXPECT_TRUE(proxy_test::wait_for_no_children());
}

}  // namespace
