#include "net/proxy_detect.h"

#include <map>

#include <gtest/gtest.h>

namespace vopa {
namespace {

TEST(HttpProxySetting, JoinsDifferentProxies) {
  EXPECT_EQ(http_proxy_setting("a:1", "a:1"), "a:1");
  EXPECT_EQ(http_proxy_setting("", ""), "");
  EXPECT_EQ(http_proxy_setting("a:1", "b:2"), "http=a:1;https=b:2");
  EXPECT_EQ(http_proxy_setting("a:1", ""), "http=a:1;https=");
}

const environment_reader no_environment = [](const char*) -> const char* { return nullptr; };

struct resolve_case {
  std::string setting, http, https;
};

TEST(HttpProxyDetect, ResolvesSettingTable) {
  const resolve_case cases[] = {
      {"proxy:3128", "proxy:3128", "proxy:3128"},
      {"proxy", "proxy:8080", "proxy:8080"},
      {"http=a:3128;https=b:443", "a:3128", "b:443"},
      {"https=b", "b:8080", "b:8080"},
      {"http=a", "a:8080", "a:8080"},
      {"http=a:1;http=c:2", "c:2", "c:2"},
      {"ftp=x:1;https=b:2", "b:2", "b:2"},
      {"ftp=x:1", "ftp=x:1", "ftp=x:1"},
      {"a=b=c", "a=b=c:8080", "a=b=c:8080"},
      {";;http=a:1;;", "a:1", "a:1"},
      {"bare:1;https=b:2", "bare:1", "b:2"},
  };
  for (const resolve_case& c : cases) {
    bool from_system = true;
    std::string http, https, pac;
    http_proxy_detect(from_system, http, https, pac, c.setting, "", no_environment);
    EXPECT_FALSE(from_system) << c.setting;
    EXPECT_EQ(http, c.http) << c.setting;
    EXPECT_EQ(https, c.https) << c.setting;
    EXPECT_EQ(pac, "") << c.setting;
  }
}

TEST(HttpProxyDetect, PacIsPassedOnAndKeepsEnvironmentUnasked) {
  bool asked = false;
  environment_reader env = [&](const char*) -> const char* {
    asked = true;
    return "http://env:1/";
  };
  bool from_system = true;
  std::string http, https, pac;
  http_proxy_detect(from_system, http, https, pac, "", "http://wpad/proxy.pac", env);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(from_system);
  EXPECT_EQ(pac, "http://wpad/proxy.pac");
  EXPECT_EQ(http, "");
  EXPECT_EQ(https, "");
}

TEST(HttpProxyDetect, SettingWinsOverEnvironment) {
  bool asked = false;
  environment_reader env = [&](const char*) -> const char* {
    asked = true;
    return "env:1";
  };
  bool from_system = true;
  std::string http, https, pac;
  http_proxy_detect(from_system, http, https, pac, "p:2", "", env);
  EXPECT_FALSE(asked);
  EXPECT_EQ(http, "p:2");
}

TEST(HttpProxyDetect, EnvironmentSuppliesProxies) {
  std::map<std::string, std::string> vars = {{"http_proxy", "http://u:secret@h1:3128/"},
                                             {"HTTPS_PROXY", "h2"}};
  environment_reader env = [&](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
  bool from_system = false;
  std::string http, https, pac;
  http_proxy_detect(from_system, http, https, pac, "", "", env);
  EXPECT_TRUE(from_system);
  EXPECT_EQ(http, "h1:3128");
  EXPECT_EQ(https, "h2:8080");

  vars.clear();
  http.clear();
  https.clear();
  http_proxy_detect(from_system, http, https, pac, "", "", env);
  EXPECT_FALSE(from_system);
  EXPECT_EQ(http, "");
  EXPECT_EQ(https, "");
}

struct env_case {
  std::map<std::string, std::string> vars;
  std::string setting;
};

TEST(HttpProxySettingFromEnvironment, Table) {
  const env_case cases[] = {
      {{}, ""},
      {{{"http_proxy", "http://proxy:3128/"}}, "http=proxy:3128"},
      {{{"HTTP_PROXY", "http://proxy:3128"}}, "http=proxy:3128"},
      {{{"http_proxy", "low:1"}, {"HTTP_PROXY", "up:2"}}, "http=low:1"},
      {{{"http_proxy", ""}, {"HTTP_PROXY", "up:2"}}, "http=up:2"},
      {{{"https_proxy", "https://s:443"}}, "https=s:443"},
      {{{"HTTPS_PROXY", "s"}}, "https=s"},
      {{{"http_proxy", "a:1"}, {"https_proxy", "b:2"}}, "http=a:1;https=b:2"},
      {{{"http_proxy", "http://user:pw@host:3128/"}}, "http=host:3128"},
      {{{"http_proxy", "http://user@host"}}, "http=host"},
      {{{"http_proxy", "http://us:p@ss@host:9/x"}}, "http=host:9"},
      {{{"http_proxy", "http://[2001:db8::1]:3128/"}}, "http=[2001:db8::1]:3128"},
      {{{"http_proxy", "[::1]"}}, "http=[::1]"},
      {{{"http_proxy", ""}}, ""},
      {{{"http_proxy", "http://"}}, ""},
      {{{"http_proxy", "http://user:pw@"}}, ""},
      {{{"http_proxy", "host:0"}}, ""},
      {{{"http_proxy", "host:65536"}}, ""},
      {{{"http_proxy", "host:65535"}}, "http=host:65535"},
      {{{"http_proxy", "host:abc"}}, ""},
      {{{"http_proxy", "host:"}}, ""},
      {{{"http_proxy", "ho st:1"}}, ""},
      {{{"http_proxy", "a;https=evil:1"}}, ""},
      {{{"http_proxy", "2001:db8::1"}}, ""},
      {{{"http_proxy", "[::1"}}, ""},
      {{{"http_proxy", "[::1]x"}}, ""},
      {{{"http_proxy", ":3128"}}, ""},
      {{{"http_proxy", "garbage!!"}, {"HTTP_PROXY", "ok:1"}}, "http=ok:1"},
  };
  for (const env_case& c : cases) {
    environment_reader env = [&](const char* name) -> const char* {
      auto it = c.vars.find(name);
      return it == c.vars.end() ? nullptr : it->second.c_str();
    };
    std::string label;
    for (const auto& [k, v] : c.vars) label += k + "=" + v + " ";
    EXPECT_EQ(http_proxy_setting_from_environment(env), c.setting) << label;
  }
}


// The account an environment value carries, for the proxy the detection
// names: decoded, matched by address (8080 when none), HTTPS first.
TEST(HttpProxyAccountFromEnvironment, Table) {
  struct account_case {
    std::map<std::string, std::string> vars;
    std::string proxy;
    bool found;
    std::string user, password;
  };
  const account_case cases[] = {
      {{}, "host:3128", false, "", ""},
      {{{"https_proxy", "http://u:p@host:3128/"}}, "host:3128", true, "u", "p"},
      {{{"http_proxy", "http://u:p@host:3128"}}, "host:3128", true, "u", "p"},
      {{{"HTTPS_PROXY", "u:p@host:3128"}}, "host:3128", true, "u", "p"},
      {{{"http_proxy", "http://u:p@host:3128"}}, "other:3128", false, "", ""},
      {{{"http_proxy", "http://u:p@host:3128"}}, "host:8080", false, "", ""},
      {{{"http_proxy", "http://u:p@host"}}, "host:8080", true, "u", "p"},
      {{{"http_proxy", "http://host:3128"}}, "host:3128", false, "", ""},
      {{{"http_proxy", "http://:p@host:3128"}}, "host:3128", false, "", ""},
      {{{"http_proxy", "http://u@host:3128"}}, "host:3128", true, "u", ""},
      // Percent-encoded: an '@' and a ':' in the password; '+' stays.
      {{{"http_proxy", "http://us%65r:p%40ss%3Aw+d@host:3128"}}, "host:3128", true, "user", "p@ss:w+d"},
      // The last '@' ends the credentials.
      {{{"http_proxy", "http://u:p@ss@host:9"}}, "host:9", true, "u", "p@ss"},
      {{{"https_proxy", "http://a:1@host:3128"}, {"http_proxy", "http://b:2@host:3128"}}, "host:3128", true, "a", "1"},
      {{{"https_proxy", "http://a:1@one:1"}, {"http_proxy", "http://b:2@two:2"}}, "two:2", true, "b", "2"},
      // The variable the detection reads (lower case first) is the one asked.
      {{{"http_proxy", "http://low:1@host:1"}, {"HTTP_PROXY", "http://up:2@host:1"}}, "host:1", true, "low", "1"},
      {{{"http_proxy", "bad value"}, {"HTTP_PROXY", "http://up:2@host:1"}}, "host:1", true, "up", "2"},
  };
  for (const account_case& c : cases) {
    environment_reader env = [&](const char* name) -> const char* {
      auto it = c.vars.find(name);
      return it == c.vars.end() ? nullptr : it->second.c_str();
    };
    std::string label = c.proxy + ":";
    for (const auto& [k, v] : c.vars) label += " " + k + "=" + v;
    std::string user = "unset", password = "unset";
    EXPECT_EQ(http_proxy_account_from_environment(env, c.proxy, user, password), c.found) << label;
    EXPECT_EQ(user, c.found ? c.user : "unset") << label;
    EXPECT_EQ(password, c.found ? c.password : "unset") << label;
  }
}

}  // namespace
}  // namespace vopa
