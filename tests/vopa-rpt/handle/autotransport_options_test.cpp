// The option setters and the import of an options map: what ends up in the
// options every selection of the handle is built from.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "handle/autotransport_fill_from_options.h"
#include "handle/autotransport_options.h"
#include "handle/handle_test_support.h"

namespace {

using handle_test::options_map;
using handle_test::options_of;

// Runs the import of an options map and the single setters on fresh handles, then compares the
// complete options map, so an extra key fails a test just as a missing one does. The import is
// driven by a table of given and expected maps; the plain tests cover what depends on order, such
// as a target set twice or an import after setters. The constant is the port list the import
// stores under httpt_port when the given map has none or an empty one.
const std::string default_ports = "7615,443,80";

struct fill_case {
  // Becomes the suffix of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  options_map given;
  options_map expected;
};

// googletest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const fill_case& c) { return out << c.name; }

class FillFromOptions : public testing::TestWithParam<fill_case> {};

TEST_P(FillFromOptions, SetsExactlyTheOptionsOfItsKeys) {
  // A new handle for each case, so nothing set by an earlier row can show up in the comparison.
  handle_test::handle h;
  autotransport_fill_from_options(h, GetParam().given);
  EXPECT_EQ(options_of(h), GetParam().expected);
}

// A user or a password alone sets nothing; the account needs both keys. A given connect also fills
// original, while a given original is not taken over, nor are noreadopt and lb. The ignore list
// counts only between both braces: "httpt-direct" and "{ https-proxy" add noreadopt but neither
// nowininet nor nooldhttp.
INSTANTIATE_TEST_SUITE_P(
    Maps, FillFromOptions,
    testing::Values(
        fill_case{"empty", {}, {{"httpt_port", default_ports}}},
        fill_case{"empty_ports", {{"httpt_port", ""}}, {{"httpt_port", default_ports}}},
        fill_case{"own_ports", {{"httpt_port", "5938"}}, {{"httpt_port", "5938"}}},
        // Presence counts, not the value.
        fill_case{"http_zero",
                  {{"http", "0"}, {"https", ""}},
                  {{"http", "1"}, {"https", "1"}, {"httpt_port", default_ports}}},
        fill_case{"user_without_password",
                  {{"http_proxy_user", "me"}},
                  {{"httpt_port", default_ports}}},
        fill_case{"password_without_user",
                  {{"http_proxy_password", "pw"}},
                  {{"httpt_port", default_ports}}},
        fill_case{"account",
                  {{"http_proxy_user", "me"}, {"http_proxy_password", "p w&x"}},
                  {{"http_proxy_user", "me"},
                   {"http_proxy_password", "p w&x"},
                   {"httpt_port", default_ports}}},
        fill_case{"destinations_and_proxy",
                  {{"connect", "relay.test:7615"},
                   {"additional_servers", "1:b.test"},
                   {"http_proxy", "proxy.test:3128"},
                   {"http_proxy_pac", "http://pac.test/p"},
                   {"force", "https-direct"},
                   {"product", "Qor Tesna"}},
                  {{"connect", "relay.test:7615"},
                   {"original", "relay.test:7615"},
                   {"additional", "1:b.test"},
                   {"http_proxy", "proxy.test:3128"},
                   {"http_proxy_pac", "http://pac.test/p"},
                   {"force", "https-direct"},
                   {"product", "Qor Tesna"},
                   {"httpt_port", default_ports}}},
        // Handed through unchanged, blanks and separators included; other
        // keys stay out.
        fill_case{"raw_keys",
                  {{"boost", "https-direct"},
                   {"connect_timeout", "7"},
                   {"retry", "3"},
                   {"retry_interval", "0"},
                   {"hint", "a b&c=d"},
                   {"mtu", "1400"},
                   {"noreadopt", "1"},
                   {"original", "elsewhere.test"},
                   {"lb", "4"}},
                  {{"boost", "https-direct"},
                   {"connect_timeout", "7"},
                   {"retry", "3"},
                   {"retry_interval", "0"},
                   {"hint", "a b&c=d"},
                   {"mtu", "1400"},
                   {"httpt_port", default_ports}}},
        fill_case{"ignore_wininet_quoted",
                  {{"ignore_transports", "{\"wininet-http\"}"}},
                  {{"noreadopt", "1"}, {"nowininet", "1"}, {"httpt_port", default_ports}}},
        fill_case{"ignore_proxy_with_blanks",
                  {{"ignore_transports", " { https-proxy } "}},
                  {{"noreadopt", "1"}, {"nooldhttp", "1"}, {"httpt_port", default_ports}}},
        fill_case{"ignore_both",
                  {{"ignore_transports", "{wininet-html \"httpt-direct\" }"}},
                  {{"noreadopt", "1"},
                   {"nowininet", "1"},
                   {"nooldhttp", "1"},
                   {"httpt_port", default_ports}}},
        fill_case{"ignore_without_braces",
                  {{"ignore_transports", "httpt-direct"}},
                  {{"noreadopt", "1"}, {"httpt_port", default_ports}}},
        fill_case{"ignore_unclosed",
                  {{"ignore_transports", "{ https-proxy"}},
                  {{"noreadopt", "1"}, {"httpt_port", default_ports}}}),
    [](const testing::TestParamInfo<fill_case>& info) { return std::string(info.param.name); });

// The import merges into the options: http stays at 1 because the map doesn't mention it, and
// connect is replaced. The original stays first.test, since the target set before the import
// already fixed it.
TEST(FillFromOptions, AddsToWhatIsThereAndLeavesTheMapAlone) {
  handle_test::handle h;
  autotransport_set_target(h, "first.test");
  autotransport_set_http(h, 1);
  const options_map given{{"connect", "second.test"}, {"mtu", "1200"}};
  const options_map copy = given;
  autotransport_fill_from_options(h, given);
  EXPECT_EQ(given, copy);
  EXPECT_EQ(options_of(h), (options_map{{"connect", "second.test"},
                                        {"original", "first.test"},
                                        {"http", "1"},
                                        {"mtu", "1200"},
                                        {"httpt_port", default_ports}}));
}

// Setting a flag to 0 removes its key rather than storing "0", even when the key came in through
// the raw parameters. No httpt_port appears here, because these setters don't add the default the
// import does.
TEST(Setters, TargetKeepsTheFirstOriginalAndFlagsComeAndGo) {
  handle_test::handle h;
  autotransport_set_target(h, "a");
  autotransport_set_target(h, "b");
  // The length covers the whole text: 6 for the first pair, 1 for the separator, 11 for the second
  // pair.
  autotransport_set_raw_parameters(h, "http=1&nooldhttp=1", 18);
  autotransport_set_http(h, 0);
  autotransport_set_no_oldhttp(h, 0);
  autotransport_set_https(h, 1);
  autotransport_set_no_wininet(h, 1);
  EXPECT_EQ(options_of(h),
            (options_map{{"connect", "b"}, {"original", "a"}, {"https", "1"}, {"nowininet", "1"}}));
}

// A later text replaces keys it names and keeps the others: hint changes from "old" to "a b&c",
// while force survives from the first call.
TEST(Setters, RawParametersAreDecodedAndReplaceByKeyAlone) {
  handle_test::handle h;
  autotransport_set_raw_parameters(h, "hint=old&force=direct", 21);
  // Pairs are split before they are decoded, so %26 becomes an ampersand inside the value of hint
  // and starts no new pair. A pair with an empty key is dropped, and x without an equals sign gets
  // an empty value.
  const std::string text = "retry=3&hint=a+b%26c&=dropped&x";
  autotransport_set_raw_parameters(h, text.data(), static_cast<int>(text.size()));
  // The length counts, not a terminator; nothing for an empty or null text.
  autotransport_set_raw_parameters(h, "mtu=1&rest", 5);
  autotransport_set_raw_parameters(h, "", 0);
  // The length of 4 comes with a null pointer, so the setter has to check the pointer before it
  // reads by the length.
  autotransport_set_raw_parameters(h, nullptr, 4);
  EXPECT_EQ(options_of(h), (options_map{{"force", "direct"},
                                        {"hint", "a b&c"},
                                        {"retry", "3"},
                                        {"x", ""},
                                        {"mtu", "1"}}));
}

// A null target is stored as empty text in both connect and original, and a null password as an
// empty one, unlike the import, which skips an account without a password. A null service name
// leaves no option behind.
TEST(Setters, NullTextsAndNullHandlesAreHarmless) {
  handle_test::handle h;
  autotransport_set_target(h, nullptr);
  autotransport_set_http_proxy_account(h, "me", nullptr);
  autotransport_set_servicereconnect(h, nullptr);
  EXPECT_EQ(options_of(h), (options_map{{"connect", ""},
                                        {"original", ""},
                                        {"http_proxy_user", "me"},
                                        {"http_proxy_password", ""}}));
  // These calls have nothing to compare; the test passes if each of them returns without a crash
  // or an exception.
  autotransport_set_target(nullptr, "a");
  autotransport_set_http(nullptr, 1);
  autotransport_fill_from_options(nullptr, {{"connect", "a"}});
  autotransport_delete(nullptr);
  autotransport_disconnect(nullptr);
}

}  // namespace
