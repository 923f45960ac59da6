// The candidate list of the transport selection as its test mode reports
// it: method, host and port, priority, in trial order.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/exception_text.h"
#include "tls/log_capture.h"
#include "transport/auto_transport.h"
#include "transport_test_support.h"

namespace {

using qor_test::failure_of;

using transport_test::listed;
using transport_test::options_map;
using strings = std::vector<std::string>;

// Every case names a web proxy, so that the proxy methods are reported too.
options_map with_proxy(options_map options) {
  // emplace leaves an existing "http_proxy" alone, so a case could name its own proxy. The map is
  // a copy, and the case table stays unchanged.
  options.emplace("http_proxy", "proxy.test:3128");
  return options;
}

// One row of the option table. `expected` is compared whole, so order and priorities count, and an
// empty list means that no candidate may be reported.
struct list_case {
  const char* name;
  options_map options;
  strings expected;
};

// The nine candidates of one destination on 7615 with "http" and "https".
const strings worked_example = {
    "direct relay.test:7615 1000",       "wsstun-proxy relay.test:443 999", "wsstun-direct relay.test:443 998",
    "wstun-proxy relay.test:80 997",     "httpt-proxy relay.test:80 996",   "wstun-direct relay.test:80 995",
    "httpt-direct relay.test:80 994",    "https-proxy relay.test:443 993",  "https-direct relay.test:443 992",
};

// The eight tunnel candidates of one destination on 80 and 443.
const strings tunnels_only = {
    "wsstun-proxy relay.test:443 1000", "wsstun-direct relay.test:443 999", "wstun-proxy relay.test:80 998",
    "httpt-proxy relay.test:80 997",    "wstun-direct relay.test:80 996",   "httpt-direct relay.test:80 995",
    "https-proxy relay.test:443 994",   "https-direct relay.test:443 993",
};

// "boost" on the worked example.
const list_case boost_case = {"boost_moves_above_all",
     {{"connect", "relay.test:7615"}, {"http", ""}, {"https", ""}, {"boost", "https-direct"}},
     {"https-direct relay.test:443 1002", "direct relay.test:7615 1000", "wsstun-proxy relay.test:443 999",
      "wsstun-direct relay.test:443 998", "wstun-proxy relay.test:80 997", "httpt-proxy relay.test:80 996",
      "wstun-direct relay.test:80 995", "httpt-direct relay.test:80 994", "https-proxy relay.test:443 993"}};

// Priorities start at 1000 and fall by one per place. A second destination starts one lower, so
// with two ports the rows interleave as 1000, 999, 999, 998. With "force" the numbers run on
// through the methods in the order named. "boost" adds 10: https-direct goes from 992 to 1002 and
// so passes the direct row at 1000. The table copies worked_example, tunnels_only and boost_case
// while it is initialised, so those must stay defined above it in this file.
const list_case list_cases[] = {
    {"ports_80_and_443_only", {{"connect", "relay.test:80,443"}}, tunnels_only},
    {"direct_port_with_http_and_https", {{"connect", "relay.test:7615"}, {"http", ""}, {"https", ""}}, worked_example},
    {"two_direct_ports_tunnel_on_the_first",
     {{"connect", "relay.test:7615,7616"}},
     {"direct relay.test:7615 1000", "direct relay.test:7616 999", "wsstun-proxy relay.test:7615 998",
      "wsstun-direct relay.test:7615 997", "wstun-proxy relay.test:7615 996", "httpt-proxy relay.test:7615 995",
      "wstun-direct relay.test:7615 994", "httpt-direct relay.test:7615 993", "https-proxy relay.test:7615 992",
      "https-direct relay.test:7615 991"}},
    {"nooldhttp_present_but_empty",
     {{"connect", "relay.test:7615,80"}, {"nooldhttp", ""}},
     {"direct relay.test:7615 1000"}},
    {"nodirect_and_nooldhttp", {{"connect", "relay.test:7615"}, {"nodirect", ""}, {"nooldhttp", ""}}, {}},
    {"two_destinations_interleave",
     {{"connect", "relay.test:7615,7616"}, {"nooldhttp", ""}, {"additional", "second.test"}},
     {"direct relay.test:7615 1000", "direct relay.test:7616 999", "direct second.test:7615 999",
      "direct second.test:7616 998"}},
    {"additional_with_numbered_prefix",
     {{"connect", "relay.test:7615"}, {"nooldhttp", ""}, {"additional", "12:abc/second.test"}},
     {"direct relay.test:7615 1000", "direct second.test:7615 999"}},
    {"force_groups_methods_in_list_order",
     {{"connect", "relay.test:7615"}, {"additional", "second.test"}, {"force", "httpt-direct,direct"}},
     {"httpt-direct relay.test:7615 1000", "httpt-direct second.test:7615 999", "direct relay.test:7615 998",
      "direct second.test:7615 997"}},
    {"force_name_given_twice_keeps_its_later_place",
     {{"connect", "relay.test:7615"}, {"force", "direct; httpt-direct direct"}},
     {"httpt-direct relay.test:7615 1000", "direct relay.test:7615 999"}},
    {"force_naming_no_method", {{"connect", "relay.test:7615"}, {"force", "carrier-pigeon"}}, {}},
    boost_case,
    {"hint_comes_first",
     {{"connect", "relay.test:7615"}, {"nooldhttp", ""}, {"hint", "10.0.0.9"}},
     {"direct 10.0.0.9:7615 1000", "direct relay.test:7615 999"}},
    {"hint_that_is_no_ip_literal", {{"connect", "relay.test:7615"}, {"nooldhttp", ""}, {"hint", "hint.test"}},
     {"direct relay.test:7615 1000"}},
    {"httpt_port_appended", {{"connect", "relay.test"}, {"httpt_port", "7615,443,80"}}, worked_example},
    {"httpt_port_ignored_when_connect_has_a_port",
     {{"connect", "relay.test:7616"}, {"httpt_port", "7615"}, {"nooldhttp", ""}},
     {"direct relay.test:7616 1000"}},
    {"httpt_port_after_an_ipv6_literal",
     {{"connect", "2001:db8::1"}, {"httpt_port", "7615"}, {"nooldhttp", ""}},
     {"direct [2001:db8::1]:7615 1000"}},
    {"retry_walks_the_list_again",
     {{"connect", "relay.test:7615"}, {"nooldhttp", ""}, {"retry", "1"}, {"retry_interval", "0"}},
     {"direct relay.test:7615 1000", "direct relay.test:7615 1000"}},
    {"retry_with_negative_interval_is_off",
     {{"connect", "relay.test:7615"}, {"nooldhttp", ""}, {"retry", "3"}, {"retry_interval", "-1"}},
     {"direct relay.test:7615 1000"}},
};

// Lets a failing case show its name instead of a byte dump.
void PrintTo(const list_case& c, std::ostream* out) { *out << c.name; }

class AutoTransportList : public testing::TestWithParam<list_case> {
 protected:
  // As a member it exists before the test body starts and outlasts the selection made there.
  transport_test::no_environment_proxy m_environment;
};

TEST_P(AutoTransportList, ReportsCandidatesInTrialOrder) {
  EXPECT_EQ(listed(with_proxy(GetParam().options)), GetParam().expected);
}

// The case name becomes part of the test name, so it must be unique in the table and use just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Options, AutoTransportList, testing::ValuesIn(list_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The remembered attempt of an earlier selection, on the worked example's
// options.
struct remembered_case {
  const char* name;
  // Laid over the base options in the test body; an entry with the same key replaces the base
  // value.
  options_map extra;
  // What the earlier selection is taken to have used: method, addresses, ports, and two numbers
  // that are the same in the whole table. A kept attempt is reported with priority 9999, not with
  // the INT_MAX given here.
  vopa::transport_candidate remembered;
  strings expected;
};

// Drops the rows that begin with the given text and leaves the priorities of the others as they
// are. Callers pass the method with its trailing space. The match must be at position 0: "direct "
// also occurs inside "wsstun-direct relay.test:443 998", and that row would stay.
strings worked_example_without(const std::string& dropped) {
  strings rest;
  for (const std::string& row : worked_example)
    if (row.find(dropped) != 0) rest.push_back(row);
  return rest;
}

// Takes the list by value, so the insertion does not alter the shared worked_example.
strings prepended(const std::string& first, strings rest) {
  rest.insert(rest.begin(), first);
  return rest;
}

// A remembered attempt is kept when its address is the relay's and its method is allowed by the
// options. The port need not be listed: 7700 still goes first, followed by the full nine rows. One
// that equals a candidate takes that row's place, so httpt-direct appears once at 9999 and the
// number 994 is missing further down. The dropped cases expect exactly the list that the options
// give on their own; with "nodirect" that is the eight tunnels, numbered from 1000.
const remembered_case remembered_cases[] = {
    {"equal_to_a_candidate_goes_first_once",
     {},
     {"httpt-direct", {"relay.test", ""}, {80}, 0, INT_MAX},
     prepended("httpt-direct relay.test:80 9999", worked_example_without("httpt-direct "))},
    {"another_port_of_the_relay_goes_first",
     {},
     {"direct", {"relay.test"}, {7700}, 0, INT_MAX},
     prepended("direct relay.test:7700 9999", worked_example)},
    {"direct_with_nodirect_is_dropped",
     {{"nodirect", ""}},
     {"direct", {"relay.test"}, {7615}, 0, INT_MAX},
     tunnels_only},
    {"after_the_relay_changed_is_dropped",
     {},
     {"direct", {"old-relay.test"}, {7615}, 0, INT_MAX},
     worked_example},
    {"method_not_forced_is_dropped",
     {{"force", "https-direct"}},
     {"direct", {"relay.test"}, {7615}, 0, INT_MAX},
     {"https-direct relay.test:443 1000"}},
    {"tunnel_with_nooldhttp_is_dropped",
     {{"nooldhttp", ""}},
     {"wstun-direct", {"relay.test"}, {80}, 0, INT_MAX},
     {"direct relay.test:7615 1000"}},
    {"without_an_address_is_dropped", {}, {"direct", {}, {7615}, 0, INT_MAX}, worked_example},
};

void PrintTo(const remembered_case& c, std::ostream* out) { *out << c.name; }

class AutoTransportRemembered : public testing::TestWithParam<remembered_case> {
 protected:
  transport_test::no_environment_proxy m_environment;
};

TEST_P(AutoTransportRemembered, GoesFirstOnlyWhenItFitsTheOptions) {
  // The same options as the worked example, so its rows can serve as the expected list.
  options_map options = with_proxy({{"connect", "relay.test:7615"}, {"http", ""}, {"https", ""}});
  for (const auto& [name, value] : GetParam().extra) options[name] = value;
  // The attempt goes in as stored text, so reading that text back is part of what is tested.
  EXPECT_EQ(listed(options, vopa::stored_form(GetParam().remembered)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Options, AutoTransportRemembered, testing::ValuesIn(remembered_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A relay address with "*" gets fresh random letters in every selection, so
// the remembered attempt's letters are those of an earlier one.
TEST(AutoTransportRememberedWildcard, MatchesTheAddressBeforeItsStarIsFilledIn) {
  // A plain TEST has no fixture to hold this, so it lives in the body and must be declared before
  // the list is built.
  transport_test::no_environment_proxy environment;
  const strings rows =
      listed({{"connect", "r*.test:7615,7616"}, {"nooldhttp", ""}},
             vopa::stored_form({"direct", {"rqwertyu.test"}, {7616}, 0, INT_MAX}));
  // Two ports give two rows. The remembered attempt replaces the fresh candidate on 7616 although
  // their letters differ; a third row would mean that it was not recognised. The check also guards
  // the indexing below.
  ASSERT_EQ(rows.size(), 2u);
  // The remembered letters are kept as they were, not drawn again.
  EXPECT_EQ(rows[0], "direct rqwertyu.test:7616 9999");
  // This host has fresh random letters, so just its port and priority can be compared.
  EXPECT_NE(rows[1].find(":7615 1000"), std::string::npos) << rows[1];
}

// A stored attempt that does not read back is dropped from the caller's
// string, and the list is built as without it: sorted, the filter
// configured.
TEST(AutoTransportRememberedMalformed, IsRemovedAndTheListBuiltWithoutIt) {
  // Counts the configure calls. Its create_sink throws, so it has to be taken out again before the
  // candidates are walked.
  struct counting_filter : vopa::AutoTransportFilter {
    int configured = 0;
    void configure(const options_map&, std::string&, vopa::transport_report_fn, void*,
                   vopa::object<vopa::httpt_password>) override {
      ++configured;
    }
    vopa::object<Sink> create_sink(vopa::object<rptTransportSink>) override { throw vopa::exception("unused"); }
  };
  transport_test::no_environment_proxy environment;
  log_capture log;
  // The selection receives this string by reference, which is how the caller sees below that it
  // was emptied.
  std::string last_success = "garbage";
  vopa::AutoTransport selection(transport_test::isolated(with_proxy(boost_case.options)), last_success);
  // The raw pointer is for reading the counter; the object made from it on the next line takes
  // over ownership.
  auto* filter = new counting_filter;
  selection.set_filter(vopa::object<vopa::AutoTransportFilter>(filter));
  transport_test::report_lines report;
  report.attach(selection);
  EXPECT_NO_THROW(selection.init());
  EXPECT_TRUE(last_success.empty());
  // Read before the filter is taken out, since that can destroy it and leave the pointer dangling.
  EXPECT_EQ(filter->configured, 1);
  EXPECT_EQ(log.matching("AutoTransport: dropping the unreadable last successful connection attempt").size(), 1u);
  selection.set_filter({});  // it makes no sinks
  selection.get_transports();
  // https-direct comes last in method order and has 992 + 10 = 1002, so it is reported first only
  // if the list was sorted after the unreadable attempt was dropped.
  EXPECT_EQ(report.compacted(), boost_case.expected) << "the boosted candidate was not sorted up";
}

// "cut" ends the list where it stands; only a remembered attempt can put it
// there.
TEST(AutoTransportCut, EndsTheListAtItsPlace) {
  transport_test::no_environment_proxy environment;
  // Names the same relay and port as "connect", so the address gives no reason to drop the
  // attempt, and it lands at the head of the list.
  std::string last_success = vopa::stored_form({"cut", {"relay.test"}, {7615}, 0, INT_MAX});
  vopa::AutoTransport selection(transport_test::isolated({{"connect", "relay.test:7615"}, {"test", ""}}),
                                last_success);
  transport_test::report_lines report;
  report.attach(selection);
  // The options alone would give a direct candidate on relay.test:7615. With "cut" standing before
  // it the walk ends at once, so the call fails and the report stays empty.
  EXPECT_EQ(failure_of([&] { selection.get_next(vopa::object<rptTransportSink>(), false, 5, nullptr, nullptr, nullptr); }),
            "Could not find any working transport");
  EXPECT_TRUE(report.lines.empty());
}

// The filter is handed the selection's callback and provider once, unless
// "rqueue" is "false".
TEST(AutoTransportFilterSetup, ConfiguredOnceUnlessTurnedOff) {
  struct recording_filter : vopa::AutoTransportFilter {
    std::vector<std::string> seen;
    void configure(const options_map& options, std::string& last, vopa::transport_report_fn report, void* data,
                   vopa::object<vopa::httpt_password> password) override {
      // Joins the arguments into one string per call. The last attempt is empty in this test, so
      // two spaces stand between the address and "report" in the expected text. The cast relies on
      // the test passing a char array as callback data.
      seen.push_back(options.at("connect") + " " + last + " " + (report ? "report" : "-") + " " +
                     static_cast<const char*>(data) + " " + (password ? "password" : "-"));
    }
    vopa::object<Sink> create_sink(vopa::object<rptTransportSink>) override { throw vopa::exception("unused"); }
  };
  // Does nothing, because the test checks just that a provider is handed on.
  struct any_provider : vopa::httpt_password {
    void get_credentials(bool, std::string, std::string&, std::string&) override {}
  };
  // An empty value leaves the filter in use; "false" must keep configure from being called.
  for (const char* rqueue : {"", "false"}) {
    std::string last;
    vopa::AutoTransport selection(transport_test::isolated({{"connect", "relay.test:7615"}, {"rqueue", rqueue}}),
                                  last);
    auto* filter = new recording_filter;
    // A second holder, so that `filter` can still be read at the end of the loop body whatever the
    // selection does with its own reference.
    vopa::object<vopa::AutoTransportFilter> held(filter);
    selection.set_filter(held);
    char data[] = "data";
    // The callback and the provider are set before init(), because that is the call in which the
    // filter receives them.
    selection.set_report(&transport_test::report_lines::add, data);
    selection.set_httpt_password(vopa::object<vopa::httpt_password>(new any_provider));
    selection.init();
    // The repeated call must not configure the filter again; a second entry in `seen` would fail
    // the comparison.
    selection.init();
    EXPECT_EQ(filter->seen, std::string(rqueue).empty() ? strings{"relay.test:7615  report data password"} : strings{})
        << "rqueue=" << rqueue;
  }
}

TEST(AutoTransportInit, UnreadableDestinationFailsOnceThenTheListIsEmpty) {
  std::string last;
  // The address has no port and there is no "httpt_port" to supply one, so the destination cannot
  // be parsed.
  vopa::AutoTransport selection(transport_test::isolated({{"connect", "relay.test"}, {"test", ""}}), last);
  const auto next = [&] { selection.get_next(vopa::object<rptTransportSink>(), false, 5, nullptr, nullptr, nullptr); };
  EXPECT_EQ(failure_of(next), "Error parsing <address:ports...> parameter");
  // The parse error is not raised again: the second call finds an empty list and fails with the
  // message for having no candidate left.
  EXPECT_EQ(failure_of(next), "Could not find any working transport") << "the list stays empty";
}

}  // namespace
