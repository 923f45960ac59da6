#include "http/auth_digest.h"

#include <gtest/gtest.h>

#include "base/exception.h"
#include "crypto/digest.h"
#include "text/hex.h"

namespace {

std::string md5_hex(const std::string& text) { return riro::hexcode(vopa::get_md5(text)); }

xnet::auth_params digest_params(const std::string& value) {
  return xnet::get_http_auth({value}).at("digest");
}

const xnet::digest_request get_index{"GET", "/dir/index.html", ""};

TEST(auth_digest, answers_rfc7616_md5_example) {
  xnet::auth_params params = digest_params(
      "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
      "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
      "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
  EXPECT_EQ(xnet::get_digest_auth(get_index, params, "Mufasa", "Circle of Life", false,
                                  "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"),
            "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", qop=\"auth\", "
            "algorithm=\"MD5\", uri=\"/dir/index.html\", "
            "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", nc=00000001, "
            "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
            "response=\"8ca523f5e9506fed4657c9700eebdbec\", "
            "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
}

TEST(auth_digest, answers_rfc2617_example) {
  xnet::auth_params params = digest_params(
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  std::string value =
      xnet::get_digest_auth(get_index, params, "Mufasa", "Circle Of Life", false, "0a4f113b");
  EXPECT_NE(value.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << value;
}

TEST(auth_digest, without_qop_sends_no_client_nonce) {
  xnet::auth_params params{{"realm", "r"}, {"nonce", "n"}, {"charset", "UTF-8"}};
  std::string ha1 = md5_hex("u:r:p");
  std::string response = md5_hex(ha1 + ":n:" + md5_hex("GET:/dir/index.html"));
  EXPECT_EQ(xnet::get_digest_auth(get_index, params, "u", "p", true),
            "Digest username=\"u\", realm=\"r\", algorithm=\"MD5\", uri=\"/dir/index.html\", "
            "nonce=\"n\", response=\"" + response + "\", charset=UTF-8");
}

TEST(auth_digest, auth_int_wins_only_when_allowed) {
  xnet::auth_params params{{"realm", "r"}, {"nonce", "n"}, {"qop", "auth,auth-int"}};
  xnet::digest_request post{"POST", "/x", "body"};
  std::string with_auth = xnet::get_digest_auth(post, params, "u", "p", false, "c");
  EXPECT_NE(with_auth.find("qop=\"auth\""), std::string::npos) << with_auth;

  std::string ha2 = md5_hex("POST:/x:" + md5_hex("body"));
  std::string response = md5_hex(md5_hex("u:r:p") + ":n:00000001:c:auth-int:" + ha2);
  std::string with_int = xnet::get_digest_auth(post, params, "u", "p", true, "c");
  EXPECT_NE(with_int.find("qop=\"auth-int\""), std::string::npos) << with_int;
  EXPECT_NE(with_int.find("response=\"" + response + "\""), std::string::npos) << with_int;
}

TEST(auth_digest, md5_sess_hashes_nonces_into_ha1) {
  xnet::auth_params params{{"realm", "r"}, {"nonce", "n"}, {"qop", "auth"}, {"algorithm", "MD5-sess"}};
  std::string ha1 = md5_hex(md5_hex("u:r:p") + ":n:c");
  std::string response = md5_hex(ha1 + ":n:00000001:c:auth:" + md5_hex("GET:/dir/index.html"));
  std::string value = xnet::get_digest_auth(get_index, params, "u", "p", false, "c");
  EXPECT_NE(value.find("algorithm=\"MD5-sess\""), std::string::npos) << value;
  EXPECT_NE(value.find("response=\"" + response + "\""), std::string::npos) << value;
}

TEST(auth_digest, client_nonce_is_fresh_random_hex) {
  xnet::auth_params params{{"realm", "r"}, {"nonce", "n"}, {"qop", "auth"}};
  auto cnonce_of = [&] {
    std::string value = xnet::get_digest_auth(get_index, params, "u", "p", false);
    size_t start = value.find("cnonce=\"") + 8;
    return value.substr(start, value.find('"', start) - start);
  };
  std::string first = cnonce_of();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, cnonce_of());
}

struct capability_case {
  const char* algorithm;
  const char* qop;
  bool allow_auth_int;
  bool expected;
};

void PrintTo(const capability_case& c, std::ostream* out) {
  *out << '"' << c.algorithm << "\" \"" << c.qop << "\" " << c.allow_auth_int;
}

class auth_digest_capability : public testing::TestWithParam<capability_case> {};

TEST_P(auth_digest_capability, decides_from_algorithm_and_qop) {
  const capability_case& c = GetParam();
  xnet::auth_params params{{"realm", "r"}, {"nonce", "n"}};
  if (*c.algorithm) params["algorithm"] = c.algorithm;
  if (*c.qop) params["qop"] = c.qop;
  EXPECT_EQ(xnet::can_digest_auth(params, c.allow_auth_int), c.expected);
}

INSTANTIATE_TEST_SUITE_P(cases, auth_digest_capability,
                         testing::Values(capability_case{"", "", false, true},
                                         capability_case{"md5", "auth", false, true},
                                         capability_case{"MD5-sess", "", false, false},
                                         capability_case{"MD5-sess", "auth", false, true},
                                         capability_case{"SHA-256", "auth", true, false},
                                         capability_case{"", "auth-int", false, false},
                                         capability_case{"", "auth-int", true, true},
                                         // Pieces are trimmed.
                                         capability_case{"", "auth-int, auth", false, true},
                                         capability_case{"", " , ", false, true},
                                         capability_case{"", "token", false, false}));

std::string digest_error(const xnet::auth_params& params, const std::string& user) {
  try {
    xnet::get_digest_auth(get_index, params, user, "p", false);
  } catch (const vopa::exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(auth_digest, refuses_bad_user_and_unusable_challenge) {
  EXPECT_EQ(digest_error({{"nonce", "n"}, {"algorithm", "SHA-256"}}, "a\"b"),
            "/xnet/set_digest_auth:Username cannot contain double quote");
  EXPECT_EQ(digest_error({{"nonce", "n"}, {"algorithm", "SHA-256"}}, "u"),
            "/xnet/set_digest_auth:Cannot perform digest authorization");
}

TEST(auth_digest, sets_field_from_request_line_only_on_success) {
  riro::http request = riro::get_http_request("GET", "/dir/index.html", 1, 1);
  xnet::auth_params params{{"realm", "r"}, {"nonce", "n"}};
  xnet::set_digest_auth(request, true, params, "u", "p", false, "");
  EXPECT_EQ(request.get_field("Proxy-Authorization"),
            xnet::get_digest_auth(get_index, params, "u", "p", false));
  params["algorithm"] = "SHA-256";
  EXPECT_THROW(xnet::set_digest_auth(request, false, params, "u", "p", false, ""), vopa::exception);
  EXPECT_EQ(request.get_field("Authorization"), "");
}

}  // namespace
