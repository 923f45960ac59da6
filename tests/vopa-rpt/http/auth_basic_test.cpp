#include "http/auth_basic.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace {

TEST(auth_basic, encodes_user_and_password) {
  EXPECT_EQ(xnet::get_basic_auth("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // "a:b:c": the password keeps its colon.
  EXPECT_EQ(xnet::get_basic_auth("a", "b:c"), "Basic YTpiOmM=");
  EXPECT_EQ(xnet::get_basic_auth("", ""), "Basic Og==");
}

TEST(auth_basic, user_with_colon_throws) {
  try {
    xnet::get_basic_auth("a:b", "pw");
    FAIL() << "no exception";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), "/xnet/set_basic_auth:Username cannot contain ':'");
  }
}

TEST(auth_basic, sets_the_authorization_field_only_on_success) {
  riro::http request = riro::get_http_request("CONNECT", "host:443", 1, 1);
  request.set_field("proxy-authorization", "old");
  xnet::set_basic_auth(request, true, "Aladdin", "open sesame");
  EXPECT_EQ(request.fields,
            (decltype(request.fields){{"Proxy-Authorization", {"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}}}));
  EXPECT_THROW(xnet::set_basic_auth(request, true, "a:b", "pw"), vopa::exception);
  EXPECT_EQ(request.get_field("Proxy-Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  xnet::set_basic_auth(request, false, "a", "b");
  EXPECT_EQ(request.get_field("Authorization"), "Basic YTpi");
}

}  // namespace
