#include "config_init/secret_redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SecretRedaction, OptionStrings) {
  struct row {
    const char* given;
    const char* logged;
  };
  const std::vector<row> rows = {
      {"main?a=1&Pass=x", "main?a=1&Pass=<redacted>"},
      {"x=1&http_proxy_password=p", "x=1&http_proxy_password=<redacted>"},
      // The name is tested as it is decoded for storing.
      {"to%6Ben=t&hint=1", "to%6Ben=<redacted>&hint=1"},
      {"p?a=1&secret=s=t&b=2", "p?a=1&secret=<redacted>&b=2"},
      {"p?API_KEY=k&PWD=w", "p?API_KEY=<redacted>&PWD=<redacted>"},
      // The page name is no parameter; a name without a value has nothing to hide.
      {"password?a=1", "password?a=1"},
      {"p?token&x=", "p?token&x="},
      {"p?&&mode=view&", "p?&&mode=view&"},
      {"", ""},
  };
  for (const row& r : rows)
    EXPECT_EQ(qor_tesna::redact_option_string(r.given), r.logged) << r.given;
}

TEST(SecretRedaction, SecretKeyNames) {
  for (const char* name : {"pass", "Password", "pwd", "auth_token", "SECRET", "key", "hotkey"})
    EXPECT_TRUE(qor_tesna::is_secret_key(name)) << name;
  for (const char* name : {"", "mode", "hint", "connect", "ps", "tok"})
    EXPECT_FALSE(qor_tesna::is_secret_key(name)) << name;
}

}  // namespace
