// The console reaches the relay stand-in (a process) through a real squid
// that asks for Basic credentials: the account of the connect options, of
// the environment's proxy setting or typed on standard input; a proxy that
// asks for or refuses credentials is named in the error; accounts stay out
// of the log, and the desk's login never goes to the proxy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console_process.h"
#include "support/child_process.h"
#include "support/proxy_fixture.h"
#include "support/test_files.h"
#include "tests/tools/relay/standin_process.h"

namespace {

using console_test::console_home;
using console_test::console_line;
using console_test::generous;
using namespace std::chrono_literals;

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// console_process with variables of its environment set (the proxy ones
// among them), through an env in front of the program.
class console_with_environment {
 public:
  console_with_environment(const std::map<std::string, std::string>& variables,
                           const std::vector<std::string>& arguments, const console_home& home,
                           const std::string& label)
      : m_wrapper(home.path() + "/env-" + label) {
    std::string script = "#!/bin/sh\nexec /usr/bin/env";
    for (const auto& [name, value] : variables) script += " '" + name + "=" + value + "'";
    script += " " + std::string(QOR_CONSOLE_PROGRAM) + " \"$@\"\n";
    qor_test::write_file(m_wrapper, script);
    ::chmod(m_wrapper.c_str(), 0700);
    m_process = std::make_unique<console_test::console_process>(m_wrapper, arguments, home, label);
  }
  console_test::console_process& operator*() { return *m_process; }
  console_test::console_process* operator->() { return m_process.get(); }

 private:
  std::string m_wrapper;
  std::unique_ptr<console_test::console_process> m_process;
};

class ConsoleProxy : public ::testing::Test {
 protected:
  ConsoleProxy()
      : relay(QOR_RELAY_PROGRAM, {"--users", users_file()},
              relay_test::standin_process::plugin_service::empty_folder),
        proxy({qor_test::proxy_program::squid, {qor_test::proxy_scheme::basic}}) {}

  std::string users_file() {
    const std::string path = users_folder.file("users");
    qor_test::write_file(path, "operator:e2e-operator-password\n");
    return path;
  }
  // A desk that logs in, reaching the relay with these options.
  std::vector<std::string> desk(const std::vector<std::string>& options) const {
    return joined({"--get-code", "--username", "operator", "--password", "e2e-operator-password",
                   "--proxy-address", "127.0.0.1", "--httpt-port", std::to_string(relay.port())},
                  options);
  }
  std::string proxy_url(const std::string& password) const {
    return "http://" + proxy.user() + ":" + password + "@" + proxy.address();
  }
  // The log of a side once it has ended: no proxy password in it, and no
  // account in the form a URL gives it.
  void expect_no_secrets(const std::string& label, const std::string& wrong_password = "") {
    const std::string trace = qor_test::read_file(home.trace_of(label));
    EXPECT_FALSE(trace.empty());
    EXPECT_EQ(trace.find(proxy.password()), std::string::npos) << label;
    EXPECT_EQ(trace.find(proxy.user() + ":"), std::string::npos) << label;
    if (!wrong_password.empty()) EXPECT_EQ(trace.find(wrong_password), std::string::npos) << label;
  }
  std::string success_line(const std::string& label) {
    const std::string trace = qor_test::read_file(home.trace_of(label));
    const std::size_t at = trace.find("AutoTransport: success ");
    return at == std::string::npos ? std::string() : trace.substr(at, trace.find('\n', at) - at);
  }

  qor_test::temp_folder users_folder;
  relay_test::standin_process relay;
  qor_test::proxy_server proxy;
  console_home home;
};

TEST_F(ConsoleProxy, AnAccountFromTheConnectOptionsTheEnvironmentOrTheConsoleReachesTheRelay) {
  struct row {
    const char* label;
    std::map<std::string, std::string> environment;
    std::vector<std::string> options;
    bool typed;  // the account comes on standard input
    const char* method;
  };
  const std::string options_account = "http_proxy=" + proxy.address() + "&http_proxy_user=" + proxy.user() +
                                       "&http_proxy_password=" + proxy.password();
  const std::vector<row> rows = {
      {"options", {}, {"--conn-options", options_account, "--force-transport", "https-proxy"}, false,
       "https-proxy"},
      {"environment", {{"https_proxy", proxy_url(proxy.password())}}, {"--force-transport", "https-proxy"},
       false, "https-proxy"},
      // Without a forced transport the selection takes the environment's
      // proxy in its order: plain TCP left out, the first proxy method.
      {"environment-unforced", {{"http_proxy", proxy_url(proxy.password())}}, {"--conn-options", "nodirect=1"},
       false, "wsstun-proxy"},
      {"typed", {}, {"--conn-options", "http_proxy=" + proxy.address(), "--force-transport", "https-proxy"}, true,
       "https-proxy"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    console_with_environment side(r.environment, desk(r.options), home, r.label);
    if (r.typed) {
      const auto asked = side->wait_cb("proxy_credentials");
      ASSERT_TRUE(asked) << side->transcript();
      EXPECT_EQ(asked->field("proxy"), proxy.address());
      ASSERT_TRUE(side->send(proxy.user()));
      ASSERT_TRUE(side->send(proxy.password()));
    }
    ASSERT_TRUE(side->wait_cb("code_received")) << side->transcript() << proxy.log_tail();
    EXPECT_EQ(side->count([](const console_line& l) { return l.is_cb("proxy_credentials"); }), r.typed ? 1 : 0);
    side->kill();
    EXPECT_EQ(success_line(r.label), std::string("AutoTransport: success ") + r.method);
    expect_no_secrets(r.label);
  }
  // The desk's login went to the relay only.
  EXPECT_EQ(qor_test::read_file(proxy.folder() + "/access.log").find("operator"), std::string::npos);
}

TEST_F(ConsoleProxy, AProxyThatAsksOrRefusesIsNamedInTheError) {
  struct row {
    const char* label;
    std::map<std::string, std::string> environment;
    std::vector<std::string> options;
    const char* answer;  // on standard input when asked; null: the input ends
    const char* said;
  };
  const std::string wrong = "not-" + proxy.password();
  const std::vector<row> rows = {
      {"wrong-environment", {{"https_proxy", proxy_url(wrong)}}, {"--force-transport", "https-proxy"}, nullptr,
       "and refused them."},
      {"wrong-options",
       {},
       {"--conn-options", "http_proxy=" + proxy.address() + "&http_proxy_user=" + proxy.user() +
                              "&http_proxy_password=" + wrong,
        "--force-transport", "https-proxy"},
       nullptr,
       "and refused them."},
      {"declined", {}, {"--conn-options", "http_proxy=" + proxy.address(), "--force-transport", "https-proxy"}, "",
       "asks for credentials."},
      {"no-input", {}, {"--conn-options", "http_proxy=" + proxy.address(), "--force-transport", "https-proxy"},
       nullptr, "asks for credentials."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    console_with_environment side(r.environment, desk(r.options), home, r.label);
    if (r.answer) {
      ASSERT_TRUE(side->wait_cb("proxy_credentials")) << side->transcript();
      ASSERT_TRUE(side->send(r.answer));
    } else {
      side->close_input();
    }
    ASSERT_TRUE(side->wait_exit()) << side->transcript();
    EXPECT_EQ(side->exit_code(), 1);
    const auto error = side->wait_cb("connect_error", 1, 0ms);
    ASSERT_TRUE(error) << side->transcript();
    EXPECT_EQ(error->field("reason"), "proxy_credentials") << error->text;
    const std::string text = error->field("text");
    EXPECT_NE(text.find("Could not find any working transport"), std::string::npos) << text;
    EXPECT_NE(text.find("The web proxy at " + proxy.address() + " asks for credentials"), std::string::npos)
        << text;
    EXPECT_NE(text.find(r.said), std::string::npos) << text;
    expect_no_secrets(r.label, wrong);
  }
}

}  // namespace
