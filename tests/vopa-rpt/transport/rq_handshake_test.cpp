// The RQ handshake's lines, the reading of the relay's answer and where a
// reconnect goes.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <string>

#include "conn/lb_server.h"
#include "http/http_header.h"
#include "netbuf/netbuf.h"
#include "transport/rq_handshake.h"
#include "transport/rq_reconnect.h"

namespace {

using options_map = std::map<std::string, std::string>;

const std::string key = "0123456789abcdef0123456789abcdef";

// The server name and the options go through rq_request_lb, whose result rq_request writes as the
// Lb line or leaves out.
TEST(RqHandshake, RequestLines) {
  struct row {
    const char* server;
    options_map options;
    unsigned long long state;
    const char* lines;
  };
  // A number in the server name, as in "-7-.node1", wins over the lb option; "node1" has none, so
  // the option's 3 is used. Of " 12x" the leading 12 counts. Text without a number, 2147483647 and
  // anything larger give no Lb line. The last state is the largest 64-bit unsigned value and must
  // be written unchanged.
  const row rows[] = {
      {"", {{"lb", "3"}}, 0, "RQ / HTTP/1.0\r\nKey: %k\r\nState: 0\r\nLb: 3\r\n\r\n"},
      {"", {}, 0, "RQ / HTTP/1.0\r\nKey: %k\r\nState: 0\r\n\r\n"},
      {"", {{"lb", "three"}}, 0, "RQ / HTTP/1.0\r\nKey: %k\r\nState: 0\r\n\r\n"},
      {"", {{"lb", "2147483647"}}, 0, "RQ / HTTP/1.0\r\nKey: %k\r\nState: 0\r\n\r\n"},
      {"", {{"lb", "99999999999"}}, 0, "RQ / HTTP/1.0\r\nKey: %k\r\nState: 0\r\n\r\n"},
      {"", {{"lb", " 12x"}}, 0, "RQ / HTTP/1.0\r\nKey: %k\r\nState: 0\r\nLb: 12\r\n\r\n"},
      {"-7-.node1", {{"lb", "3"}}, 41, "RQ / HTTP/1.0\r\nKey: %k\r\nState: 41\r\nLb: 7\r\n\r\n"},
      {"-7-.node1", {}, 41, "RQ / HTTP/1.0\r\nKey: %k\r\nState: 41\r\nLb: 7\r\n\r\n"},
      {"node1", {{"lb", "3"}}, 18446744073709551615ull,
       "RQ / HTTP/1.0\r\nKey: %k\r\nState: 18446744073709551615\r\nLb: 3\r\n\r\n"},
  };
  for (const row& r : rows) {
    std::string expected = r.lines;
    expected.replace(expected.find("%k"), 2, key);
    EXPECT_EQ(vopa::rq_request(key, r.state, vopa::rq_request_lb(r.server, r.options)), expected)
        << "server [" << r.server << "]";
  }
}

// Lower-case digits only, the form the filter's request is also checked for. With 128 bits a key,
// a repeat among twenty means the keys are not fresh.
TEST(RqHandshake, KeysAre32FreshHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string k = vopa::rq_new_key();
    ASSERT_EQ(k.size(), 32u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos) << k;
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(RqHandshake, ReadingTheAnswer) {
  struct row {
    const char* head;
    int status;
    const char* server;
    unsigned long long state;
  };
  // A State that is missing, not a number, negative or too large for 64 bits reads as 0 and does
  // not raise an error. Header names match in any case, and the fields are read whatever the
  // status, so judging a 404 is left to the caller.
  const row rows[] = {
      {"HTTP/1.0 200 OK\r\nServer: node2\r\nState: 12\r\n\r\n", 200, "node2", 12},
      {"HTTP/1.0 200 OK\r\n\r\n", 200, "", 0},
      {"HTTP/1.0 200 OK\r\nState: many\r\n\r\n", 200, "", 0},
      {"HTTP/1.0 200 OK\r\nState: -3\r\n\r\n", 200, "", 0},
      {"HTTP/1.0 200 OK\r\nState: 99999999999999999999999\r\n\r\n", 200, "", 0},
      {"HTTP/1.0 200 OK\r\nserver: -7-.node2\r\nstate: 18446744073709551615\r\n\r\n", 200, "-7-.node2",
       18446744073709551615ull},
      {"HTTP/1.0 404 Not Found\r\nState: 3\r\n\r\n", 404, "", 3},
  };
  for (const row& r : rows) {
    riro::http head;
    // Set before the first push, so that the head is parsed as an answer with a status line and
    // not as a request.
    head.is_request = false;
    vopa::netbuf rest;
    ASSERT_TRUE(head.push(vopa::netbuf::from_string(r.head), rest)) << r.head;
    const vopa::rq_response answer = vopa::rq_response::read(head);
    EXPECT_EQ(answer.status, r.status) << r.head;
    EXPECT_EQ(answer.server, r.server) << r.head;
    EXPECT_EQ(answer.state, r.state) << r.head;
  }
}

TEST(RqReconnect, Target) {
  struct row {
    const char* connect;
    const char* server;
    const char* target;
  };
  // The server replaces the host and the port list of connect stays. An IPv6 server gets brackets
  // when ports follow, and "::1" alone is a host without ports. An empty server leaves connect as
  // it was, and a "-7-." prefix stays in the target.
  const row rows[] = {
      {"node1:7615,443", "node2", "node2:7615,443"},
      {"node1", "node2", "node2"},
      {"node1:7615", "", "node1:7615"},
      {"127.0.0.1:7615,80,443", "127.0.0.2", "127.0.0.2:7615,80,443"},
      {"[::1]:7615", "::2", "[::2]:7615"},
      {"node1:7615", "2001:db8::1", "[2001:db8::1]:7615"},
      {"::1", "node2", "node2"},
      {"node1:7615", "-7-.node2", "-7-.node2:7615"},
  };
  for (const row& r : rows)
    EXPECT_EQ(vopa::rq_reconnect_target(r.connect, r.server), r.target) << r.connect << " -> " << r.server;
}

TEST(RqReconnect, Options) {
  const options_map selection{{"connect", "node1:7615,443"}, {"additional", "node9"}, {"lb", "1"},
                              {"noreadopt", "1"}};
  // The attempt's values win over the selection's: lb becomes 4, not 1, and force is added. The
  // selection's noreadopt is kept, but additional is dropped, which leaves the retargeted connect
  // as the address to go to.
  const options_map attempt{{"force", "direct"}, {"lb", "4"}};
  EXPECT_EQ(vopa::rq_reconnect_options(selection, attempt, "node2"),
            (options_map{{"connect", "node2:7615,443"}, {"force", "direct"}, {"lb", "4"}, {"noreadopt", "1"}}));
  // Without a server name in the answer, the reconnect goes to the original connect value.
  EXPECT_EQ(vopa::rq_reconnect_options(selection, {}, "").at("connect"), "node1:7615,443");
}

}  // namespace
