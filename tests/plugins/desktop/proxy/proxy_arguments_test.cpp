#include "proxy/proxy_arguments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "proxy/proxy_process.h"
#include "proxy_test_support.h"
#include "support/child_process.h"
#include "support/test_files.h"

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

// The launcher program itself: it loads the library beside it and exits
// with what JormStream returns (618, cut to the 8 bits of an exit status),
// or with 2 and a clear message when there is no library beside it.
TEST(JormStreamLauncher, ExitsWithTheProxysResultOrSaysWhatIsMissing) {
  const std::string built = proxy_test::desktop_output_folder() + "/jorm_stream";
  qor_test::temp_folder alone;
  std::filesystem::copy_file(built, alone.file("jorm_stream"));
  const struct {
    std::string program;
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  } cases[] = {
      {built, {}, 618 & 0xff, ""},
      {built, {"-pid"}, 618 & 0xff, ""},
      {alone.file("jorm_stream"), {"-pid", "1"}, 2, "cannot load"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    qor_test::piped_child launcher(argv, qor_test::piped_child::errors::merged);
    const std::string output = launcher.finish(proxy_test::patience);
    EXPECT_EQ(launcher.process().exit_code(), c.exit_code) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
  }
}

}  // namespace
