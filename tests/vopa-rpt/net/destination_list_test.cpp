/*
 * Checks get_procid, which splits a text such as host:port,port into a host and a list of ports
 * and throws when it cannot.
 */
#include "net/destination_list.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace vopa {
namespace {

struct destination_case {
  std::string text, host;
  std::vector<int> ports;
};

TEST(GetProcid, SplitsHostAndPorts) {
  // Empty entries between or after commas are skipped, and the brackets around an IPv6 host are
  // removed: [::1]:80,443 gives ::1 with 80 and 443.
  const destination_case cases[] = {
      {"relay:7615", "relay", {7615}},
      {"relay:7615,443,80", "relay", {7615, 443, 80}},
      {"relay:7615,,443,", "relay", {7615, 443}},
      {"[::1]:80,443", "::1", {80, 443}},
      {"[2001:db8::1]:8443", "2001:db8::1", {8443}},
      {"10.0.0.1:1,65535", "10.0.0.1", {1, 65535}},
  };
  for (const destination_case& c : cases) {
    std::string host;
    std::vector<int> ports;
    get_procid(c.text, host, ports);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(ports, c.ports) << c.text;
  }
}

TEST(GetProcid, AppendsToGivenPorts) {
  std::string host;
  // The vector is not cleared first: the 1 already in it stays in front of the parsed 2 and 3.
  std::vector<int> ports = {1};
  get_procid("h:2,3", host, ports);
  EXPECT_EQ(ports, (std::vector<int>{1, 2, 3}));
}

TEST(GetProcid, RejectsUnreadableDestinations) {
  // One bad port refuses the whole text, as in relay:80,0, and so does a list without a single
  // port.
  for (const char* text : {"relay", "relay:0", "relay:", "relay:abc", "relay:65536", "relay,443",
                           "relay:,", "relay:80,0", "relay:80,x", ""}) {
    std::string host;
    std::vector<int> ports;
    try {
      get_procid(text, host, ports);
      ADD_FAILURE() << "no error for " << text;
    } catch (const exception& e) {
      EXPECT_STREQ(e.what(), "Error parsing <address:ports...> parameter") << text;
    }
  }
}

}  // namespace
}  // namespace vopa
