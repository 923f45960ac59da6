#include "support/x11/xvfb_server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>

namespace {

// The size a server's one screen reports to a client.
std::pair<int, int> screen_size(xcb_connection_t* c) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  return {screen->width_in_pixels, screen->height_in_pixels};
}

// Two servers at once, as parallel tests start them: each on its own
// display, each with the screen asked for, each refusing a client without
// its cookie; ended and reaped with their fixtures. (Their sockets may be
// taken at once by the servers of tests running beside this one.)
TEST(XvfbServer, ServersInParallelGetTheirOwnDisplays) {
  pid_t pids[2];
  {
    qor_test::xvfb_server first({640, 480, {}});
    qor_test::xvfb_server second({800, 600, {}});
    EXPECT_NE(first.display(), second.display());
    EXPECT_EQ(first.display(), ":" + std::to_string(first.number()));

    const struct {
      qor_test::xvfb_server& server;
      std::pair<int, int> size;
    } cases[] = {{first, {640, 480}}, {second, {800, 600}}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.server.display());
      qor_test::xcb_connection_handle x = c.server.connect();
      ASSERT_TRUE(x);
      EXPECT_EQ(screen_size(x.get()), c.size);

      // A client of the environment's choice, with the server's own
      // authority file, gets in; the same with an empty one is refused.
      const qor_test::program_result info = c.server.run({"xdpyinfo"});
      EXPECT_EQ(info.exit_code, 0) << info.errors;
      EXPECT_NE(info.output.find(std::to_string(c.size.first) + "x" + std::to_string(c.size.second) + " pixels"),
                std::string::npos)
          << info.output;
      const qor_test::program_result refused =
          qor_test::run_program({"/usr/bin/env", "DISPLAY=" + c.server.display(), "XAUTHORITY=/dev/null",
                                 "xdpyinfo"},
                                std::chrono::seconds(10));
      EXPECT_NE(refused.exit_code, 0) << refused.output;
    }
    pids[0] = first.pid();
    pids[1] = second.pid();
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(::kill(pids[i], 0), -1) << "server " << i << " still runs";
    EXPECT_EQ(errno, ESRCH);
  }
}

// A monitor added by one client outlives it: the server does not reset
// when its last client leaves.
TEST(XvfbServer, KeepsWhatAClientSetUpAfterItLeaves) {
  qor_test::xvfb_server server({1920, 1080, {}});
  const qor_test::program_result added =
      server.run({"xrandr", "--setmonitor", "left-half", "960/254x1080/286+0+0", "none"});
  ASSERT_EQ(added.exit_code, 0) << added.errors;
  const qor_test::program_result listed = server.run({"xrandr", "--listmonitors"});
  ASSERT_EQ(listed.exit_code, 0) << listed.errors;
  EXPECT_NE(listed.output.find("left-half"), std::string::npos) << listed.output;
}

// Extra arguments reach the server: an extension switched off is missing.
TEST(XvfbServer, PassesItsArguments) {
  qor_test::xvfb_server server({640, 480, {"-extension", "DAMAGE"}});
  const qor_test::program_result listed = server.run({"xdpyinfo", "-queryExtensions"});
  ASSERT_EQ(listed.exit_code, 0) << listed.errors;
  EXPECT_EQ(listed.output.find("DAMAGE"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("XFIXES"), std::string::npos) << listed.output;
}

}  // namespace
