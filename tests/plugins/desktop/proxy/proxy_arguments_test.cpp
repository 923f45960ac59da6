#include "proxy/proxy_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/proxy_process.h"

namespace {

TEST(ProxyArguments, ReadsThePidAndTheTwoFolders) {
  const struct {
    std::vector<std::string> args;
    pid_t target;
    const char* log;
    const char* sockets;
  } cases[] = {
      {{"jorm_stream", "-pid", "1234", "/run/log", "/run/sockets"}, 1234, "/run/log", "/run/sockets"},
      {{"jorm_stream", "-pid", "1234"}, 1234, "", ""},
      {{"jorm_stream", "-pid", "1234", "/run/log"}, 1234, "/run/log", ""},
      {{"jorm_stream", "extra", "-pid", "77", "a", "b", "c"}, 77, "a", "b"},
      // No usable target.
      {{"jorm_stream"}, 0, "", ""},
      {{"jorm_stream", "-pid"}, 0, "", ""},
      {{"jorm_stream", "1234", "-pid"}, 0, "", ""},
      {{"jorm_stream", "-pid", "12x"}, 0, "", ""},
      {{"jorm_stream", "-pid", "-5"}, 0, "", ""},
      {{"jorm_stream", "-pid", "0"}, 0, "", ""},
      {{"jorm_stream", "-pid", ""}, 0, "", ""},
      {{"jorm_stream", "-pid", "99999999999"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const auto parsed = desktop::parse_proxy_arguments(c.args);
    EXPECT_EQ(parsed.target, c.target);
    EXPECT_EQ(parsed.log_folder, c.log);
    EXPECT_EQ(parsed.socket_folder, c.sockets);
  }
}

// Without a plug-in to serve, the proxy ends at once; so it does when the
// socket folder is not a private folder of ours.
TEST(HandleProxyProcess, WithoutATargetReturns618) {
  const std::vector<std::vector<std::string>> cases = {
      {"jorm_stream"},
      {"jorm_stream", "-pid"},
      {"jorm_stream", "-pid", "1", "/tmp", "/tmp"},  // /tmp is shared
      {"jorm_stream", "-pid", "1", "/tmp", "/nonexistent/sockets"},
  };
  for (const auto& args : cases) EXPECT_EQ(desktop::handle_proxy_process_int(args), 618) << args.size();
}

TEST(ProxyArguments, OwnArgumentsStartWithTheProgram) {
  const auto args = desktop::own_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("desktop_proxy_tests"), std::string::npos) << args[0];
}

}  // namespace
