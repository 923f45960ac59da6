/*
 * Checks how an address, given directly or named in a response's "Server" field, becomes a connect
 * target: a pair of host text and load-balancer number. The first tests pin the string helpers on
 * their own, and the later ones run set_target and set_target_serverfield, which update the pair
 * in place and return whether it counts as changed. Where the return value is not enough, captured
 * log lines show whether an address was set, ignored or left alone. Each test builds its own
 * target, so no test depends on another having run.
 */
#include "conn/relay_target.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "conn/lb_server.h"
#include "tls/log_capture.h"

namespace vopa {
namespace {

using target_t = std::pair<std::string, int>;

const std::string geo_pattern = "geo*.relay.example.com";

// Also true for empty text, because all_of holds for an empty range, so the tests check the length
// as well.
bool lower_letters(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// With a star, the result starts at the first dot after it, so "relay*x.example.com" loses the "x"
// too, and a dot before the star does not count. When no dot follows, whatever stands after the
// star is left: "x*y" gives "y". A port list is not cut off here.
TEST(BoostTransportTgt, DomainOfPattern) {
  const struct {
    std::string pattern, domain;
  } cases[] = {
      {"geo*.example.com", ".example.com"},
      {"relay*x.example.com", ".example.com"},
      {"a.*.example.com", ".example.com"},
      {"relay.example.com", "relay.example.com"},  // no "*": unchanged
      {"x*y", "y"},
      {"*", ""},
      {"geo*.example.com:7615", ".example.com:7615"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(boost_transport_tgt(c.pattern), c.domain) << c.pattern;
}

// The number of words decides: three or more give the third, exactly two give the second, and
// fewer give an empty string. Repeated blanks do not count as words, so "  Qor   Trevalo  " has
// two and yields "Trevalo".
TEST(GetServerFromServerfield, PicksWordByCount) {
  const struct {
    std::string field, server;
  } cases[] = {
      {"", ""},
      {"Trevalo", ""},
      {"Trevalo s1.example.com", "s1.example.com"},
      {"Qor Trevalo s1.example.com", "s1.example.com"},
      {"Qor Trevalo s1.example.com extra", "s1.example.com"},
      {"  Qor   Trevalo  ", "Trevalo"},  // empty pieces dropped
      {"   ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_server_from_serverfield(c.field), c.server) << c.field;
    // The overload that takes a whole response has to agree with the plain text one for every row.
    riro::http response;
    response.set_field("Server", c.field);
    EXPECT_EQ(get_server_from_serverfield(response), c.server) << c.field;
  }
  // A response without the field reads the same as one with an empty field.
  EXPECT_EQ(get_server_from_serverfield(riro::http()), "");
}

// After "myip" each address byte becomes two letters, one per hex digit, high digit first, with
// 'a' for 0 up to 'p' for 15. So 10 is hex 0a and gives "ak", and 1, 2, 3 give "ab", "ac", "ad".
// That makes 4 + 8 = 12 fixed letters; the last four are only checked to be lower-case letters.
TEST(MyIpLabel, EncodesIpv4Bytes) {
  const std::string label = my_ip_label("10.1.2.3");
  ASSERT_EQ(label.size(), 16u) << label;
  EXPECT_EQ(label.substr(0, 12), "myipakabacad");
  EXPECT_TRUE(lower_letters(label.substr(12))) << label;
}

// The same two letters per byte, behind "myiz": hex b8 gives "li", since 11 is 'l' and 8 is 'i'.
// Sixteen bytes need 32 letters, so the fixed part is 36 long and four more letters follow.
TEST(MyIpLabel, EncodesIpv6Bytes) {
  // 20 01 0d b8, eleven zero bytes, 01.
  const std::string label = my_ip_label("2001:db8::1");
  // Stops the test on a wrong length, because substr(36) below throws when the label is shorter
  // than that.
  ASSERT_EQ(label.size(), 40u) << label;
  EXPECT_EQ(label.substr(0, 36),
            "myiz"
            "caabanli" +
                std::string(22, 'a') + "ab");
  EXPECT_TRUE(lower_letters(label.substr(36))) << label;
}

TEST(MyIpLabel, RandomLettersForAnythingElse) {
  for (const std::string saved : {"", "not an address", "300.1.2.3", "relay.example.com"}) {
    const std::string label = my_ip_label(saved);
    EXPECT_EQ(label.size(), 7u) << saved;
    EXPECT_TRUE(lower_letters(label)) << saved;
  }
}

// Text without a star comes back unchanged. Otherwise each star is replaced by a label of seven
// letters, drawn anew for each star, and the text around it stays.
TEST(ExpandStar, EachStarGetsItsOwnLabel) {
  EXPECT_EQ(expand_star("relay.example.com", geo_pattern), "relay.example.com");
  const std::string text = expand_star("*.*.example.com", geo_pattern);
  ASSERT_EQ(text.size(), std::string("1234567.1234567.example.com").size()) << text;
  // The first label fills positions 0 to 6, the dot is at 7, the second label fills 8 to 14, and
  // the unchanged rest starts at 15.
  const std::string first = text.substr(0, 7), second = text.substr(8, 7);
  EXPECT_TRUE(lower_letters(first) && lower_letters(second)) << text;
  EXPECT_NE(first, second);
  EXPECT_EQ(text.substr(15), ".example.com");

  // Only the star is replaced, so "x*" becomes the "x" and seven letters, eight in all. An empty
  // pattern is accepted.
  const std::string no_pattern = expand_star("x*", "");
  EXPECT_EQ(no_pattern.size(), 8u);
  EXPECT_TRUE(lower_letters(no_pattern)) << no_pattern;
}

// In this mode the second, identical call returns true and logs again although the pair stays
// equal. A caller therefore can't take true to mean that the host text differs.
TEST(SetTarget, DnsLoadBalancerModeAlwaysReportsChange) {
  log_capture log;
  target_t target{"", no_lb_server};
  const std::string expected = "qortesna-10-1-2-3.randip.relay.example.com";
  EXPECT_TRUE(set_target(target, geo_pattern, "10.1.2.3", nullptr));
  EXPECT_EQ(target, target_t(expected, no_lb_server));
  EXPECT_TRUE(set_target(target, geo_pattern, "10.1.2.3", nullptr));
  EXPECT_EQ(log.matching("AutoTransport: destination address was set to [" + expected +
                         "] (DNS load balancer mode)")
                .size(),
            2u);

  // The "-4-." prefix is split off before the address is turned into a name. The number goes into
  // the second half of the pair, and the log shows it in front of the name again.
  EXPECT_TRUE(set_target(target, geo_pattern, "-4-.10.1.2.3", nullptr));
  EXPECT_EQ(target, target_t(expected, 4));
  EXPECT_EQ(log.matching("[-4-." + expected + "] (DNS load balancer mode)").size(), 1u);
}

TEST(SetTarget, AddressFormingTable) {
  const std::string ip = "192.0.2.5", name = "relay-host";
  // The options refer to a string by its address, so ip and name have to outlive them. Options
  // without an address act like a null pointer, as the keep_none row shows.
  const set_target_opts keep_ip{&ip}, keep_name{&name}, keep_none{};
  const struct {
    std::string pattern, address;
    const set_target_opts* opts;
    target_t result;
  } cases[] = {
      // DNS load-balancer mode needs both the "geo*." pattern and an IPv4 address.
      {geo_pattern, "s1.relay.example.com", nullptr, {"s1.relay.example.com", no_lb_server}},
      {"relay.example.com", "10.1.2.3", nullptr, {"10.1.2.3", no_lb_server}},
      {geo_pattern, "2001:db8::1", nullptr, {"2001:db8::1", no_lb_server}},
      // The port list of an original destination is not part of the address.
      {"geo*.relay.example.com:7615,443",
       "10.1.2.3",
       nullptr,
       {"qortesna-10-1-2-3.randip.relay.example.com", no_lb_server}},
      {"relay.example.com", "-7-.relay.example.com", nullptr, {"relay.example.com", 7}},
      // keep_address wins when it is an IP literal; the number stays the given one.
      {"relay.example.com", "-3-.s1.example.com", &keep_ip, {ip, 3}},
      {"relay.example.com", "-3-.s1.example.com", &keep_name, {"s1.example.com", 3}},
      {"relay.example.com", "s1.example.com", &keep_none, {"s1.example.com", no_lb_server}},
      // DNS load-balancer mode comes before keep_address.
      {geo_pattern,
       "10.1.2.3",
       &keep_ip,
       {"qortesna-10-1-2-3.randip.relay.example.com", no_lb_server}},
  };
  for (const auto& c : cases) {
    // A fresh, empty target for each row, so that every call is a change and must return true; a
    // target carried over could already equal the next result.
    target_t target{"", no_lb_server};
    EXPECT_TRUE(set_target(target, c.pattern, c.address, c.opts)) << c.address;
    EXPECT_EQ(target, c.result) << c.pattern << " " << c.address;
  }
}

// The number is taken off first, then the star in the remaining host becomes seven letters. The
// rest of the host stays as given.
TEST(SetTarget, StarInHostIsExpanded) {
  target_t target{"", no_lb_server};
  EXPECT_TRUE(set_target(target, geo_pattern, "-2-.*.relay.example.com", nullptr));
  EXPECT_EQ(target.second, 2);
  ASSERT_EQ(target.first.size(), 7 + std::string(".relay.example.com").size()) << target.first;
  EXPECT_TRUE(lower_letters(target.first.substr(0, 7))) << target.first;
  EXPECT_EQ(target.first.substr(7), ".relay.example.com");
}

// Outside DNS load-balancer mode the new pair is compared with the old one. An equal pair returns
// false and logs nothing, which is why the two calls leave one line.
TEST(SetTarget, SameAddressAndNumberIsNoChange) {
  log_capture log;
  target_t target{"", no_lb_server};
  EXPECT_TRUE(set_target(target, "relay.example.com", "-7-.s1.example.com", nullptr));
  EXPECT_FALSE(set_target(target, "relay.example.com", "-7-.s1.example.com", nullptr));
  EXPECT_EQ(target, target_t("s1.example.com", 7));
  EXPECT_EQ(lb_string(target), "-7-.s1.example.com");
  EXPECT_EQ(
      log.matching("AutoTransport: destination address was set to [-7-.s1.example.com]").size(),
      1u);
  // A different number alone is a change.
  EXPECT_TRUE(set_target(target, "relay.example.com", "s1.example.com", nullptr));
  EXPECT_EQ(target, target_t("s1.example.com", no_lb_server));
}

// One row of the table below. When used is false the result is not looked at, and the target has
// to keep its starting value.
struct field_case {
  std::string pattern, server;
  bool used;
  target_t result;  // when used
};

// Builds count labels of one repeated letter each, 'a' for the first, 'b' for the second, with a
// dot after every label. labels(3, 60) is 3 * 61 = 183 characters; with the 17 of
// "relay.example.com" that is 200 and within the limit, while four labels make 244 + 17 = 261,
// beyond 253. Counts above 26 would run past 'z'.
std::string labels(int count, int length) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(length, 'a' + i) + ".";
  return text;
}

// A "Server" field may move the target only within the relay operator's
// domain; everything else leaves the target as it was.
TEST(SetTargetServerfield, TrustsOnlyNamesInsideRelayDomain) {
  // Put behind labels of 63 and 64 letters, to test both sides of the longest label that DNS
  // permits.
  const std::string in = ".relay.example.com";
  const target_t none{"", no_lb_server};
  // Names are matched at a dot: "evilrelay.example.com" ends with "relay.example.com" but has no
  // dot before it, so it is refused. Letter case does not matter for the match, yet the target
  // keeps the spelling it was given. A prefix whose number is beyond int is not split off, so it
  // stays part of the name and gets it refused.
  const field_case cases[] = {
      {geo_pattern, "s12.relay.example.com", true, {"s12.relay.example.com", no_lb_server}},
      {geo_pattern, "-5-.s12.relay.example.com", true, {"s12.relay.example.com", 5}},
      {geo_pattern, "S12.Relay.EXAMPLE.com", true, {"S12.Relay.EXAMPLE.com", no_lb_server}},
      {geo_pattern, "relay.example.com", true, {"relay.example.com", no_lb_server}},
      {geo_pattern, "10.1.2.3", true, {"qortesna-10-1-2-3.randip.relay.example.com", no_lb_server}},
      {geo_pattern, "-3-.10.1.2.3", true, {"qortesna-10-1-2-3.randip.relay.example.com", 3}},
      {geo_pattern, std::string(63, 'x') + in, true, {std::string(63, 'x') + in, no_lb_server}},
      {geo_pattern,
       labels(3, 60) + "relay.example.com",
       true,
       {labels(3, 60) + "relay.example.com", no_lb_server}},
      {geo_pattern, "evilrelay.example.com", false, none},
      {geo_pattern, "example.com", false, none},
      {geo_pattern, "s12.relay.example.com.evil.net", false, none},
      {geo_pattern, "evil.net", false, none},
      {geo_pattern, "2001:db8::1", false, none},
      {geo_pattern, "s*.relay.example.com", false, none},
      {geo_pattern, "-s.relay.example.com", false, none},
      {geo_pattern, "s-.relay.example.com", false, none},
      {geo_pattern, "s..relay.example.com", false, none},
      {geo_pattern, "s12.relay.example.com.", false, none},
      {geo_pattern, "s_1.relay.example.com", false, none},
      {geo_pattern, "s1/x.relay.example.com", false, none},
      {geo_pattern, "s1\t.relay.example.com", false, none},
      {geo_pattern, "s1\x01.relay.example.com", false, none},
      {geo_pattern, std::string(64, 'x') + in, false, none},
      {geo_pattern, labels(4, 60) + "relay.example.com", false, none},  // longer than 253
      {geo_pattern, "-99999999999-.s1.relay.example.com", false, none},
      {"geo*.relay.example.com:443",
       "s1.relay.example.com",
       true,
       {"s1.relay.example.com", no_lb_server}},
      // Without "*" the domain is the original's from its first dot on ...
      {"relay.example.com", "relay2.example.com", true, {"relay2.example.com", no_lb_server}},
      {"relay.example.com", "a.b.example.com", true, {"a.b.example.com", no_lb_server}},
      {"relay.example.com", "example.com", true, {"example.com", no_lb_server}},
      {"relay.example.com:7615,443", "s1.example.com", true, {"s1.example.com", no_lb_server}},
      {"relay.example.com", "evil.com", false, none},
      {"relay.example.com", "example.com.evil.net", false, none},
      // ... or the original itself when that part is only a top-level domain.
      {"example.com", "s1.example.com", true, {"s1.example.com", no_lb_server}},
      {"example.com", "example.com", true, {"example.com", no_lb_server}},
      {"example.com", "other.com", false, none},
      {"*.com", "s1.evil.com", false, none},
      // No domain at all: a one-label host, an IP literal, nothing.
      {"relay", "relay2", false, none},
      {"10.1.2.3", "s1.example.com", false, none},
      // An IP literal destination may hand out other IP literals.
      {"10.1.2.3:443", "10.1.2.4", true, {"10.1.2.4", no_lb_server}},
      {"2001:db8::1", "s1.example.com", false, none},
      {"relay*", "relay2", false, none},
      {"", "s1.example.com", false, none},
  };
  for (const field_case& c : cases) {
    target_t target = none;
    // Two words go in front because the server name is taken from the third word of the field.
    EXPECT_EQ(set_target_serverfield(target, c.pattern, "Qor Trevalo " + c.server, nullptr), c.used)
        << c.pattern << " " << c.server;
    EXPECT_EQ(target, c.used ? c.result : none) << c.pattern << " " << c.server;
  }
}

// A field with fewer than two words names no server. Unlike a refused name, that leaves no log
// line, and the number 2 survives as well.
TEST(SetTargetServerfield, NoServerNamedIsNoChange) {
  log_capture log;
  target_t target{"s1.relay.example.com", 2};
  EXPECT_FALSE(set_target_serverfield(target, geo_pattern, "Trevalo", nullptr));
  EXPECT_FALSE(set_target_serverfield(target, geo_pattern, "", nullptr));
  EXPECT_EQ(target, target_t("s1.relay.example.com", 2));
  EXPECT_TRUE(log.matching("AutoTransport").empty());
}

// The offered name is checked first, even though the kept IP address takes its place. Only once
// the name is accepted does the number 6 reach the target.
TEST(SetTargetServerfield, KeepsIpAddressButTakesNumber) {
  const std::string current = "192.0.2.5";
  const set_target_opts opts{&current};
  target_t target{current, no_lb_server};
  EXPECT_TRUE(
      set_target_serverfield(target, geo_pattern, "Qor Trevalo -6-.s1.relay.example.com", &opts));
  EXPECT_EQ(target, target_t(current, 6));
  // A refused name changes nothing, not even the number.
  EXPECT_FALSE(set_target_serverfield(target, geo_pattern, "Qor Trevalo -9-.evil.net", &opts));
  EXPECT_EQ(target, target_t(current, 6));
}

// The name comes from the other side and may be long or hold control bytes, so the log line must
// stay short and printable.
TEST(SetTargetServerfield, RefusedNameIsLoggedCapped) {
  log_capture log;
  target_t target{"s1.relay.example.com", no_lb_server};
  const std::string hostile = std::string(300, 'a') + "\x01.evil.net";
  EXPECT_FALSE(set_target_serverfield(target, geo_pattern, "Qor Trevalo " + hostile, nullptr));
  EXPECT_FALSE(set_target_serverfield(target, geo_pattern, "Qor Trevalo x\x01y", nullptr));
  EXPECT_EQ(target, target_t("s1.relay.example.com", no_lb_server));

  const std::vector<std::string> lines = log.matching("AutoTransport: ignoring server name [");
  // The lines are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LT(lines[0].size(), 200u) << lines[0];
  EXPECT_EQ(lines[0].find(hostile.substr(0, 100)), std::string::npos);
  // The line also gives the domain that the name was compared with.
  EXPECT_NE(lines[0].find("[.relay.example.com]"), std::string::npos) << lines[0];
  // A control byte is written as a backquote and two hex digits, so byte 1 appears as `01.
  EXPECT_NE(lines[1].find("[x`01y]"), std::string::npos) << lines[1];
  EXPECT_TRUE(log.matching("destination address was set").empty());
}

// Runs one response object through four states: no field, a new name, the same name again, and a
// name outside the domain. Only the second changes the target, and the refused name leaves both
// host and number in place.
TEST(SetTargetHttp, UsesServerFieldOfResponse) {
  riro::http response;
  response.is_request = false;
  response.status = 200;
  target_t target{"relay.example.com", no_lb_server};
  EXPECT_FALSE(set_target(target, geo_pattern, response, nullptr));

  response.set_field("Server", "Qor Trevalo -2-.s7.relay.example.com");
  EXPECT_TRUE(set_target(target, geo_pattern, response, nullptr));
  EXPECT_EQ(target, target_t("s7.relay.example.com", 2));
  EXPECT_FALSE(set_target(target, geo_pattern, response, nullptr));

  response.set_field("Server", "Qor Trevalo s7.evil.net");
  EXPECT_FALSE(set_target(target, geo_pattern, response, nullptr));
  EXPECT_EQ(target, target_t("s7.relay.example.com", 2));
}

}  // namespace
}  // namespace vopa
