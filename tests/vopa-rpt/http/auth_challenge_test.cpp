#include "http/auth_challenge.h"

#include <gtest/gtest.h>

namespace {

struct parse_case {
  const char* name;
  std::vector<std::string> values;
  xnet::auth_challenges expected;
};

void PrintTo(const parse_case& c, std::ostream* out) { *out << c.name; }

class auth_challenge_parse : public testing::TestWithParam<parse_case> {};

TEST_P(auth_challenge_parse, gives_schemes_and_parameters) {
  EXPECT_EQ(xnet::get_http_auth(GetParam().values), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, auth_challenge_parse,
    testing::Values(
        parse_case{"two_fields", {"Basic realm=xy", "NTLM"}, {{"basic", {{"realm", "xy"}}}, {"ntlm", {}}}},
        parse_case{"scheme_lower_cased_values_kept",
                   {"DIGEST Realm=\"A b\", NONCE=Xy"},
                   {{"digest", {{"realm", "A b"}, {"nonce", "Xy"}}}}},
        parse_case{"unquoted_without_space",
                   {"Digest realm=r,nonce=n"},
                   {{"digest", {{"realm", "r"}, {"nonce", "n"}}}}},
        parse_case{"empty_value_at_end", {"Digest realm="}, {{"digest", {{"realm", ""}}}}},
        parse_case{"later_value_replaces",
                   {"Digest realm=a, nonce=n", "Digest realm=b"},
                   {{"digest", {{"realm", "b"}, {"nonce", "n"}}}}},
        parse_case{"second_scheme_in_one_value_not_split",
                   {"Basic realm=\"a\", Digest nonce=\"n\""},
                   {{"basic", {{"realm", "a"}, {"digest nonce", "n"}}}}},
        // A malformed value is dropped whole; the other values still count.
        parse_case{"quoted_value_then_space_is_skipped",
                   {"Digest realm=\"x\" nonce=\"y\"", "Basic realm=b"},
                   {{"basic", {{"realm", "b"}}}}},
        parse_case{"parameter_without_equals_is_skipped",
                   {"NTLM", "Digest realm=x, stale"},
                   {{"ntlm", {}}}},
        parse_case{"unclosed_quote_is_skipped",
                   {"Digest realm=ok", "Digest realm=\"broken, nonce=n"},
                   {{"digest", {{"realm", "ok"}}}}},
        parse_case{"no_values", {}, {}}),
    [](const testing::TestParamInfo<parse_case>& info) { return info.param.name; });

TEST(auth_challenge, field_names) {
  EXPECT_EQ(xnet::get_field_authenticate(true), "Proxy-Authenticate");
  EXPECT_EQ(xnet::get_field_authenticate(false), "WWW-Authenticate");
  EXPECT_EQ(xnet::get_field_authorization(true), "Proxy-Authorization");
  EXPECT_EQ(xnet::get_field_authorization(false), "Authorization");
}

TEST(auth_challenge, reads_fields_of_the_chosen_form_in_any_case) {
  riro::http response;
  response.is_request = false;
  response.fields["Proxy-Authenticate"] = {"Basic realm=xy"};
  response.fields["proxy-authenticate"] = {"NTLM"};
  response.fields["WWW-Authenticate"] = {"Digest realm=w"};
  EXPECT_EQ(xnet::get_http_auth(response, true),
            (xnet::auth_challenges{{"basic", {{"realm", "xy"}}}, {"ntlm", {}}}));
  EXPECT_EQ(xnet::get_http_auth(response, false),
            (xnet::auth_challenges{{"digest", {{"realm", "w"}}}}));
}

TEST(auth_challenge, take_defaults_missing_keys) {
  xnet::auth_params params{{"realm", "r"}};
  EXPECT_EQ(riro::take(params, "realm"), "r");
  EXPECT_EQ(riro::take(params, "nonce"), "");
}

}  // namespace
