#include "session/console_user.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_logind.h"
#include "support/private_bus.h"
#include "tls/log_capture.h"

namespace {

using x11_test::fake_session;

// Whether our session is the console's, asked of a fake logind on a bus of
// the test's own: the answer, and the log line when it cannot tell.
TEST(RunningAsConsoleUser, AsksLogindAboutOurSession) {
  const uint32_t self = static_cast<uint32_t>(::getpid());
  struct session_case {
    const char* name;
    bool logind;                        // a logind on the bus at all
    std::vector<fake_session> sessions;
    std::optional<std::string> xdg_session_id;
    bool expected;
    const char* logged;  // null: no line
  };
  const session_case cases[] = {
      {"active on seat0", true, {{"c1", self, true, "seat0"}}, std::nullopt, true, nullptr},
      {"inactive on seat0", true, {{"c1", self, false, "seat0"}}, std::nullopt, false, nullptr},
      {"active on another seat", true, {{"c1", self, true, "seat1"}}, std::nullopt, false, nullptr},
      {"active without a seat", true, {{"c1", self, true, ""}}, std::nullopt, false, nullptr},
      {"another process's session only", true, {{"c1", self + 1, true, "seat0"}}, std::nullopt, false,
       "running_as_console_user: Unable to get login session: org.freedesktop.login1.NoSessionForPID"},
      {"no session for the pid, XDG_SESSION_ID names an active one on seat0", true,
       {{"c1", self + 1, false, "seat0"}, {"c2", 0, true, "seat0"}}, "c2", true, nullptr},
      {"no session for the pid, XDG_SESSION_ID names an unknown one", true, {}, "c9", false,
       "running_as_console_user: Unable to get login session: org.freedesktop.login1.NoSuchSession"},
      {"no logind on the bus", false, {}, std::nullopt, false,
       "running_as_console_user: Unable to get login session: org.freedesktop.DBus.Error.ServiceUnknown"},
  };
  for (const session_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bus of its own: the name of the case before may not be free yet.
    qor_test::private_bus bus;
    if (c.xdg_session_id) ::setenv("XDG_SESSION_ID", c.xdg_session_id->c_str(), 1);
    else ::unsetenv("XDG_SESSION_ID");
    std::optional<x11_test::fake_logind> logind;
    if (c.logind) logind.emplace(bus.address(), c.sessions);
    log_capture log;
    EXPECT_EQ(x11::running_as_console_user(bus.address()), c.expected);
    const std::vector<std::string> lines = log.matching("running_as_console_user");
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind(c.logged, 0), 0u) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty()) << lines[0];
    }
  }
  ::unsetenv("XDG_SESSION_ID");
}

// A bus that cannot be reached: false and a line that says so.
TEST(RunningAsConsoleUser, CannotReachTheBus) {
  log_capture log;
  EXPECT_FALSE(x11::running_as_console_user("unix:path=/nonexistent/qor_bus_socket"));
  const std::vector<std::string> lines = log.matching("running_as_console_user: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Unable to get login session: cannot reach the bus"), std::string::npos) << lines[0];
}

}  // namespace
